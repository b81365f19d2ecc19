// The log as the stems are played from: every pass in a row, one PSG voice left sounding
#include "StemLogU.h"

#include "../common/FileIoU.h"
#include "../common/MemoryU.h"
#include "../log/GymCommandsU.h"

namespace {

constexpr std::uint8_t kKeyOnRegister = 0x28;
constexpr std::uint8_t kTimerModeRegister = 0x27;
// SN76489 bytes: a latch byte (bit 7 set) names the voice (bits 5-6) and whether the
// attenuation (bit 4) or the period follows; a data byte goes to the latched register.
constexpr std::uint8_t kPsgLatch = 0x80;
constexpr std::uint8_t kPsgAttenuation = 0x10;
constexpr std::uint8_t kPsgSilent = 0x0F;

unsigned PsgVoiceOf(std::uint8_t latch) { return (latch >> 5) & 3u; }

// Appends the commands of one pass; returns the frame ends appended.
std::uint32_t AppendPass(std::span<const std::uint8_t> commands, std::vector<std::uint8_t>& out) {
  std::uint32_t frames = 0;
  const std::size_t size = commands.size();
  for (std::size_t pos = 0; pos < size;) {
    const std::uint8_t c = commands[pos++];
    switch (static_cast<TGymCommand>(c)) {
      case TGymCommand::kFrameEnd:
        out.push_back(c);
        ++frames;
        break;
      case TGymCommand::kYm2612Port0:
      case TGymCommand::kYm2612Port1:
        if (size - pos < 2) return frames;
        out.insert(out.end(), {c, commands[pos], commands[pos + 1]});
        pos += 2;
        break;
      case TGymCommand::kSn76489:
        if (pos >= size) return frames;
        out.insert(out.end(), {c, commands[pos]});
        ++pos;
        break;
      default:
        ++pos;  // unknown commands carry one byte, which is not played
        break;
    }
  }
  return frames;
}

// Calls visit(command, operand bytes) for each command of a log built by BuildStemLog.
template <class F>
void ForEachCommand(std::span<const std::uint8_t> log, F visit) {
  for (std::size_t pos = 0; pos < log.size();) {
    const std::uint8_t c = log[pos];
    const std::size_t length = c == 0 ? 1 : c == 3 ? 2 : 3;
    if (log.size() - pos < length) throw EVoxlaneError("the stems' log is cut inside a command");
    visit(static_cast<TGymCommand>(c), pos);
    pos += length;
  }
}

}  // namespace

TStemLog BuildStemLog(std::span<const std::uint8_t> commands, const TGymLoopPlan& loop) {
  TStemLog log;
  ReserveLarge(log.Commands, commands.size() + 1);
  log.Frames = AppendPass(commands, log.Commands);
  if (loop.Loops)
    for (std::uint32_t pass = 1; pass < loop.Passes; ++pass)
      log.Frames += AppendPass(commands.subspan(loop.LoopOffset), log.Commands);
  log.Commands.push_back(static_cast<std::uint8_t>(TGymCommand::kFrameEnd));
  return log;
}

std::vector<std::uint8_t> KeepPsgVoices(std::span<const std::uint8_t> stemLog, unsigned keep) {
  std::vector<std::uint8_t> out(stemLog.begin(), stemLog.end());
  std::uint8_t latch = 0;
  ForEachCommand(out, [&](TGymCommand c, std::size_t pos) {
    if (c != TGymCommand::kSn76489) return;
    std::uint8_t& value = out[pos + 1];
    if (value & kPsgLatch) latch = value;
    // The attenuation takes the low four bits of a data byte as of a latch byte.
    if ((latch & kPsgAttenuation) && !(keep & (1u << PsgVoiceOf(latch)))) value |= kPsgSilent;
  });
  return out;
}

std::array<bool, kStemChannelCount> ChannelsThatMaySound(std::span<const std::uint8_t> stemLog) {
  std::array<bool, kStemChannelCount> may{};
  const auto mark = [&](TStemChannel c) { may[static_cast<std::size_t>(c)] = true; };
  std::uint8_t latch = 0;
  bool dacEnabled = false;
  ForEachCommand(stemLog, [&](TGymCommand c, std::size_t pos) {
    if (c == TGymCommand::kSn76489) {
      const std::uint8_t value = stemLog[pos + 1];
      if (value & kPsgLatch) latch = value;
      if ((latch & kPsgAttenuation) && (value & kPsgSilent) != kPsgSilent)
        mark(static_cast<TStemChannel>(static_cast<unsigned>(TStemChannel::kPsg1) + PsgVoiceOf(latch)));
      return;
    }
    if (c != TGymCommand::kYm2612Port0) return;  // the registers below are all on port 0
    const std::uint8_t reg = stemLog[pos + 1];
    const std::uint8_t value = stemLog[pos + 2];
    if (reg == kKeyOnRegister && (value & 0xF0) != 0 && (value & 3) != 3)
      mark(static_cast<TStemChannel>((value & 3) + ((value & 4) ? 3 : 0)));
    else if (reg == kTimerModeRegister && (value & 0xC0) == 0x80)
      mark(TStemChannel::kFm3);
    else if (reg == kDacEnableRegister)
      dacEnabled = (value & 0x80) != 0;
    else if (reg == kDacDataRegister && dacEnabled)
      mark(TStemChannel::kDac);
  });
  return may;
}
