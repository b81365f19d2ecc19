// The window as a module the program opens only when a window is wanted
#include "VoxlaneWindow.h"
#include "WindowEntryU.h"

extern "C" __attribute__((visibility("default"))) int voxlane_window_main(int argc, char** argv) {
  return RunWindowEntry("voxlane", RunVoxlaneWindow, argc, argv);
}
