// Fuzz target: the text/uri-list a drop hands to either window, read by both windows' readers
//
// The two programs share no code, so each has its own copy of the reader; besides finding
// crashes, this checks that they agree item for item and that every item is either an
// absolute file name without a NUL or a reason, never both and never neither.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PakDropListU.h"
#include "ui/DropListU.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto voxlane = ParseDropList(text);
  const auto pakturn = ParsePakDropList(text);
  if (voxlane.size() != pakturn.size()) std::abort();
  for (std::size_t i = 0; i < voxlane.size(); ++i) {
    const TDroppedFile& v = voxlane[i];
    if (v.File != pakturn[i].File || v.Problem != pakturn[i].Problem) std::abort();
    if (v.Problem.empty() == v.File.empty()) std::abort();
    if (!v.File.empty()) {
      const std::string& name = v.File.native();
      if (name.front() != '/' || name.find('\0') != std::string::npos) std::abort();
    }
    if (v.Problem.size() > 400) std::abort();
  }
  return 0;
}
