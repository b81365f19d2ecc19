// Tests of the MIDI event list and its format-0 file writer
#include "writers/SmfU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/FileIoU.h"

namespace {

using testsupport::Bytes;

// The header chunk takes 8 + 6 bytes and the track's tag and length another 8, so the first
// event's delta sits at byte 22.
constexpr std::size_t kTrackStart = 22;

// Format 0, one track and a division of 0x30, which is 48 ticks a quarter, the value a new list
// has when a test sets none. It stops after the track's tag, at 18 bytes, because the length that
// follows depends on the events.
Bytes Header() { return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x30, 'M', 'T', 'r', 'k'}; }

// The whole file for a track body, with its length field filled in.
Bytes FileOf(const Bytes& track) {
  const Bytes header = Header();
  Bytes file(kTrackStart + track.size());
  std::copy(header.begin(), header.end(), file.begin());
  const auto n = static_cast<std::uint32_t>(track.size());
  // The length goes into bytes 18 to 21, most significant first: i = 0 takes the top eight bits
  // and i = 3 the lowest.
  for (int i = 0; i < 4; ++i) file[18 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  std::copy(track.begin(), track.end(), file.begin() + kTrackStart);
  return file;
}

// Returns the events with their deltas and the end of track, but not the length field in front of
// them.
Bytes TrackOf(const Bytes& image) {
  EXPECT_GE(image.size(), kTrackStart);
  return Bytes(image.begin() + kTrackStart, image.end());
}

// Reads back the big-endian length that FileOf writes. The image must hold at least the 22 bytes
// before the track body.
std::uint32_t TrackLength(const Bytes& image) {
  return (std::uint32_t{image[18]} << 24) | (std::uint32_t{image[19]} << 16) | (std::uint32_t{image[20]} << 8) |
         image[21];
}

using testsupport::ReadFile;
using testsupport::TempDir;

// Counts what lies directly in the folder, without descending. The saving tests use it to show
// that no temporary file stays behind.
std::size_t EntryCount(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// ---- variable-length quantities

struct VarLenCase {
  std::uint32_t Value;
  Bytes Expected;
};

// The cases sit on both sides of each change in length, 127 and 128 for example. Every byte but
// the last has its top bit set: 200 is 1 * 128 + 72, so it becomes 0x81 0x48.
TEST(SmfVarLen, WritesSevenBitGroupsMostSignificantFirst) {
  const VarLenCase cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {200, {0x81, 0x48}},
      {0x3FFF, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const VarLenCase& c : cases) {
    Bytes stream{0xAA};  // appends, never overwrites
    const std::size_t n = AppendVarLen(stream, c.Value);
    EXPECT_EQ(stream.front(), 0xAA) << "value " << c.Value;
    EXPECT_EQ(Bytes(stream.begin() + 1, stream.end()), c.Expected) << "value " << c.Value;
    EXPECT_EQ(n, c.Expected.size()) << "value " << c.Value;
  }
}

// Four bytes of seven bits hold 28 bits, so 0x0FFFFFFF is the largest value and this is the next
// one.
TEST(SmfVarLen, RefusesValuesBeyondFourBytes) {
  Bytes stream;
  EXPECT_THROW(AppendVarLen(stream, 0x10000000), EVoxlaneError);
}

// ---- the bytes of each event kind

struct EventCase {
  const char* Name;
  std::unique_ptr<TSmfEvent> Event;
  Bytes Expected;
};

std::vector<EventCase> EventCases() {
  const Bytes volume{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x76};
  // With the closing 0xF7 the payload is 128 bytes, the smallest length that needs two bytes, 0x81
  // 0x00.
  const Bytes longPayload(127, 0x11);
  Bytes longSysEx{0xF0, 0x81, 0x00};
  longSysEx.insert(longSysEx.end(), longPayload.begin(), longPayload.end());
  longSysEx.push_back(0xF7);
  const Bytes hi{'H', 'i'};

  // Each case owns its event through a unique_ptr and so cannot be copied. That rules out an
  // initializer list, which copies its elements, so the cases are pushed one by one.
  std::vector<EventCase> cases;
  // The status byte is the kind of event in the high half and the channel in the low half, here
  // 0x90 and 3.
  cases.push_back({"note on", std::make_unique<TSmfNoteOn>(0, 3, 60, 100), {0x93, 60, 100}});
  cases.push_back({"note off", std::make_unique<TSmfNoteOff>(0, 15, 60), {0x8F, 60, 0}});
  cases.push_back({"control change", std::make_unique<TSmfControlChange>(0, 9, 11, 127), {0xB9, 11, 127}});
  cases.push_back({"program change", std::make_unique<TSmfProgramChange>(0, 0, 200), {0xC0, 200}});
  cases.push_back({"program change, low byte only", std::make_unique<TSmfProgramChange>(0, 1, 0x1234), {0xC1, 0x34}});
  // The value fills the upper seven bits of the bend and the lower byte stays 0, so 64 is the
  // centre. Values outside 0 to 127 are held to the nearer end, as the cases below show.
  cases.push_back({"bend centre", std::make_unique<TSmfPitchBendShort>(0, 0, 64), {0xE0, 0x00, 0x40}});
  cases.push_back({"bend 96", std::make_unique<TSmfPitchBendShort>(0, 2, 96), {0xE2, 0x00, 0x60}});
  cases.push_back({"bend 127", std::make_unique<TSmfPitchBendShort>(0, 0, 127), {0xE0, 0x00, 0x7F}});
  cases.push_back({"bend 200 clamps", std::make_unique<TSmfPitchBendShort>(0, 0, 200), {0xE0, 0x00, 0x7F}});
  cases.push_back({"bend -5 clamps", std::make_unique<TSmfPitchBendShort>(0, 0, -5), {0xE0, 0x00, 0x00}});
  cases.push_back({"bend int min clamps", std::make_unique<TSmfPitchBendShort>(0, 0, INT32_MIN), {0xE0, 0x00, 0x00}});
  // The file stores microseconds per quarter, not beats: 60000000 / 120 = 500000, which is
  // 0x07A120.
  cases.push_back({"tempo 120", std::make_unique<TSmfTempo>(0, 120), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});
  cases.push_back({"tempo 4", std::make_unique<TSmfTempo>(0, 4), {0xFF, 0x51, 0x03, 0xE4, 0xE1, 0xC0}});
  // 60000000 / 7 is 8571428.57, and the fraction is dropped, leaving 0x82CA24.
  cases.push_back({"tempo 7 truncates", std::make_unique<TSmfTempo>(0, 7), {0xFF, 0x51, 0x03, 0x82, 0xCA, 0x24}});
  cases.push_back({"tempo 23040", std::make_unique<TSmfTempo>(0, 23040), {0xFF, 0x51, 0x03, 0x00, 0x0A, 0x2C}});
  // The length byte counts the six payload bytes and the closing 0xF7, hence 7. An empty payload
  // therefore still has a length of 1.
  cases.push_back({"master volume sysex", std::make_unique<TSmfSysEx>(0, volume),
                   {0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x76, 0xF7}});
  cases.push_back({"empty sysex", std::make_unique<TSmfSysEx>(0, Bytes{}), {0xF0, 0x01, 0xF7}});
  cases.push_back({"sysex with a two-byte length", std::make_unique<TSmfSysEx>(0, longPayload), longSysEx});
  cases.push_back({"text meta", std::make_unique<TSmfMeta>(0, 1, hi), {0xFF, 0x01, 0x02, 'H', 'i'}});
  // A meta event without data writes nothing at all, not even its type and a zero length. The
  // writer must then leave out its delta as well.
  cases.push_back({"empty meta", std::make_unique<TSmfMeta>(0, 1, Bytes{}), {}});
  return cases;
}

TEST(SmfEvent, WritesItsOwnBytesAndCountsThem) {
  for (const EventCase& c : EventCases()) {
    Bytes stream{0xAA};
    // The stream starts with a foreign byte, so both overwriting it and counting it in the result
    // would show up.
    const std::size_t n = c.Event->WriteToStream(stream);
    EXPECT_EQ(stream.front(), 0xAA) << c.Name;
    EXPECT_EQ(Bytes(stream.begin() + 1, stream.end()), c.Expected) << c.Name;
    EXPECT_EQ(n, c.Expected.size()) << c.Name;
  }
}

TEST(SmfEvent, KeepsTheValuesTheAddersWereGiven) {
  TSmf smf;
  const Bytes payload{1, 2};
  auto* bend = dynamic_cast<TSmfPitchBendShort*>(smf.AddPitchBend(7, 4, 300));
  auto* tempo = dynamic_cast<TSmfTempo*>(smf.AddTempo(0, 150));
  auto* sysex = dynamic_cast<TSmfSysEx*>(smf.AddSysEx(0, payload));
  auto* meta = dynamic_cast<TSmfMeta*>(smf.AddMeta(0, 3, std::string_view("ab")));
  auto* off = dynamic_cast<TSmfNoteOff*>(smf.AddNoteOff(9, 5, 61));
  // The pointers are used after further events were added, so the list must keep its event objects
  // in place while it grows.
  ASSERT_TRUE(bend && tempo && sysex && meta && off);
  EXPECT_EQ(bend->Value, 300);  // clamped only on writing
  EXPECT_EQ(bend->Status, 0xE4);
  EXPECT_EQ(bend->Time, 7);
  EXPECT_EQ(tempo->Bpm, 150u);
  // 60000000 / 150 = 400000, or 0x061A80. The bytes are worked out when the event is made, and so
  // is the 0xF7 that ends the sysex data below.
  EXPECT_EQ(tempo->Data, (Bytes{0x06, 0x1A, 0x80}));
  EXPECT_EQ(sysex->Data, (Bytes{1, 2, 0xF7}));
  EXPECT_EQ(meta->MetaType, 3);
  EXPECT_EQ(meta->Data, (Bytes{'a', 'b'}));
  EXPECT_EQ(off->Data2, 0);
  EXPECT_EQ(smf.Count(), 5u);
}

TEST(SmfEvent, RefusesATempoTooSlowForThreeBytes) {
  TSmf smf;
  EXPECT_THROW(smf.AddTempo(0, 0), EVoxlaneError);
  // 60000000 / 3 = 20000000 does not fit in three bytes, whose limit is 16777215. At 4 beats a
  // minute it is 15000000, so 4 is the slowest tempo accepted.
  EXPECT_THROW(smf.AddTempo(0, 3), EVoxlaneError);
  // A refused tempo must not leave a half-made event in the list.
  EXPECT_EQ(smf.Count(), 0u);
}

// ---- the whole file

TEST(SmfImage, WritesHeaderTrackAndEndOfTrack) {
  TSmf smf;
  smf.AddTempo(0, 120);
  smf.AddNoteOn(0, 0, 60, 100);
  smf.AddNoteOff(96, 0, 60);
  smf.EndTime = 100;
  // Each event is preceded by its distance from the one before: 96 is 0x60, and the end at 100
  // comes 4 ticks later. The note off writes its velocity as 0.
  const Bytes expected = FileOf({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  //
                                 0x00, 0x90, 60, 100,                       //
                                 0x60, 0x80, 60, 0,                         //
                                 0x04, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(smf.BuildImage(), expected);
}

TEST(SmfImage, DivisionGivesItsLowSixteenBits) {
  TSmf smf;
  smf.Division = 0x12345;
  smf.AddNoteOn(0, 0, 60, 1);
  const Bytes image = smf.BuildImage();
  // The division is stored high byte first, so 0x12345 loses its top digit and gives 0x23 0x45.
  EXPECT_EQ(image[12], 0x23);
  EXPECT_EQ(image[13], 0x45);
}

TEST(SmfImage, EmptyListGivesNoImage) {
  TSmf smf;
  // An end time alone does not count as content. Without an event there is not even a header.
  smf.EndTime = 50;
  EXPECT_TRUE(smf.BuildImage().empty());
}

TEST(SmfImage, SortsStablyByTime) {
  TSmf smf;
  smf.AddNoteOn(5, 0, 1, 1);  // A
  smf.AddNoteOn(3, 0, 2, 1);  // B
  smf.AddNoteOn(5, 0, 3, 1);  // C
  smf.EndTime = 5;
  // B comes first, then A and C two ticks later in the order they were added. Swapping equal times
  // would exchange notes 1 and 3.
  EXPECT_EQ(TrackOf(smf.BuildImage()),
            (Bytes{0x03, 0x90, 2, 1, 0x02, 0x90, 1, 1, 0x00, 0x90, 3, 1, 0x00, 0xFF, 0x2F, 0x00}));
  EXPECT_EQ(smf.Event(0).Time, 3);  // the list itself stays sorted
}

TEST(SmfSort, KeepsTheOrderOfAddingWithinATick) {
  // Enough events, in a scrambled order of times with many ties, to exercise the merging.
  TSmf smf;
  std::vector<std::pair<std::int32_t, int>> added;
  // A fixed seed makes the same sequence on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Only 17 different times, -3 to 13, are shared among 1000 events, so nearly 60 events fall on
    // a typical tick.
    const auto time = static_cast<std::int32_t>((seed >> 16) % 17) - 3;
    // The event carries its own number: the low four bits as the channel and the rest as the
    // controller. Number 999 is channel 7 and controller 62, so any swap within a tick can be
    // seen.
    smf.AddControlChange(time, static_cast<std::uint8_t>(i & 15), static_cast<std::uint8_t>(i >> 4 & 0x7F), 0);
    added.emplace_back(time, i);
  }
  // The standard library's stable sort gives the reference order that the list's own sort has to
  // match.
  std::stable_sort(added.begin(), added.end(), [](auto& a, auto& b) { return a.first < b.first; });
  smf.Sort();
  for (std::size_t k = 0; k < added.size(); ++k) {
    const auto& cc = dynamic_cast<const TSmfControlChange&>(smf.Event(k));
    const int i = added[k].second;
    ASSERT_EQ(cc.Time, added[k].first) << k;
    ASSERT_EQ(cc.Status, 0xB0 | (i & 15)) << k;
    ASSERT_EQ(cc.Data1, i >> 4 & 0x7F) << k;
  }
}

struct EndCase {
  const char* Name;
  std::int32_t LastTime;
  std::int32_t EndTime;
  Bytes EndBytes;  // final delta and end of track
};

TEST(SmfImage, EndOfTrackDeltaIsNeverNegative) {
  const EndCase cases[] = {
      {"end after the last event", 10, 138, {0x81, 0x00, 0xFF, 0x2F, 0x00}},
      {"end before the last event", 100, 90, {0x00, 0xFF, 0x2F, 0x00}},
      {"everything at tick 0", 0, 0, {0x00, 0xFF, 0x2F, 0x00}},
      {"negative end", 0, -20, {0x00, 0xFF, 0x2F, 0x00}},
      {"largest delta", 0, 0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}},
  };
  for (const EndCase& c : cases) {
    TSmf smf;
    smf.AddNoteOn(c.LastTime, 0, 60, 1);
    smf.EndTime = c.EndTime;
    const Bytes image = smf.BuildImage();
    ASSERT_GE(image.size(), c.EndBytes.size()) << c.Name;
    // Only the tail is compared. The end at 138 after an event at 10 gives 128, or 0x81 0x00,
    // while an end that lies before the last event gives a delta of 0.
    EXPECT_EQ(Bytes(image.end() - static_cast<std::ptrdiff_t>(c.EndBytes.size()), image.end()), c.EndBytes)
        << c.Name;
    EXPECT_EQ(TrackLength(image), image.size() - kTrackStart) << c.Name;
  }
}

TEST(SmfImage, LongDeltasUseSeveralBytes) {
  TSmf smf;
  smf.AddNoteOn(0, 0, 60, 1);
  smf.AddNoteOff(128, 0, 60);
  // This note off lies exactly the largest delta after the one before, so it needs all four bytes.
  // The end falls on the same tick and adds 0.
  smf.AddNoteOff(128 + 0x0FFFFFFF, 0, 61);
  smf.EndTime = 128 + 0x0FFFFFFF;
  EXPECT_EQ(TrackOf(smf.BuildImage()), (Bytes{0x00, 0x90, 60, 1,                     //
                                              0x81, 0x00, 0x80, 60, 0,               //
                                              0xFF, 0xFF, 0xFF, 0x7F, 0x80, 61, 0,   //
                                              0x00, 0xFF, 0x2F, 0x00}));
}

TEST(SmfImage, RefusesADeltaTheFileCannotHold) {
  TSmf event;
  event.AddNoteOn(0, 0, 60, 1);
  // The list accepts any time. Only building the image works out the delta, one more than four
  // bytes can hold, and raises the error.
  event.AddNoteOn(0x10000000, 0, 60, 1);
  EXPECT_THROW(event.BuildImage(), EVoxlaneError);

  TSmf end;
  end.AddNoteOn(0, 0, 60, 1);
  // The delta before the end of track has the same limit as those between events.
  end.EndTime = 0x10000000;
  EXPECT_THROW(end.BuildImage(), EVoxlaneError);

  // An event that writes nothing needs no delta, however far away it is.
  TSmf skipped;
  skipped.AddNoteOn(0, 0, 60, 1);
  skipped.AddMeta(0x7FFFFFFF, 1, std::string_view());
  EXPECT_NO_THROW(skipped.BuildImage());
}

TEST(SmfImage, EventsWithNothingToWriteLeaveNoTrace) {
  TSmf plain;
  plain.AddNoteOn(10, 0, 60, 1);
  plain.AddNoteOff(20, 0, 60);
  plain.EndTime = 30;

  // Three ways to write nothing: a meta event without data, a status of 0, and a direct event
  // whose data was emptied after it was added. Each lies between the two notes, so a delta wrongly
  // spent on it would shift the note off.
  TSmf withSkipped;
  withSkipped.AddNoteOn(10, 0, 60, 1);
  withSkipped.AddMeta(15, 1, std::string_view());  // empty title
  withSkipped.AddNoteOn(17, 0, 61, 1)->Status = 0;
  auto* emptied = dynamic_cast<TSmfDirect*>(withSkipped.AddSysEx(18, Bytes{1}));
  ASSERT_NE(emptied, nullptr);
  emptied->Data.clear();
  withSkipped.AddNoteOff(20, 0, 60);
  withSkipped.EndTime = 30;

  const Bytes image = withSkipped.BuildImage();
  EXPECT_EQ(image, plain.BuildImage());  // deltas 10, 10, 10: the skipped ones moved nothing
  EXPECT_EQ(TrackLength(image), image.size() - kTrackStart);
}

TEST(SmfImage, NegativeTimesCountFromZero) {
  TSmf smf;
  smf.AddNoteOn(3, 0, 61, 1);
  smf.AddNoteOn(-5, 0, 60, 1);
  smf.AddNoteOn(-2, 0, 62, 1);
  smf.EndTime = 4;
  // Times below zero are written as tick 0, but the sorting still uses the real ones: -5 comes
  // before -2, so note 60 precedes note 62. Note 61 keeps its distance of 3 from tick 0.
  EXPECT_EQ(TrackOf(smf.BuildImage()),
            (Bytes{0x00, 0x90, 60, 1, 0x00, 0x90, 62, 1, 0x03, 0x90, 61, 1, 0x01, 0xFF, 0x2F, 0x00}));
}

TEST(SmfImage, TrackLengthMatchesTheFileWithEveryKindOfEvent) {
  TSmf smf;
  smf.AddTempo(0, 125);
  // This payload and the text below are longer than 127 bytes, so their own lengths take two bytes
  // each and have to be counted in the track length.
  smf.AddSysEx(0, Bytes(300, 0x42));
  smf.AddMeta(0, 1, std::string(200, 'x'));
  for (int i = 0; i < 50; ++i) {
    smf.AddProgramChange(i * 40, static_cast<std::uint8_t>(i & 15), static_cast<std::uint8_t>(i));
    smf.AddPitchBend(i * 40 + 1, static_cast<std::uint8_t>(i & 15), i * 3);
    smf.AddNoteOn(i * 40 + 2, static_cast<std::uint8_t>(i & 15), 60, 90);
    smf.AddNoteOff(i * 40 + 39, static_cast<std::uint8_t>(i & 15), 60);
  }
  smf.EndTime = 5000;
  const Bytes image = smf.BuildImage();
  EXPECT_EQ(TrackLength(image), image.size() - kTrackStart);
  // Only the 18 bytes before the length field are fixed; the length itself was checked against the
  // image size above.
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 18), Header());
}

