// DAC streams of a VGM log (commands 0x90-0x95): when each stream byte is due and what it reads
#include "DacStreamU.h"

#include <algorithm>
#include <limits>

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// Heap order: earliest due time on top, the lower stream id first among equals.
bool Later(const auto& a, const auto& b) {
  return a.Time != b.Time ? a.Time > b.Time : a.Id > b.Id;
}

std::uint64_t DueTime(TDacStream& s) {
  constexpr std::uint32_t rate = TDacStreams::kSampleRate;
  if (s.DueRate != s.Frequency) {
    s.DueRate = s.Frequency;
    s.StepWhole = rate / s.Frequency;
    s.StepRem = rate % s.Frequency;
    s.DueJ = s.J + 1;  // anything but J or J - 1: computed afresh below
  }
  if (s.J == s.DueJ + 1) {
    s.DueOffset += s.StepWhole;
    s.DueRem += s.StepRem;
    if (s.DueRem >= s.Frequency) {
      s.DueRem -= s.Frequency;
      ++s.DueOffset;
    }
    s.DueJ = s.J;
  } else if (s.J != s.DueJ) {
    // 64 bits hold J * 44100 for any J a writing stream can reach; streams that were skipped
    // over a very long silence take the wide path.
    if (s.J <= kUnbounded / rate) {
      s.DueOffset = s.J * rate / s.Frequency;
      s.DueRem = static_cast<std::uint32_t>(s.J * rate % s.Frequency);
    } else {
      s.DueOffset = static_cast<std::uint64_t>(u128{s.J} * rate / s.Frequency);
      s.DueRem = static_cast<std::uint32_t>(u128{s.J} * rate % s.Frequency);
    }
    s.DueJ = s.J;
  }
  return s.T0 + s.DueOffset;
}

// How many bytes are due in [T0, t): those with J < ceil((t - T0) * f / 44100).
std::uint64_t DueBefore(const TDacStream& s, std::uint64_t t) {
  if (t <= s.T0) return 0;
  const u128 scaled = u128{t - s.T0} * s.Frequency;
  return static_cast<std::uint64_t>((scaled + TDacStreams::kSampleRate - 1) / TDacStreams::kSampleRate);
}

bool Readable(const TDacStream& s, std::uint64_t pos, std::uint64_t bankSize) {
  return s.HasData && s.BankType == 0x00 && pos < bankSize;
}

// Bytes a pass can read from pos before it steps past the bank's end.
std::uint64_t Reach(const TDacStream& s, std::uint64_t pos, std::uint64_t bankSize) {
  if (!Readable(s, pos, bankSize)) return 0;
  if (s.Step == 0) return kUnbounded;
  return (bankSize - pos + s.Step - 1) / s.Step;
}

// Bytes from start to the bank's end; a step of 0 counts as 1 so the count stays finite.
std::uint64_t BytesToEnd(std::uint64_t start, std::uint64_t size, std::uint8_t step) {
  if (start >= size) return 0;
  const std::uint64_t by = std::max<std::uint64_t>(step, 1);
  return (size - start + by - 1) / by;
}

// Settles the pass before a byte is read: a used-up or exhausted pass restarts when it loops
// and the restart has something to play; otherwise the stream stops. True when a byte is ready.
bool PrepareByte(TDacStream& s, std::uint64_t bankSize) {
  if (s.Remaining != 0 && Readable(s, s.Pos, bankSize)) return true;
  if (!s.Loop || s.PassCount == 0 || !Readable(s, s.PassStart, bankSize)) {
    s.Active = false;
    return false;
  }
  s.Pos = s.PassStart;
  s.Remaining = s.PassCount;
  return true;
}

}  // namespace

TDacStreams::TDacStreams() {
  Due.reserve(Streams.size() + 16);
}

void TDacStreams::SetTarget(std::uint8_t id, std::uint8_t chipType, std::uint8_t port,
                            std::uint8_t reg) {
  TDacStream& s = Streams[id];
  s.HasTarget = true;
  s.ChipType = chipType;
  s.Port = port;
  s.Reg = reg;
}

