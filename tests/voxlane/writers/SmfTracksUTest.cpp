// Format-1 split: track contents and names, and (read back with mido) the same events as format 0
#include "writers/SmfTracksU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "TestSupport.h"
#include "common/FileIoU.h"
#include "gym/GymUnit.h"

namespace {

using testsupport::Bytes;

// One track chunk of a format-1 file: absolute ticks and each event's bytes.
struct TTrack {
  std::vector<std::pair<std::uint32_t, Bytes>> Events;  // without the end of track
  // Tick of the end-of-track event, which can lie after the last event kept in Events. It stays 0
  // when the track has no such event.
  std::uint32_t End = 0;
};

// A reader of format-1 files written from the file's description, for these tests only.
std::vector<TTrack> ReadTracks(const Bytes& f, int& format) {
  std::vector<TTrack> tracks;
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "MThd");
  format = f[9];
  const int count = (f[10] << 8) | f[11];
  // The file header takes 14 bytes: an eight-byte chunk head and six bytes of format, track count
  // and division.
  std::size_t pos = 14;
  // Reads a variable-length number, seven bits a byte with the high bit set while more follow, and
  // moves pos past it. For example 0x81 0x48 gives 1 * 128 + 72 = 200.
  const auto varLen = [&] {
    std::uint32_t v = 0;
    for (;;) {
      const std::uint8_t b = f.at(pos++);
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
  };
  for (int t = 0; t < count; ++t) {
    EXPECT_EQ(std::string(f.begin() + static_cast<std::ptrdiff_t>(pos), f.begin() + static_cast<std::ptrdiff_t>(pos + 4)),
              "MTrk");
    const std::size_t length = (std::size_t{f[pos + 4]} << 24) | (std::size_t{f[pos + 5]} << 16) |
                               (std::size_t{f[pos + 6]} << 8) | f[pos + 7];
    pos += 8;
    const std::size_t end = pos + length;
    TTrack track;
    std::uint32_t tick = 0;
    while (pos < end) {
      // Each event stores its distance from the one before, so the running sum is the absolute
      // tick. It starts again at 0 in each track.
      tick += varLen();
      const std::size_t start = pos;
      const std::uint8_t status = f.at(pos++);
      if (status == 0xFF) {
        const std::uint8_t type = f.at(pos++);
        // varLen itself moves pos. The right side of += is evaluated first, so the length is added
        // to the position after the length bytes, as the sysex branch below also needs.
        pos += varLen();
        if (type == 0x2F) {
          track.End = tick;
          // Leaves before the event is stored, so Events never holds the end of track. Bytes left
          // after it make the length check below fail.
          break;
        }
      } else if (status == 0xF0) {
        pos += varLen();
      } else {
        // A program change has one data byte; the notes and control changes these tests write have
        // two.
        pos += (status & 0xF0) == 0xC0 ? 1 : 2;
      }
      // The bytes are copied from the status byte on. The delta time is left out because it
      // changes when events move to another track.
      track.Events.emplace_back(tick, Bytes(f.begin() + static_cast<std::ptrdiff_t>(start),
                                            f.begin() + static_cast<std::ptrdiff_t>(pos)));
    }
    EXPECT_EQ(pos, end) << "track " << t << " length";
    tracks.push_back(track);
  }
  EXPECT_EQ(pos, f.size());
  return tracks;
}

// Builds the expected track-name event. The length is written as a single byte, which holds for
// names shorter than 128 characters.
Bytes Name(const std::string& name) {
  Bytes b(3 + name.size());
  b[0] = 0xFF;
  b[1] = 0x03;
  b[2] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), b.begin() + 3);
  return b;
}

// Channels 0 to 5 are the FM channels and 6 to 8 the PSG tones; 9 and 15 have names of their own.
// The rest fall back to the channel number counted from 1.
TEST(SmfTracks, ChannelNames) {
  const std::pair<int, const char*> cases[] = {{0, "FM 1"},  {5, "FM 6"},      {6, "PSG 1"},      {8, "PSG 3"},
                                               {9, "Drums"}, {15, "PSG noise"}, {10, "Channel 11"}, {14, "Channel 15"}};
  for (const auto& [channel, name] : cases) EXPECT_EQ(ChannelTrackName(channel), name) << channel;
}

