// VGM/VGZ log to GYM log translation: the VGM command stream walked into timed chip writes
#include "PakturnU.h"

#include "DacStreamU.h"
#include "GymxWriterU.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// VGM translation

namespace {

// VGM header layout (offsets in the file, 32-bit little-endian fields). A header shorter than
// 64 bytes reads as zeros where the file ends.
constexpr std::size_t kHeaderBytes = 0x40;
constexpr std::size_t kEofOffsetField = 0x04;  // end of file, relative to 0x04
constexpr std::size_t kVersionField = 0x08;    // BCD, 0x150 = 1.50
constexpr std::size_t kGd3OffsetField = 0x14;  // GD3 tag, relative to 0x14; 0 = none
constexpr std::size_t kLoopOffsetField = 0x1C; // loop point, relative to 0x1C; 0 = no loop
constexpr std::size_t kDataOffsetField = 0x34; // command stream, relative to 0x34 (1.50 on)
constexpr std::uint32_t kFirstVersionWithDataOffset = 0x150;

// The end of the stream gets eight 0x66 bytes, so a command cut off there reads 0x66 operands
// and a data block may run into them. Eight more guard bytes let the longest operand list (11
// bytes, after the last byte of the log) read 0x66 too; data blocks never reach those.
constexpr std::size_t kEndPadBytes = 8;
constexpr std::size_t kGuardBytes = 8;
constexpr std::uint8_t kPadByte = 0x66;

constexpr std::uint64_t kNtscFrameSamples = 735;
constexpr std::uint64_t kPalFrameSamples = 882;

enum class TVgmOp : std::uint8_t {
  Unknown, Skip, Psg, Ym2612Port0, Ym2612Port1, Wait, WaitNtscFrame, WaitPalFrame, NoOp,
  DataBlock, WaitShort, DacWrite, Stream, PcmSeek
};

struct TVgmCommand {
  TVgmOp Op = TVgmOp::Unknown;
  std::uint8_t Operands = 0;  // bytes after the command byte (a data block's payload aside)
};

constexpr std::array<TVgmCommand, 256> kVgmCommands = [] {
  std::array<TVgmCommand, 256> t{};
  const auto range = [&t](unsigned first, unsigned last, TVgmOp op, std::uint8_t operands) {
    for (unsigned c = first; c <= last; ++c) t[c] = {op, operands};
  };
  range(0x30, 0x4F, TVgmOp::Skip, 1);  // second PSG, reserved, Game Gear stereo
  range(0x51, 0x5F, TVgmOp::Skip, 2);  // other FM chips
  t[0x50] = {TVgmOp::Psg, 1};
  t[0x52] = {TVgmOp::Ym2612Port0, 2};
  t[0x53] = {TVgmOp::Ym2612Port1, 2};
  t[0x61] = {TVgmOp::Wait, 2};
  t[0x62] = {TVgmOp::WaitNtscFrame, 0};
  t[0x63] = {TVgmOp::WaitPalFrame, 0};
  // 0x66 ends the data in VGM terms, but tag bytes overwritten with it and the padding must
  // read through, and some logs carry commands after it.
  t[0x66] = {TVgmOp::NoOp, 0};
  t[0x67] = {TVgmOp::DataBlock, 6};
  t[0x68] = {TVgmOp::Skip, 11};  // PCM RAM write: not a YM2612 feature
  range(0x70, 0x7F, TVgmOp::WaitShort, 0);
  range(0x80, 0x8F, TVgmOp::DacWrite, 0);
  t[0x90] = {TVgmOp::Stream, 4};   // ss tt pp cc: target
  t[0x91] = {TVgmOp::Stream, 4};   // ss dd ll bb: data
  t[0x92] = {TVgmOp::Stream, 5};   // ss ffffffff: frequency
  t[0x93] = {TVgmOp::Stream, 10};  // ss aaaaaaaa mm llllllll: start
  t[0x94] = {TVgmOp::Stream, 1};   // ss: stop
  t[0x95] = {TVgmOp::Stream, 4};   // ss bbbb ff: fast start
  range(0xA0, 0xBF, TVgmOp::Skip, 2);
  range(0xC0, 0xDF, TVgmOp::Skip, 3);
  t[0xE0] = {TVgmOp::PcmSeek, 4};
  range(0xE1, 0xFF, TVgmOp::Skip, 4);
  return t;
}();

constexpr std::uint8_t kDacRegister = 0x2A;
constexpr std::uint8_t kYm2612PcmBlock = 0x00;

// The commands the plain loop (TVgmRun::RunPlain) runs: every one whose whole effect is a chip
// write, a wait or both, described so that one path without a branch per kind runs them all.
// A run's bytes are a mix of these kinds with no pattern a branch predictor could learn, so a
// switch over them would mispredict on most commands.
constexpr std::uint8_t kPlainNot = 1;    // the general loop runs it
constexpr std::uint8_t kPlainDac = 2;    // 0x8n: a YM2612 DAC write from the bank, if it has a byte
constexpr std::uint8_t kPlainWaits = 4;  // passes time, so it plays DAC streams when there are any
struct TPlainCommand {
  std::uint8_t Length = 0;     // command byte and operands
  std::uint8_t GymBytes = 0;   // bytes of the GYM write: 2 (SN76489), 3 (YM2612), 0 (none, or DAC)
  std::uint8_t GymCommand = 0; // 1, 2 or 3
  std::uint8_t Flags = 0;      // kPlainNot, kPlainDac, kPlainWaits
  std::uint16_t WaitMask = 0;  // 0xFFFF: the wait is the 16-bit operand (0x61)
  std::uint16_t WaitSamples = 0;
};
static_assert(sizeof(TPlainCommand) == 8);

constexpr std::array<TPlainCommand, 256> kPlainCommands = [] {
  std::array<TPlainCommand, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const TVgmCommand k = kVgmCommands[c];
    const auto length = static_cast<std::uint8_t>(1 + k.Operands);
    t[c] = {length, 0, 0, kPlainNot, 0, 0};
    switch (k.Op) {
      case TVgmOp::Skip:
      case TVgmOp::NoOp: t[c] = {length, 0, 0, 0, 0, 0}; break;
      case TVgmOp::Psg: t[c] = {length, 2, 3, 0, 0, 0}; break;
      case TVgmOp::Ym2612Port0: t[c] = {length, 3, 1, 0, 0, 0}; break;
      case TVgmOp::Ym2612Port1: t[c] = {length, 3, 2, 0, 0, 0}; break;
      case TVgmOp::Wait: t[c] = {length, 0, 0, kPlainWaits, 0xFFFF, 0}; break;
      case TVgmOp::WaitNtscFrame: t[c] = {length, 0, 0, kPlainWaits, 0, kNtscFrameSamples}; break;
      case TVgmOp::WaitPalFrame: t[c] = {length, 0, 0, kPlainWaits, 0, kPalFrameSamples}; break;
      case TVgmOp::WaitShort:
        t[c] = {length, 0, 0, kPlainWaits, 0, static_cast<std::uint16_t>((c & 0x0F) + 1)};
        break;
      case TVgmOp::DacWrite:
        t[c] = {length, 0, 1, kPlainDac | kPlainWaits, 0, static_cast<std::uint16_t>(c & 0x0F)};
        break;
      default: break;  // unknown, data blocks, streams, seeks: not plain
    }
  }
  return t;
}();
static_assert(kPlainCommands[0x00].Flags == kPlainNot && kPlainCommands[0x67].Flags == kPlainNot &&
              kPlainCommands[0x93].Flags == kPlainNot && kPlainCommands[0xE0].Flags == kPlainNot);

