// A patch edited inside a sounding note as Furnace's FM parameter effects
#pragma once

#include <vector>

#include "../writers/FurnaceModuleU.h"

// The effects that turn the FM voice Furnace's channel plays (its instrument as earlier effects
// left it) into the voice the chip plays now: feedback 11xx, operator levels 12xx-15xx,
// multipliers 16xy, attacks 1Axx-1Dxx, AM 50xy, sustain levels 51xy, releases 52xy, detunes
// 53xy, key scales 54xy, SSG-EG 55xy, decays 57xx-5Axx, second decays 5Cxx-5Fxx, algorithm 61xx
// and the LFO sensitivities 62xx/63xx; in that order, one per value that differs.
std::vector<TFurEffect> FurnaceVoiceEdits(const TFurInstrument& playing, const TFurInstrument& wanted);

// playing with the first `count` of those effects applied, as Furnace applies them.
TFurInstrument FurnaceVoiceAfter(TFurInstrument playing, const std::vector<TFurEffect>& effects, std::size_t count);