// Two channels play and channel 3 has only a control change, so three tracks are expected: the
// song's, then channels 0 and 15 in channel order, although 15 sounds first in the input.
TEST(SmfTracks, SongEventsFirstThenOneTrackPerChannelWithNotes) {
  TSmf smf;
  smf.AddTempo(0, 120);
  smf.PutControlChange(0, 0, 7, 127);
  smf.PutControlChange(0, 3, 7, 127);  // channel 3 never plays: stays with the song
  smf.PutControlChange(0, 15, 7, 100);
  smf.AddMeta(0, 1, "title");
  smf.PutNoteOn(4, 15, 40, 127);
  smf.PutProgramChange(4, 0, 87);
  smf.PutNoteOn(4, 0, 60, 127);
  smf.AddMeta(6, 6, "loopStart");
  smf.PutNoteOff(9, 0, 60);
  smf.PutNoteOff(9, 15, 40);
  smf.EndTime = 12;
  const Bytes format0 = smf.BuildImage();
  int format = -1;
  const std::vector<TTrack> tracks = ReadTracks(SplitIntoChannelTracks(format0), format);
  EXPECT_EQ(format, 1);
  ASSERT_EQ(tracks.size(), 3u);
  using E = std::pair<std::uint32_t, Bytes>;
  // Tempo 120 is stored as microseconds per beat: 60000000 / 120 = 500000 = 0x07A120.
  EXPECT_EQ(tracks[0].Events, (std::vector<E>{{0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},
                                              {0, {0xB3, 7, 127}},
                                              {0, {0xFF, 0x01, 5, 't', 'i', 't', 'l', 'e'}},
                                              {6, {0xFF, 0x06, 9, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}}}));
  EXPECT_EQ(tracks[1].Events, (std::vector<E>{{0, Name("FM 1")},
                                              {0, {0xB0, 7, 127}},
                                              {4, {0xC0, 87}},
                                              {4, {0x90, 60, 127}},
                                              {9, {0x80, 60, 0}}}));
  EXPECT_EQ(tracks[2].Events,
            (std::vector<E>{{0, Name("PSG noise")}, {0, {0xBF, 7, 100}}, {4, {0x9F, 40, 127}}, {9, {0x8F, 40, 0}}}));
  // Every track ends at the song's tick 12, even though the last note stops at 9. A track ending
  // early would lose the silence at the end.
  for (const TTrack& t : tracks) EXPECT_EQ(t.End, 12u);
  // The division is the same.
  const Bytes format1 = SplitIntoChannelTracks(format0);
  EXPECT_EQ(format1[12], format0[12]);
  EXPECT_EQ(format1[13], format0[13]);
}

TEST(SmfTracks, ASongWithoutNotesIsOneTrack) {
  TSmf smf;
  smf.AddTempo(0, 120);
  smf.PutControlChange(0, 2, 7, 127);
  smf.EndTime = 2;
  int format = -1;
  const std::vector<TTrack> tracks = ReadTracks(SplitIntoChannelTracks(smf.BuildImage()), format);
  ASSERT_EQ(tracks.size(), 1u);
  // The tempo and channel 2's control change both stay in the song track, since a channel gets a
  // track of its own only when it has notes.
  EXPECT_EQ(tracks[0].Events.size(), 2u);
  EXPECT_EQ(tracks[0].End, 2u);
}

TEST(SmfTracks, BytesThatAreNoFormat0FileAreRefused) {
  TSmf smf;
  smf.AddTempo(0, 120);
  smf.PutNoteOn(1, 0, 60, 100);
  smf.EndTime = 2;
  const Bytes good = smf.BuildImage();
  Bytes runningStatus = good;
  // The end of track takes four bytes (delta, FF 2F 00) and the note-on three, so this index is
  // its status byte. With 0x3C there the event has no status of its own and would need running
  // status.
  runningStatus[good.size() - 4 - 3] = 0x3C;  // the note-on's status byte, before its two data bytes
  // In order: nothing at all; the 14-byte file header with only 7 of the track header's 8 bytes;
  // the end of track cut short; the end of track gone along with the note's last byte; and the
  // event without a status.
  const std::vector<Bytes> bad = {{},
                                  Bytes(good.begin(), good.begin() + 21),
                                  Bytes(good.begin(), good.end() - 1),  // no end of track
                                  Bytes(good.begin(), good.end() - 5),
                                  runningStatus};
  for (const Bytes& b : bad) EXPECT_THROW(SplitIntoChannelTracks(b), EVoxlaneError) << b.size();
}

