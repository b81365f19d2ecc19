// Fuzz target: the SoundFont's own notes (channel 3's special mode, keys the MIDI file cannot name) of arbitrary chip writes
//
// The input is read as GYM commands (0 ends a frame, 1 and 2 write the YM2612's first or second
// port, 3 the PSG, anything else is skipped) and played into a session's chip model as
// --soundfont plays it, without the voices' rendering. The notes, added to the session's MIDI
// file, must leave it whole, and every program they select must have its voice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <array>

#include "chips/SndYM2612U.h"
#include "conversion/StateConvU.h"
#include "gym/GymUnit.h"
#include "soundfont/Fm3OperatorNotesU.h"
#include "soundfont/UnnamedKeyNotesU.h"

namespace {
constexpr std::size_t kMostFrames = 256;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TStateConv session;
  session.Start(120);
  TSndYM2612 ym;
  ym.SetClock(TGymFormat::kYm2612Clock);
  ym.AsHeard = true;
  TFm3OperatorNotes operators(session);
  TUnnamedKeyNotes unnamed(session);
  std::size_t frames = 0;
  for (std::size_t at = 0; at < size && frames < kMostFrames;) {
    const std::uint8_t command = data[at++];
    if (command == 0) {
      ++frames;
      session.AdvanceTick();
      operators.FrameEnd();
      unnamed.FrameEnd();
    } else if ((command == 1 || command == 2) && at + 1 < size) {
      const auto port = static_cast<std::uint8_t>(command - 1);
      operators.Ym(port, data[at], data[at + 1]);
      unnamed.Ym(port, data[at], data[at + 1]);
      ym.Write(session, port, data[at], data[at + 1]);
      at += 2;
    } else if (command == 3 && at < size) {
      ++at;
    }
  }
  session.CloseNotes();
  operators.AddTo(session.Smf, static_cast<std::int32_t>(session.Tick));
  unnamed.AddTo(session.Smf, static_cast<std::int32_t>(session.Tick));
  const auto image = session.Smf.BuildImage();
  if (image.size() < 14 || std::memcmp(image.data(), "MThd", 4) != 0) __builtin_trap();
  // Every program the notes select has its voice.
  std::array<int, 16> bank{};
  session.Smf.ForEachChannelEvent([&](std::int32_t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int ch = status & 0x0F;
    if ((status & 0xF0) == 0xB0 && d1 == 0) bank[static_cast<std::size_t>(ch)] = d2;
    if ((status & 0xF0) != 0xC0) return;
    const int b = bank[static_cast<std::size_t>(ch)];
    if (b == TFm3OperatorNotes::kBank && !operators.Voice(d1)) __builtin_trap();
    if (b == TUnnamedKeyNotes::kBank && !unnamed.Voice(d1)) __builtin_trap();
  });
  return 0;
}
