// A GYM log that arrives through a pipe rather than from a file, named by the user
#include "StdinLogU.h"

#include <memory>

#include "../common/FileIoU.h"
#include "GymUnit.h"

std::string CheckPipedLogName(const std::string& name) {
  if (name.empty()) return "--name needs a name for the outputs, such as the song's";
  if (name == "." || name == ".." || name.find('/') != std::string::npos)
    return "--name takes a file name without a folder, not '" + name + "'; the folder is -o DIR";
  return {};
}

std::filesystem::path PipedLogFile(const std::string& name) { return std::filesystem::path(name + ".gym"); }

std::int32_t ConvertPipedLog(TGymFormat& gym, int fd, const std::string& name) {
  gym.LastError.clear();
  const std::unique_ptr<TInputFile> input = TInputFile::ReadStream(fd, "standard input");
  if (input->Bytes().empty()) {
    // Most often the program before the pipe failed; its own message says why.
    gym.LastError = "standard input is empty: no GYM log came through the pipe, so nothing was written";
    return -1;
  }
  return gym.ConvertLoaded(input->Bytes(), PipedLogFile(name));
}
