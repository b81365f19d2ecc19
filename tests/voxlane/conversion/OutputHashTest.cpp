// Pins the exact bytes of whole conversions, so that work on the hot paths cannot change output
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gym/GymUnit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// FNV-1a, 64 bits: enough to tell any two outputs apart that a slip in the code could produce.
std::uint64_t Fnv1a64(const Bytes& bytes) {
  // For an empty input the loop does not run and this starting value comes back, which is why the
  // table shows 0xCBF29CE484222325 beside a size of 0. The product below wraps modulo 2^64, as
  // unsigned arithmetic does.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Filled by position, and the six switches are plain bools, so a changed field order would still
// compile and silently change their meaning. Name is also the key that FindPinned matches against
// the table.
struct TOptionSet {
  const char* Name;
  bool DacToWave;
  bool ProgramChange;
  bool ExtraMode;
  bool Panpot;
  bool PitchBend;
  bool BendPriority;
  std::uint32_t BarLength;
};

// The command line's defaults (bar length 192), everything on, and the other switches flipped.
constexpr TOptionSet kDefault{"default", false, false, false, true, true, false, 192};
// BendPriority stays off here; kFlipped is the set that turns it on, and it turns Panpot off as
// well.
constexpr TOptionSet kAllOutputs{"dac+program+extra", true, true, true, true, true, false, 192};
constexpr TOptionSet kFlipped{"bend-priority+no-pan+bar120", false, false, false, false, true, true, 120};

// An image that comes out empty is pinned as well, by size 0 and the hash of no bytes.
struct TPinned {
  const char* Input;
  const char* Options;
  std::size_t MidSize;
  std::uint64_t Mid;
  std::size_t WavSize;
  std::uint64_t Wav;
  std::size_t Vm3Size;
  std::uint64_t Vm3;
};

// Recorded from the conversion as it stood before any speed work; regenerate only for a
// deliberate change of output (VOXLANE_PRINT_HASHES=1 prints the table).
constexpr TPinned kPinned[] = {
    {"corpus/arrow_flash_blank_header.gym", "default", 45847, 0x7EB44A689642485Cull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"corpus/arrow_flash_blank_header.gym", "dac+program+extra", 48331, 0x70CCE81B6FD822A8ull, 0, 0xCBF29CE484222325ull, 448, 0x1E6E650A1BD9D5DAull},
    {"corpus/arrow_flash_source_of_evilness.gym", "default", 45873, 0x8C0B168D5113FC82ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"corpus/arrow_flash_source_of_evilness.gym", "dac+program+extra", 48357, 0x178A24BF7BC42FC2ull, 0, 0xCBF29CE484222325ull, 448, 0x1E6E650A1BD9D5DAull},
    {"corpus/batman_music02.gym", "default", 193383, 0xD80F13EAFDB387C0ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"corpus/batman_music02.gym", "dac+program+extra", 195185, 0x7C1012AE6597B737ull, 0, 0xCBF29CE484222325ull, 558, 0x98B1A8E801D8C83Dull},
    {"corpus/sf2_sad_theme_1.gym", "default", 77011, 0x84C25CD5FEFF7C77ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"corpus/sf2_sad_theme_1.gym", "dac+program+extra", 77386, 0x31ED743FA9F41E0Full, 0, 0xCBF29CE484222325ull, 448, 0x2E737CA9516C3D74ull},
    {"corpus/sf2_town.gym", "default", 93571, 0xFE371572E6389FBDull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"corpus/sf2_town.gym", "dac+program+extra", 94053, 0x346AF5B0EA2CABE9ull, 0, 0xCBF29CE484222325ull, 998, 0x4366DF9D087A3253ull},
    {"examples/demo.gym", "default", 1190, 0x069A86E9BC22F10Full, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"examples/demo.gym", "dac+program+extra", 1230, 0xCF954986E2BC5C1Full, 279050, 0x72518B67FEF9FA55ull, 228, 0x0E777B8FA86EC7DAull},
    {"examples/demo.gym", "bend-priority+no-pan+bar120", 1182, 0x8C00E5757201C6B3ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"dense-fm-psg", "default", 411242, 0x92A94A0D6CAAEB30ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"dense-fm-psg", "dac+program+extra", 415175, 0x0C92C7835F6A95DAull, 0, 0xCBF29CE484222325ull, 6993, 0x82FBECD551E0EBE9ull},
    {"dense-fm-psg", "bend-priority+no-pan+bar120", 356134, 0x6F64E57393A1C081ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"dense-dac-gymx", "default", 126627, 0xEB21D2EA32A0F8CFull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
    {"dense-dac-gymx", "dac+program+extra", 127958, 0x0C4E60434F15CC24ull, 695102, 0x209D5C8409026D6Dull, 3583, 0x7520F8DBCD579064ull},
    {"dense-dac-gymx", "bend-priority+no-pan+bar120", 111391, 0x5A9CA4D1A346A9E6ull, 0, 0xCBF29CE484222325ull, 0, 0xCBF29CE484222325ull},
};

// A file that is missing or cannot be opened gives an empty vector, not an error. The tests rely
// on it: an empty input is reported by name, and an output that was not written equals an empty
// image.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A dense log from a fixed recipe: every frame moves the pitch, level and pan of all six FM
// channels and the three PSG tones, changes a voice now and then, keys notes on and off, and
// feeds the DAC about 133 bytes when asked. Kept apart from the benchmark's generator so that
// the pinned bytes never move with it.
Bytes DenseLog(std::uint32_t seed, int frames, bool dac, bool gymxHeader) {
  std::uint32_t s = seed;
  // A linear congruential generator modulo 2^32. Its low bits repeat after short periods, so the
  // lowest eight are dropped and 24 remain: seed 7 gives s = 1025555898 and returns 4006077. Each
  // call moves the state on, so a call added, removed or reordered changes the bytes after it and
  // breaks the pins.
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  Bytes log;
  if (gymxHeader) {
    log.assign(428, 0);
    const char magic[] = "GYMXPinned dense log";
    std::copy(magic, magic + sizeof magic - 1, log.begin());
  }
  // Command 1 writes to the first port of the YM2612 and 2 to the second, with three channels on
  // each. Channel 4 with register 0xA4 becomes 2, 0xA5, value.
  auto fm = [&log](int ch, std::uint8_t reg, std::uint8_t value) {
    log.insert(log.end(), {static_cast<std::uint8_t>(ch < 3 ? 1 : 2),
                           static_cast<std::uint8_t>(reg + ch % 3), value});
  };
  auto psg = [&log](std::uint8_t value) { log.insert(log.end(), {3, value}); };
  // Register 0x2B with bit 7 set turns on the DAC, which takes the place of the sixth FM channel;
  // the channel loop below then stops at five.
  if (dac) log.insert(log.end(), {1, 0x2B, 0x80});
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < (dac ? 5 : 6); ++ch) {
      // Voice changes are staggered by seven frames: channel 2 gets one at frames 14, 111, 208 and
      // so on.
      if (f % 97 == ch * 7) {
        fm(ch, 0xB0, static_cast<std::uint8_t>(next() & 0x3F));
        for (int op = 0; op < 4; ++op) {
          fm(ch, static_cast<std::uint8_t>(0x30 + 4 * op), static_cast<std::uint8_t>(next()));
          fm(ch, static_cast<std::uint8_t>(0x50 + 4 * op), static_cast<std::uint8_t>(next()));
          fm(ch, static_cast<std::uint8_t>(0x60 + 4 * op), static_cast<std::uint8_t>(next()));
          fm(ch, static_cast<std::uint8_t>(0x80 + 4 * op), static_cast<std::uint8_t>(next()));
        }
      }
      const std::uint32_t r = next();
      // The chip holds the high pitch byte until the low one arrives, so 0xA4 has to go before
      // 0xA0.
      fm(ch, 0xA4, static_cast<std::uint8_t>((r >> 11) & 0x3F));
      fm(ch, 0xA0, static_cast<std::uint8_t>(r));
      // 0x4C is the level of the fourth operator, which is heard directly in each of the chip's
      // algorithms, so this moves the loudness whatever 0xB0 chose.
      fm(ch, 0x4C, static_cast<std::uint8_t>((r >> 3) & 0x7F));
      fm(ch, 0xB4, static_cast<std::uint8_t>(r & 0xC0));
      // r has 24 bits, so r >> 17 is 0 to 127, and ten of those values divide by 13; five of the
      // ten have bit 20 of r set and key the note on. Register 0x28 sits on the first port for all
      // channels, and its channel code skips 3: channels 3, 4 and 5 are sent as 4, 5 and 6.
      if ((r >> 17) % 13 == 0)
        log.insert(log.end(), {1, 0x28, static_cast<std::uint8_t>((ch < 3 ? ch : ch + 1) | ((r >> 20) & 1 ? 0xF0 : 0))});
    }
    for (int ch = 0; ch < 4; ++ch) {
      const std::uint32_t r = next();
      if (ch < 3) {
        // The first byte selects the tone and carries its low four bits; the second has bit 7
        // clear and carries the upper six, so the two must stay together. For channel 1 and low
        // ten bits of 0x123 they are 0xA3 and 0x12.
        psg(static_cast<std::uint8_t>(0x80 | (ch << 5) | (r & 0x0F)));
        psg(static_cast<std::uint8_t>((r >> 4) & 0x3F));
      } else if (r % 7 == 0) {
        psg(static_cast<std::uint8_t>(0xE0 | (r >> 4 & 7)));
      }
      psg(static_cast<std::uint8_t>(0x90 | (ch << 5) | ((r >> 10) & 0x0F)));
    }
    if (dac) {
      // 134, 133 and 133 bytes make 400 in three frames, or 8000 a second at 60 frames.
      const int count = (f % 3 == 0) ? 134 : 133;
      // The sum runs from 98 to 165, so it fits a byte without wrapping.
      for (int k = 0; k < count; ++k)
        log.insert(log.end(), {1, 0x2A, static_cast<std::uint8_t>(128 + ((k * 7 + f) % 61) - 30 + (next() & 7))});
      // Together with the zero pushed below, these end the current frame and leave three more
      // without a DAC byte.
      if (f % 50 == 49) log.insert(log.end(), {0, 0, 0});  // gaps of silence for the DAC
    }
    log.push_back(0);
  }
  return log;
}

