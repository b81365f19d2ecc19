// The stems' WAVE files, named after the song's MIDI file
#pragma once

#include <filesystem>
#include <vector>

#include "../common/FileIoU.h"
#include "StemRenderU.h"

// Where a channel's stem goes: FILE.fm1.wav beside FILE.mid, and so on.
std::filesystem::path StemPath(const std::filesystem::path& mid, TStemChannel channel);

// One output per stem, each written as a stereo WAVE file from the samples it takes over.
std::vector<TPendingOutput> StemFiles(std::vector<TStem> stems, const std::filesystem::path& mid);
