// A translated GYM log sent down a pipe (standard output) instead of into a file
#pragma once

#include <filesystem>
#include <string>

// Translates the VGM/VGZ log at path and writes its GYM log (with gymx, GYMX header first) to
// fd in one go once it is whole: a run that fails writes nothing there, so the program at the
// other end never gets half a log. message receives the run's text. Returns whether the log
// was written; failures to load the input or to write to fd throw TPakturnError.
bool WriteGymLogTo(int fd, const std::filesystem::path& path, std::string& message, bool gymx);
