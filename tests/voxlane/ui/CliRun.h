// Runs voxlane's command line in-process for the command-line tests
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "ui/VoxlaneCli.h"

// Keeps the exit status and both captured streams of one in-process run, so tests can check them
// without starting a process.
struct CliRun {
  int Status;
  std::string Out;
  std::string Err;
};

inline CliRun RunCli(std::vector<std::string> args) {
  // The name must go in before the pointers are taken, since an insertion moves the strings.
  args.insert(args.begin(), "voxlane");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = RunVoxlaneCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, false);
  return {status, out.str(), err.str()};
}
