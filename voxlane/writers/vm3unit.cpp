// VM3 FM voice bank: 55-byte voice records, built field by field, looked up and saved
#include "writers/vm3unit.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/FileIoU.h"

namespace {

// Record layout (offsets within the 55 bytes):
//   0  2  record index, big-endian: the record's position in the bank, stamped on saving
//   2  1  52, the number of bytes that follow
//   3  1  124, the bank select MSB the session sends in the extra mode
//   4  1  1, the bank select LSB
//   5  1  voice number 0..127
//   6  2  0
//   8 16  name, space-padded, no terminator
//  24  1  0
//  25  1  121
//  26  1  algorithm in bits 0-2
//  27  7  per operator, four times
constexpr std::size_t kIndexOffset = 0;
constexpr std::size_t kNumberOffset = 5;
constexpr std::size_t kNameOffset = 8;
constexpr std::size_t kNameSize = 16;
constexpr std::size_t kAlgorithmOffset = 26;
constexpr std::size_t kOperatorOffset = 27;
constexpr std::size_t kOperatorSize = 7;
constexpr int kOperatorCount = 4;
static_assert(kOperatorOffset + kOperatorCount * kOperatorSize == TVm3::kVoiceSize);

constexpr std::uint8_t kRecordTailSize = 52;
constexpr std::uint8_t kBankSelectMsb = 124;
constexpr std::uint8_t kBankSelectLsb = 1;
constexpr std::uint8_t kRecordMarker = 121;

// A field of an operator block: its byte, its width in bits and its lowest bit.
struct TOperatorField {
  std::size_t Byte;
  std::uint8_t Mask;
  unsigned Shift;
};

constexpr TOperatorField kSustainRate{0, 0x0F, 4};
constexpr TOperatorField kReleaseRate{1, 0x0F, 4};
constexpr TOperatorField kDecayRate{1, 0x0F, 0};
constexpr TOperatorField kAttackRate{2, 0x0F, 4};
constexpr TOperatorField kSustainLevel{2, 0x0F, 0};
constexpr TOperatorField kTotalLevel{3, 0x3F, 2};
constexpr TOperatorField kKeyScale{3, 0x03, 0};
constexpr TOperatorField kAmEnable{4, 0x01, 4};
constexpr TOperatorField kVibrato{4, 0x01, 0};
constexpr TOperatorField kMultiple{5, 0x0F, 4};
constexpr TOperatorField kDetune{5, 0x07, 0};
constexpr TOperatorField kWaveform{6, 0x1F, 3};
constexpr TOperatorField kFeedback{6, 0x07, 0};

// ORs rather than assigns: a record is built once from a fresh reset.
void OrField(TVm3Voice& rec, int op, const TOperatorField& field, std::uint8_t value) {
  assert(op >= 0 && op < kOperatorCount);
  std::uint8_t& target = rec.Bytes[kOperatorOffset + kOperatorSize * static_cast<std::size_t>(op) + field.Byte];
  target = static_cast<std::uint8_t>(target | ((value & field.Mask) << field.Shift));
}

void PutBe32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

TVm3::TVm3() : Header{'F', 'M', 'M', '3', 0, 0, 0, 0} {}

void TVm3::ResetVoice(TVm3Voice& rec) {
  rec.Bytes.fill(0);
  rec.Bytes[2] = kRecordTailSize;
  rec.Bytes[3] = kBankSelectMsb;
  rec.Bytes[4] = kBankSelectLsb;
  std::fill_n(rec.Bytes.begin() + kNameOffset, kNameSize, ' ');
  rec.Bytes[25] = kRecordMarker;
}

void TVm3::SetAlgorithm(TVm3Voice& rec, std::uint8_t value) {
  rec.Bytes[kAlgorithmOffset] = static_cast<std::uint8_t>(rec.Bytes[kAlgorithmOffset] | (value & 0x07));
}

void TVm3::SetSustainRate(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kSustainRate, value); }
void TVm3::SetReleaseRate(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kReleaseRate, value); }
void TVm3::SetDecayRate(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kDecayRate, value); }
void TVm3::SetAttackRate(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kAttackRate, value); }
void TVm3::SetSustainLevel(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kSustainLevel, value); }
void TVm3::SetTotalLevel(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kTotalLevel, value); }
void TVm3::SetKeyScale(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kKeyScale, value); }
void TVm3::SetAmEnable(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kAmEnable, value); }
void TVm3::SetVibrato(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kVibrato, value); }
void TVm3::SetMultiple(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kMultiple, value); }
void TVm3::SetDetune(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kDetune, value); }
void TVm3::SetWaveform(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kWaveform, value); }
void TVm3::SetFeedback(TVm3Voice& rec, int op, std::uint8_t value) { OrField(rec, op, kFeedback, value); }