// ExtraMode is not carried over: ConvertImage takes it as an argument, and the test that writes
// files sets it itself.
TConvertOptions OptionsOf(const TOptionSet& o) {
  return {.Panpot = o.Panpot, .PitchBend = o.PitchBend, .BendPriority = o.BendPriority, .DacToWave = o.DacToWave,
          .ProgramChange = o.ProgramChange, .BarLength = o.BarLength};
}

TConversionImages Convert(const Bytes& file, const TOptionSet& o) {
  TGymFormat gym(OptionsOf(o));
  return gym.ConvertImage(file, o.ExtraMode);
}

struct TCase {
  std::string Input;
  Bytes File;
  std::vector<const TOptionSet*> Options;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  const std::filesystem::path corpus = VOXLANE_CORPUS_DIR;
  // With the error code, a missing corpus directory gives no entries instead of an exception; the
  // count at the end of the pin test then comes to 9 instead of 19.
  std::error_code ec;
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(corpus, ec))
    if (entry.path().extension() == ".gym") logs.push_back(entry.path());
  // A directory lists its entries in no fixed order; sorting keeps the printed table stable.
  std::sort(logs.begin(), logs.end());
  for (const auto& path : logs)
    cases.push_back({"corpus/" + path.filename().string(), ReadFile(path), {&kDefault, &kAllOutputs}});
  cases.push_back({"examples/demo.gym", ReadFile(std::filesystem::path(VOXLANE_SOURCE_DIR) / "examples" / "demo.gym"),
                   {&kDefault, &kAllOutputs, &kFlipped}});
  cases.push_back({"dense-fm-psg", DenseLog(7, 3600, false, false), {&kDefault, &kAllOutputs, &kFlipped}});
  cases.push_back({"dense-dac-gymx", DenseLog(12345, 1200, true, true), {&kDefault, &kAllOutputs, &kFlipped}});
  return cases;
}

