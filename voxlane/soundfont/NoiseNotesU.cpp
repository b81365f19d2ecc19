// The PSG noise as notes of the song's SoundFont MIDI file, where the conversion gives it none
#include "NoiseNotesU.h"

#include "../drums/NoiseFadeU.h"

namespace {

constexpr std::uint8_t kCcBank = 0, kCcExpression = 11;

}  // namespace

void TNoiseNotes::AddTo(TSmf& smf, std::uint32_t endTime) {
  Noise.Finish(endTime);
  if (Noise.Notes.empty()) return;
  // The channel starts with expression 0 and no program of its own.
  const auto first = static_cast<std::int32_t>(Noise.Notes.front().Start);
  smf.PutControlChange(first, kChannel, kCcBank, static_cast<std::uint8_t>(kBank));
  smf.PutProgramChange(first, kChannel, 0);
  smf.PutControlChange(first, kChannel, kCcExpression, 127);
  // The noise is one voice: a note ends at or before the next one's start.
  for (const TDrumNote& n : Noise.Notes) {
    smf.PutNoteOn(static_cast<std::int32_t>(n.Start), kChannel, n.Note, n.Velocity);
    smf.PutNoteOff(static_cast<std::int32_t>(std::min(n.End, std::max(endTime, n.Start + 1))), kChannel, n.Note);
  }
  TNoiseFade::Put(smf, Noise, kChannel, endTime);
}

TSf2 TNoiseNotes::Preset(std::vector<TSf2Sample> sounds, const std::string& title) {
  TSf2 sf2;
  if (sounds.empty()) return sf2;
  TSf2Instrument noise;
  noise.Name = Sf2Name(title, " noise");
  const std::string name = noise.Name;
  std::vector<TSf2Modulator> mods = TNoiseFade::AddSounds(sf2, noise, std::move(sounds));
  const std::size_t instrument = sf2.AddInstrument(std::move(noise), std::move(mods));
  sf2.AddPreset({name, kBank, 0, instrument});
  return sf2;
}