std::uint64_t TVm3::LookupKey(const TVm3Voice& rec) {
  // Eight bytes at a time, with the number and the name blanked so that they never count.
  std::array<std::uint8_t, (kVoiceSize + 7) / 8 * 8> bytes{};
  std::copy(rec.Bytes.begin(), rec.Bytes.end(), bytes.begin());
  bytes[kNumberOffset] = 0;
  std::fill_n(bytes.begin() + kNameOffset, kNameSize, std::uint8_t{0});
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return h;
}

int TVm3::FindVoice(const TVm3Voice& rec) const {
  // Only the stored side loses its number and name: the caller's record comes fresh from
  // ResetVoice and the setters, so it has neither. The index bytes compare as stored.
  const auto chain = Chains.find(LookupKey(rec));
  if (chain == Chains.end()) return -1;  // differs from every record outside the number and name
  for (std::int32_t i = chain->second.First; i >= 0; i = NextOfKey[static_cast<std::size_t>(i)]) {
    TVm3Voice stored = Voices[static_cast<std::size_t>(i)];
    stored.Bytes[kNumberOffset] = 0;
    std::fill_n(stored.Bytes.begin() + kNameOffset, kNameSize, ' ');
    if (stored == rec) return i;
  }
  return -1;
}

void TVm3::AddVoice(TVm3Voice& rec, int number, std::string_view name) {
  rec.Bytes[kNumberOffset] = static_cast<std::uint8_t>(number & 0x7F);
  std::fill_n(rec.Bytes.begin() + kNameOffset, kNameSize, ' ');
  std::copy_n(name.begin(), std::min(name.size(), kNameSize), rec.Bytes.begin() + kNameOffset);
  const std::size_t count = Voices.size();
  const auto index = static_cast<std::int32_t>(count);
  try {
    Voices.push_back(rec);
    NextOfKey.push_back(-1);
    const auto [chain, fresh] = Chains.try_emplace(LookupKey(rec), TKeyChain{index, index});
    if (!fresh) {
      NextOfKey[static_cast<std::size_t>(chain->second.Last)] = index;
      chain->second.Last = index;
    }
  } catch (...) {
    // Every list grows, or none does.
    Voices.resize(count);
    NextOfKey.resize(count);
    throw;
  }
}

std::vector<std::uint8_t> TVm3::BuildImage() {
  TotalSize = 0;
  std::vector<std::uint8_t> image;
  if (Voices.empty()) return image;
  image.reserve(kHeaderSize + kVoiceSize * Voices.size());
  image.insert(image.end(), Header.begin(), Header.end());
  for (std::size_t i = 0; i < Voices.size(); ++i) {
    // The index lives in the bank's own record too, not only in the file.
    TVm3Voice& voice = Voices[i];
    voice.Bytes[kIndexOffset] = static_cast<std::uint8_t>(i >> 8);
    voice.Bytes[kIndexOffset + 1] = static_cast<std::uint8_t>(i);
    TotalSize += static_cast<std::int32_t>(kVoiceSize);
    image.insert(image.end(), voice.Bytes.begin(), voice.Bytes.end());
  }
  PutBe32(Header.data() + 4, static_cast<std::uint32_t>(TotalSize));
  std::copy(Header.begin(), Header.end(), image.begin());
  return image;
}

bool TVm3::SaveToFile(const std::filesystem::path& fileName) {
  // The bank is a by-product of the conversion: a failure here is reported, never raised.
  try {
    TotalSize = 0;
    if (Voices.empty()) return true;
    const std::vector<std::uint8_t> image = BuildImage();
    WriteFileAtomically(fileName, image);
    return true;
  } catch (...) {
    return false;
  }
}

void TVm3::Clear() {
  Voices.clear();
  Chains.clear();
  NextOfKey.clear();
  TotalSize = 0;
}
