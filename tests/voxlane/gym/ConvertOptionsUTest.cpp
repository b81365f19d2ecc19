// The conversion's options: the combinations refused, and what the conversion does with them
#include "gym/ConvertOptionsU.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/FileIoU.h"
#include "gym/GymUnit.h"

namespace {

// Checks which option sets the conversion accepts and the exact words it refuses the others with.
// Each case starts from default options, changes a few fields through a callable, and goes first
// to CheckConvertOptions and then to a real conversion. Both must agree: an empty reason means the
// options pass, and any other text must come back as the message of the exception thrown.
TConvertOptions With(auto&& set) {
  TConvertOptions o;
  set(o);
  return o;
}

TEST(ConvertOptions, TheDefaultsAreTheWindowsAndMakeSense) {
  const TConvertOptions o;
  EXPECT_TRUE(o.Panpot);
  EXPECT_TRUE(o.PitchBend);
  // One combined check covers all five; Clock counts as false while it holds no clock.
  EXPECT_FALSE(o.BendPriority || o.DacToWave || o.ProgramChange || o.TempoAuto || o.Clock);
  EXPECT_EQ(o.BarLengthOrDefault(), 192u);
  EXPECT_EQ(CheckConvertOptions(o), "");
}

TEST(ConvertOptions, NonsensicalCombinationsAreRefusedWithTheCommandLinesWords) {
  const auto beat = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(120.0));
  // Bar lengths 1 and 3840 pass while 0 and 3841 fail, so both ends are inclusive. With bar
  // length, clock and automatic tempo all set, the expected text is the one about --tempo auto and
  // --bar-length, so the order of the checks matters.
  const struct {
    TConvertOptions Options;
    std::string Why;
  } cases[] = {
      {With([](TConvertOptions& o) { o.BarLength = 1; }), ""},
      {With([](TConvertOptions& o) { o.BarLength = 3840; }), ""},
      {With([](TConvertOptions& o) { o.BarLength = 0; }), "the bar length must lie between 1 and 3840, not 0"},
      {With([](TConvertOptions& o) { o.BarLength = 3841; }), "the bar length must lie between 1 and 3840, not 3841"},
      {With([&](TConvertOptions& o) { o.Clock = beat; }), ""},
      {With([](TConvertOptions& o) { o.TempoAuto = true; }), ""},
      // A bar length given beside a clock of its own, even the default one.
      {With([&](TConvertOptions& o) { o.BarLength = 192; o.Clock = beat; }),
       "--bpm sets the timing itself; leave out --bar-length"},
      {With([](TConvertOptions& o) { o.BarLength = 96; o.TempoAuto = true; }),
       "--tempo auto sets the timing itself; leave out --bar-length"},
      {With([&](TConvertOptions& o) { o.BarLength = 96; o.Clock = beat; o.TempoAuto = true; }),
       "--tempo auto sets the timing itself; leave out --bar-length"},
      {With([&](TConvertOptions& o) { o.Clock = beat; o.TempoAuto = true; }),
       "give either --bpm or --tempo auto, not both"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckConvertOptions(c.Options), c.Why);
    // Options built by hand meet the same refusal in the conversion itself.
    TGymFormat gym(c.Options);
    if (c.Why.empty()) {
      EXPECT_NO_THROW(gym.ConvertImage(std::vector<std::uint8_t>{0, 0}, false)) << c.Why;
    } else {
      // The constructor ran outside this block, so the refusal has to come from ConvertImage.
      // Catching by hand gives access to the message.
      try {
        gym.ConvertImage(std::vector<std::uint8_t>{0, 0}, false);
        ADD_FAILURE() << "accepted: " << c.Why;
      } catch (const EVoxlaneError& e) {
        EXPECT_EQ(std::string(e.what()), c.Why);
      }
    }
  }
}

}  // namespace
