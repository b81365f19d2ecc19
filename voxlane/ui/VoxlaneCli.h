// voxlane's command line: batch conversion of GYM logs without a window
#pragma once

#include <iosfwd>
#include <string>

inline constexpr const char* kVoxlaneVersion = "voxlane 1.2.0";

// The usage text printed by --help and on usage errors.
std::string VoxlaneUsage();

// Runs the command line. Exit status: 0 every file Done, 1 a conversion failed,
// 2 a usage error or a file that could not be loaded.
int RunVoxlaneCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          bool showProgress);