// A file many times the writer's buffer, with an event longer than the buffer among them:
// the track length is patched in long after the header left the buffer.
TEST(SmfImage, StreamedToAFileGivesTheImage) {
  testsupport::TempDir dir;
  TSmf smf;
  smf.AddTempo(0, 125);
  for (int i = 0; i < 40000; ++i) {
    smf.PutNoteOn(i, static_cast<std::uint8_t>(i & 15), 60, 90);
    smf.PutControlChange(i, static_cast<std::uint8_t>(i & 15), 11, static_cast<std::uint8_t>(i & 127));
    // An event five bytes longer than the sink's whole buffer, placed amid 80000 small ones, has
    // to pass through without being cut or put out of order.
    if (i == 20000) smf.AddSysEx(i, Bytes(TOutputSink::kBufferSize + 5, 0x42));
  }
  smf.EndTime = 40001;
  std::vector<TPendingOutput> outputs(1);
  outputs[0].Path = dir / "song.mid";
  // The lambda holds the list by reference and is called during WriteFilesAtomically, so the list
  // must live until that call returns.
  outputs[0].Stream = [&](TOutputSink& sink) { smf.WriteImage(sink); };
  WriteFilesAtomically(outputs);
  const Bytes image = smf.BuildImage();
  EXPECT_EQ(TrackLength(image), image.size() - kTrackStart);
  // The streamed file is compared with the image built in memory, so the two ways of writing must
  // agree byte for byte, the patched length included.
  EXPECT_EQ(LoadWholeFile(dir / "song.mid"), image);
}

