// voxlane: GYM logs of the YM2612 and SN76489 to MIDI, WAVE and VM3 files
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "VoxlaneCli.h"

#ifdef VOXLANE_HAVE_WINDOW
int RunVoxlaneWindow(int argc, char** argv);
#endif

int main(int argc, char** argv) {
  if (argc > 1) return RunVoxlaneCommandLine(argc, argv, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
#ifdef VOXLANE_HAVE_WINDOW
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return RunVoxlaneWindow(argc, argv);
  std::cerr << "voxlane: no display to open the window on (DISPLAY is not set); give files to convert:\n";
#else
  std::cerr << "voxlane: this build has no window; give files to convert:\n";
#endif
  std::cerr << VoxlaneUsage();
  return 2;
}
