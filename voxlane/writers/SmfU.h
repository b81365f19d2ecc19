// In-memory MIDI event list and its Standard MIDI File (format 0, one track) writer
#pragma once

#include <cstdint>
#include <filesystem>
#include <climits>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

using TArrayOfByte = std::vector<std::uint8_t>;

class TOutputSink;

// One timed MIDI event; WriteToStream appends what follows its delta time.
class TSmfEvent {
 public:
  TSmfEvent(std::int32_t time, std::uint8_t status) : Time(time), Status(status) {}
  TSmfEvent(const TSmfEvent&) = delete;
  TSmfEvent& operator=(const TSmfEvent&) = delete;
  virtual ~TSmfEvent() = default;

  // Appends the event's bytes and returns how many were appended (0: nothing to write).
  virtual std::size_t WriteToStream(TArrayOfByte& stream) const = 0;

  std::int32_t Time;    // absolute time in ticks
  std::uint8_t Status;  // 0 = never written
};

class TSmfNoteOn : public TSmfEvent {
 public:
  TSmfNoteOn(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  std::uint8_t Data1;  // note
  std::uint8_t Data2;  // velocity
};

class TSmfNoteOff : public TSmfEvent {
 public:
  TSmfNoteOff(std::int32_t time, std::uint8_t channel, std::uint8_t note);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  std::uint8_t Data1;      // note
  std::uint8_t Data2 = 0;  // release velocity, always 0
};

class TSmfProgramChange : public TSmfEvent {
 public:
  TSmfProgramChange(std::int32_t time, std::uint8_t channel, std::uint32_t program);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  std::uint32_t ProgramNumber;  // only the low byte is written
};

class TSmfControlChange : public TSmfEvent {
 public:
  TSmfControlChange(std::int32_t time, std::uint8_t channel, std::uint8_t controller, std::uint8_t value);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  std::uint8_t Data1;  // controller number
  std::uint8_t Data2;  // value
};

// Pitch bend with a 7-bit resolution: LSB 0, MSB = Value clamped to 0..127 on writing.
class TSmfPitchBendShort : public TSmfEvent {
 public:
  TSmfPitchBendShort(std::int32_t time, std::uint8_t channel, std::int32_t value);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  std::int32_t Value;  // 64 = centre
};

// Raw bytes written as they are.
class TSmfDirect : public TSmfEvent {
 public:
  TSmfDirect(std::int32_t time, std::uint8_t status) : TSmfEvent(time, status) {}
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  TArrayOfByte Data;
};

class TSmfSysEx : public TSmfDirect {
 public:
  TSmfSysEx(std::int32_t time, std::span<const std::uint8_t> payload);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
};

class TSmfMeta : public TSmfDirect {
 public:
  TSmfMeta(std::int32_t time, std::uint8_t metaType, std::span<const std::uint8_t> data);
  std::size_t WriteToStream(TArrayOfByte& stream) const override;
  std::uint8_t MetaType;
};

class TSmfTempo : public TSmfMeta {
 public:
  TSmfTempo(std::int32_t time, std::uint32_t bpm);
  std::uint32_t Bpm;  // kept for reference; the file holds microseconds per quarter note
};

// Appends a variable-length quantity (at most four bytes) and returns its length.
std::size_t AppendVarLen(TArrayOfByte& stream, std::uint32_t value);

class TSmf {
 public:
  TSmf() = default;
  TSmf(const TSmf&) = delete;
  TSmf& operator=(const TSmf&) = delete;