// mido's listing of a file, split into its tracks (each ends with its end_of_track line).
std::vector<std::vector<std::string>> MidoTracks(const std::filesystem::path& mid, std::string& header) {
  const testsupport::CommandResult r = testsupport::MidiEvents(mid);
  EXPECT_EQ(r.Status, 0) << r.Output;
  std::vector<std::string> lines = testsupport::Lines(r.Output);
  // Begins with one open track and opens another after each end_of_track line. The last one opened
  // stays empty and is removed before returning.
  std::vector<std::vector<std::string>> tracks(1);
  if (lines.empty()) return {};
  header = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // A text may hold a line break; its continuation belongs to the line before.
    if (lines[i].empty() || !std::isdigit(static_cast<unsigned char>(lines[i][0]))) {
      tracks.back().back() += "\n" + lines[i];
      continue;
    }
    tracks.back().push_back(lines[i]);
    if (lines[i].find(" end_of_track") != std::string::npos) tracks.emplace_back();
  }
  tracks.pop_back();
  return tracks;
}

// The events of every track but their names and ends, ordered by tick and then by channel
// (meta and system-exclusive events first), each channel's in the order read.
std::vector<std::string> MergedByTickAndChannel(const std::vector<std::vector<std::string>>& tracks,
                                                bool dropFirstNames) {
  struct TLine {
    unsigned long Tick;
    int Channel;
    std::string Text;
  };
  std::vector<TLine> all;
  for (std::size_t t = 0; t < tracks.size(); ++t)
    for (std::size_t i = 0; i < tracks[t].size(); ++i) {
      const std::string& line = tracks[t][i];
      if (line.find(" end_of_track") != std::string::npos) continue;
      // The format-1 file has a name at the head of each channel track that format 0 lacks. It is
      // checked and dropped here; the song track, number 0, keeps its first event.
      if (dropFirstNames && t > 0 && i == 0) {
        EXPECT_NE(line.find(" track_name name="), std::string::npos) << line;
        continue;
      }
      const std::size_t at = line.find(" channel=");
      // Events without a channel get -1, which sorts them before channel 0 at the same tick.
      const int channel = at == std::string::npos ? -1 : std::stoi(line.substr(at + 9));
      // std::stoul reads the tick at the start of the line and stops at the first character that
      // is no digit.
      all.push_back({std::stoul(line), channel, line});
    }
  // Splitting loses the order between channels at one tick, so both files are brought into the
  // same order by channel. The sort has to be stable: a program change moved behind its note
  // within a channel must still show as a difference.
  std::stable_sort(all.begin(), all.end(), [](const TLine& a, const TLine& b) {
    return a.Tick != b.Tick ? a.Tick < b.Tick : a.Channel < b.Channel;
  });
  std::vector<std::string> out;
  for (const TLine& l : all) out.push_back(l.Text);
  return out;
}

struct TMidoCase {
  const char* File;
  bool AllOptions;      // --dac-to-wave --program-change --extra-mode
  std::uint32_t Loop;   // a loop start put into the header, with --loops 2 --tags; 0: none
};

class SmfTracksMido : public ::testing::TestWithParam<TMidoCase> {};

