// The entry a window module gives its program
#pragma once

#include <exception>
#include <iostream>

// Runs a window; an exception must not cross into the program, which may run on another C++
// runtime, so it ends here with a message and status 1.
inline int RunWindowEntry(const char* program, int (*runWindow)(int, char**), int argc, char** argv) {
  try {
    return runWindow(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
  } catch (...) {
    std::cerr << program << ": the window stopped on an unknown error\n";
  }
  return 1;
}
