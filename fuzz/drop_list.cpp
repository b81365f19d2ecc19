// Fuzz target: the text/uri-list a drop hands to either window
//
// Besides finding crashes, this checks that every item is either an absolute file name
// without a NUL or a reason, never both and never neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "DropListU.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const TDroppedFile& v : ParseDropList(text)) {
    if (v.Problem.empty() == v.File.empty()) std::abort();
    if (!v.File.empty()) {
      const std::string& name = v.File.native();
      if (name.front() != '/' || name.find('\0') != std::string::npos) std::abort();
    }
    if (v.Problem.size() > 400) std::abort();
  }
  return 0;
}
