// Fuzz target: the SoundFont's own notes (channel 3's special mode, keys the MIDI file cannot name, the noise) of arbitrary chip writes
//
// The input is read as GYM commands (0 ends a frame, 1 and 2 write the YM2612's first or second
// port, 3 the PSG, anything else is skipped) and played into a session's chip model as
// --soundfont plays it, without the voices' rendering. The notes, added to the session's MIDI
// file, must leave it whole, every program they select must have its voice, every noise key
// its sound, and the noise's notes must never overlap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <array>

#include "chips/SndYM2612U.h"
#include "conversion/StateConvU.h"
#include "gym/GymUnit.h"
#include "soundfont/Fm3OperatorNotesU.h"
#include "soundfont/NoiseNotesU.h"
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
  TNoiseNotes noise(session);
  noise.Plays = true;
  std::size_t frames = 0;
  for (std::size_t at = 0; at < size && frames < kMostFrames;) {
    const std::uint8_t command = data[at++];
    if (command == 0) {
      ++frames;
      session.AdvanceTick();
      operators.FrameEnd();
      unnamed.FrameEnd();
      noise.FrameEnd();
    } else if ((command == 1 || command == 2) && at + 1 < size) {
      const auto port = static_cast<std::uint8_t>(command - 1);
      operators.Ym(port, data[at], data[at + 1]);
      unnamed.Ym(port, data[at], data[at + 1]);
      ym.Write(session, port, data[at], data[at + 1]);
      at += 2;
    } else if (command == 3 && at < size) {
      noise.Psg(data[at++]);
    }
  }
  session.CloseNotes();
  operators.AddTo(session.Smf, static_cast<std::int32_t>(session.Tick));
  unnamed.AddTo(session.Smf, static_cast<std::int32_t>(session.Tick));
  noise.AddTo(session.Smf, session.Tick);
  std::array<bool, 128> rendered{};
  for (const auto& [key, setting] : noise.Noise.KeySettings()) rendered[key] = true;
  for (std::size_t i = 0; i < noise.Noise.Notes.size(); ++i) {
    const TDrumNote& n = noise.Noise.Notes[i];
    if (n.Note > 127 || !rendered[n.Note] || n.End <= n.Start) __builtin_trap();
    if (i + 1 < noise.Noise.Notes.size() && n.End > noise.Noise.Notes[i + 1].Start) __builtin_trap();
  }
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
    if (b == TNoiseNotes::kBank && (ch != TNoiseNotes::kChannel || d1 != 0)) __builtin_trap();
  });
  return 0;
}
