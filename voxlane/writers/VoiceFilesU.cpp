// The song's FM voices as editor files (.opm, .NN.tfi, .NN.dmp) beside the MIDI file
#include "VoiceFilesU.h"

#include <algorithm>

#include "DmpVoiceU.h"
#include "OpmVoiceU.h"
#include "TfiVoiceU.h"

namespace {

// Pads with leading zeros up to width and never cuts: 7 at width 2 gives "07", 123 at width 2
// stays "123".
std::string ProgramDigits(int program, int width) {
  std::string digits = std::to_string(program);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

}  // namespace

std::string ParseVoiceFormats(std::string_view list, TVoiceFormats& formats) {
  TVoiceFormats parsed;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // Items are compared exactly as they stand, so a space, a capital letter or an empty item (an
    // empty list, or "opm,") ends in the refusal below.
    const std::string_view item = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    if (item == "opm") {
      parsed.Opm = true;
    } else if (item == "tfi") {
      parsed.Tfi = true;
    } else if (item == "dmp") {
      parsed.Dmp = true;
    } else {
      return "--voices takes a comma-separated list of opm, tfi and dmp, not '" + std::string(list) + "'";
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Assigned only once every item has passed; the result replaces earlier choices instead of
  // adding to them.
  formats = parsed;
  return {};
}

std::vector<TPendingOutput> BuildVoiceFiles(const TVoiceFormats& formats, std::span<const TFmVoice> voices,
                                            const std::filesystem::path& midPath, std::string_view songName) {
  std::vector<TPendingOutput> files;
  if (voices.empty() || !formats.Any()) return files;

  // One width serves the whole song: programs 5 and 99 give "05" and "99", but 5 and 120 give
  // "005" and "120".
  int highest = 0;
  for (const TFmVoice& v : voices) highest = std::max<int>(highest, v.Program);
  const int width = highest >= 100 ? 3 : 2;

  // The caller's voices are read-only, so the names go into a copy, which must be complete before
  // the bank is built from it.
  std::vector<TFmVoice> named(voices.begin(), voices.end());
  for (TFmVoice& v : named) v.Name = std::string(songName) + " " + ProgramDigits(v.Program, width);

  if (formats.Opm) files.push_back({ChangeFileExt(midPath, ".opm"), BuildOpmBank(named, songName), {}});
  for (const TFmVoice& v : named) {
    // With song.mid, program 7 becomes song.07.tfi and song.07.dmp.
    const std::string number = ProgramDigits(v.Program, width);
    if (formats.Tfi) {
      const auto tfi = BuildTfi(v);
      files.push_back({ChangeFileExt(midPath, "." + number + ".tfi"), {tfi.begin(), tfi.end()}, {}});
    }
    if (formats.Dmp) {
      const auto dmp = BuildDmp(v);
      files.push_back({ChangeFileExt(midPath, "." + number + ".dmp"), {dmp.begin(), dmp.end()}, {}});
    }
  }
  return files;
}
