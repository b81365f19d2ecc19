// pakturn program entry: the window without arguments, the command line with them
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "PakturnCli.h"

#ifdef PAKTURN_HAVE_WINDOW
#include "WindowModuleU.h"
#endif

int main(int argc, char** argv) {
  // A desktop's launcher passes --window before the files it opens, so that they are
  // converted in the window rather than in a terminal nobody sees.
  const bool windowAsked = argc > 1 && std::string_view(argv[1]) == "--window";
  if (argc <= 1 || windowAsked) {
#ifdef PAKTURN_HAVE_WINDOW
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return RunWindowModule({"pakturn", "pakturn-window.so", "pakturn_window_main"}, argc, argv, std::cerr);
    std::cerr << "pakturn: no display to open the window on (DISPLAY is not set)";
#else
    std::cerr << "pakturn: this build has no window";
#endif
    if (windowAsked) {
      std::cerr << "\nTry 'pakturn --help'.\n";
      return 2;
    }
    std::cerr << "; give files to convert:\n";
  }
  return RunPakturnCommandLine(argc, argv);
}
