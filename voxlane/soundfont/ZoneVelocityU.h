// A font preset's zones chosen by the note's velocity rather than its key, and the MIDI file's notes struck to match
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "../writers/SmfU.h"

// The velocity that strikes a preset's zone (from 0): full for the first, one less for each
// after it. A preset has a zone an octave at most, so never more than eleven.
constexpr std::uint8_t ZoneVelocity(std::size_t zone) { return static_cast<std::uint8_t>(127 - zone); }

// The zone of roots (ascending) that plays key: the nearest root, a key halfway between two
// going to the lower.
std::size_t ZoneOfKey(const std::vector<std::uint8_t>& roots, std::uint8_t key);

// Strikes every note of a bank-0 program in zoneRoots at the velocity of its key's zone; a
// note struck while the channel's last note still sounds (the MIDI file's legato, which a
// player plays on the held voice) keeps that note's velocity, so that the player keeps its
// sample as the chip keeps its envelope. The drum channel and notes of other banks are left.
void StrikeZonesByVelocity(TSmf& smf, const std::map<std::uint8_t, std::vector<std::uint8_t>>& zoneRoots);
