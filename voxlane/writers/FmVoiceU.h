// One FM voice with the chip's own field values: the common input of the voice file writers
#pragma once

#include <array>
#include <cstdint>
#include <string>

// One operator, each field in the chip's own range and coding.
struct TFmOperator {
  std::uint8_t Ar = 0;   // attack rate 0-31
  std::uint8_t D1r = 0;  // first decay rate 0-31
  std::uint8_t D2r = 0;  // second decay (sustain) rate 0-31
  std::uint8_t Rr = 0;   // release rate 0-15
  std::uint8_t Sl = 0;   // sustain level 0-15
  std::uint8_t Tl = 0;   // total level 0-127
  std::uint8_t Ks = 0;   // key scale 0-3
  std::uint8_t Mul = 0;  // multiple 0-15
  std::uint8_t Dt = 0;   // detune, the chip's 3-bit code: 0-3 up, 4-7 = 0, down 1-3
  std::uint8_t Am = 0;   // amplitude modulation enable 0-1

  bool operator==(const TFmOperator&) const = default;
};

struct TFmVoice {
  std::uint8_t Program = 0;    // position in the song's voice bank, the MIDI program number
  std::uint8_t Algorithm = 0;  // 0-7
  std::uint8_t Feedback = 0;   // 0-7, operator 1's self-feedback
  std::array<TFmOperator, 4> Op{};  // operators 1, 2, 3, 4 in the chip's numbering
  std::string Name;            // for formats with a name field

  bool operator==(const TFmVoice&) const = default;
};

// The voice with every field brought into the chip's range. A chip write cannot give a value
// outside it (the register model masks each field), only a voice filled by other code can;
// such a value is clamped to the field's maximum rather than masked, so that it stays the
// nearest value the formats can hold.
TFmVoice ClampToChipRanges(const TFmVoice& voice);

// The chip's detune code as TFI and DMP store it: 3 + the signed detune, 3 = none
// (codes 1-3 raise the pitch, 5-7 lower it, 0 and 4 leave it).
std::uint8_t DetuneAroundThree(std::uint8_t chipCode);
