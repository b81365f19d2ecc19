// Voice files of a conversion: the format list, file names, and every voice of real songs
// read back by independent readers and compared with the song's VM3 bank
#include "writers/VoiceFilesU.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "TestSupport.h"
#include "VoiceFixture.h"
#include "conversion/StateConvU.h"
#include "gym/GymUnit.h"

namespace {

using testsupport::Bytes;
namespace fs = std::filesystem;

TEST(VoiceFiles, FormatListsAreReadStrictly) {
  struct TCase {
    const char* List;
    bool Ok, Opm, Tfi, Dmp;
  };
  // A repeated name is accepted and changes nothing. Empty items, capitals, spaces instead of
  // commas and unknown names each make the whole list invalid.
  const TCase cases[] = {
      {"opm", true, true, false, false},       {"tfi,dmp", true, false, true, true},
      {"dmp,opm,tfi", true, true, true, true}, {"opm,opm", true, true, false, false},
      {"", false, false, false, false},        {"opm,", false, false, false, false},
      {",tfi", false, false, false, false},    {"OPM", false, false, false, false},
      {"opm tfi", false, false, false, false}, {"vm3", false, false, false, false},
  };
  for (const TCase& c : cases) {
    TVoiceFormats f;
    // The result is the error text, so an empty string means success.
    const std::string why = ParseVoiceFormats(c.List, f);
    EXPECT_EQ(why.empty(), c.Ok) << c.List;
    if (!c.Ok) {
      // The message must quote the list as given. For the empty list this holds for any message,
      // since an empty string is found everywhere.
      EXPECT_NE(why.find(c.List), std::string::npos) << why;
      // A refused list turns nothing on, even when it starts with a valid name, as "opm," does.
      EXPECT_FALSE(f.Any());
      continue;
    }
    EXPECT_EQ(f.Opm, c.Opm) << c.List;
    EXPECT_EQ(f.Tfi, c.Tfi) << c.List;
    EXPECT_EQ(f.Dmp, c.Dmp) << c.List;
  }
}

// Keeps the order of the outputs and drops their folders, so the tests also pin down the order in
// which files are listed.
std::vector<std::string> Names(const std::vector<TPendingOutput>& files) {
  std::vector<std::string> names;
  for (const TPendingOutput& f : files) names.push_back(f.Path.filename().string());
  return names;
}

TEST(VoiceFiles, NamedAfterTheMidiFileAndTheProgram) {
  std::vector<TFmVoice> voices(2);
  voices[0].Program = 1;
  voices[1].Program = 12;
  const auto files = BuildVoiceFiles({true, true, true}, voices, fs::path("out") / "song.mid", "Title");
  // One OPM file holds all the voices, while TFI and DMP get a file per voice, listed voice by
  // voice. Program numbers are padded to two digits.
  EXPECT_EQ(Names(files), (std::vector<std::string>{"song.opm", "song.01.tfi", "song.01.dmp", "song.12.tfi",
                                                    "song.12.dmp"}));
  EXPECT_EQ(files[0].Path.parent_path(), fs::path("out"));
  const std::string opm(files[0].Bytes.begin(), files[0].Bytes.end());
  // The number after "@:" is not padded but the one in the name is, and lines end with a carriage
  // return and a line feed.
  EXPECT_NE(opm.find("@:1 Title 01\r\n"), std::string::npos);
  EXPECT_NE(opm.find("@:12 Title 12\r\n"), std::string::npos);

  voices[1].Program = 100;
  // The highest program sets the width for all of them: with 100 in the set, program 1 becomes
  // 001, so names still sort by number.
  EXPECT_EQ(Names(BuildVoiceFiles({false, true, false}, voices, "song.mid", "T")),
            (std::vector<std::string>{"song.001.tfi", "song.100.tfi"}));
  // Without voices there is not even an OPM file, and without formats the voices produce nothing.
  EXPECT_TRUE(BuildVoiceFiles({true, true, true}, {}, "song.mid", "T").empty());
  EXPECT_TRUE(BuildVoiceFiles({}, voices, "song.mid", "T").empty());
}

// The 55-byte bank record the session would make of a voice read back from a file.
TVm3Voice BankRecordOf(const voicereaders::Voice& v) {
  TStateConv session;
  // A reference into the session's own state for channel 0. It must be filled before
  // ExtractVoice(0), which builds the record from that state.
  TChannelState& r = session.CurState.Edit(0);
  r = TChannelState{};
  r.Algorithm = static_cast<std::uint8_t>(v.Algorithm);
  r.Feedback = static_cast<std::uint8_t>(v.Feedback);
  for (int k = 0; k < 4; ++k) {
    const voicereaders::Operator& o = v.Op[k];
    // The order of the values is that of the state's operator fields. The last two have no
    // counterpart in the reader's operator and stay 0.
    r.Op[k] = {static_cast<std::uint8_t>(o.Ar), static_cast<std::uint8_t>(o.D1r), static_cast<std::uint8_t>(o.D2r),
               static_cast<std::uint8_t>(o.Rr), static_cast<std::uint8_t>(o.Sl),  static_cast<std::uint8_t>(o.Tl),
               static_cast<std::uint8_t>(o.Ks), static_cast<std::uint8_t>(o.Mul), static_cast<std::uint8_t>(o.Dt),
               static_cast<std::uint8_t>(o.Am), 0, 0};
  }
  session.ExtractVoice(0);
  return session.VoiceScratch;
}

// Record equality without the index, number and name, which the bank stamps in.
bool SameVoiceFields(const TVm3Voice& a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < TVm3::kVoiceSize; ++i) {
    // Bytes 0, 1, 5 and 8 to 23 are left out. Everything else is compared, including the algorithm
    // in byte 26 and the operator fields from 27 to the end.
    if (i < 2 || i == 5 || (i >= 8 && i < 24)) continue;
    if (a.Bytes[i] != b[i]) return false;
  }
  return true;
}

