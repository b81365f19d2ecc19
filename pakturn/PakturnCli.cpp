// pakturn's command line: converts each named VGM/VGZ log and reports one line per file
#include "PakturnCli.h"

#include "PakturnU.h"
#include "StdoutLogU.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersionText = "pakturn 1.2.0";
constexpr const char* kUsageText =
    "usage: pakturn [--gymx] [-o DIR | --output-dir DIR] [-q] FILE...\n"
    "       pakturn --help | --version\n"
    "       pakturn -c | --stdout [--gymx] FILE\n"
    "       pakturn --window [FILE...]\n"
    "\n"
    "Translates each VGM or VGZ log into a GYM log named after it with the extension .gym,\n"
    "written beside it or into DIR. One line per file: \"FILE: message\", or\n"
    "\"FILE: Error! reason\" when the file could not be converted.\n"
    "\n"
    "  -o, --output-dir DIR  write the .gym files into the existing folder DIR\n"
    "  -q                    print only the lines of files that gave no .gym\n"
    "  -c, --stdout          write the GYM log of the one FILE to standard output, whole once\n"
    "                        it is complete (nothing when it fails), and nothing to disk;\n"
    "                        messages go to standard error; for a pipe into voxlane,\n"
    "                        which reads it from \"-\" (see its manual page)\n"
    "  --gymx                begin each .gym with a GYMX header holding the VGM's GD3 tags\n"
    "                        (title, game, dumper, composer, date, system, notes) and its\n"
    "                        loop start; the commands after it are the same\n"
    "  --window [FILE...]    open the window and convert the FILEs in it in turn\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "\n"
    "Exit status: 0 when every file gave its .gym, 1 when any did not, 2 for a usage error.\n";

// The usage text promises these three values to scripts, so a change here has to be made there
// too.
constexpr int kExitDone = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

// ParseArguments fills this once and the conversions only read it. Files holds the names as typed,
// which is how ConvertOne prints them back.
struct TCliOptions {
  // Empty means each .gym goes beside its input.
  fs::path OutputDir;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  bool Gymx = false;
  bool ToStdout = false;
  std::vector<std::string> Files;
};

// Fills options from argv; returns the problem with the arguments, empty when there is none.
std::string ParseArguments(int argc, char** argv, TCliOptions& options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" or an empty argument is shorter than two characters and so counts as a file name;
    // after "--", so does "-q".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      options.Files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-q") {
      options.Quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      options.Help = true;
    } else if (arg == "--version") {
      options.Version = true;
    } else if (arg == "-o" || arg == "--output-dir") {
      // The next argument is taken whatever it looks like, so "-o -q" names a folder "-q" and does
      // not turn on quiet.
      if (i + 1 >= argc) return "option " + std::string(arg) + " needs a folder";
      options.OutputDir = argv[++i];
    } else if (arg.starts_with("--output-dir=")) {
      // 13 is the length of "--output-dir=". With nothing after the equals sign the folder stays
      // empty, as if the option had not been given.
      options.OutputDir = std::string(arg.substr(13));
    } else if (arg == "-c" || arg == "--stdout") {
      options.ToStdout = true;
    } else if (arg == "--gymx") {
      options.Gymx = true;
    } else if (arg == "--window") {
      // Refused at any position here, the first included, so a caller that offers the window must
      // handle it before calling.
      return "--window comes before every other argument";
    } else {
      return "unknown option " + std::string(arg);
    }
  }
  // Help and version need no FILE, so the checks below are skipped; a bad option has already
  // returned from the loop.
  if (options.Help || options.Version) return {};
  if (options.Files.empty()) return "no FILE given";
  if (options.ToStdout) {
    if (options.Files.size() > 1) return "--stdout takes one FILE, not " + std::to_string(options.Files.size());
    if (!options.OutputDir.empty()) return "--stdout writes no file; leave out --output-dir";
    // A binary log on a terminal is noise at best and control sequences at worst.
    if (::isatty(STDOUT_FILENO)) return "--stdout will not write a binary log to a terminal; pipe it into voxlane";
  }
  // With an error code, a folder that cannot be examined gives false instead of throwing, which
  // matters because no try block surrounds the parsing.
  std::error_code ec;
  if (!options.OutputDir.empty() && !fs::is_directory(options.OutputDir, ec))
    return "output folder \"" + options.OutputDir.string() + "\" is not an existing folder";
  return {};
}

// Converts one file and prints its line; true when its .gym was written. With --stdout the log
// goes to standard output and the line is printed only when it has something to say.
bool ConvertOne(const std::string& file, const TCliOptions& options, std::ostream& out) {
  std::string message;
  try {
    // The returned bool decides success, not the message: Convert can write a .gym and still leave
    // a note, as for a log without the "Vgm " mark. The --stdout log goes straight to the
    // process's descriptor, so a caller's own out stream never receives it.
    const bool written = options.ToStdout
                             ? WriteGymLogTo(STDOUT_FILENO, fs::path(file), message, options.Gymx)
                             : TPakturn().Convert(fs::path(file), message, options.OutputDir, options.Gymx);
    if (options.ToStdout && written && message.empty()) return true;
    // A run with nothing to say still ends its line with a word, so it never reads as cut off.
    if (!written || !options.Quiet) out << file << ": " << (message.empty() ? "Done" : message) << '\n';
    return written;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, to give a fixed text in place of the
    // library's own wording.
    out << file << ": Error! out of memory\n";
  } catch (const std::exception& e) {
    // Catching per file lets the remaining files still be converted.
    out << file << ": Error! " << e.what() << '\n';
  }
  return false;
}

}  // namespace

// Parsing settles every usage error before the first conversion starts, so status 2 means no file
// was touched.
int RunPakturnCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  TCliOptions options;
  if (argc <= 1) {
    err << kUsageText;
    return kExitUsage;
  }
  const std::string problem = ParseArguments(argc, argv, options);
  if (!problem.empty()) {
    err << "pakturn: " << problem << "\nTry 'pakturn --help'.\n";
    return kExitUsage;
  }
  // Help wins when both --help and --version are given.
  if (options.Help) {
    out << kUsageText;
    return kExitDone;
  }
  if (options.Version) {
    out << kVersionText << '\n';
    return kExitDone;
  }
  bool allWritten = true;
  // With --stdout, standard output carries the log alone.
  std::ostream& lines = options.ToStdout ? err : out;
  // ConvertOne must stay on the left of &&: with the operands swapped, the first failure would
  // skip all later files. If the second of three fails, the third is still converted and the
  // status is 1.
  for (const std::string& file : options.Files) allWritten = ConvertOne(file, options, lines) && allWritten;
  lines.flush();
  return allWritten ? kExitDone : kExitSomeFailed;
}

int RunPakturnCommandLine(int argc, char** argv) {
  return RunPakturnCommandLine(argc, argv, std::cout, std::cerr);
}