  TSmfEvent* AddNoteOn(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
  TSmfEvent* AddNoteOff(std::int32_t time, std::uint8_t channel, std::uint8_t note);
  TSmfEvent* AddControlChange(std::int32_t time, std::uint8_t channel, std::uint8_t controller,
                              std::uint8_t value);
  TSmfEvent* AddProgramChange(std::int32_t time, std::uint8_t channel, std::uint8_t program);
  TSmfEvent* AddPitchBend(std::int32_t time, std::uint8_t channel, std::int32_t value);
  TSmfEvent* AddTempo(std::int32_t time, std::uint32_t bpm);
  TSmfEvent* AddSysEx(std::int32_t time, std::span<const std::uint8_t> payload);
  TSmfEvent* AddMeta(std::int32_t time, std::uint8_t metaType, std::span<const std::uint8_t> text);
  TSmfEvent* AddMeta(std::int32_t time, std::uint8_t metaType, std::string_view text);

  // The same channel events kept as compact records: no event object exists until Event()
  // asks for one. A dense song adds over a million of them, and an object each cost more
  // than all the rest of the conversion.
  // Inline: a dense song puts millions of them, each a few stores.
  void PutNoteOn(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    PutChannel(time, static_cast<std::uint8_t>(0x90 | (channel & 0x0F)), note, velocity);
  }
  void PutNoteOff(std::int32_t time, std::uint8_t channel, std::uint8_t note) {
    PutChannel(time, static_cast<std::uint8_t>(0x80 | (channel & 0x0F)), note, 0);
  }
  void PutControlChange(std::int32_t time, std::uint8_t channel, std::uint8_t controller, std::uint8_t value) {
    PutChannel(time, static_cast<std::uint8_t>(0xB0 | (channel & 0x0F)), controller, value);
  }
  void PutKeyPressure(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t value) {
    PutChannel(time, static_cast<std::uint8_t>(0xA0 | (channel & 0x0F)), note, value);
  }
  void PutProgramChange(std::int32_t time, std::uint8_t channel, std::uint8_t program) {
    PutChannel(time, static_cast<std::uint8_t>(0xC0 | (channel & 0x0F)), program, 0);
  }
  // The value is clamped to 0..127 and written as the MSB.
  void PutPitchBend(std::int32_t time, std::uint8_t channel, std::int32_t value) {
    const auto msb = static_cast<std::uint8_t>(value < 0 ? 0 : (value > 127 ? 127 : value));
    PutChannel(time, static_cast<std::uint8_t>(0xE0 | (channel & 0x0F)), 0, msb);
  }

  // Room for this many events, so that a long list is never copied while it grows. Memory
  // that is reserved but not used is never touched, so a generous guess costs little.
  void Reserve(std::size_t events);

  // Stable by Time: events of one tick keep the order in which they were added.
  void Sort();
  // Sorts and returns the whole file; an empty list gives an empty image.
  TArrayOfByte BuildImage();
  // Sorts and writes the whole file to sink; an empty list writes nothing.
  void WriteImage(TOutputSink& sink);
  // Writes the file in one piece; an empty list writes nothing.
  void SaveToFile(const std::filesystem::path& fileName);
  void Clear();

  std::size_t Count() const { return RecordCount; }
  // The event at index; a compact record becomes an object here, which then stays.
  const TSmfEvent& Event(std::size_t index) const;
  // Moves every event, and EndTime, from its time t to newTimeOf(t). The mapping must never
  // decrease, so the order of the list stays what it was. It is asked once per distinct run
  // of equal times, so a costly mapping costs little on a list of many events per tick.
  void Retime(const std::function<std::int32_t(std::int32_t)>& newTimeOf);
  // The tempo changes (meta 0x51) by time: tick and microseconds per quarter note, the
  // earliest first; empty where there is none.
  std::vector<std::pair<std::int32_t, std::uint32_t>> Tempos() const;
  // Sorts, then shows every channel event in list order to velocityOf (time, status, first
  // and second data byte); a note-on takes the velocity it returns, any other event keeps its
  // bytes whatever it returns.
  void SetNoteOnVelocities(
      const std::function<std::uint8_t(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t)>& velocityOf);
  // The channel events (status 0x80-0xEF) in list order, without making objects of them:
  // time, status, first and second data byte.
  template <class TVisit>
  void ForEachChannelEvent(TVisit&& visit) const {
    WalkRecords([&](const TRecord& r) {
      if (r.Kind != TKind::kObject)
        visit(r.Time, r.Status, r.Data1, r.Data2);
      else
        VisitObject(*Objects[r.Object], visit);
    });
  }

  std::uint32_t Division = 48;  // ticks per quarter note
  std::int32_t EndTime = 0;     // tick of the end of track

 private:
  // The list's bytes. A vector would do, but its push_back checks the room and stores its
  // end once per byte; a put here checks once and writes its bytes with plain stores.
  class TByteList {
   public:
    const std::uint8_t* data() const { return Bytes.get(); }
    std::uint8_t* data() { return Bytes.get(); }
    std::size_t size() const { return Size; }
    std::size_t capacity() const { return Capacity; }
    void push_back(std::uint8_t b) {
      if (Size == Capacity) Reserve(Capacity < 2048 ? 4096 : Capacity * 2);
      Bytes[Size++] = b;
    }
    // Writes three bytes and keeps the first length of them; the caller has made sure of the
    // room. The size is counted first: a byte store may alias anything, and would otherwise
    // make the compiler load it again.
    void Put3(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::size_t length) {
      std::uint8_t* at = Bytes.get() + Size;
      Size += length;
      at[0] = a;
      at[1] = b;
      at[2] = c;
    }
    void clear() { Size = 0; }
    void swap(TByteList& other) noexcept {
      Bytes.swap(other.Bytes);
      std::swap(Size, other.Size);
      std::swap(Capacity, other.Capacity);
    }
    // Room for count bytes in all, the new room advised to huge pages before it is touched.
    void Reserve(std::size_t count);

   private:
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Size = 0;
    std::size_t Capacity = 0;
  };

  enum class TKind : std::uint8_t { kNoteOn, kNoteOff, kControlChange, kProgramChange, kPitchBend, kObject };
  // One event in list order: either a channel event in full or the index of an event object.
  struct TRecord {
    std::int32_t Time;
    std::uint32_t Object;  // index into Objects when Kind is kObject
    std::uint8_t Status;
    std::uint8_t Data1;
    std::uint8_t Data2;    // for a bend the byte written: the value clamped to 0..127
    TKind Kind;
  };
  static_assert(sizeof(TRecord) == 12);

  TSmfEvent* AddObject(std::unique_ptr<TSmfEvent> event);
  // A channel event object as its record would be: time, status, data bytes; others not at all.
  static void VisitObject(const TSmfEvent& event,
                          const std::function<void(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t)>& visit);
  std::unique_ptr<TSmfEvent> MakeObject(const TRecord& record) const;

  // The list is kept as bytes, about four an event where a record takes twelve: a long song
  // adds millions of events, and their memory was most of what a conversion touched.
  //   00 then a zigzag variable-length number: the channel events that follow are that many
  //      ticks later (or earlier) than the ones before; the list starts at tick 0
  //   01 then a variable-length number: the event object of that index, at its own time
  //   80-EF: a channel event, its status and data bytes (one for a program change, else two)
  static constexpr std::uint8_t kEntryTime = 0x00;
  static constexpr std::uint8_t kEntryObject = 0x01;
  // An entry of either kind is at most this long: a time of ten bytes and three of an event.
  static constexpr std::size_t kLongestEntries = 16;

  static TKind KindOf(std::uint8_t status) {
    switch (status >> 4) {
      case 0x8: return TKind::kNoteOff;
      case 0x9: return TKind::kNoteOn;
      case 0xC: return TKind::kProgramChange;
      case 0xE: return TKind::kPitchBend;
      default: return TKind::kControlChange;
    }
  }
  static std::uint64_t ReadVarNumber(const std::uint8_t*& p) {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = *p++;
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return value;
    }
  }
  // Every record in list order, an object's with the object's current time.
  template <class TVisit>
  void WalkRecords(TVisit&& visit) const {
    WalkRecordsAt([&](const TRecord& r, std::size_t) { visit(r); });
  }
  // The same, with where a channel event's first data byte lies in the list.
  template <class TVisit>
  void WalkRecordsAt(TVisit&& visit) const {
    const std::uint8_t* const start = Encoded.data();
    const std::uint8_t* p = start;
    const std::uint8_t* const end = p + Encoded.size();
    std::int64_t time = 0;
    while (p < end) {
      const std::uint8_t head = *p++;
      if (head == kEntryTime) {
        const std::uint64_t z = ReadVarNumber(p);
        time += static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
        continue;
      }
      if (head == kEntryObject) {
        const auto index = static_cast<std::uint32_t>(ReadVarNumber(p));
        visit(TRecord{Objects[index]->Time, index, 0, 0, 0, TKind::kObject}, std::size_t{0});
        continue;
      }
      TRecord r{static_cast<std::int32_t>(time), 0, head, p[0], 0, KindOf(head)};
      const auto at = static_cast<std::size_t>(p - start);
      if (r.Kind == TKind::kProgramChange) {
        p += 1;
      } else {
        r.Data2 = p[1];
        p += 2;
      }
      visit(r, at);
    }
  }
  std::vector<TRecord> Decode() const;
  // Replaces the list with these records.
  void Encode(std::span<const TRecord> records) const;
  // Appends one record to out, whose channel events so far end at time.
  static void EncodeRecord(TByteList& out, std::int32_t& time, const TRecord& record);
  // Inline: a dense song puts millions of events, most at the time of the one before.
  void PutChannel(std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (Encoded.capacity() - Encoded.size() < kLongestEntries) GrowEncoded();
    // Most events come at the time of the one before, which is then in order too.
    if (time != EncodedTime || time != LastTime) {
      if (time != EncodedTime) PutTimeStep(time);
      NoteTime(time);
    }
    ++RecordCount;
    // A program change has no second byte: the next entry overwrites it.
    Encoded.Put3(status, data1, data2, (status & 0xF0) == 0xC0 ? 2 : 3);
  }
  // The entry that moves the channel events that follow to time.
  void PutTimeStep(std::int32_t time);
  void GrowEncoded();
  // Keeps track of whether the list is in order as it is built, so that Sort need not look.
  void NoteTime(std::int32_t time) const {
    if (time < LastTime) InOrder = false;
    LastTime = time;
  }
  void ResetOrder() const {
    InOrder = true;
    LastTime = INT32_MIN;
  }

  // Event() turns records into objects on a const list, as a cache would.
  mutable TByteList Encoded;
  mutable std::int32_t EncodedTime = 0;  // the time of the last channel event encoded
  mutable std::size_t RecordCount = 0;
  // Whether the records were added in order of time, each object at the time it has in
  // ObjectTimes; an object given another time since is looked at by Sort.
  mutable bool InOrder = true;
  mutable std::int32_t LastTime = INT32_MIN;
  mutable std::vector<std::int32_t> ObjectTimes;
  mutable std::vector<std::unique_ptr<TSmfEvent>> Objects;
};
