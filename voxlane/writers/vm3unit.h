// VM3 FM voice bank: 55-byte voice records, built field by field, looked up and saved
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

// One voice record, the same in memory and in the file.
struct TVm3Voice {
  std::array<std::uint8_t, 55> Bytes;
  bool operator==(const TVm3Voice&) const = default;
};
static_assert(sizeof(TVm3Voice) == 55);

class TVm3 {
 public:
  static constexpr std::size_t kVoiceSize = 55;
  static constexpr std::size_t kHeaderSize = 8;

  TVm3();
  TVm3(const TVm3&) = delete;
  TVm3& operator=(const TVm3&) = delete;

  static void ResetVoice(TVm3Voice& rec);
  // The setters mask the value to the field, shift it into place and OR it in: they never clear bits.
  static void SetAlgorithm(TVm3Voice& rec, std::uint8_t value);
  static void SetSustainRate(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetReleaseRate(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetDecayRate(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetAttackRate(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetSustainLevel(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetTotalLevel(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetKeyScale(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetAmEnable(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetVibrato(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetMultiple(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetDetune(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetWaveform(TVm3Voice& rec, int op, std::uint8_t value);
  static void SetFeedback(TVm3Voice& rec, int op, std::uint8_t value);

  // Index of the first stored record equal to rec once its number and name are ignored, or -1.
  int FindVoice(const TVm3Voice& rec) const;
  // Stamps number and name into rec and appends a copy of it.
  void AddVoice(TVm3Voice& rec, int number, std::string_view name);
  // Numbers the stored records and returns the whole file; an empty bank gives an empty image.
  std::vector<std::uint8_t> BuildImage();
  // true on success and for an empty bank (no file then); false when anything failed.
  bool SaveToFile(const std::filesystem::path& fileName);
  void Clear();

  std::size_t Count() const { return Voices.size(); }
  const TVm3Voice& Voice(std::size_t index) const { return Voices[index]; }

  std::array<std::uint8_t, kHeaderSize> Header;  // "FMM3" and DataLength, big-endian
  std::int32_t TotalSize = 0;

 private:
  // A digest of the bytes FindVoice compares, so that a search of a full bank, repeated at
  // every sounding tick of a voice that is not in it, rules records out without reading them.
  static std::uint64_t LookupKey(const TVm3Voice& rec);

  std::vector<TVm3Voice> Voices;
  // The stored records of each LookupKey, first to last, linked through NextOfKey (-1 after
  // the last): a search reads only the records that may match, even in a full bank.
  struct TKeyChain {
    std::int32_t First;
    std::int32_t Last;
  };
  std::unordered_map<std::uint64_t, TKeyChain> Chains;
  std::vector<std::int32_t> NextOfKey;
};
