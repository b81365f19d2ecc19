// The song's FM voices as editor files (.opm, .NN.tfi, .NN.dmp) beside the MIDI file
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../common/FileIoU.h"
#include "FmVoiceU.h"

// Which voice file formats a conversion writes.
struct TVoiceFormats {
  bool Opm = false;
  bool Tfi = false;
  bool Dmp = false;
  bool Any() const { return Opm || Tfi || Dmp; }
};

// Reads a comma-separated list of "opm", "tfi" and "dmp". Returns an empty string on success,
// otherwise why the list is refused (formats is then left unchanged).
std::string ParseVoiceFormats(std::string_view list, TVoiceFormats& formats);

// The files for the voices, named after midPath: FILE.opm with every voice, and FILE.NN.tfi /
// FILE.NN.dmp with NN the program number (three digits once a program reaches 100). Each voice
// is named "<song> NN". No voices: no files.
std::vector<TPendingOutput> BuildVoiceFiles(const TVoiceFormats& formats, std::span<const TFmVoice> voices,
                                            const std::filesystem::path& midPath, std::string_view songName);
