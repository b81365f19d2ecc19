// The sixteen channel records the chip models write and the MIDI side reads, and which changed
#pragma once

#include <cstdint>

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

// The records, one per MIDI channel. A record changes only through Edit, which also marks it as
// changed: the session looks at the marked records at its next tick and passes over the rest.
class TChannelRecords {
 public:
  static constexpr std::uint32_t kAll = (1u << kChannelCount) - 1;

  const TChannelState& operator[](int channel) const { return records_[channel]; }
  const TChannelState* begin() const { return records_; }
  const TChannelState* end() const { return records_ + kChannelCount; }
  // The record of channel, to be changed now. Only this call marks it, so the reference is
  // kept no longer than the change: a later change takes a new Edit.
  TChannelState& Edit(int channel) {
    touched_ |= 1u << channel;
    return records_[channel];
  }
  // The channels marked since the last SetTouched, one bit each (bit c for channel c).
  std::uint32_t Touched() const { return touched_; }
  // Marks exactly channels: the session clears the marks once it has looked at them.
  void SetTouched(std::uint32_t channels) { touched_ = channels; }

 private:
  TChannelState records_[kChannelCount]{};
  std::uint32_t touched_ = kAll;
};
