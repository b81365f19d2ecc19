// In-memory MIDI event list and its Standard MIDI File (format 0, one track) writer
#include "writers/SmfU.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "common/FileIoU.h"
#include "common/MemoryU.h"

namespace {

// Status nibbles; the channel goes into the low nibble.
constexpr std::uint8_t kStatusNoteOff = 0x80;
constexpr std::uint8_t kStatusNoteOn = 0x90;
constexpr std::uint8_t kStatusControlChange = 0xB0;
constexpr std::uint8_t kStatusProgramChange = 0xC0;
constexpr std::uint8_t kStatusPitchBend = 0xE0;
constexpr std::uint8_t kStatusSysEx = 0xF0;
constexpr std::uint8_t kStatusMeta = 0xFF;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;

// Four 7-bit groups are all a variable-length quantity may carry.
constexpr std::uint32_t kMaxVarLen = 0x0FFFFFFF;
constexpr std::uint32_t kMicrosecondsPerMinute = 60000000;
// Below this the microseconds per quarter note no longer fit in the tempo's three bytes.
constexpr std::uint32_t kMinBpm = 4;

// "MThd", its length 6, format 0, one track, division; then "MTrk" and the track length.
constexpr std::size_t kHeaderChunkSize = 14;
constexpr std::size_t kTrackStart = kHeaderChunkSize + 8;
// Delta (at most four bytes) plus the three bytes of a channel event.
constexpr std::size_t kTypicalEventSize = 7;
// Room asked of the sink at a time for a run of channel events at one tick.
constexpr std::size_t kRunBatchSize = 1024;
// Final delta and FF 2F 00.
constexpr std::size_t kEndOfTrackSize = 4 + 3;

std::uint8_t ChannelStatus(std::uint8_t kind, std::uint8_t channel) {
  return static_cast<std::uint8_t>(kind | (channel & 0x0F));
}

// Deltas are taken in 64 bits so that no pair of 32-bit times can overflow.
// A variable-length quantity of at most kMaxVarLen at out; returns the end of what it wrote.
std::uint8_t* PutVarLen(std::uint8_t* out, std::uint32_t value) {
  if (value >= (1u << 21)) *out++ = static_cast<std::uint8_t>(0x80 | (value >> 21));
  if (value >= (1u << 14)) *out++ = static_cast<std::uint8_t>(0x80 | ((value >> 14) & 0x7F));
  if (value >= (1u << 7)) *out++ = static_cast<std::uint8_t>(0x80 | ((value >> 7) & 0x7F));
  *out++ = static_cast<std::uint8_t>(value & 0x7F);
  return out;
}

std::int64_t DeltaTime(std::int64_t time, std::int64_t last) { return std::max<std::int64_t>(0, time - last); }

void CheckDelta(std::int64_t delta) {
  if (delta > kMaxVarLen)
    throw EVoxlaneError("MIDI delta time " + std::to_string(delta) + " is above the largest a file can hold (" +
                        std::to_string(kMaxVarLen) + ")");
}

}  // namespace

std::size_t AppendVarLen(TArrayOfByte& stream, std::uint32_t value) {
  if (value > kMaxVarLen)
    throw EVoxlaneError("variable-length quantity " + std::to_string(value) + " is above " +
                        std::to_string(kMaxVarLen));
  std::size_t length = 1;
  while (length < 4 && (value >> (7 * length)) != 0) ++length;
  for (std::size_t group = length; group-- > 1;)
    stream.push_back(static_cast<std::uint8_t>(0x80 | ((value >> (7 * group)) & 0x7F)));
  stream.push_back(static_cast<std::uint8_t>(value & 0x7F));
  return length;
}