// ---- saving

TEST(SmfSave, EmptyListWritesNothingAndLeavesAnExistingFileAlone) {
  TempDir dir;
  const auto path = dir / "song.mid";
  TSmf smf;
  smf.SaveToFile(path);
  EXPECT_FALSE(std::filesystem::exists(path));

  { std::ofstream(path, std::ios::binary) << "keep"; }
  // Saving an empty list must not open the target for writing, since that alone could cut the old
  // file to nothing.
  smf.SaveToFile(path);
  EXPECT_EQ(ReadFile(path), (Bytes{'k', 'e', 'e', 'p'}));
}

// The old file is 4096 bytes, far longer than the new one, so any tail left over from it would
// spoil the comparison.
TEST(SmfSave, WritesTheImageAndReplacesAnExistingFile) {
  TempDir dir;
  const auto path = dir / "song.mid";
  { std::ofstream(path, std::ios::binary) << std::string(4096, 'z'); }
  TSmf smf;
  smf.AddNoteOff(9, 1, 40);
  smf.AddNoteOn(2, 1, 40, 80);
  smf.EndTime = 12;
  smf.SaveToFile(path);
  const Bytes first = ReadFile(path);
  // The events were added in reverse. Sorted, they lie at 2 and 9 with the end at 12, which gives
  // deltas of 2, 7 and 3.
  EXPECT_EQ(first, FileOf({0x02, 0x91, 40, 80, 0x07, 0x81, 40, 0, 0x03, 0xFF, 0x2F, 0x00}));
  EXPECT_EQ(smf.Event(0).Time, 2);

  smf.SaveToFile(path);  // a second save of the sorted list gives the same file
  EXPECT_EQ(ReadFile(path), first);
  EXPECT_EQ(EntryCount(dir.Path()), 1u);  // no temporary left beside it
}

