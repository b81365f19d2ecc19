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
#include "../common/MemoryU.h"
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

// The mask that mutes every voice of the player but those named in keep (bits in the
// order of kGmeVoices).
int MuteAllBut(const TGmeLibrary& gme, Music_Emu* emu, unsigned keep) {
  const int count = gme.VoiceCount(emu);
  int mask = 0;
  unsigned found = 0;
  for (int v = 0; v < count; ++v) {
    const char* name = gme.VoiceName(emu, v);
    const auto known = std::find(kGmeVoices.begin(), kGmeVoices.end(), std::string_view(name ? name : ""));
    const auto index = static_cast<unsigned>(known - kGmeVoices.begin());
    if (known != kGmeVoices.end() && (keep & (1u << index)))
      found |= 1u << index;
    else
      mask |= 1 << v;
  }
  if (found != keep)
    for (unsigned i = 0; i < kGmeVoices.size(); ++i)
      if ((keep & ~found) & (1u << i))
        Refused("its GYM player has no voice named '" + std::string(kGmeVoices[i]) + "'");
  return mask;
}

struct TJob {
  unsigned Voices;                         // the player's voices heard, bits as in kGmeVoices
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
  const int mask = MuteAllBut(gme, emu.get(), job.Voices);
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

  // libgme rounds every rendering to whole samples after its FM emulator has already
  // rounded its own output, then amplifies that threefold: stems rendered one channel at a
  // time would each carry those errors, and their sum miss the song's by up to -44 dB on
  // quiet songs. So rendering j plays the first j channels that may sound together, and
  // stem j is rendering j less rendering j - 1: the stems then add up to the last rendering,
  // the whole song, sample for sample, while each holds its own channel alone (where the
  // channel is silent both renderings are the same to the bit). FM and DAC are voices of
  // their own in libgme and are muted there; libgme mixes the four PSG voices into one, so
  // those not yet added are silenced in a copy of the log.
  std::vector<TStemChannel> channels;
  for (std::size_t c = 0; c < kStemChannelCount; ++c)
    if (may[c]) channels.push_back(static_cast<TStemChannel>(c));
  const std::vector<std::uint8_t> whole = GymImage(log.Commands);
  std::vector<std::vector<std::uint8_t>> psgImages;
  psgImages.reserve(4);
  std::vector<TJob> jobs;
  unsigned voices = 0;
  unsigned psgKept = 0;
  for (const TStemChannel channel : channels) {
    voices |= 1u << GmeVoiceOf(channel);
    const std::size_t psgVoice = static_cast<std::size_t>(channel) - static_cast<std::size_t>(TStemChannel::kPsg1);
    if (psgVoice >= 4) {
      // Until a PSG voice is heard the PSG is muted, and the log itself serves.
      jobs.push_back({voices, psgKept ? &psgImages.back() : &whole});
      continue;
    }
    psgKept |= 1u << psgVoice;
    psgImages.push_back(GymImage(KeepPsgVoices(log.Commands, psgKept)));
    jobs.push_back({voices, &psgImages.back()});
  }

  std::vector<TStem> stems(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    stems[j].Channel = channels[j];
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

  // From the last rendering down, so each still subtracts the one before it whole; a
  // difference past 16 bits, which only a song clipping at full scale could give, is held
  // at the limit.
  for (std::size_t j = stems.size(); j-- > 1;) {
    std::vector<std::int16_t>& upper = stems[j].Samples;
    const std::vector<std::int16_t>& lower = stems[j - 1].Samples;
    for (std::size_t i = 0; i < upper.size(); ++i)
      upper[i] = static_cast<std::int16_t>(std::clamp(upper[i] - lower[i], -32768, 32767));
  }
  // A channel that never made a sound gets no file.
  std::erase_if(stems, [](const TStem& s) {
    return std::all_of(s.Samples.begin(), s.Samples.end(), [](std::int16_t v) { return v == 0; });
  });
  return stems;
}
