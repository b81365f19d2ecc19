// PSG noise channel as General MIDI drum hits: attacks, their notes and velocities
#include "NoiseDrumsU.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr std::uint8_t kLatchBit = 0x80;
constexpr std::uint8_t kAttenuationBit = 0x10;
constexpr std::uint8_t kNoiseChannel = 3;
constexpr std::uint8_t kWhiteBit = 0x04;

}  // namespace

std::uint8_t TNoiseDrums::NoteFor(bool white, unsigned divider) {
  // Periodic noise is a low buzz whatever its rate; white noise sounds like a cymbal when it
  // shifts fast and like a drum skin when it shifts slowly.
  if (!white) return 35;          // acoustic bass drum
  if (divider < 48) return 42;    // closed hi-hat (N/512 and faster)
  if (divider < 96) return 38;    // acoustic snare (N/1024)
  if (divider < 192) return 40;   // electric snare (N/2048)
  return 36;                      // bass drum 1 (slower than N/2048, from tone 2)
}

std::uint8_t TNoiseDrums::VelocityFor(unsigned attenuation) {
  const double v = 127.0 * std::pow(10.0, -static_cast<double>(std::min(attenuation, 15u)) / 20.0);
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 1L, 127L));
}

unsigned TNoiseDrums::Divider() const {
  const unsigned code = Control & 3;
  if (code < 3) return kRateDividers[code];
  return Tone2 == 0 ? 1024 : Tone2;  // tone value 0 counts as 1024 on this chip
}

void TNoiseDrums::Write(std::uint8_t data) {
  const bool wasSounding = Sounding();
  bool restart = false;
  if (data & kLatchBit) {
    Latched = (data >> 5) & 3;
    if (data & kAttenuationBit) {
      if (Latched == kNoiseChannel) Attenuation = data & 15;
    } else if (Latched == kNoiseChannel) {
      Control = data & 7;
      restart = true;
    } else if (Latched == 2) {
      Tone2 = static_cast<std::uint16_t>((Tone2 & 0x3F0) | (data & 0x0F));
    }
  } else if (Latched == kNoiseChannel) {
    // A data byte after a noise latch rewrites the control bits and restarts the noise too.
    Control = data & 7;
    restart = true;
  } else if (Latched == 2) {
    Tone2 = static_cast<std::uint16_t>((Tone2 & 0x00F) | ((data & 0x3F) << 4));
  }
  if (Sounding() && (!wasSounding || restart)) {
    Attack = true;
    AttackNote = NoteFor((Control & kWhiteBit) != 0, Divider());
    AttackSetting = {Control, Tone2};
    AttackVelocity = VelocityFor(Attenuation);
  }
}

void TNoiseDrums::EndFrame(std::uint32_t tick) {
  if (NoteOpen && !Attack && Sounding() && Attenuation != LastAttenuation) {
    LastAttenuation = Attenuation;
    // Pops of notes that share a tick leave the open note last.
    const std::size_t note = Notes.size() - 1;
    if (!Levels.empty() && Levels.back().Tick == tick && Levels.back().Note == note) Levels.pop_back();
    Levels.push_back({tick, note, static_cast<std::uint8_t>(Attenuation > NoteAttenuation ? Attenuation - NoteAttenuation : 0)});
  }
  if (NoteOpen && (Attack || !Sounding())) {
    Notes.back().End = std::max(tick, Notes.back().Start + 1);
    NoteOpen = false;
  }
  if (Attack) {
    // Heard at the attack's setting; a hit that died within the frame still lasts one tick.
    const std::uint8_t velocity = Sounding() ? VelocityFor(Attenuation) : AttackVelocity;
    // Frames that share a tick (long bar lengths) keep the last attack only.
    if (!Notes.empty() && Notes.back().Start == tick) {
      Notes.pop_back();
      Settings.pop_back();
    }
    Notes.push_back({tick, tick + 1, AttackNote, velocity});
    Settings.push_back(AttackSetting);
    NoteOpen = Sounding();
    NoteAttenuation = LastAttenuation = Attenuation;
    Attack = false;
  }
}

void TNoiseDrums::Finish(std::uint32_t endTick) {
  if (NoteOpen) Notes.back().End = std::max(Notes.back().Start + 1, endTick);
  NoteOpen = false;
}

std::vector<std::pair<std::uint8_t, TNoiseDrums::TSetting>> TNoiseDrums::KeySettings() const {
  std::map<std::uint8_t, std::map<std::pair<std::uint8_t, std::uint16_t>, std::size_t>> counts;
  for (std::size_t i = 0; i < Notes.size() && i < Settings.size(); ++i) {
    const TSetting& s = Settings[i];
    // Tone 2's value matters only where it clocks the noise.
    ++counts[Notes[i].Note][{s.Control, (s.Control & 3) == 3 ? s.Tone2 : std::uint16_t{0}}];
  }
  std::vector<std::pair<std::uint8_t, TSetting>> out;
  for (const auto& [key, settings] : counts) {
    const auto most = std::max_element(settings.begin(), settings.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    out.push_back({key, {most->first.first, most->first.second}});
  }
  return out;
}