// One pass over the command stream of a prepared image.
class TVgmRun {
public:
  TVgmRun(std::uint8_t* buffer, std::uint64_t start, std::uint64_t end, TgymWriter& writer,
          std::uint64_t maxGymBytes, std::uint64_t loopAt, bool generalStreamsOnly, bool plainLoop)
      : Buf(buffer), Pos(start), End(end), Writer(writer), MaxGymBytes(maxGymBytes), LoopAt(loopAt),
        GeneralStreamsOnly(generalStreamsOnly), PlainLoop(plainLoop) {}

  // Runs to the end of the stream; false (with the command's byte and offset) on an unknown one.
  [[gnu::flatten]] bool Run(std::uint8_t& unknownCommand, std::uint64_t& unknownOffset);
  // Waits before the first write from a command at or after the loop point; 0 if none.
  std::uint64_t LoopStartWaits() const { return LoopWaits; }

private:
  void Keep(std::uint64_t time, std::uint8_t command, std::uint8_t reg, std::uint8_t data);
  void Wait(std::uint64_t samples);
  [[noreturn, gnu::noinline, gnu::cold]] void TooLong(std::uint64_t time) const;
  [[gnu::noinline]] void PlayLoneStream(std::uint64_t end);
  void ReadDataBlock(const std::uint8_t* operands);
  void WriteToBank(std::span<std::uint8_t> bytes);
  void RunStream(std::uint8_t cmd, const std::uint8_t* op);
  [[gnu::noinline]] void RunPlain(std::uint64_t& pos, std::uint64_t stopAt, TgymWriter::TCursor& c);

