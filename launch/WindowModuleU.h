// Opens a program's window from a module of its own, so that a command-line run never loads
// FLTK, X and the font libraries the window needs
#pragma once

#include <ostream>

struct TWindowModule {
  const char* Program;   // "voxlane": the prefix of messages
  const char* FileName;  // "voxlane-window.so"
  const char* Entry;     // the module's int (int argc, char** argv) function
};

// Loads the module from beside the program (a build tree) or from the program's own library
// folder (an installed copy) and runs its entry; only the program's own folders are searched,
// never a path from the environment. Returns the window's exit status, or 2 with a message on
// err when the module cannot be loaded.
int RunWindowModule(const TWindowModule& module, int argc, char** argv, std::ostream& err);