void TDacStreams::SetData(std::uint8_t id, std::uint8_t bankType, std::uint8_t step,
                          std::uint8_t base) {
  TDacStream& s = Streams[id];
  s.HasData = true;
  s.BankType = bankType;
  s.Step = step;
  s.Base = base;
}

void TDacStreams::SetFrequency(std::uint8_t id, std::uint32_t hz, std::uint64_t now) {
  TDacStream& s = Streams[id];
  // At most one byte per sample keeps the work bounded by the length of the log.
  const std::uint32_t f = std::min(hz, kSampleRate);
  if (f == s.Frequency) return;
  const std::uint32_t old = s.Frequency;
  if (!s.Active) {
    s.Frequency = f;
    return;
  }
  if (old != 0 && f != 0) {
    // The byte due next keeps its time; the ones after it follow the new rate.
    s.T0 = DueTime(s);
    s.J = 0;
    s.Frequency = f;
  } else if (f == 0) {
    s.Frequency = 0;
    ++s.Generation;
  } else {
    s.Frequency = f;
    s.T0 = now;
    s.J = 0;
    ++s.Generation;
    Schedule(id);
  }
}

void TDacStreams::Start(std::uint8_t id, std::uint32_t offset, std::uint8_t mode,
                        std::uint32_t length, std::uint64_t now, std::uint64_t bankSize) {
  TDacStream& s = Streams[id];
  const unsigned lengthMode = mode & 0x0F;
  if (lengthMode > 3) return;
  std::uint64_t start;
  if (offset == 0xFFFFFFFFu)
    start = s.EverStarted ? s.Pos : s.Base;
  else
    start = std::uint64_t{offset} + s.Base;
  std::uint64_t count = 0;
  switch (lengthMode) {
    case 0: count = s.LastLength; break;
    case 1: count = length; break;
    case 2: count = std::uint64_t{length} * s.Frequency / 1000; break;  // milliseconds
    case 3: count = BytesToEnd(start, bankSize, s.Step); break;
  }
  // Bit 4 asks for reverse play, which the chip cannot tell from forward play of other data;
  // streams always play forward.
  BeginPass(id, start, count, (mode & 0x80) != 0, now);
}

void TDacStreams::FastStart(std::uint8_t id, std::uint16_t block, std::uint8_t flags,
                            std::uint64_t now, std::span<const TPcmBlock> blocks) {
  TDacStream& s = Streams[id];
  if (block >= blocks.size()) {
    Halt(s);
    return;
  }
  const TPcmBlock& b = blocks[block];
  BeginPass(id, b.Offset + s.Base, BytesToEnd(s.Base, b.Size, s.Step), (flags & 0x01) != 0, now);
}

void TDacStreams::Stop(std::uint8_t id) {
  if (id != 0xFF) {
    Halt(Streams[id]);
    return;
  }
  for (TDacStream& s : Streams) Halt(s);
}

void TDacStreams::BeginPass(std::uint8_t id, std::uint64_t start, std::uint64_t count, bool loop,
                            std::uint64_t now) {
  TDacStream& s = Streams[id];
  s.Active = true;
  s.EverStarted = true;
  s.Loop = loop;
  s.PassStart = s.Pos = start;
  s.PassCount = s.Remaining = s.LastLength = count;
  s.T0 = now;
  s.J = 0;
  ++s.Generation;
  if (s.Frequency != 0) Schedule(id);
}

void TDacStreams::Halt(TDacStream& s) {
  if (!s.Active) return;
  s.Active = false;
  ++s.Generation;
}

void TDacStreams::Schedule(std::uint8_t id) {
  TDacStream& s = Streams[id];
  Due.push_back({DueTime(s), s.Generation, id});
  std::push_heap(Due.begin(), Due.end(), [](const TDue& a, const TDue& b) { return Later(a, b); });
}

void TDacStreams::DropTop() {
  std::pop_heap(Due.begin(), Due.end(), [](const TDue& a, const TDue& b) { return Later(a, b); });
  Due.pop_back();
}

