// pakturn's command line: converts each named VGM/VGZ log and reports one line per file
#pragma once

#include <iosfwd>

// Exit status: 0 when every file gave its .gym, 1 when any did not, 2 for a usage error.
int RunPakturnCommandLine(int argc, char** argv);
// The same, printing to the given streams.
int RunPakturnCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);