TEST(SmfSave, FailureToWriteRaisesAndLeavesNoFile) {
  TempDir dir;
  TSmf smf;
  smf.AddNoteOn(0, 0, 60, 1);
  EXPECT_THROW(smf.SaveToFile(dir / "missing" / "song.mid"), EVoxlaneError);

  const auto folder = dir / "song.mid";
  std::filesystem::create_directory(folder);
  // The parent exists here but the target name is taken by a folder. The save has to fail without
  // removing that folder and without leaving a temporary file beside it, so the one entry counted
  // below is the folder itself.
  EXPECT_THROW(smf.SaveToFile(folder), EVoxlaneError);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
  // A failed save leaves the events in the list, so the caller can try again with another path.
  EXPECT_EQ(smf.Count(), 1u);
}

TEST(SmfSave, ClearEmptiesTheListButKeepsDivisionAndEndTime) {
  TempDir dir;
  TSmf smf;
  smf.AddNoteOn(0, 0, 60, 1);
  smf.EndTime = 77;
  smf.Division = 96;
  smf.Clear();
  EXPECT_EQ(smf.Count(), 0u);
  EXPECT_EQ(smf.EndTime, 77);
  EXPECT_EQ(smf.Division, 96u);
  // The end time of 77 is still set, yet an emptied list writes no file, just as a new one does.
  smf.SaveToFile(dir / "song.mid");
  EXPECT_EQ(EntryCount(dir.Path()), 0u);
}

