// The window as a module the program opens only when a window is wanted
#include <exception>
#include <iostream>

#include "VoxlaneWindow.h"

extern "C" __attribute__((visibility("default"))) int voxlane_window_main(int argc, char** argv) {
  // An exception must not cross into the program, which may run on another C++ runtime.
  try {
    return RunVoxlaneWindow(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "voxlane: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "voxlane: the window stopped on an unknown error\n";
  }
  return 1;
}
