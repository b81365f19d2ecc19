// A font preset's zones chosen by the note's velocity rather than its key, and the MIDI file's notes struck to match
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "../writers/SmfU.h"
#include "ReleaseCutU.h"

// The velocity that strikes a preset's zone (from 0): full for the first, one less for each
// after it. A preset has a zone an octave at most, so never more than eleven a set.
constexpr std::uint8_t ZoneVelocity(std::size_t zone) { return static_cast<std::uint8_t>(127 - zone); }

// The zone of roots (ascending) that plays key: the nearest root, a key halfway between two
// going to the lower.
std::size_t ZoneOfKey(const std::vector<std::uint8_t>& roots, std::uint8_t key);

// A program whose notes, struck while its channel's last note still rings, start inside the
// sample: after its zones come Sets more sets of them, the j-th (from 1) starting j x Step
// frames (1/60 s) into the samples. A chip channel keyed on again attacks from the level its
// envelope is at, and that level lies so far into an attack from silence.
struct TRestrikeZones {
  std::size_t Sets = 0;
  std::size_t Step = 1;
  struct TZone {
    std::vector<float> Levels;  // its sample, dB a frame from its start
    // Its release in the font, and the chip's (whose rates the bank may have lifted).
    double FontReleaseDbPerSecond = 0.0;
    double ChipReleaseDbPerSecond = 0.0;
  };
  std::vector<TZone> Zones;  // one per key zone
};

// Strikes every note of a bank-0 program in zoneRoots at the velocity of its key's zone. A
// note struck while the channel's last note still sounds (the MIDI file's legato, which a
// player plays on the held voice) keeps that note's velocity, so that the player keeps its
// sample as the chip keeps its envelope, unless it lies more than two octaves from that
// sample's root. A program in restrikes strikes a note after the last one on its channel in
// the set whose start first reaches the power the chip's channel has beyond what the
// player's last note still rings with, a frame after the new one starts: the chip's level is
// where the last note's envelope had got less the chip's release since, the player's the same
// less the font's release, or none where cuts end the player's last note at the new one.
// The drum channel and notes of other banks are left. secondsAt gives a tick's time; without
// it the file's own tempo changes do.
void StrikeZonesByVelocity(TSmf& smf, const std::map<std::uint8_t, std::vector<std::uint8_t>>& zoneRoots,
                           const std::map<std::uint8_t, TRestrikeZones>& restrikes = {},
                           const std::function<double(std::int64_t)>& secondsAt = {},
                           const TReleaseCuts* cuts = nullptr);
