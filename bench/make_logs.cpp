// Writes a dense synthetic GYM or VGM log for the speed report
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "SyntheticLogs.h"

// Builds the whole log in memory and then writes it in one call; the same arguments give the same
// bytes, as the song is drawn from the seed. Bad arguments return 2 before the output file is
// opened.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: make_logs gym|vgm none|dac|streams MINUTES SEED OUTPUT\n"
                 "  gym: dac = DAC bytes written to register 2A in the log\n"
                 "  vgm: dac = one data block and 0x8n writes, streams = DAC streams 0x90-0x95\n");
    return 2;
  }
  const std::string_view format = argv[1];
  const std::string_view dac = argv[2];
  synth::TSynthOptions o;
  o.Minutes = std::atof(argv[3]);
  // Text that is no number gives seed 0, which still works: TDenseSong then starts from 12345, not
  // from a zero state that its xorshift could never leave.
  o.Seed = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10));
  // Only MakeDenseGym reads this flag; MakeDenseVgm goes by the TVgmDac passed beside it.
  o.Dac = dac != "none";
  // atof gives 0 for text that is no number, so the last test refuses that too; written as !(x >
  // 0), it also refuses NaN, which x <= 0 would let through.
  if ((format != "gym" && format != "vgm") || (dac != "none" && dac != "dac" && dac != "streams") ||
      (format == "gym" && dac == "streams") || !(o.Minutes > 0)) {
    std::fprintf(stderr, "make_logs: bad arguments\n");
    return 2;
  }
  const synth::TBytes log =
      format == "gym" ? synth::MakeDenseGym(o)
                      : synth::MakeDenseVgm(o, dac == "none"  ? synth::TVgmDac::kNone
                                               : dac == "dac" ? synth::TVgmDac::kDataBlock
                                                              : synth::TVgmDac::kStreams);
  std::ofstream out(argv[5], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
  // A failed open leaves the stream failed through the write, so this one test covers both.
  return out ? 0 : 1;
}
