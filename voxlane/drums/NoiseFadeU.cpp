// The noise's sounds in a preset, and their fades after their attacks as key pressure that the preset plays as level
#include "NoiseFadeU.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

constexpr std::uint16_t kKeyPressureSource = 0x000A;  // unipolar, linear, value / 128
constexpr std::uint16_t kInitialAttenuation = 48;
constexpr int kCentibelsPerStep = 20;

}  // namespace

TSf2Modulator TNoiseFade::Modulator() {
  // Full pressure is worth 20 x 128 / 8 = 320 centibels, so a pressure of 8 gives 320 x 8 / 128 =
  // 20, one 2 dB step.
  return {kKeyPressureSource, kInitialAttenuation, static_cast<std::int16_t>(kCentibelsPerStep * 128 / kPressurePerStep), 0, 0};
}

std::vector<TSf2Modulator> TNoiseFade::AddSounds(TSf2& sf2, TSf2Instrument& instrument,
                                                  std::vector<TSf2Sample> sounds) {
  // Without sounds the instrument gets no modulator at all.
  if (sounds.empty()) return {};
  for (TSf2Sample& s : sounds) {
    const std::uint8_t key = s.RootKey;
    s.Name = "noise " + std::to_string(key);
    const std::size_t index = sf2.AddSample(std::move(s));
    instrument.Zones.push_back({key, key, index});
  }
  return {Modulator()};
}

void TNoiseFade::Put(TSmf& smf, const TNoiseDrums& noise, std::uint8_t channel, std::uint32_t endTick) {
  // A player keeps a key's pressure from one note to the next.
  std::map<std::uint8_t, std::uint8_t> sent;
  // Runs forward once over all notes, which relies on Levels being in ascending note order.
  std::size_t level = 0;
  for (std::size_t i = 0; i < noise.Notes.size(); ++i) {
    const TDrumNote& n = noise.Notes[i];
    const std::uint32_t end = std::min(n.End, endTick);
    std::uint8_t& pressure = sent[n.Note];
    // A key's first note finds a fresh entry of 0, so nothing is sent for it.
    if (pressure != 0) {
      smf.PutKeyPressure(static_cast<std::int32_t>(n.Start), channel, n.Note, 0);
      pressure = 0;
    }
    while (level < noise.Levels.size() && noise.Levels[level].Note < i) ++level;
    for (; level < noise.Levels.size() && noise.Levels[level].Note == i; ++level) {
      const TNoiseDrums::TLevel& l = noise.Levels[level];
      // A level at the start tick is already in the note's velocity, and one at or past the end
      // would act on a key no longer held.
      if (l.Tick <= n.Start || l.Tick >= end) continue;
      const auto value = static_cast<std::uint8_t>(std::min(127, l.StepsDown * kPressurePerStep));
      // Levels louder than the attack all count as 0 steps down: after an attack at 5,
      // attenuations 3 and 4 send nothing.
      if (value == pressure) continue;
      smf.PutKeyPressure(static_cast<std::int32_t>(l.Tick), channel, n.Note, value);
      pressure = value;
    }
  }
}
