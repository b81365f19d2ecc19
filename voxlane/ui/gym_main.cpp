// voxlane: GYM logs of the YM2612 and SN76489 to MIDI, WAVE and VM3 files
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "VoxlaneCli.h"

#ifdef VOXLANE_HAVE_WINDOW
#include "WindowModuleU.h"
#endif

int main(int argc, char** argv) {
  // A desktop's launcher passes --window before the files it opens, so that they are
  // converted in the window rather than in a terminal nobody sees.
  const bool windowAsked = argc > 1 && std::string_view(argv[1]) == "--window";
  if (argc > 1 && !windowAsked)
    return RunVoxlaneCommandLine(argc, argv, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
#ifdef VOXLANE_HAVE_WINDOW
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return RunWindowModule({"voxlane", "voxlane-window.so", "voxlane_window_main"}, argc, argv, std::cerr);
  std::cerr << "voxlane: no display to open the window on (DISPLAY is not set)";
#else
  std::cerr << "voxlane: this build has no window";
#endif
  if (windowAsked) {
    std::cerr << "\nTry 'voxlane --help'.\n";
  } else {
    std::cerr << "; give files to convert:\n" << VoxlaneUsage();
  }
  return 2;
}
