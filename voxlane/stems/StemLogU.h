// The log as the stems are played from: every pass in a row, one PSG voice left sounding
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "../log/GymLoopU.h"

// The channels a song can be split into, in the order their files are named.
enum class TStemChannel : std::uint8_t { kFm1, kFm2, kFm3, kFm4, kFm5, kFm6, kDac, kPsg1, kPsg2, kPsg3, kNoise };
inline constexpr std::size_t kStemChannelCount = 11;
// What each channel's file is called after the song's name: FILE.fm1.wav and so on.
inline constexpr std::array<const char*, kStemChannelCount> kStemNames = {
    "fm1", "fm2", "fm3", "fm4", "fm5", "fm6", "dac", "psg1", "psg2", "psg3", "noise"};

// The command bytes libgme is given, and how many 1/60 s frames they last.
struct TStemLog {
  std::vector<std::uint8_t> Commands;
  std::uint32_t Frames = 0;
};

// The passes the replay plays, one after the other, read as the replay reads them: a write
// cut off by the end of the log and the operand byte of an unknown command are left out, so
// libgme, which reads such bytes differently, plays what the MIDI file was made from. A
// frame end closes the log, so that libgme's look at the frame ahead never reads past the
// end; writes after the last frame end of the log stay, since that look (libgme spaces a
// frame's DAC samples by how many the next frame brings) sees them, though they sound only
// after the song's length.
TStemLog BuildStemLog(std::span<const std::uint8_t> commands, const TGymLoopPlan& loop);

// A copy of a log built by BuildStemLog in which every attenuation write of the PSG voices
// not in keep (bit 0-2 the tones, bit 3 the noise) is turned to silence (attenuation 15):
// the chip then plays the kept voices alone, with every period and noise reset where it was.
std::vector<std::uint8_t> KeepPsgVoices(std::span<const std::uint8_t> stemLog, unsigned keep);

// The channels that can sound at all in a log built by BuildStemLog: an FM channel keyed on
// (or channel 3 in CSM mode, which the timer keys on), a PSG voice given an attenuation
// below 15, the DAC given a sample while enabled. The others play silence exactly and are
// not rendered.
std::array<bool, kStemChannelCount> ChannelsThatMaySound(std::span<const std::uint8_t> stemLog);