const TPinned* FindPinned(const std::string& input, const char* options) {
  for (const TPinned& p : kPinned)
    if (input == p.Input && std::string(options) == p.Options) return &p;
  return nullptr;
}

TEST(OutputHashTest, EveryConversionKeepsItsBytes) {
  const bool print = std::getenv("VOXLANE_PRINT_HASHES") != nullptr;
  std::size_t checked = 0;
  for (const TCase& c : Cases()) {
    ASSERT_FALSE(c.File.empty()) << c.Input << " could not be read";
    for (const TOptionSet* o : c.Options) {
      const TConversionImages images = Convert(c.File, *o);
      if (print)
        std::printf("    {\"%s\", \"%s\", %zu, 0x%016llXull, %zu, 0x%016llXull, %zu, 0x%016llXull},\n",
                    c.Input.c_str(), o->Name, images.Mid.size(), static_cast<unsigned long long>(Fnv1a64(images.Mid)),
                    images.Wav.size(), static_cast<unsigned long long>(Fnv1a64(images.Wav)), images.Vm3.size(),
                    static_cast<unsigned long long>(Fnv1a64(images.Vm3)));
      const TPinned* pinned = FindPinned(c.Input, o->Name);
      // Print mode compares nothing, so a new input can be listed before it has a row in the
      // table.
      if (print) continue;
      ASSERT_NE(pinned, nullptr) << "no recorded bytes for " << c.Input << " with " << o->Name;
      SCOPED_TRACE(c.Input + " with " + o->Name);
      EXPECT_EQ(images.Mid.size(), pinned->MidSize);
      EXPECT_EQ(Fnv1a64(images.Mid), pinned->Mid);
      EXPECT_EQ(images.Wav.size(), pinned->WavSize);
      EXPECT_EQ(Fnv1a64(images.Wav), pinned->Wav);
      EXPECT_EQ(images.Vm3.size(), pinned->Vm3Size);
      EXPECT_EQ(Fnv1a64(images.Vm3), pinned->Vm3);
      ++checked;
    }
  }
  if (!print) {
    EXPECT_EQ(checked, std::size(kPinned)) << "a recorded conversion was not run";
  }
}

