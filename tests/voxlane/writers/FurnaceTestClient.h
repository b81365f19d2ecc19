// The Furnace player as a test client: reads a module back as text, or renders it
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../TestSupport.h"

namespace testsupport {

inline bool HaveFurnace() { return std::filesystem::exists(VOXLANE_FURNACE); }

// Runs Furnace with its configuration in a folder of its own, writing out with the option
// given; the bytes it wrote, empty when it failed.
inline Bytes RunFurnace(const std::filesystem::path& module, const TempDir& work, const std::string& option,
                           const std::filesystem::path& out) {
  std::filesystem::remove(out);
  const CommandResult r = Run("HOME=" + ShellQuote(work.Path().string()) + " " + ShellQuote(VOXLANE_FURNACE) +
                              " -loglevel error " + option + " " + ShellQuote(out.string()) + " " +
                              ShellQuote(module.string()) + " 2>&1");
  if (r.Status != 0 || !std::filesystem::exists(out)) return {};
  return ReadFile(out);
}

// The module as Furnace's text export reads it back. Empty when it failed.
inline std::string FurnaceText(const std::filesystem::path& module, const TempDir& work) {
  const Bytes bytes = RunFurnace(module, work, "-txtout", work / "module.txt");
  return std::string(bytes.begin(), bytes.end());
}

// Furnace's rendering of a module, played once, as mono samples (left and right averaged).
// Empty when it failed.
inline std::vector<double> FurnaceRender(const std::filesystem::path& module, const TempDir& work) {
  const Bytes b = RunFurnace(module, work, "-loops 0 -output", work / "module.wav");
  // 16-bit stereo PCM: the samples follow the "data" chunk's header.
  std::size_t at = 12;
  while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) != "data")
    at += 8 + (b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | static_cast<std::size_t>(b[at + 7]) << 24);
  std::vector<double> mono;
  for (std::size_t i = at + 8; i + 3 < b.size(); i += 4)
    mono.push_back((static_cast<std::int16_t>(b[i] | b[i + 1] << 8) + static_cast<std::int16_t>(b[i + 2] | b[i + 3] << 8)) /
                   2.0);
  return mono;
}

}  // namespace testsupport
