// libgme, opened the first time a voice is rendered rather than when the program starts
#include "GmeLibraryU.h"

#include <dlfcn.h>

#include <string>

#include "../common/FileIoU.h"

namespace {

constexpr const char* kSoname = "libgme.so.0";

struct TLoaded {
  TGmeLibrary Library;
  std::string Problem;  // empty when every function was found
};

template <typename F>
bool Resolve(void* handle, const char* name, F& out, std::string& problem) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (!out) problem = std::string(kSoname) + " has no " + name;
  return out != nullptr;
}

TLoaded Load() {
  TLoaded loaded;
  // Never closed: the functions are used until the process ends.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    loaded.Problem = why ? why : kSoname;
    return loaded;
  }
  TGmeLibrary& l = loaded.Library;
  Resolve(handle, "gme_open_data", l.OpenData, loaded.Problem) &&
      Resolve(handle, "gme_delete", l.Delete, loaded.Problem) &&
      Resolve(handle, "gme_ignore_silence", l.IgnoreSilence, loaded.Problem) &&
      Resolve(handle, "gme_start_track", l.StartTrack, loaded.Problem) &&
      Resolve(handle, "gme_play", l.Play, loaded.Problem) &&
      Resolve(handle, "gme_voice_count", l.VoiceCount, loaded.Problem) &&
      Resolve(handle, "gme_voice_name", l.VoiceName, loaded.Problem) &&
      Resolve(handle, "gme_mute_voices", l.MuteVoices, loaded.Problem);
  return loaded;
}

const TGmeLibrary* substitute = nullptr;

}  // namespace

void TGmeLibrary::Substitute(const TGmeLibrary* library) { substitute = library; }

const TGmeLibrary& TGmeLibrary::Get() {
  if (substitute) return *substitute;
  // Voices render on several threads; the first of them loads the library for all.
  static const TLoaded loaded = Load();
  if (!loaded.Problem.empty())
    throw EVoxlaneError("the chip emulator libgme could not be loaded (install libgme0): " + loaded.Problem);
  return loaded.Library;
}
