// PSG noise channel as General MIDI drum hits: attacks, their notes and velocities
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// One drum note: start and end tick, GM percussion key, velocity.
struct TDrumNote {
  std::uint32_t Start = 0;
  std::uint32_t End = 0;
  std::uint8_t Note = 0;
  std::uint8_t Velocity = 0;
};

// Follows the PSG bytes that concern the noise channel (its control, its attenuation, and
// tone 2, whose frequency can clock it) and turns each attack into one note.
class TNoiseDrums {
 public:
  // Shift-rate divider of each rate code; code 3 takes tone 2's value instead.
  static constexpr std::uint16_t kRateDividers[3] = {32, 64, 128};

  // GM key for a noise setting: white (true) or periodic, and the divider N of the shift
  // clock (the noise shifts at clock / (16 N); 32, 64, 128, or tone 2's value).
  static std::uint8_t NoteFor(bool white, unsigned divider);
  // Velocity at an attenuation 0-14: 127 x 10^(-a/20), rounded, at least 1.
  static std::uint8_t VelocityFor(unsigned attenuation);

  // One byte written to the PSG.
  void Write(std::uint8_t data);
  // The end of a frame whose state is heard from tick on: starts and ends notes.
  void EndFrame(std::uint32_t tick);
  // Ends a note still sounding; no note lasts past endTick.
  void Finish(std::uint32_t endTick);

  std::vector<TDrumNote> Notes;  // in start order
  // The noise control (bit 2 white, bits 0-1 rate code) and tone 2's value at each note's
  // attack, one per note: what a kit renders for its key.
  struct TSetting {
    std::uint8_t Control = 0;
    std::uint16_t Tone2 = 0;
  };
  std::vector<TSetting> Settings;
  // Each frame end at which a sounding note's attenuation differs from its last: the note (an
  // index into Notes) and how many steps it lies below its attack's.
  struct TLevel {
    std::uint32_t Tick = 0;
    std::size_t Note = 0;
    std::uint8_t StepsDown = 0;
  };
  std::vector<TLevel> Levels;
  // The keys the notes strike, each with the setting most of its notes have.
  std::vector<std::pair<std::uint8_t, TSetting>> KeySettings() const;

 private:
  unsigned Divider() const;
  bool Sounding() const { return Attenuation < 15; }

  std::uint8_t Latched = 0;
  std::uint8_t Control = 0;        // bit 2 white, bits 0-1 rate code
  std::uint8_t Attenuation = 15;   // silent until written
  std::uint16_t Tone2 = 0;
  bool Attack = false;             // an attack happened since the last frame end
  std::uint8_t AttackVelocity = 0;
  std::uint8_t AttackNote = 0;
  TSetting AttackSetting;
  bool NoteOpen = false;
  std::uint8_t NoteAttenuation = 15;  // the open note's attenuation at its attack
  std::uint8_t LastAttenuation = 15;  // ... and where the last frame end left it
};