  std::uint8_t* Buf;
  std::uint64_t Pos;
  const std::uint64_t End;
  TgymWriter& Writer;
  const std::uint64_t MaxGymBytes;
  const std::uint64_t LoopAt;   // file offset of the loop point
  bool AtLoop = false;          // the command being run is at or after the loop point
  std::uint64_t LoopWaits = 0;
  std::uint64_t Clock = 0;  // samples at 44100 Hz since the start of the stream
  const bool GeneralStreamsOnly;
  const bool PlainLoop;  // RunPlain takes the commands it can
  // YM2612 PCM, kept in Buf where its first block was read (see WriteToBank).
  std::uint8_t* Bank = nullptr;
  std::uint64_t BankSize = 0;
  std::uint64_t BankPos = 0;       // may lie past the bank's end after 0xE0
  std::vector<TPcmBlock> Blocks;   // type-0x00 blocks, numbered in file order
  TDacStreams Streams;
};

bool TVgmRun::Run(std::uint8_t& unknownCommand, std::uint64_t& unknownOffset) {
  // The byte at End is the first pad byte, so the stream's last command is followed by it.
  // The position and the loop point live in locals: the log bytes written on the way could
  // alias any member, which would have them reloaded after every write.
  // So does the writer's state, handed back before anything else uses the writer.
  std::uint64_t pos = Pos;
  std::uint64_t loopAt = LoopAt;
  const std::uint64_t end = End;
  const std::uint8_t* const buf = Buf;
  const std::uint64_t maxBytes = MaxGymBytes;
  TgymWriter::TCursor c = Writer.Cursor();
  const auto keep = [&](std::uint8_t command, std::uint8_t reg, std::uint8_t data) {
    const std::uint64_t time = Clock;
    Writer.AddEvent(c, {static_cast<std::uint32_t>(time), 0, command, reg, data});
    if (AtLoop) [[unlikely]] {
      LoopWaits = c.Waits;
      AtLoop = false;
    }
    if (c.LogBytes() > maxBytes) [[unlikely]] {
      Writer.Settle(c);
      TooLong(time);
    }
  };
  const auto wait = [&](std::uint64_t samples) {
    if (Streams.Idle()) {
      Clock += samples;
      return;
    }
    Writer.Settle(c);
    Wait(samples);
    c = Writer.Cursor();
  };
  while (pos <= end) {
    if (PlainLoop && c.Count != 0 && !AtLoop && c.Remainder >= 0) {
      RunPlain(pos, std::min(end + 1, loopAt), c);
      if (pos > end) break;
    }
    const std::uint64_t at = pos;
    if (at >= loopAt) {
      AtLoop = true;
      loopAt = UINT64_MAX;
    }
    const std::uint8_t cmd = buf[at];
    const TVgmCommand command = kVgmCommands[cmd];
    const std::uint8_t* op = buf + at + 1;
    pos += 1 + command.Operands;
    switch (command.Op) {
      case TVgmOp::Unknown:
        Writer.Settle(c);
        unknownCommand = cmd;
        unknownOffset = at;
        return false;
      case TVgmOp::Skip:
      case TVgmOp::NoOp: break;
      case TVgmOp::Psg: keep(3, 0, op[0]); break;
      case TVgmOp::Ym2612Port0: keep(1, op[0], op[1]); break;
      case TVgmOp::Ym2612Port1: keep(2, op[0], op[1]); break;
      case TVgmOp::Wait: wait(GetLe16({op, 2})); break;
      case TVgmOp::WaitNtscFrame: wait(kNtscFrameSamples); break;
      case TVgmOp::WaitPalFrame: wait(kPalFrameSamples); break;
      case TVgmOp::WaitShort: wait((cmd & 0x0Fu) + 1); break;
      case TVgmOp::DataBlock:
        Pos = pos;
        ReadDataBlock(op);
        pos = Pos;
        break;
      case TVgmOp::DacWrite:
        // With no byte at the position there is nothing to play; the wait still passes.
        if (BankPos < BankSize) keep(1, kDacRegister, Bank[BankPos++]);
        wait(cmd & 0x0Fu);
        break;
      case TVgmOp::PcmSeek: BankPos = GetLe32({op, 4}); break;
      case TVgmOp::Stream: RunStream(cmd, op); break;
    }
  }
  Writer.Settle(c);
  return true;
}

