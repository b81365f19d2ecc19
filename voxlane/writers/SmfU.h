// In-memory MIDI event list and its Standard MIDI File (format 0, one track) writer
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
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
  void PutNoteOn(std::int32_t time, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
  void PutNoteOff(std::int32_t time, std::uint8_t channel, std::uint8_t note);
  void PutControlChange(std::int32_t time, std::uint8_t channel, std::uint8_t controller, std::uint8_t value);
  void PutProgramChange(std::int32_t time, std::uint8_t channel, std::uint8_t program);
  void PutPitchBend(std::int32_t time, std::uint8_t channel, std::int32_t value);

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

  std::size_t Count() const { return Records.size(); }
  // The event at index; a compact record becomes an object here, which then stays.
  const TSmfEvent& Event(std::size_t index) const;
  // Moves every event, and EndTime, from its time t to newTimeOf(t). The mapping must never
  // decrease, so the order of the list stays what it was. It is asked once per distinct run
  // of equal times, so a costly mapping costs little on a list of many events per tick.
  void Retime(const std::function<std::int32_t(std::int32_t)>& newTimeOf);
  // The channel events (status 0x80-0xEF) in list order, without making objects of them:
  // time, status, first and second data byte.
  template <class TVisit>
  void ForEachChannelEvent(TVisit&& visit) const {
    for (const TRecord& r : Records) {
      if (r.Kind != TKind::kObject)
        visit(r.Time, r.Status, r.Data1, r.Data2);
      else
        VisitObject(*Objects[r.Object], visit);
    }
  }

  std::uint32_t Division = 48;  // ticks per quarter note
  std::int32_t EndTime = 0;     // tick of the end of track

 private:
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
  std::size_t WriteRecord(const TRecord& record, TArrayOfByte& stream) const;

  // Event() turns records into objects on a const list, as a cache would.
  mutable std::vector<TRecord> Records;
  mutable std::vector<std::unique_ptr<TSmfEvent>> Objects;
};
