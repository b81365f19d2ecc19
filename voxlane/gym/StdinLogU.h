// A GYM log that arrives through a pipe rather than from a file, named by the user
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class TGymFormat;

// What stands for a log read from standard input on the command line.
inline constexpr const char* kStdinArgument = "-";

// Why name cannot name the outputs of a piped log (it must be a plain file name, no folder);
// empty when it can.
std::string CheckPipedLogName(const std::string& name);

// The file the piped log stands for: a file converted under this name gives the same outputs.
std::filesystem::path PipedLogFile(const std::string& name);

// Reads the whole log from fd as it arrives and converts it as gym.Convert would convert the
// same bytes in PipedLogFile(name). An empty stream is a failed conversion (-1, LastError
// says so) that writes nothing; other failures as gym.Convert.
std::int32_t ConvertPipedLog(TGymFormat& gym, int fd, const std::string& name);
