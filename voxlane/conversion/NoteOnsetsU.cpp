// Note onsets of a conversion's MIDI events, weighted by how loud each note starts
#include "NoteOnsetsU.h"

#include <array>

std::vector<TOnset> TNoteOnsets::FromFrameTicks(const TSmf& smf) {
  constexpr std::uint8_t kNoteOn = 0x90;
  constexpr std::uint8_t kControlChange = 0xB0;
  constexpr std::uint8_t kExpression = 11;
  std::array<std::uint8_t, 16> expression{};
  expression.fill(127);
  std::vector<TOnset> onsets;
  smf.ForEachChannelEvent([&](std::int32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    const std::uint8_t channel = status & 0x0F;
    switch (status & 0xF0) {
      case kControlChange:
        if (data1 == kExpression) expression[channel] = data2;
        break;
      case kNoteOn: {
        if (data2 == 0 || time < 1) break;  // velocity 0 ends a note
        const double level = channel == kDrumChannel ? data2 : expression[channel];
        if (level <= 0) break;
        const double frame = time - 1;
        // Notes of one frame make one onset: a dense song starts hundreds of thousands of notes.
        if (!onsets.empty() && onsets.back().Frame == frame)
          onsets.back().Weight += level / 127.0;
        else
          onsets.push_back({frame, level / 127.0});
        break;
      }
      default:
        break;
    }
  });
  return onsets;
}
