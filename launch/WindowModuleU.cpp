// Opens a program's window from a module of its own
#include "WindowModuleU.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TEntry = int (*)(int, char**);

// Where an installed copy keeps its modules, relative to its programs' folder.
#ifndef VOXLANE_MODULE_DIR_FROM_BIN
#define VOXLANE_MODULE_DIR_FROM_BIN "../lib/voxlane"
#endif

std::vector<fs::path> Candidates(const char* fileName) {
  std::error_code ec;
  // The running program's own file, not argv[0], which the caller chooses.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path folder = self.parent_path();
  return {folder / VOXLANE_MODULE_DIR_FROM_BIN / fileName, folder / fileName};
}

}  // namespace

int RunWindowModule(const TWindowModule& module, int argc, char** argv, std::ostream& err) {
  std::string problem = "cannot find the program's own folder";
  for (const fs::path& path : Candidates(module.FileName)) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      problem = path.string() + " is missing";
      continue;
    }
    // Never closed: the window runs until the program ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      problem = why ? why : path.string();
      break;
    }
    auto entry = reinterpret_cast<TEntry>(::dlsym(handle, module.Entry));
    if (!entry) {
      problem = path.string() + " has no " + module.Entry;
      break;
    }
    return entry(argc, argv);
  }
  err << module.Program << ": the window could not be loaded: " << problem << "\n";
  return 2;
}