// Algorithm code 0 is the PSG pseudo-voice; the noise channel's record has every operator
// field 0 but operator 4's release, raised to 7.
bool IsPsgRecord(const std::uint8_t* rec) {
  // The algorithm is in the low three bits; the other bits of the byte are ignored here.
  if ((rec[26] & 7) == 0) return true;
  // Bytes 27 to 54 are four operators of seven bytes each. The fourth starts at 27 + 21 = 48, and
  // its second byte, 49, holds the release in the high half: 7 gives 0x70.
  for (std::size_t i = 27; i < 55; ++i)
    if (rec[i] != (i == 27 + 21 + 1 ? 0x70 : 0)) return false;
  return true;
}

std::string ProgramText(int program, int width) {
  std::string s = std::to_string(program);
  // Program 7 at width 2 gives "07", and a number already wider than asked is left whole. The size
  // is made signed first, because an unsigned difference would wrap to a huge count of zeros.
  return std::string(static_cast<std::size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Converts one GYM log with every voice format and checks each voice against the bank.
void CheckSong(const fs::path& gym, const fs::path& outDir, std::size_t& voicesChecked) {
  TGymFormat conv({.ProgramChange = true, .ExtraMode = true, .VoiceFormats = {true, true, true}, .OutputDir = outDir});
  // A failed assertion leaves this function but not the test, so the caller goes on to its next
  // song.
  ASSERT_EQ(conv.Convert(gym), 0) << conv.LastError;
  const std::string stem = gym.stem().string();
  const Bytes bank = testsupport::ReadFile(outDir / (stem + ".vm3"));
  ASSERT_GE(bank.size(), 8u + 55u);
  // After 8 bytes of header come records of 55 bytes. A bank of 173 bytes holds 165 / 55 = 3
  // records, the last of which closes the bank, leaving 2 voices.
  const std::size_t records = (bank.size() - 8) / 55 - 1;  // without the closing record

  // What the writers were given, straight from the session.
  const Bytes file = testsupport::ReadFile(gym);
  const TConversionImages images = conv.ConvertImage(file, true);
  // The map points into images.FmVoices, so images must outlive it. Two voices with the same
  // program would share an entry and make the count differ from the OPM file's below.
  std::map<int, const TFmVoice*> captured;
  for (const TFmVoice& v : images.FmVoices) captured[v.Program] = &v;

  std::vector<voicereaders::Voice> opm;
  std::string why;
  const Bytes opmBytes = testsupport::ReadFile(outDir / (stem + ".opm"));
  ASSERT_TRUE(voicereaders::ReadOpm(std::string(opmBytes.begin(), opmBytes.end()), opm, why)) << why;
  ASSERT_FALSE(opm.empty()) << gym;
  ASSERT_EQ(opm.size(), captured.size());

  int highest = 0;
  for (const auto& v : opm) highest = std::max(highest, v.Number);
  // Recomputes the width of the program numbers independently of the writer, from the highest
  // program read back.
  const int width = highest >= 100 ? 3 : 2;
  const std::string song = SongName(file, gym);

  std::set<int> programs;
  int previous = -1;
  for (const voicereaders::Voice& v : opm) {
    SCOPED_TRACE(stem + " program " + std::to_string(v.Number));
    // Strictly rising, so a repeated program fails too. Starting from -1 lets program 0 pass.
    ASSERT_GT(v.Number, previous);  // program order
    previous = v.Number;
    programs.insert(v.Number);
    // Keeps the record address computed below inside the bank.
    ASSERT_LT(static_cast<std::size_t>(v.Number), records);
    const std::string nn = ProgramText(v.Number, width);
    EXPECT_EQ(v.Name, song + " " + nn);

    // OPM holds every field of the voice: the bank record made from it is the bank's.
    EXPECT_TRUE(SameVoiceFields(BankRecordOf(v), bank.data() + 8 + 55 * static_cast<std::size_t>(v.Number)));
    // Must come before the lookup by index, which would insert a null pointer for a missing
    // program and then follow it.
    ASSERT_TRUE(captured.count(v.Number));
    EXPECT_EQ(voicefixture::FieldsOf(v), voicefixture::Expected(*captured[v.Number], true, true));

    // TFI and DMP: the same fields, less what the format cannot hold.
    voicereaders::Voice tfi, dmp;
    ASSERT_TRUE(voicereaders::ReadTfi(testsupport::ReadFile(outDir / (stem + "." + nn + ".tfi")), tfi, why)) << why;
    ASSERT_TRUE(voicereaders::ReadDmp(testsupport::ReadFile(outDir / (stem + "." + nn + ".dmp")), dmp, why)) << why;
    // The detune shows why the expected values differ between formats: TFI and DMP store an offset
    // from 3, and their readers never return chip code 4, as a stored 3 comes back as 0.
    EXPECT_EQ(tfi, voicefixture::Expected(*captured[v.Number], false, false));
    EXPECT_EQ(dmp, voicefixture::Expected(*captured[v.Number], true, false));
    ++voicesChecked;
  }

  // Every bank voice without files is a PSG one, and no other files were written.
  for (std::size_t i = 0; i < records; ++i)
    if (!programs.count(static_cast<int>(i))) {
      // A melodic or noise PSG voice has no FM data to write, so any other record here means that
      // a voice was lost.
      EXPECT_TRUE(IsPsgRecord(bank.data() + 8 + 55 * i)) << stem << " " << i;
    }
  std::size_t tfiFiles = 0, dmpFiles = 0;
  for (const auto& e : fs::directory_iterator(outDir)) {
    const std::string name = e.path().filename().string();
    // The songs share one output folder, so files are picked by stem and dot; the dot keeps out
    // songs whose names merely begin alike.
    if (!name.starts_with(stem + ".")) continue;
    tfiFiles += e.path().extension() == ".tfi";
    dmpFiles += e.path().extension() == ".dmp";
  }
  // All the expected names were read above, so equal counts mean that there are no extra files.
  EXPECT_EQ(tfiFiles, opm.size());
  EXPECT_EQ(dmpFiles, opm.size());
}

TEST(VoiceFilesCorpus, EveryVoiceOfRealSongsReadsBackAsTheBankHoldsIt) {
  const fs::path corpus = VOXLANE_CORPUS_DIR;
  // Without the corpus the whole test is skipped, the demo song included. Once the folder exists,
  // each listed file must be there, and a missing one fails the test.
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const std::vector<std::string> gyms = {"arrow_flash_blank_header.gym", "batman_music02.gym", "sf2_sad_theme_1.gym",
                                         "sf2_town.gym"};
  // VGM logs reach voxlane through pakturn, as users convert them.
  const std::vector<std::string> vgms = {"mml2vgm_ym2612_channel_test.vgm", "thunder_force3_cerberus.vgm",
                                         "sf2_elven_town.vgm"};
  testsupport::TempDir dir;
  std::size_t voices = 0;
  for (const std::string& name : gyms) {
    ASSERT_TRUE(fs::exists(corpus / name)) << name;
    CheckSong(corpus / name, dir.Path(), voices);
  }
  CheckSong(fs::path(VOXLANE_SOURCE_DIR) / "examples" / "demo.gym", dir.Path(), voices);
  const fs::path gymDir = dir / "from-vgm";
  fs::create_directories(gymDir);
  for (const std::string& name : vgms) {
    ASSERT_TRUE(fs::exists(corpus / name)) << name;
    const auto r = testsupport::Run(std::string(VOXLANE_PAKTURN_EXE) + " -q -o " + testsupport::ShellQuote(gymDir.string()) +
                                    " " + testsupport::ShellQuote((corpus / name).string()));
    ASSERT_EQ(r.Status, 0) << name << ": " << r.Output;
    // Relies on the converter naming its output after the input, with the extension changed to
    // .gym.
    CheckSong(gymDir / (fs::path(name).stem().string() + ".gym"), dir.Path(), voices);
  }
  // A lower bound on the total over all songs, so the test cannot pass by finding next to no
  // voices to compare.
  EXPECT_GT(voices, 40u);
  std::printf("%zu voices checked\n", voices);
}

}  // namespace