void TVgmRun::RunPlain(std::uint64_t& position, const std::uint64_t stopAt, TgymWriter::TCursor& c) {
  // Every write of this loop fits, under the piece's end and under the size limit, so neither
  // is checked write by write; where one could be reached the general loop takes over.
  if (c.LogBytes() > MaxGymBytes) return;
  const std::uint64_t room = std::min<std::uint64_t>(c.Size - c.Used, MaxGymBytes - c.LogBytes());
  if (room < 3) return;
  std::uint8_t* const base = c.Base;
  std::uint8_t* out = base + c.Used;
  const std::uint8_t* const outStop = out + (room - 3);
  const std::uint8_t* const buf = Buf;
  const std::uint8_t* const bank = Bank;
  const std::uint64_t bankSize = BankSize;
  std::uint64_t bankPos = BankPos;
  std::uint64_t clock = Clock;
  // The writer's last time and carried fraction of a frame as the clock's time of the last
  // write (equal to it modulo 2^32, which is all the writer keeps) and the time at which the
  // next frame's wait falls due. The caller makes sure the fraction is not negative.
  std::uint64_t last = clock - static_cast<std::uint32_t>(static_cast<std::uint32_t>(clock) - c.LastTime);
  std::uint64_t frameEnd = last + TgymWriter::kSamplesPerFrame - static_cast<std::uint64_t>(c.Remainder);
  std::uint64_t waits = c.Waits;
  std::uint64_t count = c.Count;
  // Waits play DAC streams, which only the general loop does.
  const std::uint8_t stopFlags = Streams.Idle() ? kPlainNot : kPlainNot | kPlainWaits;
  // The writer keeps the time between writes in 32 bits; a gap anywhere near that is left to it.
  constexpr std::uint64_t kLongGap = std::uint64_t{1} << 30;
  // Every command reads a bank byte, so that a DAC write costs no branch; without a bank it
  // reads this one.
  static constexpr std::uint8_t kNoBank = 0;
  const std::uint8_t* const bankBytes = bankSize != 0 ? bank : &kNoBank;
  const std::uint8_t* at = buf + position;
  const std::uint8_t* const stop = buf + stopAt;
  while (at < stop && out <= outStop) {
    const TPlainCommand& k = kPlainCommands[at[0]];
    if ((k.Flags & stopFlags) != 0) break;
    // Selections rather than branches throughout: each kind of command is about as likely as
    // the next, so a branch on the kind would be a guess, and often wrong.
    const bool hasByte = bankPos < bankSize;
    const std::uint8_t bankByte = bankBytes[hasByte ? bankPos : 0];
    const bool dac = ((k.Flags & kPlainDac) != 0) & hasByte;
    const std::size_t bytes = k.GymBytes | (dac ? 3u : 0u);
    const bool writes = bytes != 0;
    const std::uint64_t due = writes ? frameEnd : UINT64_MAX;
    if (clock >= due) {
      if (clock - last >= kLongGap) break;
      const std::uint64_t frames = (clock - frameEnd) / TgymWriter::kSamplesPerFrame + 1;
      if (frames > static_cast<std::uint64_t>(outStop - out)) break;
      if (frames == 1)
        *out = kGymWait;
      else
        std::memset(out, kGymWait, frames);
      out += frames;
      frameEnd += frames * TgymWriter::kSamplesPerFrame;
      waits += frames;
    }
    // All three bytes are stored whatever the command; only the write's own are kept.
    const std::uint8_t op0 = at[1], op1 = at[2];
    out[0] = k.GymCommand;
    out[1] = dac ? kDacRegister : op0;
    out[2] = dac ? bankByte : op1;
    out += bytes;
    bankPos += dac;
    count += writes;
    last = writes ? clock : last;
    clock += (static_cast<std::uint32_t>(op0 | (op1 << 8)) & k.WaitMask) + k.WaitSamples;
    at += k.Length;
  }
  position = static_cast<std::uint64_t>(at - buf);
  Clock = clock;
  BankPos = bankPos;
  c.Used = static_cast<std::size_t>(out - base);
  c.Waits = waits;
  c.Count = count;
  c.LastTime = static_cast<std::uint32_t>(last);
  c.Remainder = static_cast<std::int32_t>(last + TgymWriter::kSamplesPerFrame - frameEnd);
}

