// The Furnace player as a test client: reads a module back as text, or renders it
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../TestSupport.h"

namespace testsupport {

inline bool HaveFurnace() { return std::filesystem::exists(VOXLANE_FURNACE); }

// Runs Furnace with its configuration in a folder of its own. Empty when it failed.
inline std::string FurnaceText(const std::filesystem::path& module, const TempDir& work) {
  const std::filesystem::path text = work / "module.txt";
  std::filesystem::remove(text);
  const CommandResult r = Run("HOME=" + ShellQuote(work.Path().string()) + " " + ShellQuote(VOXLANE_FURNACE) +
                              " -loglevel error -txtout " + ShellQuote(text.string()) + " " +
                              ShellQuote(module.string()) + " 2>&1");
  if (r.Status != 0 || !std::filesystem::exists(text)) return {};
  const Bytes bytes = ReadFile(text);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace testsupport
