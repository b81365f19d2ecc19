// The options of a GYM conversion as one value: the combinations that are refused
#include "ConvertOptionsU.h"

// Without a clear beat the found tempo falls back on the default bar length, which must
// give every frame a tick of its own for the events to be moved onto a beat.
static_assert(TConvertOptions::kDefaultBarLength <= TConvertOptions::kMaxEveryFrameBarLength);

std::string CheckConvertOptions(const TConvertOptions& options) {
  if (options.BarLength) {
    const std::uint32_t bar = *options.BarLength;
    if (bar < 1 || bar > TConvertOptions::kMaxBarLength)
      return "the bar length must lie between 1 and " + std::to_string(TConvertOptions::kMaxBarLength) + ", not " +
             std::to_string(bar);
    if (options.Clock || options.TempoAuto)
      return std::string(options.TempoAuto ? "--tempo auto" : "--bpm") +
             " sets the timing itself; leave out --bar-length";
  }
  if (options.Clock && options.TempoAuto) return "give either --bpm or --tempo auto, not both";
  return {};
}
