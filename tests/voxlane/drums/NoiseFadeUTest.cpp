// Noise drums' fades as key pressure: within each note, and set back where a key strikes again
#include "drums/NoiseFadeU.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using TPressure = std::tuple<std::int32_t, std::uint8_t, std::uint8_t>;  // tick, key, value

std::vector<TPressure> Pressures(const TNoiseDrums& noise, std::uint32_t endTick) {
  TSmf smf;
  TNoiseFade::Put(smf, noise, 9, endTick);
  std::vector<TPressure> out;
  smf.ForEachChannelEvent([&](std::int32_t t, std::uint8_t status, std::uint8_t key, std::uint8_t value) {
    if (status == 0xA9) out.emplace_back(t, key, value);
  });
  return out;
}

TEST(NoiseFade, EachNoteFadesWithinItselfAndTheNextOfItsKeyStartsWhole) {
  // Two hits of one key, the first faded 1 then 3 steps, the second faded 2 steps; a level the
  // note had already (a repeat) or one past its end says nothing; one key's pressure is left
  // to its own notes.
  TNoiseDrums noise;
  noise.Notes = {{10, 40, 38, 90}, {40, 60, 38, 90}, {70, 90, 42, 127}};
  noise.Levels = {{20, 0, 1}, {30, 0, 3}, {35, 0, 3}, {50, 1, 2}, {60, 1, 4}, {80, 2, 1}};
  const std::vector<TPressure> expected = {{20, 38, 8},  {30, 38, 24}, {40, 38, 0},
                                           {50, 38, 16}, {80, 42, 8}};
  EXPECT_EQ(Pressures(noise, 200), expected);
  // The song's end ends a note too.
  const std::vector<TPressure> cut = {{20, 38, 8}, {30, 38, 24}, {40, 38, 0}, {50, 38, 16}};
  EXPECT_EQ(Pressures(noise, 75), cut);
}

TEST(NoiseFade, FifteenStepsStayWithinTheControllersRange) {
  TNoiseDrums noise;
  noise.Notes = {{0, 100, 42, 127}};
  noise.Levels = {{10, 0, 15}};
  EXPECT_EQ(Pressures(noise, 200), (std::vector<TPressure>{{10, 42, 120}}));
  const TSf2Modulator m = TNoiseFade::Modulator();
  EXPECT_EQ(m.Destination, 48);  // initial attenuation
  EXPECT_EQ(m.Amount * TNoiseFade::kPressurePerStep / 128, 20);  // 2 dB a step
}

}  // namespace