void TVgmRun::TooLong(std::uint64_t time) const {
  throw TPakturnError("the GYM log would pass " + std::to_string(MaxGymBytes) + " bytes at sample " +
                      std::to_string(time) + "; refused");
}

void TVgmRun::Keep(std::uint64_t time, std::uint8_t command, std::uint8_t reg, std::uint8_t data) {
  Writer.AddEvent({static_cast<std::uint32_t>(time), 0, command, reg, data});
  if (AtLoop) [[unlikely]] {
    LoopWaits = Writer.WaitCount();
    AtLoop = false;
  }
  if (Writer.ImageSize() > MaxGymBytes) TooLong(time);
}

void TVgmRun::Wait(std::uint64_t samples) {
  if (samples == 0) return;
  const std::uint64_t end = Clock + samples;
  if (!Streams.Idle()) {
    if (!GeneralStreamsOnly && Streams.Lone()) {
      PlayLoneStream(end);
    } else {
      TStreamWrite w;
      while (Streams.Next(end, {Bank, BankSize}, w)) Keep(w.Time, w.Command, w.Reg, w.Data);
    }
  }
  Clock = end;
}

void TVgmRun::PlayLoneStream(std::uint64_t end) {
  constexpr std::size_t kBatch = 1024;
  std::uint64_t times[kBatch];
  std::uint8_t data[kBatch];
  const TStreamWrite target = Streams.LoneWrite();
  for (;;) {
    const std::size_t n = Streams.TakeLone(end, {Bank, BankSize}, times, data, kBatch);
    if (n == 0) break;
    // The first write settles the loop point, as any write would. The size limit is checked
    // write by write only where this batch could reach it: a write takes three bytes, and the
    // waits before the later ones are those of the time they span (the carried fraction of a
    // frame adds one at most).
    Keep(times[0], target.Command, target.Reg, data[0]);
    const std::uint64_t most = 3 * n + (times[n - 1] - times[0]) / TgymWriter::kSamplesPerFrame + 1;
    if (Writer.ImageSize() + most <= MaxGymBytes) {
      Writer.AddWrites(times + 1, data + 1, n - 1, target.Command, target.Reg);
    } else {
      for (std::size_t i = 1; i < n; ++i) Keep(times[i], target.Command, target.Reg, data[i]);
    }
    if (n < kBatch) break;
  }
}

void TVgmRun::ReadDataBlock(const std::uint8_t* op) {
  // 0x67 0x66 tt ssssssss: op[0] is not checked, op[1] is the type, then the size.
  const std::uint8_t type = op[1];
  const std::uint32_t size = GetLe32({op + 2, 4});
  const std::uint64_t available = End + kEndPadBytes - std::min(Pos, End + kEndPadBytes);
  if (size > available)
    throw TPakturnError("data block at offset " + std::to_string(Pos - 7) + " claims " +
                        std::to_string(size) + " bytes, but only " + std::to_string(available) +
                        " remain in the file");
  const std::span<std::uint8_t> payload(Buf + Pos, size);
  Pos += size;
  if (type != kYm2612PcmBlock) return;  // other chips' samples, compressed data, ROM images
  WriteToBank(payload);
}

