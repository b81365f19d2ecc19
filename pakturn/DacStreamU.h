// DAC streams of a VGM log (commands 0x90-0x95): when each stream byte is due and what it reads
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// A type-0x00 data block as it landed in the PCM bank; fast starts (0x95) refer to it by number.
struct TPcmBlock {
  std::uint64_t Offset = 0;  // bank offset of its first byte
  std::uint64_t Size = 0;    // in bytes
};

// One byte a stream writes to the YM2612.
struct TStreamWrite {
  std::uint64_t Time = 0;  // due time, in samples at 44100 Hz
  std::uint8_t Command = 0;  // 1 = port 0, 2 = port 1
  std::uint8_t Reg = 0;
  std::uint8_t Data = 0;
};

// State of one stream id. Streams play forward through the bank, one byte per due time.
struct TDacStream {
  // Target (0x90): only the first YM2612 (chip type 0x02) on port 0 or 1 is written to.
  bool HasTarget = false;
  std::uint8_t ChipType = 0;
  std::uint8_t Port = 0;
  std::uint8_t Reg = 0;
  // Data (0x91): only bank type 0x00 is the YM2612 PCM bank.
  bool HasData = false;
  std::uint8_t BankType = 0;
  std::uint8_t Step = 0;  // bytes the read position moves per byte played
  std::uint8_t Base = 0;  // added to the start offset of 0x93 and 0x95
  std::uint32_t Frequency = 0;  // bytes per second, at most 44100; 0 = paused
  // The pass in progress.
  bool Active = false;
  bool Loop = false;
  bool EverStarted = false;
  std::uint64_t PassStart = 0;  // bank offset of the pass's first byte
  std::uint64_t PassCount = 0;  // bytes in a whole pass
  std::uint64_t Pos = 0;        // next unread byte
  std::uint64_t Remaining = 0;  // bytes of this pass still to play
  std::uint64_t LastLength = 0; // byte count of the latest start, for length mode 0
  // Byte J (counted since T0) is due at T0 + floor(J * 44100 / Frequency).
  std::uint64_t T0 = 0;
  std::uint64_t J = 0;
  std::uint32_t Generation = 0;  // bumped whenever a scheduled due time stops being valid
  // floor(J * 44100 / Frequency) and its remainder for J = DueJ at DueRate, carried on from
  // one byte to the next without a division.
  std::uint32_t DueRate = 0;
  std::uint32_t DueRem = 0;
  std::uint32_t StepWhole = 0;  // 44100 / DueRate
  std::uint32_t StepRem = 0;    // 44100 % DueRate
  std::uint64_t DueJ = 0;
  std::uint64_t DueOffset = 0;

  bool Writes() const { return HasTarget && ChipType == 0x02 && Port <= 1; }
};

// All 256 stream ids of one run. Commands are applied at the translator's clock; Next() then
// hands out, in time order, the bytes due before the end of a wait.
class TDacStreams {
public:
  static constexpr std::uint32_t kSampleRate = 44100;

  TDacStreams();

  void SetTarget(std::uint8_t id, std::uint8_t chipType, std::uint8_t port, std::uint8_t reg);
  void SetData(std::uint8_t id, std::uint8_t bankType, std::uint8_t step, std::uint8_t base);
  void SetFrequency(std::uint8_t id, std::uint32_t hz, std::uint64_t now);
  // 0x93; offset 0xFFFFFFFF goes on from the stream's next unread byte.
  void Start(std::uint8_t id, std::uint32_t offset, std::uint8_t mode, std::uint32_t length,
             std::uint64_t now, std::uint64_t bankSize);
  // 0x95 with a type-0x00 block number; a missing block stops the stream.
  void FastStart(std::uint8_t id, std::uint16_t block, std::uint8_t flags, std::uint64_t now,
                 std::span<const TPcmBlock> blocks);
  // 0x94; id 0xFF stops every stream.
  void Stop(std::uint8_t id);

  // The next byte due before end, in time order (lower id first on ties), read from the bank
  // now. Streams that write nothing are moved past end in one step. False when none is left.
  bool Next(std::uint64_t end, std::span<const std::uint8_t> bank, TStreamWrite& out);

  // Exactly one stream is scheduled, and it writes: the common case of a log that plays its
  // samples through one stream, which TakeLone plays without the scheduler's work per byte.
  bool Lone() const {
    if (Due.size() != 1) return false;
    const TDacStream& s = Streams[Due.front().Id];
    return Due.front().Generation == s.Generation && s.Writes() && s.Frequency != 0;
  }
  // With Lone(): what Next would hand out, up to room writes, as due times and bytes in times
  // and data (every write of the lone stream has the command and register of LoneWrite()).
  // Returns how many; fewer than room when none is left before end.
  std::size_t TakeLone(std::uint64_t end, std::span<const std::uint8_t> bank, std::uint64_t* times,
                       std::uint8_t* data, std::size_t room);
  TStreamWrite LoneWrite() const {
    const TDacStream& s = Streams[Due.front().Id];
    return {0, static_cast<std::uint8_t>(s.Port + 1), s.Reg, 0};
  }

  // Nothing is scheduled: a wait has nothing to do here.
  bool Idle() const { return Due.empty(); }

  const TDacStream& Stream(std::uint8_t id) const { return Streams[id]; }

  // Moves a stream n due times on without writing, as n calls of the byte-by-byte path would.
  static void Advance(TDacStream& s, std::uint64_t n, std::uint64_t bankSize);

private:
  struct TDue {
    std::uint64_t Time;
    std::uint32_t Generation;
    std::uint8_t Id;
  };

  void BeginPass(std::uint8_t id, std::uint64_t start, std::uint64_t count, bool loop,
                 std::uint64_t now);
  void Halt(TDacStream& s);
  void Schedule(std::uint8_t id);
  // The earliest entry leaves the heap, or takes the stream's next due time and sinks to its
  // place: one walk down instead of a pop and a push for every byte played.
  void DropTop();
  void RescheduleTop();

  std::array<TDacStream, 256> Streams{};
  std::vector<TDue> Due;  // binary heap, earliest first; stale entries skipped by Generation
};
