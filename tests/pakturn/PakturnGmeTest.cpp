// libgme as an independent player: a VGM log and its GYM translation must sound alike
#include "PakturnU.h"
#include "VgmBuilder.h"

#include <gme/gme.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

using namespace paktest;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = VOXLANE_CORPUS_DIR;

constexpr int kRate = 24000;                 // low, yet both players handle it
constexpr int kFrameSamples = kRate / 60;    // one GYM frame
constexpr int kCompareFrames = 20 * 60;      // at most 20 s compared from the first write
// Loudness at three time scales: the frame, a quarter second and a second (RMS over that many
// frames around each frame). A GYM log moves every write to a frame boundary; in logs whose
// driver writes at arbitrary samples that shifts the phase of fast volume changes and of tones
// beating against each other, which changes the loudness of single frames (the same player
// playing such a log moved onto frames correlates at 0.2-0.8 frame by frame), while the
// loudness over a second stays. Wrong timing, lost writes or wrong DAC bytes show at every scale.
constexpr std::array<int, 3> kLoudnessFrames = {1, 15, 60};
constexpr double kMinCorrelation = 0.9;

// Logs that cannot be compared this way, and why.
const std::map<std::string, std::string> kExcluded = {
    {"mml2vgm_dual_psg.vgm",
     "its music is on a second SN76489 (0x30 writes), which a GYM log cannot carry"},
};

// A log whose own timing a GYM log cannot keep: its driver writes at arbitrary samples while
// PSG tones beat against each other, and on 1/60 s frames the beats fall differently. libgme
// playing this VGM against the same VGM with every write moved onto the frame grid already
// correlates only 0.84-0.89 at one-second loudness, and libgme's GYM player differs from its
// VGM player on top of that. It keeps a lower floor that still catches lost or mistimed music.
const std::map<std::string, double> kLowerFloor = {
    {"sf2_water_goddess_mitula.vgm", 0.70},
};

struct TEmuCloser {
  void operator()(Music_Emu* e) const { gme_delete(e); }
};
using TEmu = std::unique_ptr<Music_Emu, TEmuCloser>;