// ---- read back by an independent reader

constexpr const char* kPython = "/usr/bin/python3";

TEST(SmfSave, MidoReadsBackEveryKindOfEvent) {
  if (!testsupport::HaveMido()) GTEST_SKIP() << kPython << " with mido is not installed (apt-get install python3-mido)";

  TempDir dir;
  const auto path = dir / "all.mid";
  TSmf smf;
  // The last note is added first, so the saved file also shows that sorting took place. The events
  // at tick 0 keep the order of these calls.
  smf.AddNoteOff(30, 2, 64);
  smf.AddTempo(0, 120);
  smf.AddSysEx(0, Bytes{0x7F, 0x7F, 0x04, 0x01, 0x00, 0x76});
  smf.AddControlChange(0, 2, 10, 64);
  smf.AddPitchBend(0, 2, 80);
  smf.AddMeta(0, 1, std::string_view("Title"));
  smf.AddMeta(0, 1, std::string_view());
  smf.AddProgramChange(6, 2, 87);
  smf.AddNoteOn(6, 2, 64, 100);
  // 500 is beyond the range and must arrive as 127, seen as 7F in the output below.
  smf.AddPitchBend(20, 2, 500);
  smf.EndTime = 48;
  smf.SaveToFile(path);

  // Prints one line per message: the delta as the reader sees it, then the kind, then the decoded
  // value or the raw bytes in hex. The end of track gets a line too, so its delta is checked as
  // well.
  const std::string script =
      "import sys, mido\n"
      "f = mido.MidiFile(sys.argv[1])\n"
      "print(f.type, f.ticks_per_beat, len(f.tracks))\n"
      "for m in f.tracks[0]:\n"
      "    if m.type == \"set_tempo\": print(m.time, \"tempo\", m.tempo)\n"
      "    elif m.type == \"text\": print(m.time, \"text\", m.text)\n"
      "    elif m.type == \"end_of_track\": print(m.time, \"end\")\n"
      "    elif m.is_meta: print(m.time, \"meta\", m.type)\n"
      "    else: print(m.time, m.type, \" \".join(\"%02X\" % b for b in m.bytes()))\n";
  // Python's error output is joined to its normal output, so an exception in the script appears in
  // the failed comparison.
  const std::string command = std::string(kPython) + " -c " + testsupport::ShellQuote(script) + " " +
                              testsupport::ShellQuote(path.string()) + " 2>&1";
  const testsupport::CommandResult result = testsupport::Run(command);
  EXPECT_EQ(result.Status, 0);
  // The times are deltas: the bend at 20 follows the note at 6 by 14, the note off at 30 by 10,
  // and the end at 48 by 18. The empty text event has no line because it was never written.
  EXPECT_EQ(result.Output,
            "0 48 1\n"
            "0 tempo 500000\n"
            "0 sysex F0 7F 7F 04 01 00 76 F7\n"
            "0 control_change B2 0A 40\n"
            "0 pitchwheel E2 00 50\n"
            "0 text Title\n"
            "6 program_change C2 57\n"
            "0 note_on 92 40 64\n"
            "14 pitchwheel E2 00 7F\n"
            "10 note_off 82 40 00\n"
            "18 end\n");
}