TEST_P(SmfTracksMido, MergedTracksHoldTheFormat0Events) {
  if (!testsupport::HaveMido()) GTEST_SKIP() << "python3-mido is not installed";
  const TMidoCase& c = GetParam();
  Bytes log = testsupport::ReadFile(std::filesystem::path(VOXLANE_CORPUS_DIR) / c.File);
  // The loop start is written to bytes 420 to 423, so the log must reach past them, and it needs
  // data after those first 428 bytes to convert.
  ASSERT_GT(log.size(), 428u);
  // The loop start is stored low byte first: 1200 = 0x4B0 becomes B0 04 00 00.
  if (c.Loop != 0)
    for (int i = 0; i < 4; ++i) log[420 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.Loop >> (8 * i));
  TConvertOptions o;
  o.BarLength = 192;
  o.DacToWave = o.ProgramChange = c.AllOptions;
  o.LoopPasses = c.Loop != 0 ? 2 : 0;
  o.Tags = c.Loop != 0;
  testsupport::TempDir dir;
  const TConversionImages type0 = TGymFormat(o).ConvertImage(log, c.AllOptions);
  // Only this option changes between the two conversions, so a difference in the results can come
  // from nothing but the split. The Wav and Vm3 images have to be identical.
  o.Tracks = true;
  const TConversionImages type1 = TGymFormat(o).ConvertImage(log, c.AllOptions);
  EXPECT_EQ(type1.Wav, type0.Wav);
  EXPECT_EQ(type1.Vm3, type0.Vm3);
  testsupport::WriteFile(dir / "0.mid", type0.Mid);
  testsupport::WriteFile(dir / "1.mid", type1.Mid);

  std::string header0, header1;
  const auto tracks0 = MidoTracks(dir / "0.mid", header0);
  const auto tracks1 = MidoTracks(dir / "1.mid", header1);
  EXPECT_EQ(header0, "type=0 tracks=1 ticks_per_beat=48");
  EXPECT_EQ(header1, "type=1 tracks=" + std::to_string(tracks1.size()) + " ticks_per_beat=48");
  // At least the song and one channel track are needed, or the checks on channel tracks below
  // would pass without testing anything.
  ASSERT_GE(tracks1.size(), 2u);
  EXPECT_EQ(MergedByTickAndChannel(tracks1, true), MergedByTickAndChannel(tracks0, false));
  // Every track ends where the format-0 track ends.
  for (const auto& t : tracks1) EXPECT_EQ(std::stoul(t.back()), std::stoul(tracks0[0].back()));
  // Channel tracks hold notes of their channel only, and nothing but channel events.
  for (std::size_t t = 1; t < tracks1.size(); ++t) {
    std::set<std::string> channels;
    // Leaves out the first line, the track's name, and the last, its end, which carry no channel.
    for (std::size_t i = 1; i + 1 < tracks1[t].size(); ++i) {
      const std::size_t at = tracks1[t][i].find(" channel=");
      ASSERT_NE(at, std::string::npos) << tracks1[t][i];
      // The search for the closing space starts one past the space that begins " channel=", or it
      // would find that one. When the channel is last on the line, the length is huge and substr
      // takes the rest.
      channels.insert(tracks1[t][i].substr(at + 9, tracks1[t][i].find(' ', at + 1) - at - 9));
    }
    EXPECT_EQ(channels.size(), 1u) << tracks1[t][0];
  }
  // Loop markers belong to no channel, so the loop's end must be found in the song track.
  if (c.Loop != 0) {
    const auto& song = tracks1[0];
    EXPECT_TRUE(std::any_of(song.begin(), song.end(), [](const std::string& l) { return l.find("marker text=loopEnd") != std::string::npos; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SmfTracksMido,
                         ::testing::Values(TMidoCase{"sf2_town.gym", false, 0}, TMidoCase{"sf2_town.gym", true, 0},
                                           TMidoCase{"batman_music02.gym", true, 0},
                                           TMidoCase{"arrow_flash_source_of_evilness.gym", true, 1200},
                                           TMidoCase{"sf2_sad_theme_1.gym", true, 3000}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the file
                           // name is cut at its first dot. The suffixes keep the names distinct:
                           // sf2_town.gym runs twice, as sf2_town and sf2_town_all_options.
                           std::string name = info.param.File;
                           name = name.substr(0, name.find('.'));
                           return name + (info.param.AllOptions ? "_all_options" : "") +
                                  (info.param.Loop ? "_looped" : "");
                         });

}  // namespace
