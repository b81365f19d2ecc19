// The song's channels one at a time, each played by libgme from the log itself
#include "StemRenderU.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "../common/FileIoU.h"
#include "../soundfont/GmeLibraryU.h"
#include "GymxLayout.h"

namespace {

// libgme's names for the voices of its GYM player; a voice is muted by its place in the list.
constexpr std::array<std::string_view, 8> kGmeVoices = {"FM 1", "FM 2", "FM 3", "FM 4", "FM 5", "FM 6", "PCM", "PSG"};
constexpr std::size_t kGmeDac = 6;
constexpr std::size_t kGmePsg = 7;

constexpr std::size_t kChunkFrames = 4096;  // sample frames played by one call

struct TGmeDeleter {
  void operator()(Music_Emu* emu) const { TGmeLibrary::Get().Delete(emu); }
};

[[noreturn]] void Refused(const std::string& why) {
  throw EVoxlaneError("the chip emulator libgme could not play the log for the stems: " + why);
}

// The voice of libgme's GYM player that a channel is heard in: FM 1-6, PCM (the DAC), and
// PSG, one voice for all four of the PSG's, which the log itself then splits.
std::size_t GmeVoiceOf(TStemChannel channel) {
  const auto c = static_cast<std::size_t>(channel);
  return c < kGmeDac ? c : channel == TStemChannel::kDac ? kGmeDac : kGmePsg;
}

// The mask that mutes every voice of the player but the one named.
int MuteAllBut(const TGmeLibrary& gme, Music_Emu* emu, std::size_t keep) {
  const int count = gme.VoiceCount(emu);
  int mask = 0;
  bool found = false;
  for (int v = 0; v < count; ++v) {
    const char* name = gme.VoiceName(emu, v);
    if (name && name == kGmeVoices[keep])
      found = true;
    else
      mask |= 1 << v;
  }
  if (!found) Refused("its GYM player has no voice named '" + std::string(kGmeVoices[keep]) + "'");
  return mask;
}

struct TJob {
  TStemChannel Channel;
  const std::vector<std::uint8_t>* Image;  // the GYMX file to play
};

// Plays a job into out, which holds the song's whole length; done counts the frames.
void Play(const TJob& job, std::vector<std::int16_t>& out, std::atomic<std::uint64_t>& done) {
  const TGmeLibrary& gme = TGmeLibrary::Get();
  Music_Emu* raw = nullptr;
  if (gme_err_t e = gme.OpenData(job.Image->data(), static_cast<long>(job.Image->size()), &raw,
                                 static_cast<int>(TStemRender::kRate)))
    Refused(e);
  if (!raw) Refused("no player");
  const std::unique_ptr<Music_Emu, TGmeDeleter> emu(raw);
  if (!gme.VoiceCount || !gme.VoiceName || !gme.MuteVoices) Refused("this libgme cannot mute voices");
  // Sample 0 must be the first frame's start: the player's skip over leading silence
  // would move it.
  gme.IgnoreSilence(emu.get(), 1);
  const int mask = MuteAllBut(gme, emu.get(), GmeVoiceOf(job.Channel));
  if (gme_err_t e = gme.StartTrack(emu.get(), 0)) Refused(e);
  gme.MuteVoices(emu.get(), mask);
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t n = std::min(out.size() - at, 2 * kChunkFrames);
    if (gme_err_t e = gme.Play(emu.get(), static_cast<int>(n), out.data() + at)) Refused(e);
    at += n;
    done += n / 2;
  }
}

}  // namespace

std::vector<std::uint8_t> TStemRender::GymImage(std::span<const std::uint8_t> stemLog) {
  // A header of zeros: no texts, no loop, not packed.
  std::vector<std::uint8_t> image(TGymxLayout::kHeaderSize + stemLog.size(), 0);
  std::copy_n("GYMX", 4, image.begin());
  std::copy(stemLog.begin(), stemLog.end(), image.begin() + TGymxLayout::kHeaderSize);
  return image;
}

std::vector<TStem> TStemRender::Render(std::span<const std::uint8_t> commands, const TGymLoopPlan& loop,
                                       unsigned threads,
                                       const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  const TStemLog log = BuildStemLog(commands, loop);
  const std::array<bool, kStemChannelCount> may = ChannelsThatMaySound(log.Commands);
  const std::uint64_t frames = std::uint64_t{log.Frames} * kFramesPerFrame;
  const auto wanted = static_cast<std::uint64_t>(std::count(may.begin(), may.end(), true));
  if (frames == 0 || wanted == 0) return {};
  if (frames * 4 * wanted > kMostBytes)
    throw EVoxlaneError("the stems would take " + std::to_string(frames * 4 * wanted >> 20) +
                        " MiB; at most " + std::to_string(kMostBytes >> 20) + " MiB are rendered");

  // FM and DAC play from the log itself; each PSG voice from a copy in which the others are
  // silent, since libgme mixes the four into one voice.
  const std::vector<std::uint8_t> whole = GymImage(log.Commands);
  std::array<std::vector<std::uint8_t>, 4> psg;
  std::vector<TJob> jobs;
  for (std::size_t c = 0; c < kStemChannelCount; ++c) {
    if (!may[c]) continue;
    const auto channel = static_cast<TStemChannel>(c);
    const std::size_t psgVoice = c - static_cast<std::size_t>(TStemChannel::kPsg1);
    if (psgVoice < psg.size()) {
      psg[psgVoice] = GymImage(KeepPsgVoice(log.Commands, static_cast<unsigned>(psgVoice)));
      jobs.push_back({channel, &psg[psgVoice]});
    } else {
      jobs.push_back({channel, &whole});
    }
  }

  std::vector<TStem> stems(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    stems[j].Channel = jobs[j].Channel;
    ReserveLarge(stems[j].Samples, frames * 2);
    stems[j].Samples.resize(frames * 2);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::size_t finished = 0;  // under mutex
  std::mutex mutex;
  std::condition_variable finishedOne;
  std::vector<std::exception_ptr> failures(jobs.size());
  const auto work = [&] {
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      try {
        Play(jobs[j], stems[j].Samples, done);
      } catch (...) {
        failures[j] = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      ++finished;
      finishedOne.notify_all();
    }
  };
  const unsigned count = std::clamp<unsigned>(threads, 1, 64);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < count && t < jobs.size(); ++t) pool.emplace_back(work);
  // The calling thread reports progress (a window may only be touched from it) while the
  // others render.
  const std::uint64_t total = frames * jobs.size();
  for (std::unique_lock lock(mutex); finished < jobs.size();) {
    finishedOne.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    if (progress) progress(done, total);
    lock.lock();
  }
  for (std::thread& t : pool) t.join();
  if (progress) progress(total, total);
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);

  // A channel that never made a sound gets no file.
  std::erase_if(stems, [](const TStem& s) {
    return std::all_of(s.Samples.begin(), s.Samples.end(), [](std::int16_t v) { return v == 0; });
  });
  return stems;
}