TSmfNoteOn::TSmfNoteOn(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
    : TSmfEvent(time, ChannelStatus(kStatusNoteOn, channel)), Data1(note), Data2(velocity) {}

std::size_t TSmfNoteOn::WriteToStream(TArrayOfByte& stream) const {
  stream.insert(stream.end(), {Status, Data1, Data2});
  return 3;
}

TSmfNoteOff::TSmfNoteOff(std::int32_t time, std::uint8_t channel, std::uint8_t note)
    : TSmfEvent(time, ChannelStatus(kStatusNoteOff, channel)), Data1(note) {}

std::size_t TSmfNoteOff::WriteToStream(TArrayOfByte& stream) const {
  stream.insert(stream.end(), {Status, Data1, Data2});
  return 3;
}

TSmfProgramChange::TSmfProgramChange(std::int32_t time, std::uint8_t channel, std::uint32_t program)
    : TSmfEvent(time, ChannelStatus(kStatusProgramChange, channel)), ProgramNumber(program) {}

std::size_t TSmfProgramChange::WriteToStream(TArrayOfByte& stream) const {
  stream.insert(stream.end(), {Status, static_cast<std::uint8_t>(ProgramNumber & 0xFF)});
  return 2;
}

TSmfControlChange::TSmfControlChange(std::int32_t time, std::uint8_t channel, std::uint8_t controller,
                                     std::uint8_t value)
    : TSmfEvent(time, ChannelStatus(kStatusControlChange, channel)), Data1(controller), Data2(value) {}

std::size_t TSmfControlChange::WriteToStream(TArrayOfByte& stream) const {
  stream.insert(stream.end(), {Status, Data1, Data2});
  return 3;
}

TSmfPitchBendShort::TSmfPitchBendShort(std::int32_t time, std::uint8_t channel, std::int32_t value)
    : TSmfEvent(time, ChannelStatus(kStatusPitchBend, channel)), Value(value) {}

std::size_t TSmfPitchBendShort::WriteToStream(TArrayOfByte& stream) const {
  // The session's bends step in 1/32 semitone, so the LSB carries nothing.
  const auto msb = static_cast<std::uint8_t>(std::clamp<std::int32_t>(Value, 0, 127));
  stream.insert(stream.end(), {Status, std::uint8_t{0}, msb});
  return 3;
}

std::size_t TSmfDirect::WriteToStream(TArrayOfByte& stream) const {
  stream.insert(stream.end(), Data.begin(), Data.end());
  return Data.size();
}

TSmfSysEx::TSmfSysEx(std::int32_t time, std::span<const std::uint8_t> payload) : TSmfDirect(time, kStatusSysEx) {
  Data.reserve(payload.size() + 1);
  Data.assign(payload.begin(), payload.end());
  Data.push_back(kSysExEnd);
}

std::size_t TSmfSysEx::WriteToStream(TArrayOfByte& stream) const {
  if (Data.empty()) return 0;
  stream.push_back(kStatusSysEx);
  std::size_t count = 1 + AppendVarLen(stream, static_cast<std::uint32_t>(Data.size()));
  stream.insert(stream.end(), Data.begin(), Data.end());
  return count + Data.size();
}

TSmfMeta::TSmfMeta(std::int32_t time, std::uint8_t metaType, std::span<const std::uint8_t> data)
    : TSmfDirect(time, kStatusMeta), MetaType(metaType) {
  Data.assign(data.begin(), data.end());
}

std::size_t TSmfMeta::WriteToStream(TArrayOfByte& stream) const {
  if (Data.empty()) return 0;
  stream.insert(stream.end(), {kStatusMeta, MetaType});
  std::size_t count = 2 + AppendVarLen(stream, static_cast<std::uint32_t>(Data.size()));
  stream.insert(stream.end(), Data.begin(), Data.end());
  return count + Data.size();
}

namespace {

std::array<std::uint8_t, 3> TempoBytes(std::uint32_t bpm) {
  if (bpm < kMinBpm)
    throw EVoxlaneError("tempo of " + std::to_string(bpm) + " beats per minute is too slow for a MIDI file (at least " +
                        std::to_string(kMinBpm) + ")");
  const std::uint32_t microseconds = kMicrosecondsPerMinute / bpm;
  return {static_cast<std::uint8_t>(microseconds >> 16), static_cast<std::uint8_t>(microseconds >> 8),
          static_cast<std::uint8_t>(microseconds)};
}

}  // namespace

TSmfTempo::TSmfTempo(std::int32_t time, std::uint32_t bpm) : TSmfMeta(time, kMetaTempo, TempoBytes(bpm)), Bpm(bpm) {}

void TSmf::Reserve(std::size_t events) {
  // A channel event takes three or four bytes, a change of tick two more now and then.
  constexpr std::size_t kBytesPerEvent = 4;
  Encoded.Reserve(events * kBytesPerEvent);
}

void TSmf::GrowEncoded() { Encoded.Reserve(std::max<std::size_t>(4096, Encoded.capacity() * 2)); }

void TSmf::TByteList::Reserve(std::size_t count) {
  if (count <= Capacity) return;
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(count);
  AdviseHugePages(grown.get(), count);
  if (Size > 0) std::memcpy(grown.get(), Bytes.get(), Size);
  Bytes = std::move(grown);
  Capacity = count;
}

void TSmf::EncodeRecord(TByteList& out, std::int32_t& time, const TRecord& r) {
  const auto putNumber = [&](std::uint64_t value) {
    while (value >= 0x80) {
      out.push_back(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
  };
  if (r.Kind == TKind::kObject) {
    out.push_back(kEntryObject);
    putNumber(r.Object);
    return;
  }
  if (r.Time != time) {
    const std::int64_t delta = std::int64_t{r.Time} - time;
    out.push_back(kEntryTime);
    putNumber((static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63));
    time = r.Time;
  }
  out.push_back(r.Status);
  out.push_back(r.Data1);
  if (r.Kind != TKind::kProgramChange) out.push_back(r.Data2);
}

void TSmf::PutTimeStep(std::int32_t time) {
  const std::int64_t delta = std::int64_t{time} - EncodedTime;
  std::uint64_t z = (static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63);
  Encoded.push_back(kEntryTime);
  while (z >= 0x80) {
    Encoded.push_back(static_cast<std::uint8_t>(z | 0x80));
    z >>= 7;
  }
  Encoded.push_back(static_cast<std::uint8_t>(z));
  EncodedTime = time;
}

std::vector<TSmf::TRecord> TSmf::Decode() const {
  std::vector<TRecord> records;
  records.reserve(RecordCount);
  WalkRecords([&](const TRecord& r) { records.push_back(r); });
  return records;
}

void TSmf::Encode(std::span<const TRecord> records) const {
  TByteList encoded;
  encoded.Reserve(Encoded.size() + kLongestEntries);
  std::int32_t time = 0;
  ResetOrder();
  for (const TRecord& r : records) {
    EncodeRecord(encoded, time, r);
    NoteTime(r.Time);
    if (r.Kind == TKind::kObject) ObjectTimes[r.Object] = r.Time;
  }
  Encoded.swap(encoded);
  EncodedTime = time;
  RecordCount = records.size();
}

TSmfEvent* TSmf::AddObject(std::unique_ptr<TSmfEvent> event) {
  if (Objects.size() > UINT32_MAX) throw EVoxlaneError("too many MIDI events for one list");
  const auto index = static_cast<std::uint32_t>(Objects.size());
  // Grow first, so that nothing is left half-added when growing fails.
  if (Encoded.capacity() - Encoded.size() < kLongestEntries) GrowEncoded();
  Objects.reserve(Objects.size() + 1);
  ObjectTimes.reserve(Objects.size() + 1);
  TSmfEvent* added = Objects.emplace_back(std::move(event)).get();
  ObjectTimes.push_back(added->Time);
  EncodeRecord(Encoded, EncodedTime, {added->Time, index, 0, 0, 0, TKind::kObject});
  ++RecordCount;
  NoteTime(added->Time);
  return added;
}

TSmfEvent* TSmf::AddNoteOn(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  return AddObject(std::make_unique<TSmfNoteOn>(time, channel, note, velocity));
}

TSmfEvent* TSmf::AddNoteOff(std::int32_t time, std::uint8_t channel, std::uint8_t note) {
  return AddObject(std::make_unique<TSmfNoteOff>(time, channel, note));
}

TSmfEvent* TSmf::AddControlChange(std::int32_t time, std::uint8_t channel, std::uint8_t controller,
                                  std::uint8_t value) {
  return AddObject(std::make_unique<TSmfControlChange>(time, channel, controller, value));
}

TSmfEvent* TSmf::AddProgramChange(std::int32_t time, std::uint8_t channel, std::uint8_t program) {
  return AddObject(std::make_unique<TSmfProgramChange>(time, channel, program));
}

TSmfEvent* TSmf::AddPitchBend(std::int32_t time, std::uint8_t channel, std::int32_t value) {
  return AddObject(std::make_unique<TSmfPitchBendShort>(time, channel, value));
}

TSmfEvent* TSmf::AddTempo(std::int32_t time, std::uint32_t bpm) {
  return AddObject(std::make_unique<TSmfTempo>(time, bpm));
}

TSmfEvent* TSmf::AddSysEx(std::int32_t time, std::span<const std::uint8_t> payload) {
  return AddObject(std::make_unique<TSmfSysEx>(time, payload));
}

TSmfEvent* TSmf::AddMeta(std::int32_t time, std::uint8_t metaType, std::span<const std::uint8_t> text) {
  return AddObject(std::make_unique<TSmfMeta>(time, metaType, text));
}

std::unique_ptr<TSmfEvent> TSmf::MakeObject(const TRecord& r) const {
  const std::uint8_t channel = r.Status & 0x0F;
  switch (r.Kind) {
    case TKind::kNoteOn: return std::make_unique<TSmfNoteOn>(r.Time, channel, r.Data1, r.Data2);
    case TKind::kNoteOff: return std::make_unique<TSmfNoteOff>(r.Time, channel, r.Data1);
    case TKind::kControlChange: return std::make_unique<TSmfControlChange>(r.Time, channel, r.Data1, r.Data2);
    case TKind::kProgramChange: return std::make_unique<TSmfProgramChange>(r.Time, channel, r.Data1);
    case TKind::kPitchBend: return std::make_unique<TSmfPitchBendShort>(r.Time, channel, r.Data2);
    case TKind::kObject: break;
  }
  return nullptr;
}

const TSmfEvent& TSmf::Event(std::size_t index) const {
  // Rare, and only on short lists: the list is decoded, changed and encoded again.
  std::vector<TRecord> records = Decode();
  TRecord& r = records.at(index);
  if (r.Kind != TKind::kObject) {
    if (Objects.size() > UINT32_MAX) throw EVoxlaneError("too many MIDI events for one list");
    Objects.push_back(MakeObject(r));
    ObjectTimes.push_back(r.Time);
    r.Object = static_cast<std::uint32_t>(Objects.size() - 1);
    r.Kind = TKind::kObject;
    Encode(records);
  }
  return *Objects[r.Object];
}

TSmfEvent* TSmf::AddMeta(std::int32_t time, std::uint8_t metaType, std::string_view text) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  return AddMeta(time, metaType, std::span<const std::uint8_t>(first, text.size()));
}

void TSmf::Sort() {
  // Ties keep the order of adding: the set-up events at tick 0, and a note-off added
  // before a note-on of the same tick, must reach the file in that order. An event object
  // may have been given another time through the pointer its adder returned.
  // A session adds its events tick by tick, so the list is nearly always in order already,
  // and a stable sort would leave it as it is.
  bool moved = false;
  for (std::size_t i = 0; i < Objects.size(); ++i) moved |= Objects[i]->Time != ObjectTimes[i];
  if (InOrder && !moved) return;
  bool sorted = true;
  std::int32_t last = INT32_MIN;
  WalkRecords([&](const TRecord& r) {
    if (r.Time < last) sorted = false;
    last = r.Time;
  });
  if (sorted) {
    for (std::size_t i = 0; i < Objects.size(); ++i) ObjectTimes[i] = Objects[i]->Time;
    InOrder = true;
    return;
  }
  std::vector<TRecord> records = Decode();
  std::stable_sort(records.begin(), records.end(), [](const TRecord& a, const TRecord& b) { return a.Time < b.Time; });
  Encode(records);
}

TArrayOfByte TSmf::BuildImage() {
  TArrayOfByte image;
  if (RecordCount == 0) return image;
  ReserveLarge(image, kTrackStart + RecordCount * kTypicalEventSize + kEndOfTrackSize);
  TVectorSink sink(image);
  WriteImage(sink);
  sink.Flush();
  return image;
}

void TSmf::WriteImage(TOutputSink& sink) {
  if (RecordCount == 0) return;
  Sort();
  const std::uint64_t start = sink.Size();
  std::uint8_t* out = sink.Room(kTrackStart);
  constexpr std::uint8_t kHeader[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};  // format 0, one track
  out = std::copy(std::begin(kHeader), std::end(kHeader), out);
  *out++ = static_cast<std::uint8_t>(Division >> 8);
  *out++ = static_cast<std::uint8_t>(Division);
  constexpr std::uint8_t kTrack[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};  // track length, known at the end
  out = std::copy(std::begin(kTrack), std::end(kTrack), out);
  sink.Advance(out);

  // Channel events, nearly all of the list, are written straight into the sink's buffer.
  TArrayOfByte scratch;  // an event object's bytes
  std::int64_t last = 0;
  // The list's own bytes are read here directly: a channel event's status and data bytes
  // are already the file's, only the delta goes before them.
  const std::uint8_t* p = Encoded.data();
  const std::uint8_t* const end = p + Encoded.size();
  std::int64_t time = 0;
  while (p < end) {
    const std::uint8_t head = *p;
    if (head >= 0x80) {
      const std::int64_t delta = DeltaTime(static_cast<std::int32_t>(time), last);
      CheckDelta(delta);
      std::uint8_t* put = PutVarLen(sink.Room(kTypicalEventSize), static_cast<std::uint32_t>(delta));
      const std::size_t length = (head & 0xF0) == kStatusProgramChange ? 2 : 3;
      put[0] = head;
      put[1] = p[1];
      if (length == 3) put[2] = p[2];
      sink.Advance(put + length);
      p += length;
      last = std::max<std::int32_t>(0, static_cast<std::int32_t>(time));
      // The channel events after it share its time, so each takes a delta of 0: a dense song
      // has runs of dozens, copied here in batches with no check beyond the batch's room.
      while (p < end && *p >= 0x80) {
        std::uint8_t* run = sink.Room(kRunBatchSize);
        const std::uint8_t* const full = run + kRunBatchSize - 4;
        while (run <= full && p < end && *p >= 0x80) {
          const std::uint8_t status = *p;
          run[0] = 0;
          run[1] = status;
          run[2] = p[1];
          if ((status & 0xF0) == kStatusProgramChange) {
            run += 3;
            p += 2;
          } else {
            run[3] = p[2];
            run += 4;
            p += 3;
          }
        }
        sink.Advance(run);
      }
      continue;
    }
    ++p;
    if (head == kEntryTime) {
      const std::uint64_t z = ReadVarNumber(p);
      time += static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
      continue;
    }
    const auto index = static_cast<std::uint32_t>(ReadVarNumber(p));
    const TSmfEvent& object = *Objects[index];
    if (object.Status == 0) continue;
    // The delta goes first; an event with nothing to write takes it back, so it leaves no trace.
    // A delta too large for the file only matters once the event turns out to be written.
    scratch.clear();
    const std::int64_t delta = DeltaTime(object.Time, last);
    AppendVarLen(scratch, static_cast<std::uint32_t>(std::min<std::int64_t>(delta, kMaxVarLen)));
    if (object.WriteToStream(scratch) == 0) continue;
    CheckDelta(delta);
    last = std::max<std::int32_t>(0, object.Time);
    sink.Append(scratch);
  }
  const std::int64_t endDelta = DeltaTime(EndTime, last);
  CheckDelta(endDelta);
  scratch.clear();
  AppendVarLen(scratch, static_cast<std::uint32_t>(endDelta));
  scratch.insert(scratch.end(), {kStatusMeta, kMetaEndOfTrack, 0});
  sink.Append(scratch);

  const std::uint64_t trackLength = sink.Size() - start - kTrackStart;
  const std::uint32_t length = static_cast<std::uint32_t>(trackLength);
  const std::uint8_t be[] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  sink.Patch(start + kTrackStart - 4, be);
}

void TSmf::SaveToFile(const std::filesystem::path& fileName) {
  if (RecordCount == 0) return;
  TArrayOfByte image;
  try {
    image = BuildImage();
  } catch (const std::bad_alloc&) {
    throw EVoxlaneError("not enough memory to build the MIDI file " + fileName.string());
  }
  WriteFileAtomically(fileName, image);
}

void TSmf::Retime(const std::function<std::int32_t(std::int32_t)>& newTimeOf) {
  for (auto& object : Objects) object->Time = newTimeOf(object->Time);
  // The list holds long runs of one time: the mapping is asked once per run.
  std::int32_t lastOld = 0;
  std::int32_t lastNew = newTimeOf(0);
  TByteList encoded;
  encoded.Reserve(Encoded.size() + kLongestEntries);
  std::int32_t time = 0;
  ResetOrder();
  WalkRecords([&](TRecord r) {
    if (r.Kind != TKind::kObject) {
      if (r.Time != lastOld) {
        lastOld = r.Time;
        lastNew = newTimeOf(r.Time);
      }
      r.Time = lastNew;
    } else {
      ObjectTimes[r.Object] = r.Time;
    }
    EncodeRecord(encoded, time, r);
    NoteTime(r.Time);
  });
  Encoded.swap(encoded);
  EncodedTime = time;
  EndTime = newTimeOf(EndTime);
}

std::vector<std::pair<std::int32_t, std::uint32_t>> TSmf::Tempos() const {
  std::vector<std::pair<std::int32_t, std::uint32_t>> out;
  for (const auto& object : Objects)
    if (const auto* meta = dynamic_cast<const TSmfMeta*>(object.get()); meta && meta->MetaType == kMetaTempo && meta->Data.size() == 3)
      out.emplace_back(meta->Time, std::uint32_t{meta->Data[0]} << 16 | std::uint32_t{meta->Data[1]} << 8 | meta->Data[2]);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void TSmf::SetNoteOnVelocities(
    const std::function<std::uint8_t(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t)>& velocityOf) {
  Sort();
  // A note-on keeps its three bytes, so its velocity is changed where it lies.
  WalkRecordsAt([&](const TRecord& r, std::size_t at) {
    if (r.Kind != TKind::kObject) {
      const std::uint8_t velocity = velocityOf(r.Time, r.Status, r.Data1, r.Data2);
      if (r.Kind == TKind::kNoteOn) Encoded.data()[at + 1] = velocity;
    } else if (auto* on = dynamic_cast<TSmfNoteOn*>(Objects[r.Object].get())) {
      on->Data2 = velocityOf(on->Time, on->Status, on->Data1, on->Data2);
    } else {
      VisitObject(*Objects[r.Object], [&](std::int32_t t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        velocityOf(t, status, d1, d2);
      });
    }
  });
}

void TSmf::VisitObject(const TSmfEvent& e,
                       const std::function<void(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t)>& visit) {
  if (e.Status < 0x80 || e.Status >= 0xF0) return;
  if (const auto* on = dynamic_cast<const TSmfNoteOn*>(&e))
    visit(e.Time, e.Status, on->Data1, on->Data2);
  else if (const auto* off = dynamic_cast<const TSmfNoteOff*>(&e))
    visit(e.Time, e.Status, off->Data1, off->Data2);
  else if (const auto* cc = dynamic_cast<const TSmfControlChange*>(&e))
    visit(e.Time, e.Status, cc->Data1, cc->Data2);
  else if (const auto* pc = dynamic_cast<const TSmfProgramChange*>(&e))
    visit(e.Time, e.Status, static_cast<std::uint8_t>(pc->ProgramNumber), 0);
  else if (const auto* bend = dynamic_cast<const TSmfPitchBendShort*>(&e))
    visit(e.Time, e.Status, 0, static_cast<std::uint8_t>(std::clamp<std::int32_t>(bend->Value, 0, 127)));
}

void TSmf::Clear() {
  Encoded.clear();
  EncodedTime = 0;
  RecordCount = 0;
  ResetOrder();
  Objects.clear();
  ObjectTimes.clear();
}
