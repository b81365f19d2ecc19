// Format-1 MIDI file from a format-0 one: one track for the song, one per sounding channel
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "SmfU.h"

// The name of the track of a MIDI channel (0..15): "FM 1".."FM 6" for the YM2612's channels,
// "PSG 1".."PSG 3" and "PSG noise" for the SN76489's, "Drums" for channel 10, else
// "Channel N".
std::string ChannelTrackName(int channel);

// Rewrites a format-0 file (one track, no running status) as format 1 with the same
// division. Track 1 holds every meta and system-exclusive event, and the events of channels
// that never start a note; then one track per channel that does, in channel order, each
// beginning with its name (FF 03). Merged by tick, the tracks hold exactly the events of the
// input, each channel's in its own order; every track ends where the input's track ends.
// Raises EVoxlaneError on bytes that are no such file.
TArrayOfByte SplitIntoChannelTracks(std::span<const std::uint8_t> format0);
