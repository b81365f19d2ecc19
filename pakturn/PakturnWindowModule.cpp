// The window as a module the program opens only when a window is wanted
#include "PakturnWindow.h"
#include "WindowEntryU.h"

extern "C" __attribute__((visibility("default"))) int pakturn_window_main(int argc, char** argv) {
  return RunWindowEntry("pakturn", RunPakturnWindow, argc, argv);
}
