// Channel state records shared by the chip models and the MIDI side, and the chip model interface
#pragma once

#include <cstdint>

class TStateConv;

// One FM operator as the voice bank needs it; every field is one byte.
struct TOperatorState {
  std::uint8_t Ar;   // attack rate 0-31
  std::uint8_t D1r;  // first decay rate 0-31
  std::uint8_t D2r;  // second decay (sustain) rate 0-31
  std::uint8_t Rr;   // release rate 0-15 (the PSG pseudo-voice stores 31)
  std::uint8_t Sl;   // sustain level 0-15
  std::uint8_t Tl;   // total level, an attenuation: 0 loudest, 127 silent
  std::uint8_t Ks;   // key scale 0-3
  std::uint8_t Mul;  // frequency multiplier 0-15 (0 means one half)
  std::uint8_t Dt;   // detune 0-7
  std::uint8_t Am;   // amplitude modulation enable 0-1
  std::uint8_t Vib;  // vibrato enable 0-1 (PSG pseudo-voice only)
  std::uint8_t Ws;   // voice bank waveform 0-31 (PSG pseudo-voice only)

  bool operator==(const TOperatorState&) const = default;
};
static_assert(sizeof(TOperatorState) == 12);

// One chip voice in musical terms; the record index is the MIDI channel.
struct TChannelState {
  std::uint8_t Program;    // last program chosen, 255 = none yet
  bool VoiceDirty;         // voice changed since the program was chosen
  std::uint8_t Algorithm;  // 0-7 YM2612 algorithm, 8 = PSG pseudo-voice
  std::uint8_t Feedback;   // 0-7, operator 1 self-feedback
  TOperatorState Op[4];    // operator order 1, 2, 3, 4 (not the chip's slot order)
  bool Sounding;           // audible at the last emitted tick
  bool Retrigger;          // strike the note again at the next tick
  std::uint8_t Note;       // MIDI note, 0 = no pitch
  bool KeyOff;             // YM2612 key is off
  std::uint8_t Fine;       // 1/32 semitone around Note, 32 = on the note
  std::uint8_t Volume;     // 0-127, 0 = silent; sent as expression
  std::uint8_t Pan;        // 0 left, 64 centre, 127 right

  bool operator==(const TChannelState&) const = default;
};

constexpr int kChannelCount = 16;

// The interface through which the log reader drives both chip models.
class TSndBase {
 public:
  TSndBase() = default;
  TSndBase(const TSndBase&) = delete;
  TSndBase& operator=(const TSndBase&) = delete;
  virtual ~TSndBase() = default;

  // Master clock in Hz as last given to SetClock.
  virtual double GetClock() const = 0;
  // Master clock in Hz from which the model derives pitches.
  virtual void SetClock(double clock) = 0;
  // Applies one logged register write to the model and to the session's channel records.
  virtual void Write(TStateConv& session, std::uint8_t port, std::uint8_t reg, std::uint8_t data) = 0;
};
