// GYM log writer: timed chip writes paced by one-frame waits into a GYM log
#pragma once

#include "PakFileU.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// GYM command bytes the writer and its callers put themselves.
enum TGymByte : std::uint8_t { kGymWait = 0x00, kGymPsg = 0x03 };

// One chip write, stamped with its time.
struct TgymEvent {
  std::uint32_t Time = 0;    // in samples at 44100 Hz (low 32 bits of the translator's clock)
  std::int32_t Delta = 0;    // samples since the previous event; 0 until a save computes it
  std::uint8_t Command = 0;  // 1 = YM2612 port 0, 2 = YM2612 port 1, 3 = SN76489
  std::uint8_t Reg = 0;      // register for commands 1 and 2; 0 for the SN76489
  std::uint8_t Data = 0;     // the value written
};
static_assert(sizeof(TgymEvent) == 12);

// Collects chip writes in time order and saves them as a GYM log: the writes paced by one-frame
// waits (1/60 s = 735 samples), no header. Time before the first write is not kept.
// The GYM bytes are encoded as the events arrive, so a long DAC log costs its output bytes and
// no more. The events themselves are kept too unless the writer is told not to: a run that only
// wants the log (keepEvents = false) saves 12 bytes per write.
class TgymWriter {
public:
  static constexpr std::int32_t kSamplesPerFrame = 735;

  explicit TgymWriter(bool keepEvents = true) : KeepEvents(keepEvents) {}

  // Room for about count events, so that a long log is not copied while it grows.
  void Reserve(std::size_t count);
  // Appends an event; events come in time order.
  void AddEvent(const TgymEvent& event) {
    TCursor c = Cursor();
    AddEvent(c, event);
    Settle(c);
  }

  // A copy of the writer's state for a hot loop. Held in the loop's locals it stays in
  // registers, where the members would be reloaded after every log byte stored (a byte store
  // may alias any of them). Taken with Cursor; handed back with Settle before the writer is
  // used any other way.
  struct TCursor {
    std::uint8_t* Base;
    std::size_t Used;
    std::size_t Size;
    std::uint64_t Before;  // bytes of the log before Base (modulo 2^64: the head counts negative)
    std::int32_t Remainder;
    std::uint32_t LastTime;
    std::uint64_t Waits;
    std::uint64_t Count;
    // Bytes of the log so far, as ImageSize().
    std::uint64_t LogBytes() const { return Before + Used; }
  };
  TCursor Cursor() { return {Image.data(), Used, Image.size(), Sent - HeadBytes, Remainder, LastTime, Waits, EventCount}; }
  void Settle(const TCursor c) {
    Used = c.Used;
    Remainder = c.Remainder;
    LastTime = c.LastTime;
    Waits = c.Waits;
    EventCount = c.Count;
  }
  // AddEvent through a cursor.
  void AddEvent(TCursor& c, const TgymEvent& event) {
    std::uint32_t waits =
        c.Count == 0 ? 0 : WaitsBefore(c.Remainder, static_cast<std::int32_t>(event.Time - c.LastTime));
    c.Waits += waits;
    if (c.Size - c.Used < std::size_t{waits} + 3) [[unlikely]] {
      Settle(c);
      waits = MakeRoom(waits);
      c = Cursor();
    }
    std::uint8_t* out = c.Base + c.Used;
    for (std::uint32_t k = 0; k < waits; ++k) *out++ = 0x00;
    *out++ = event.Command;
    if (event.Command != 3) *out++ = event.Reg;  // the SN76489 has no register byte
    *out++ = event.Data;
    c.Used = static_cast<std::size_t>(out - c.Base);
    c.LastTime = event.Time;
    ++c.Count;
    if (KeepEvents) Events.push_back(event);
  }

  // AddEvent for count YM2612 writes of one command and register, in time order: a DAC
  // stream's bytes.
  void AddWrites(const std::uint64_t* times, const std::uint8_t* data, std::size_t count,
                 std::uint8_t command, std::uint8_t reg);
  // The event at index 0 .. Count() - 1; only a writer that keeps its events has them.
  const TgymEvent& GetEvent(std::size_t index) const;
  std::size_t Count() const { return EventCount; }
  // Whether the events are kept (GetEvent), or only the log's bytes.
  bool KeepsEvents() const { return KeepEvents; }
  // Forgets every event, as when a run ends without output.
  void Clear();
  // Bytes of the GYM log of the events so far.
  std::uint64_t ImageSize() const { return Sent + Used - HeadBytes; }
  // One-frame waits in the GYM log so far.
  std::uint64_t WaitCount() const { return Waits; }
  // Computes the kept events' Delta and returns the log's bytes; TPakturnError when there is
  // no event.
  const std::vector<std::uint8_t>& BuildImage();
  // BuildImage, handing the bytes over; the writer is empty afterwards.
  std::vector<std::uint8_t> TakeImage();
  // Writes the log to path whole or not at all (creating or replacing it).
  void SaveToFile(const std::filesystem::path& path);

  // Sends the log to file a piece at a time instead of holding it, after headBytes zero bytes
  // left for a header that is written over them at the end. However long the log, the writer
  // then touches one piece of memory, and the file gets each byte once.
  void StreamTo(TLogSink& file, std::size_t headBytes = 0);
  // Sends the rest of a streamed log to its file; TPakturnError when there is no event.
  void Finish();

private:
  // Adds delta (time modulo 2^32) to the carried remainder r and returns how many one-frame
  // waits go before the event. r is 32-bit and wraps as such: a gap of 2^31 samples or more
  // (13 hours) reads as going back in time and gets no waits.
  static std::uint32_t WaitsBefore(std::int32_t& r, std::int32_t delta) {
    r = static_cast<std::int32_t>(static_cast<std::uint32_t>(r) + static_cast<std::uint32_t>(delta));
    if (r < kSamplesPerFrame) return 0;
    const std::int32_t waits = r / kSamplesPerFrame;
    r -= waits * kSamplesPerFrame;
    return static_cast<std::uint32_t>(waits);
  }

  static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

  // Makes room for an event after waits waits; returns the waits still to be written.
  std::uint32_t MakeRoom(std::uint32_t waits);
  void SendPiece();

  // Image holds the log (or, when streamed, the piece not yet sent) in its first Used bytes.
  std::vector<std::uint8_t> Image;
  std::size_t Used = 0;
  TLogSink* Out = nullptr;  // where the pieces go, when streamed
  std::size_t HeadBytes = 0;         // room for a header at the start of a streamed log
  std::uint64_t Sent = 0;            // bytes handed to Out, the head included
  std::vector<TgymEvent> Events;  // only when KeepEvents
  bool KeepEvents;
  std::size_t EventCount = 0;
  std::uint64_t Waits = 0;
  std::uint32_t LastTime = 0;
  std::int32_t Remainder = 0;  // samples of a frame not yet covered by a wait
};