// zlib's own gzip reader, kept apart from the code under test.
TBytes Gunzip(const TBytes& packed) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  TBytes out(packed.size() * 16 + 1024);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int ret = Z_OK;
  while (ret == Z_OK) {
    if (z.total_out == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + z.total_out;
    z.avail_out = static_cast<uInt>(out.size() - z.total_out);
    ret = inflate(&z, Z_NO_FLUSH);
  }
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// What libgme 0.6.3 plays of a Mega Drive log: its VGM player knows neither the data offset of
// newer headers nor DAC streams (0x90-0x95), whose operands it would run as commands. The
// reference keeps the log's own chip writes, waits and PCM commands, from where its commands
// really start to the end of its data, behind a 1.50 header without loop or tag.
struct TReference {
  TBytes Vgm;
  bool HadStreams = false;
  std::uint32_t TotalSamples = 0;
  std::uint64_t FirstWrite = 0;  // sample time of the first chip write, where a GYM log begins
};

TReference LibgmeReference(const TBytes& vgm) {
  const auto le32 = [&vgm](std::size_t at) {
    return std::uint32_t{vgm[at]} | std::uint32_t{vgm[at + 1]} << 8 | std::uint32_t{vgm[at + 2]} << 16 |
           std::uint32_t{vgm[at + 3]} << 24;
  };
  TReference ref;
  ref.TotalSamples = le32(0x18);
  const std::size_t start = le32(0x08) >= 0x150 && le32(0x34) != 0 ? 0x34 + le32(0x34) : 0x40;
  const std::size_t end = std::min<std::size_t>(vgm.size(), std::size_t{le32(0x04)} + 4);
  ref.Vgm.assign(vgm.begin(), vgm.begin() + 0x40);
  for (const std::size_t field : {0x14, 0x1C, 0x20, 0x34}) std::fill_n(ref.Vgm.begin() + field, 4, 0);
  ref.Vgm[0x08] = 0x50, ref.Vgm[0x09] = 0x01, ref.Vgm[0x34] = 0x0C;
  // A GYM log has no clock field and its players use the NTSC clocks; so does the reference
  // (PAL rips would otherwise differ in pitch and envelope rates, not in what was translated).
  const auto put32 = [&ref](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) ref.Vgm[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  if (le32(0x0C) != 0) put32(0x0C, 3579545);
  if (le32(0x2C) != 0) put32(0x2C, 7670453);
  std::uint64_t clock = 0;
  bool written = false;
  for (std::size_t p = start; p < end && vgm[p] != 0x66;) {
    const std::uint8_t c = vgm[p];
    if (!written && (c == 0x50 || c == 0x52 || c == 0x53 || (c >= 0x80 && c <= 0x8F)))
      written = true, ref.FirstWrite = clock;
    if (c == 0x61) clock += vgm[p + 1] | vgm[p + 2] << 8;
    if (c == 0x62) clock += 735;
    if (c == 0x63) clock += 882;
    if (c >= 0x70 && c <= 0x7F) clock += (c & 0x0F) + 1;
    if (c >= 0x80 && c <= 0x8F) clock += c & 0x0F;
    std::size_t length = 0;
    bool keep = false;
    if (c == 0x4F || c == 0x50) length = 2, keep = true;
    else if (c == 0x52 || c == 0x53 || c == 0x61) length = 3, keep = true;
    else if (c == 0x62 || c == 0x63 || (c >= 0x70 && c <= 0x8F)) length = 1, keep = true;
    else if (c == 0x67) length = 7 + le32(p + 3), keep = true;
    else if (c == 0xE0) length = 5, keep = true;
    else if ((c >= 0x30 && c <= 0x4E)) length = 2;
    else if (c == 0x51 || (c >= 0x54 && c <= 0x5F) || (c >= 0xA0 && c <= 0xBF)) length = 3;
    else if (c >= 0xC0 && c <= 0xDF) length = 4;
    else if (c >= 0xE1) length = 5;
    else if (c == 0x68) length = 12;
    else if (c >= 0x90 && c <= 0x95) length = std::array<std::size_t, 6>{5, 5, 6, 11, 2, 5}[c - 0x90], ref.HadStreams = true;
    else break;
    if (keep) ref.Vgm.insert(ref.Vgm.end(), vgm.begin() + p, vgm.begin() + std::min(end, p + length));
    p += length;
  }
  ref.Vgm.push_back(0x66);
  const auto eof = static_cast<std::uint32_t>(ref.Vgm.size() - 4);
  for (int i = 0; i < 4; ++i) ref.Vgm[4 + i] = static_cast<std::uint8_t>(eof >> (8 * i));
  return ref;
}

// The RMS of both channels in each 1/60 s.
std::vector<double> FrameRms(Music_Emu* emu, int mutedVoices, int frames, std::uint64_t skipSamples = 0) {
  gme_ignore_silence(emu, 1);  // keep leading silence: the frames are aligned by time
  gme_mute_voices(emu, mutedVoices);
  EXPECT_EQ(gme_start_track(emu, 0), nullptr);
  std::vector<short> skipped(2 * skipSamples);
  if (!skipped.empty()) {
    EXPECT_EQ(gme_play(emu, static_cast<int>(skipped.size()), skipped.data()), nullptr);
  }
  std::vector<short> buf(2 * kFrameSamples);
  std::vector<double> env;
  for (int f = 0; f < frames; ++f) {
    if (gme_play(emu, static_cast<int>(buf.size()), buf.data()) != nullptr) break;
    double sum = 0;
    for (const short s : buf) sum += double(s) * s;
    env.push_back(std::sqrt(sum / buf.size()));
  }
  return env;
}

std::vector<double> Loudness(const std::vector<double>& rms, int window) {
  const auto half = static_cast<std::size_t>(window / 2);
  std::vector<double> out(rms.size());
  for (std::size_t i = 0; i < rms.size(); ++i) {
    const std::size_t from = i >= half ? i - half : 0;
    const std::size_t to = std::min(rms.size(), i + static_cast<std::size_t>(window) - half);
    double sum = 0;
    for (std::size_t j = from; j < to; ++j) sum += rms[j] * rms[j];
    out[i] = std::sqrt(sum / double(to - from));
  }
  return out;
}

// Frames of the VGM counted from its first write, so that they fall where the GYM's fall.
std::vector<double> VgmRms(const TReference& ref, int mutedVoices, int frames) {
  Music_Emu* emu = nullptr;
  EXPECT_EQ(gme_open_data(ref.Vgm.data(), static_cast<long>(ref.Vgm.size()), &emu, kRate), nullptr);
  TEmu owner(emu);
  const std::uint64_t skip = (ref.FirstWrite * kRate + 22050) / 44100;
  return emu != nullptr ? FrameRms(emu, mutedVoices, frames, skip) : std::vector<double>{};
}

// libgme takes a bare GYM log when told its type (a bare log begins with a command byte 0-3).
std::vector<double> GymRms(const TBytes& gym, int mutedVoices, int frames) {
  TEmu emu(gme_new_emu(gme_gym_type, kRate));
  EXPECT_NE(emu, nullptr);
  if (!emu) return {};
  EXPECT_EQ(gme_load_data(emu.get(), gym.data(), static_cast<long>(gym.size())), nullptr);
  return FrameRms(emu.get(), mutedVoices, frames);
}

// Pearson correlation of the first n values.
double Correlation(const std::vector<double>& a, const std::vector<double>& b, std::size_t n) {
  double ma = 0, mb = 0;
  for (std::size_t k = 0; k < n; ++k) ma += a[k], mb += b[k];
  ma /= n, mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double da = a[k] - ma, db = b[k] - mb;
    sab += da * db, saa += da * da, sbb += db * db;
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

constexpr int kPcmVoiceMask = 1 << 6;  // libgme's "PCM" voice: the YM2612 DAC

class GmeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GmeTest, GymSoundsLikeTheVgm) {
  if (const auto it = kExcluded.find(GetParam()); it != kExcluded.end()) GTEST_SKIP() << it->second;
  TBytes vgm = ReadBytes(kCorpus / GetParam());
  if (vgm.size() >= 2 && vgm[0] == 0x1F && vgm[1] == 0x8B) vgm = Gunzip(vgm);
  const TGymTranslation t = TranslateVgmBytes(vgm);
  ASSERT_TRUE(t.Run.Finished);
  const TReference ref = LibgmeReference(vgm);
  // Without streams the reference has no DAC bytes to compare the translated ones with; the
  // stream fixtures check those bytes exactly.
  const int muted = ref.HadStreams ? kPcmVoiceMask : 0;
  const auto songFrames = static_cast<std::size_t>((ref.TotalSamples - std::min<std::uint64_t>(ref.TotalSamples, ref.FirstWrite)) / 735);
  // The GYM log ends with its last write, and libgme's GYM player falls silent about half a
  // second before that (it reaches the end of the data ahead of its output); the VGM rings on.
  const auto gymFrames = static_cast<std::size_t>(std::count(t.Gym.begin(), t.Gym.end(), 0x00));
  const std::size_t playedFrames = gymFrames - std::min<std::size_t>(gymFrames, 60);
  const int frames = static_cast<int>(std::min<std::size_t>(kCompareFrames, std::min(songFrames, playedFrames)));
  ASSERT_GE(frames, 120) << "less than 2 s to compare";

  const std::vector<double> a = VgmRms(ref, muted, frames);
  const std::vector<double> b = GymRms(t.Gym, muted, frames);
  const std::size_t n = std::min(a.size(), b.size());
  ASSERT_EQ(n, static_cast<std::size_t>(frames));
  double c = -1;
  std::string byScale;
  for (const int window : kLoudnessFrames) {
    const double ci = Correlation(Loudness(a, window), Loudness(b, window), n);
    c = std::max(c, ci);
    char text[32];
    std::snprintf(text, sizeof text, " %d:%.3f", window, ci);
    byScale += text;
  }
  RecordProperty("correlation", std::to_string(c));
  std::printf("[ gme      ] %s: correlation %.4f (frames averaged%s) over %zu frames%s\n",
              GetParam().c_str(), c, byScale.c_str(), n, muted ? ", DAC muted" : "");
  const auto floor = kLowerFloor.find(GetParam());
  EXPECT_GE(c, floor != kLowerFloor.end() ? floor->second : kMinCorrelation);
}

INSTANTIATE_TEST_SUITE_P(Logs, GmeTest, ::testing::ValuesIn(CorpusLogs(kCorpus)),
                         [](const auto& info) { return TestNameOf(info.param); });

// libgme plays DAC bytes written by 0x8n commands; the same hits written as a stream and
// translated must sound the same through its GYM player.
TEST(Gme, TranslatedStreamSoundsLikeDacCommands) {
  const TGymTranslation t = TranslateVgmBytes(DacHitsByStream());
  ASSERT_TRUE(t.Run.Finished);
  TReference ref;
  ref.Vgm = DacHitsByCommands();
  const int frames = 8 * 15 - 2;  // each hit lasts a quarter second
  const std::vector<double> a = VgmRms(ref, 0, frames);
  const std::vector<double> b = GymRms(t.Gym, 0, frames);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GT(*std::max_element(b.begin(), b.end()), 500.0);
  const double c = Correlation(a, b, a.size());
  std::printf("[ gme      ] DAC hits, stream against 0x8n: correlation %.4f\n", c);
  EXPECT_GE(c, kMinCorrelation);
}

}  // namespace
