// pakturn program entry: the window without arguments, the command line with them
#include <cstdlib>
#include <iostream>

#include "PakturnCli.h"

#ifdef PAKTURN_HAVE_WINDOW
int RunPakturnWindow(int argc, char** argv);
#endif

int main(int argc, char** argv) {
  if (argc <= 1) {
#ifdef PAKTURN_HAVE_WINDOW
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return RunPakturnWindow(argc, argv);
    std::cerr << "pakturn: no display to open the window on (DISPLAY is not set); give files to convert:\n";
#else
    std::cerr << "pakturn: this build has no window; give files to convert:\n";
#endif
  }
  return RunPakturnCommandLine(argc, argv);
}