// ---- compact records

TEST(SmfRecords, WriteTheSameBytesAsTheAdders) {
  // Every channel event kind, in scrambled times with ties, and mixed with event objects.
  TSmf added, put;
  // Both lists get the same calls in the same order, one through event objects and one through
  // compact records, so their images may not differ in any byte.
  for (TSmf* smf : {&added, &put}) smf->AddTempo(0, 120);
  std::uint32_t seed = 777;
  for (int i = 0; i < 500; ++i) {
    seed = seed * 1103515245u + 12345u;
    const auto time = static_cast<std::int32_t>((seed >> 16) % 23);
    const auto ch = static_cast<std::uint8_t>(i & 15);
    const auto a = static_cast<std::uint8_t>((seed >> 8) & 0x7F);
    const auto b = static_cast<std::uint8_t>((seed >> 20) & 0x7F);
    // The top eight bits less 64 give -64 to 191, so clamping is compared as well as plain values.
    const std::int32_t bend = static_cast<std::int32_t>(seed >> 24) - 64;  // beyond 0..127 both ways
    switch (i % 6) {
      case 0: added.AddNoteOn(time, ch, a, b), put.PutNoteOn(time, ch, a, b); break;
      case 1: added.AddNoteOff(time, ch, a), put.PutNoteOff(time, ch, a); break;
      case 2: added.AddControlChange(time, ch, a, b), put.PutControlChange(time, ch, a, b); break;
      case 3: added.AddProgramChange(time, ch, a), put.PutProgramChange(time, ch, a); break;
      case 4: added.AddPitchBend(time, ch, bend), put.PutPitchBend(time, ch, bend); break;
      default:
        // Meta events go into both lists as objects. In the second they fall between records, so
        // the merging of the two kinds is tested too.
        for (TSmf* smf : {&added, &put}) smf->AddMeta(time, 1, std::string_view("x"));
    }
  }
  added.EndTime = put.EndTime = 30;
  EXPECT_EQ(put.BuildImage(), added.BuildImage());
  ASSERT_EQ(put.Count(), added.Count());
}

