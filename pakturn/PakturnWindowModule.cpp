// The window as a module the program opens only when a window is wanted
#include <exception>
#include <iostream>

#include "PakturnWindow.h"

extern "C" __attribute__((visibility("default"))) int pakturn_window_main(int argc, char** argv) {
  // An exception must not cross into the program, which may run on another C++ runtime.
  try {
    return RunPakturnWindow(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "pakturn: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "pakturn: the window stopped on an unknown error\n";
  }
  return 1;
}