// The files a conversion writes are written from its events and samples as they are made,
// not from the images above: they must be the same bytes, so the pins hold for them too.
TEST(OutputHashTest, WrittenFilesAreTheImages) {
  std::random_device rd;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("voxlane-hash-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  // A failed ASSERT returns from the test at once, and this destructor still clears the directory.
  // The error code form keeps a failed removal from throwing.
  struct TRemove {
    std::filesystem::path Dir;
    ~TRemove() {
      std::error_code ec;
      std::filesystem::remove_all(Dir, ec);
    }
  } remove{dir};
  for (const TCase& c : Cases()) {
    for (const TOptionSet* o : c.Options) {
      SCOPED_TRACE(c.Input + " with " + o->Name);
      const TConversionImages images = Convert(c.File, *o);
      const std::filesystem::path input = dir / "in" / "song.gym";
      std::filesystem::create_directories(input.parent_path());
      std::ofstream(input, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.File.data()), static_cast<std::streamsize>(c.File.size()));
      const std::filesystem::path out = dir / "out";
      // Emptied for each run, since a song.wav left by one option set would be taken for the
      // output of the next, which may write none.
      std::filesystem::remove_all(out);
      std::filesystem::create_directories(out);
      TConvertOptions options = OptionsOf(*o);
      options.ExtraMode = o->ExtraMode;
      options.OutputDir = out;
      TGymFormat gym(options);
      ASSERT_EQ(gym.Convert(input), 0) << gym.LastError;
      EXPECT_EQ(ReadFile(out / "song.mid"), images.Mid);
      EXPECT_EQ(ReadFile(out / "song.wav"), images.Wav);
      EXPECT_EQ(ReadFile(out / "song.vm3"), images.Vm3);
    }
  }
}

// The generated logs must really exercise what the table pins: events on every channel kind,
// a WAVE image, and a voice bank.
TEST(OutputHashTest, GeneratedLogsReachEveryOutput) {
  // The seeds are those of the pinned logs. The frame count merely ends the generator's loop, so
  // these 600 frames are the start of the longer logs in the table.
  const TConversionImages plain = Convert(DenseLog(7, 600, false, false), kAllOutputs);
  EXPECT_GT(plain.Mid.size(), 50000u);
  EXPECT_TRUE(plain.Wav.empty());  // no DAC byte, no WAVE file
  EXPECT_GT(plain.Vm3.size(), 55u * 10);
  const TConversionImages dac = Convert(DenseLog(12345, 600, true, true), kAllOutputs);
  // The bound is 44 + 163800 = 163844 bytes, far above a bare 44-byte WAVE header, so samples must
  // be there.
  EXPECT_GT(dac.Wav.size(), 44u + 2u * 273u * 600u / 2u);
}

}  // namespace