// The list keeps each event's time as a step from the one before: steps of every size, both
// ways, between the extremes of the time's range, come back as the times that were put.
TEST(SmfRecords, KeepTimesAcrossTheWholeRange) {
  // From INT32_MAX to INT32_MIN the step is -4294967295, which does not fit in 32 bits. The
  // repeated times give steps of 0.
  const std::vector<std::int32_t> times = {0, 0, 1, INT32_MAX, INT32_MIN, -1, 1 << 20, 63, 64, 8191, 8192,
                                           INT32_MAX, INT32_MAX, -(1 << 27), 5};
  TSmf smf;
  for (std::size_t i = 0; i < times.size(); ++i) {
    smf.PutControlChange(times[i], static_cast<std::uint8_t>(i & 15), 7, static_cast<std::uint8_t>(i));
    if (i % 4 == 0) smf.AddMeta(times[i], 1, std::string_view("m"));
    if (i % 5 == 0) smf.PutProgramChange(times[i], 3, static_cast<std::uint8_t>(i));
  }
  std::vector<std::int32_t> seen;
  std::vector<std::uint8_t> values;
  // Nothing has been sorted yet, so events are visited in the order they were put. The filter
  // drops the program changes mixed in, leaving the control changes to compare with the list of
  // times.
  smf.ForEachChannelEvent([&](std::int32_t time, std::uint8_t status, std::uint8_t, std::uint8_t value) {
    if ((status & 0xF0) != 0xB0) return;
    seen.push_back(time);
    values.push_back(value);
  });
  EXPECT_EQ(seen, times);
  // Each control change carries its own index as its value, which shows that times and data stayed
  // together.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], i);
  // Fifteen control changes, four meta events at i = 0, 4, 8 and 12, and three program changes at
  // i = 0, 5 and 10.
  EXPECT_EQ(smf.Count(), times.size() + 4 + 3);
  // Moved by a mapping that keeps the order, every event gets its new time.
  smf.Retime([](std::int32_t t) { return t / 2; });
  seen.clear();
  smf.ForEachChannelEvent([&](std::int32_t time, std::uint8_t status, std::uint8_t, std::uint8_t) {
    if ((status & 0xF0) == 0xB0) seen.push_back(time);
  });
  std::vector<std::int32_t> halved;
  // Integer division drops the fraction towards zero, so both -1 and 1 become 0. Such a mapping
  // can create ties but never swaps two events, which is the condition for retiming.
  for (std::int32_t t : times) halved.push_back(t / 2);
  EXPECT_EQ(seen, halved);
}

