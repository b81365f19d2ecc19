// libgme, opened the first time a voice is rendered rather than when the program starts
#pragma once

#include <gme/gme.h>

// Most conversions never render a voice; linking libgme would make every one of them, and
// every --version, load it and the C++ runtime it brings. The library is opened by its
// soname, from the system's own library path, once per process.
struct TGmeLibrary {
  decltype(&::gme_open_data) OpenData = nullptr;
  decltype(&::gme_delete) Delete = nullptr;
  decltype(&::gme_ignore_silence) IgnoreSilence = nullptr;
  decltype(&::gme_start_track) StartTrack = nullptr;
  decltype(&::gme_play) Play = nullptr;
  // Only the stems need these, to play one channel of a log alone.
  decltype(&::gme_voice_count) VoiceCount = nullptr;
  decltype(&::gme_voice_name) VoiceName = nullptr;
  decltype(&::gme_mute_voices) MuteVoices = nullptr;

  // The loaded library; throws EVoxlaneError, naming what is missing, when it cannot be had.
  static const TGmeLibrary& Get();
  // Puts other functions in libgme's place until called with nullptr (tests make the player
  // fail through it). Not to be called while a conversion runs.
  static void Substitute(const TGmeLibrary* library);
};