void TVgmRun::WriteToBank(std::span<std::uint8_t> bytes) {
  if (bytes.empty()) {
    Blocks.push_back({std::min(BankPos, BankSize), 0});
    return;
  }
  // A position left past the end by 0xE0 would need the gap filled with invented bytes;
  // the block goes on at the end instead.
  BankPos = std::min(BankPos, BankSize);
  // The bank lives in the part of the log already read, starting where its first block's bytes
  // are: every later block comes after a header of its own, so the bank (never more than the
  // blocks read so far) always ends before the block being added starts. Moving the bytes
  // down costs neither memory nor a first touch of any page.
  if (Bank == nullptr) Bank = bytes.data();
  const std::size_t at = static_cast<std::size_t>(BankPos);
  assert(Bank + at <= bytes.data());
  std::memmove(Bank + at, bytes.data(), bytes.size());
  BankSize = std::max<std::uint64_t>(BankSize, at + bytes.size());
  Blocks.push_back({BankPos, bytes.size()});
  BankPos += bytes.size();
}

void TVgmRun::RunStream(std::uint8_t cmd, const std::uint8_t* op) {
  const std::uint8_t id = op[0];
  switch (cmd) {
    case 0x90: Streams.SetTarget(id, op[1], op[2], op[3]); break;
    case 0x91: Streams.SetData(id, op[1], op[2], op[3]); break;
    case 0x92: Streams.SetFrequency(id, GetLe32({op + 1, 4}), Clock); break;
    case 0x93:
      Streams.Start(id, GetLe32({op + 1, 4}), op[5], GetLe32({op + 6, 4}), Clock, BankSize);
      break;
    case 0x94: Streams.Stop(id); break;
    case 0x95: Streams.FastStart(id, GetLe16({op + 1, 2}), op[3], Clock, Blocks); break;
    default: assert(false && "only 0x90-0x95 are stream commands"); break;
  }
}

std::uint32_t HeaderField(std::span<const std::uint8_t> header, std::size_t offset) {
  return GetLe32(header.subspan(offset, 4));
}

}  // namespace

TRunResult TPakturn::Translate(std::vector<std::uint8_t> image, TgymWriter& writer,
                               std::uint64_t maxGymBytes) const {
  TLoadedFile file(std::move(image), kRoomAfterLog);
  return Translate(file, writer, maxGymBytes);
}