TEST(SmfRecords, BecomeEventObjectsOnRequest) {
  TSmf smf;
  smf.PutControlChange(4, 9, 11, 100);
  smf.PutNoteOff(2, 3, 61);
  smf.PutPitchBend(3, 1, 96);
  smf.PutProgramChange(1, 2, 5);
  // Events are numbered by their place in the list, so sorting first makes number 0 the earliest,
  // the program change at tick 1.
  smf.Sort();
  // A cast to a reference throws when the type is wrong, so these lines also check that each
  // record became the right class of event.
  const auto& program = dynamic_cast<const TSmfProgramChange&>(smf.Event(0));
  EXPECT_EQ(program.Time, 1);
  EXPECT_EQ(program.Status, 0xC2);
  EXPECT_EQ(program.ProgramNumber, 5u);
  const auto& off = dynamic_cast<const TSmfNoteOff&>(smf.Event(1));
  EXPECT_EQ(off.Status, 0x83);
  EXPECT_EQ(off.Data1, 61);
  const auto& bend = dynamic_cast<const TSmfPitchBendShort&>(smf.Event(2));
  EXPECT_EQ(bend.Value, 96);
  const auto& cc = dynamic_cast<const TSmfControlChange&>(smf.Event(3));
  EXPECT_EQ(cc.Data1, 11);
  EXPECT_EQ(cc.Data2, 100);
  EXPECT_EQ(&smf.Event(3), &cc);  // asked again, the same object
  // Once an object, a record still writes the same bytes.
  smf.EndTime = 4;
  EXPECT_EQ(TrackOf(smf.BuildImage()), (Bytes{0x01, 0xC2, 5, 0x01, 0x83, 61, 0, 0x01, 0xE1, 0, 96,
                                              0x01, 0xB9, 11, 100, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(SmfRecords, NoteOnVelocitiesAreSetInTimeOrderAndNothingElseMoves) {
  TSmf smf;
  smf.PutNoteOn(5, 0, 60, 127);
  smf.PutNoteOn(2, 1, 62, 127);
  smf.AddNoteOn(3, 2, 64, 127);  // an event object
  smf.PutControlChange(1, 0, 7, 100);
  smf.PutProgramChange(4, 0, 3);
  smf.PutNoteOff(6, 0, 60);
  smf.PutNoteOn(7, 3, 65, 127);
  (void)smf.Event(6);  // a record made an object on request
  std::vector<std::pair<std::int32_t, std::uint8_t>> seen;
  std::uint8_t next = 100;
  // The function is called for every channel event, but its answer is used for note-ons alone. The
  // counter rises only on those, so the four notes get 100 to 103 in order of time.
  smf.SetNoteOnVelocities([&](std::int32_t time, std::uint8_t status, std::uint8_t, std::uint8_t) -> std::uint8_t {
    seen.emplace_back(time, status);
    return (status & 0xF0) == 0x90 ? next++ : 1;  // every other answer is not taken
  });
  // The visit follows time, not the order of adding, and takes in records, the event object and
  // the record turned into one alike.
  EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::uint8_t>>{
                      {1, 0xB0}, {2, 0x91}, {3, 0x92}, {4, 0xC0}, {5, 0x90}, {6, 0x80}, {7, 0x93}}));
  smf.EndTime = 7;
  // The control change keeps its 100 and the note off its 0, though the function answered 1 for
  // both.
  EXPECT_EQ(TrackOf(smf.BuildImage()),
            (Bytes{0x01, 0xB0, 7, 100, 0x01, 0x91, 62, 100, 0x01, 0x92, 64, 101, 0x01, 0xC0, 3, 0x01, 0x90, 60, 102,
                   0x01, 0x80, 60, 0, 0x01, 0x93, 65, 103, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(SmfRecords, TemposComeByTimeWithTheirMicrosecondsPerQuarter) {
  TSmf smf;
  EXPECT_TRUE(smf.Tempos().empty());
  smf.AddTempo(96, 60);   // 1000000 us a quarter
  smf.AddTempo(0, 120);   // 500000
  smf.AddMeta(10, 1, std::string_view("text"));
  const std::uint8_t fast[] = {0x07, 0xA1, 0x20};  // 500000 again, written as bytes
  smf.AddMeta(200, 0x51, fast);
  // The tempo at 96 was added before the one at 0, so the result has to be sorted. A meta event of
  // type 0x51 with raw bytes counts as a tempo, 0x07A120 being 500000, while the text event is
  // passed over.
  EXPECT_EQ(smf.Tempos(), (std::vector<std::pair<std::int32_t, std::uint32_t>>{{0, 500000}, {96, 1000000}, {200, 500000}}));
}

}  // namespace