void TDacStreams::RescheduleTop() {
  TDacStream& s = Streams[Due.front().Id];
  const TDue moved{DueTime(s), s.Generation, Due.front().Id};
  const std::size_t n = Due.size();
  std::size_t i = 0;
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Later(Due[child], Due[child + 1])) ++child;
    if (!Later(moved, Due[child])) break;
    Due[i] = Due[child];
    i = child;
  }
  Due[i] = moved;
}

bool TDacStreams::Next(std::uint64_t end, std::span<const std::uint8_t> bank, TStreamWrite& out) {
  while (!Due.empty() && Due.front().Time < end) {
    const TDue due = Due.front();
    TDacStream& s = Streams[due.Id];
    if (due.Generation != s.Generation) {
      DropTop();
      continue;
    }
    if (!s.Writes()) {
      // Nothing to write: its clock still runs, so its position and pass move on in one step.
      Advance(s, DueBefore(s, end) - s.J, bank.size());
      if (s.Active)
        RescheduleTop();
      else
        DropTop();
      continue;
    }
    if (!PrepareByte(s, bank.size())) {
      DropTop();
      continue;
    }
    out = {due.Time, static_cast<std::uint8_t>(s.Port + 1), s.Reg, bank[s.Pos]};
    s.Pos += s.Step;
    --s.Remaining;
    ++s.J;
    RescheduleTop();
    return true;
  }
  return false;
}

std::size_t TDacStreams::TakeLone(std::uint64_t end, std::span<const std::uint8_t> bank,
                                  std::uint64_t* times, std::uint8_t* data, std::size_t room) {
  TDue& due = Due.front();
  TDacStream& s = Streams[due.Id];
  std::size_t n = 0;
  // Settles the due-time state (DueJ = J at the current rate), so that each further byte's
  // time is one step on from the last, as in DueTime.
  DueTime(s);
  while (n < room && due.Time < end) {
    if (!PrepareByte(s, bank.size())) {
      DropTop();
      break;
    }
    // The bytes this pass can play before the checks above are needed again; within them the
    // loop keeps everything in locals, which the stores of bytes would otherwise force back
    // to memory each time.
    const std::uint64_t ready = std::min<std::uint64_t>({s.Remaining, Reach(s, s.Pos, bank.size()), room - n});
    const std::uint8_t* const src = bank.data();
    const std::uint64_t step = s.Step, t0 = s.T0;
    const std::uint32_t whole = s.StepWhole, part = s.StepRem, f = s.Frequency;
    std::uint64_t pos = s.Pos, offset = s.DueOffset, t = due.Time, played = 0;
    std::uint32_t rem = s.DueRem;
    while (played < ready && t < end) {
      times[n] = t;
      data[n] = src[pos];
      ++n;
      ++played;
      pos += step;
      offset += whole;
      rem += part;
      if (rem >= f) {
        rem -= f;
        ++offset;
      }
      t = t0 + offset;
    }
    s.Pos = pos;
    s.Remaining -= played;
    s.J += played;
    s.DueJ = s.J;
    s.DueOffset = offset;
    s.DueRem = rem;
    due.Time = t;
  }
  return n;
}

void TDacStreams::Advance(TDacStream& s, std::uint64_t n, std::uint64_t bankSize) {
  if (n == 0) return;
  const std::uint64_t first = std::min(s.Remaining, Reach(s, s.Pos, bankSize));
  if (n <= first) {
    s.Pos += n * s.Step;
    s.Remaining -= n;
    s.J += n;
    return;
  }
  // The pass runs out within these n due times; the one after its last byte ends it.
  n -= first;
  s.Pos += first * s.Step;
  s.Remaining -= first;
  s.J += first;
  const std::uint64_t perPass = s.Loop ? std::min(s.PassCount, Reach(s, s.PassStart, bankSize)) : 0;
  if (perPass == 0) {
    s.Active = false;
    return;
  }
  // Every restart fills perPass due times; the last of them is k bytes in.
  const std::uint64_t k = (n - 1) % perPass + 1;
  s.Pos = s.PassStart + k * s.Step;
  s.Remaining = s.PassCount - k;
  s.J += n;
}