TRunResult TPakturn::Translate(TLoadedFile& file, TgymWriter& writer,
                               std::uint64_t maxGymBytes) const {
  static_assert(kRoomAfterLog == kEndPadBytes + kGuardBytes);
  assert(file.Capacity() >= file.Size() + kRoomAfterLog);
  TRunResult result;
  std::uint8_t* image = file.Data();
  const std::uint64_t loaded = file.Size();
  std::array<std::uint8_t, kHeaderBytes> header{};
  std::copy_n(image, std::min<std::size_t>(loaded, kHeaderBytes), header.begin());
  if (std::memcmp(header.data(), "Vgm ", 4) != 0) result.Message = kMsgNotVgm;  // still read on
  const std::uint32_t eofField = HeaderField(header, kEofOffsetField);
  const std::uint32_t gd3Field = HeaderField(header, kGd3OffsetField);
  const std::uint32_t loopField = HeaderField(header, kLoopOffsetField);

  // The tag's text would read as commands; 0x66 bytes read as nothing.
  if (gd3Field != 0) {
    const std::uint64_t tagStart = std::uint64_t{gd3Field} + kGd3OffsetField;
    const std::uint64_t tagEnd = std::min<std::uint64_t>(std::uint64_t{eofField} + 4, loaded);
    if (tagEnd > tagStart) std::fill(image + tagStart, image + tagEnd, kPadByte);
  }

  // Logs from version 1.50 on say where their commands start; older ones start after 0x40.
  const std::uint32_t dataField = HeaderField(header, kDataOffsetField);
  const std::uint64_t start = HeaderField(header, kVersionField) >= kFirstVersionWithDataOffset &&
                                      dataField != 0
                                  ? kDataOffsetField + std::uint64_t{dataField}
                                  : kHeaderBytes;
  // Many files carry padding or junk after their declared end; trust the end when it is sane.
  const std::uint64_t declaredEnd = kEofOffsetField + std::uint64_t{eofField};
  const std::uint64_t end = declaredEnd > start && declaredEnd <= loaded ? declaredEnd : loaded;
  std::fill_n(image + end, kEndPadBytes + kGuardBytes, kPadByte);

  writer.Clear();
  // Without DAC streams a log holds at most one chip write per byte (0x8n is a write in one
  // byte). Room reserved but never used is never touched, so a generous guess costs address
  // space only, while growing the log of millions of DAC writes copies it again and again.
  const std::uint64_t mostReserved = maxGymBytes / 3 + 1;
  writer.Reserve(static_cast<std::size_t>(std::min(end + 16, mostReserved)));
  const std::uint64_t loopAt = loopField != 0 ? kLoopOffsetField + std::uint64_t{loopField} : UINT64_MAX;
  TVgmRun run(image, start, end, writer, maxGymBytes, loopAt, GeneralStreamsOnly,
              !GeneralCommandsOnly && !writer.KeepsEvents());
  if (!run.Run(result.UnknownCommand, result.UnknownOffset)) {
    result.Message = kMsgUnknownCommand;
    result.Finished = false;
    writer.Clear();
    return result;
  }
  result.LoopStartFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(run.LoopStartWaits(), UINT32_MAX));
  return result;
}

std::vector<std::uint8_t> TPakturn::Unpack(std::vector<std::uint8_t> fileBytes) {
  if (IsGzip(fileBytes)) return InflateGzip(fileBytes);
  return fileBytes;
}

std::vector<std::uint8_t> TPakturn::LoadImage(const fs::path& path) {
  return Unpack(ReadWholeFile(path));
}

fs::path TPakturn::OutputPathFor(const fs::path& input, const fs::path& outputDir) {
  fs::path out = outputDir.empty() ? input : outputDir / input.filename();
  out.replace_extension(".gym");
  return out;
}

bool TPakturn::Convert(const fs::path& path, std::string& message, const fs::path& outputDir,
                       bool gymx) const {
  message.clear();
  TLoadedFile file = TLoadedFile::Load(path, kRoomAfterLog);
  // Read before the translation blanks the tag out of the image.
  const TGd3Tags tags = gymx ? ReadGd3Tags(file.Bytes()) : TGd3Tags{};
  const fs::path outPath = OutputPathFor(path, outputDir);
  if (IsSameFile(path, outPath))
    throw TPakturnError("the GYM log would be written to \"" + outPath.string() +
                        "\", which is the input itself; expected an input that is not named .gym "
                        "(or another output folder)");
  TAtomicFileWriter out(outPath);
  TgymWriter writer(false);
  // The header's loop start is known only at the end; its room is written over then.
  writer.StreamTo(out, gymx ? TGymxLayout::kHeaderSize : 0);
  TRunResult result = Translate(file, writer);
  message = std::move(result.Message);
  if (!result.Finished) return false;
  writer.Finish();
  if (gymx) out.WriteAt(0, BuildGymxHeader(tags, result.LoopStartFrames));
  out.Commit();
  return true;
}

TGymTranslation TranslateVgmBytes(std::span<const std::uint8_t> fileBytes,
                                  std::uint64_t maxGymBytes) {
  TGymTranslation t;
  TgymWriter writer(false);
  std::vector<std::uint8_t> image;
  if (IsGzip(fileBytes)) {
    image = InflateGzip(fileBytes);
  } else {
    ReserveLarge(image, fileBytes.size() + 64);  // room for the end padding, so it is not copied
    image.assign(fileBytes.begin(), fileBytes.end());
  }
  t.Run = TPakturn().Translate(std::move(image), writer, maxGymBytes);
  if (t.Run.Finished) t.Gym = writer.TakeImage();
  return t;
}
