// voxlane's hot paths: whole conversions in memory, the chip write paths, the DAC spline, the MIDI writer
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "SyntheticLogs.h"
#include "chips/SndSN76489U.h"
#include "chips/SndYM2612U.h"
#include "conversion/SplineU.h"
#include "conversion/StateConvU.h"
#include "common/FileIoU.h"
#include "conversion/FrameClockU.h"
#include "gym/GymUnit.h"
#include "soundfont/VoiceRenderU.h"
#include "writers/SmfU.h"

namespace {

constexpr std::uint32_t kSeed = 20240611;

// The logs are made once; a 10-minute DAC log is large enough that making it per run would
// dominate the setup.
const synth::TBytes& DenseGym(int minutes, bool dac) {
  static std::vector<synth::TBytes> made(2 * 11);
  synth::TBytes& log = made[static_cast<std::size_t>(minutes * 2 + (dac ? 1 : 0))];
  if (log.empty()) log = synth::MakeDenseGym({kSeed, static_cast<double>(minutes), dac});
  return log;
}

// Music seconds converted per wall second, and input bytes per second.
void SetRates(benchmark::State& state, double musicSeconds, std::size_t inputBytes) {
  state.counters["x_realtime"] =
      benchmark::Counter(musicSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputBytes));
}

// range(0): minutes; range(1): 0 = default options, 1 = --dac-to-wave --program-change.
void BM_VoxlaneConvert(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const bool dac = state.range(1) != 0;
  const synth::TBytes& log = DenseGym(minutes, dac);
  std::size_t outBytes = 0;
  for (auto _ : state) {
    TGymFormat gym({.DacToWave = dac, .ProgramChange = dac, .BarLength = 192});  // the command line's default
    const TConversionImages images = gym.ConvertImage(log, false);
    outBytes = images.Mid.size() + images.Wav.size() + images.Vm3.size();
    benchmark::DoNotOptimize(images.Mid.data());
  }
  SetRates(state, minutes * 60.0, log.size());
  state.counters["out_MiB"] = static_cast<double>(outBytes) / (1 << 20);
}
BENCHMARK(BM_VoxlaneConvert)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"min", "dac_prog"})
    ->Unit(benchmark::kMillisecond);

// The command line's path: the log mapped from a file, the MIDI and WAVE files written from
// the session through the output buffer. Against BM_VoxlaneConvert it shows what the files
// cost; the files go to the system's temporary folder.
void BM_VoxlaneConvertFile(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const bool dac = state.range(1) != 0;
  const synth::TBytes& log = DenseGym(minutes, dac);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("voxlane-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path input = dir / "dense.gym";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(log.data()),
                                               static_cast<std::streamsize>(log.size()));
  for (auto _ : state) {
    TGymFormat gym({.DacToWave = dac, .ProgramChange = dac, .BarLength = 192});
    if (gym.Convert(input) != 0) state.SkipWithError(gym.LastError.c_str());
  }
  SetRates(state, minutes * 60.0, log.size());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_VoxlaneConvertFile)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"min", "dac_prog"})
    ->Unit(benchmark::kMillisecond);

// The drum track and its kit against the WAVE alone, on the dense DAC log. range(1): 0 =
// --dac-to-wave, 1 = --drums --soundfont (no WAVE). The drums may cost at most twice the WAVE.
void BM_VoxlaneDrums(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const bool drums = state.range(1) != 0;
  const synth::TBytes& log = DenseGym(minutes, true);
  std::size_t outBytes = 0;
  for (auto _ : state) {
    TGymFormat gym({.DacToWave = !drums, .BarLength = 192, .Drums = drums, .SoundFont = drums});
    const TConversionImages images = gym.ConvertImage(log, false);
    outBytes = images.Mid.size() + images.Wav.size() + images.Sf2.size();
    benchmark::DoNotOptimize(images.Mid.data());
  }
  SetRates(state, minutes * 60.0, log.size());
  state.counters["out_MiB"] = static_cast<double>(outBytes) / (1 << 20);
}
BENCHMARK(BM_VoxlaneDrums)->ArgsProduct({{1, 10}, {0, 1}})->ArgNames({"min", "drums"})->Unit(benchmark::kMillisecond);
// What finding the song's beat adds to a conversion (range(0): 0 = bar length, 1 = --tempo auto).
void BM_VoxlaneConvertTempoAuto(benchmark::State& state) {
  const synth::TBytes& log = DenseGym(10, false);
  for (auto _ : state) {
    TGymFormat gym({.TempoAuto = state.range(0) != 0});  // without a beat: the default bar length
    const TConversionImages images = gym.ConvertImage(log, false);
    benchmark::DoNotOptimize(images.Mid.data());
  }
  SetRates(state, 600.0, log.size());
}
BENCHMARK(BM_VoxlaneConvertTempoAuto)->Arg(0)->Arg(1)->ArgName("auto")->Unit(benchmark::kMillisecond);

// The cost of the reader's event callback with nothing behind it, as in a run without window.
void BM_VoxlaneConvertWithCallback(benchmark::State& state) {
  const synth::TBytes& log = DenseGym(1, false);
  std::size_t calls = 0;
  for (auto _ : state) {
    TGymFormat gym({.BarLength = 192});
    if (state.range(0)) gym.ProcessEvents = [&calls](std::size_t, std::size_t) { ++calls; };
    benchmark::DoNotOptimize(gym.ConvertImage(log, false).Mid.data());
  }
  benchmark::DoNotOptimize(calls);
  SetRates(state, 60.0, log.size());
}
BENCHMARK(BM_VoxlaneConvertWithCallback)->Arg(0)->Arg(1)->ArgName("callback")->Unit(benchmark::kMillisecond);

// The writes of a dense song to each chip, without the reader and without ticks.
std::vector<synth::TChipWrite> SongWrites(bool psg) {
  synth::TDenseSong song(kSeed);
  std::vector<synth::TChipWrite> all, frame;
  for (int f = 0; f < 600; ++f) {
    song.Frame(f, false, frame);
    for (const auto& w : frame)
      if ((w.Port == 2) == psg) all.push_back(w);
  }
  return all;
}

void BM_Sn76489Write(benchmark::State& state) {
  const std::vector<synth::TChipWrite> writes = SongWrites(true);
  TStateConv session;
  TSndSN76489 psg;
  psg.SetClock(TGymFormat::kSn76489Clock);
  for (auto _ : state)
    for (const auto& w : writes) psg.Write(session, 0, w.Data, w.Data);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * writes.size()));
}
BENCHMARK(BM_Sn76489Write);

void BM_Ym2612Write(benchmark::State& state) {
  const std::vector<synth::TChipWrite> writes = SongWrites(false);
  TStateConv session;
  TSndYM2612 ym;
  ym.SetClock(TGymFormat::kYm2612Clock);
  for (auto _ : state)
    for (const auto& w : writes) ym.Write(session, w.Port, w.Reg, w.Data);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * writes.size()));
}
BENCHMARK(BM_Ym2612Write);

// One tick of DAC resampling as the session does it: 133 bytes become 273 samples.
void BM_DacSplineBlock(benchmark::State& state) {
  const int bytes = static_cast<int>(state.range(0));
  synth::TDenseSong song(kSeed);
  std::vector<double> knots(static_cast<std::size_t>(bytes) + 2);
  knots[0] = 0.0;
  for (int k = 1; k <= bytes; ++k) knots[static_cast<std::size_t>(k)] = song.DacByte() * 256.0 - 32768.0;
  knots[static_cast<std::size_t>(bytes) + 1] = knots[static_cast<std::size_t>(bytes)];
  TSpline spline;
  std::vector<double> xs(TStateConv::kDacBlockSamples);
  for (int i = 1; i <= TStateConv::kDacBlockSamples; ++i)
    xs[static_cast<std::size_t>(i - 1)] = (static_cast<double>(i) / TStateConv::kDacBlockSamples) * bytes;
  TSpline::TPlaces places;
  TSpline::Locate(xs, bytes + 2, places);
  std::vector<double> values(TStateConv::kDacBlockSamples);
  std::vector<std::int16_t> out(TStateConv::kDacBlockSamples);
  for (auto _ : state) {
    spline.Build(knots);
    spline.EvaluateAt(places, values);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(std::trunc(values[i] * 0.8));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * TStateConv::kDacBlockSamples);
}
BENCHMARK(BM_DacSplineBlock)->Arg(133)->Arg(8)->ArgName("bytes");

// The same through the session, with the WAVE sample list growing as in a run.
void BM_SessionDacTick(benchmark::State& state) {
  TStateConv session;
  session.OptDacToWave = true;
  session.Start(120);
  session.Dac.Active = true;
  synth::TDenseSong song(kSeed);
  std::vector<std::uint8_t> block(133);
  for (auto& b : block) b = song.DacByte();
  std::int64_t ticks = 0;
  for (auto _ : state) {
    for (std::uint8_t b : block) session.Dac.Append(b);
    session.AdvanceTick();
    if (++ticks % 36000 == 0) session.Wave.Clear();
  }
  state.SetItemsProcessed(state.iterations() * TStateConv::kDacBlockSamples);
}
BENCHMARK(BM_SessionDacTick);

// Events as a dense 10-minute song adds them through the session's compact adders: 36,000
// ticks of pan, expression, bend and notes. shuffled: every tenth tick's events come late,
// so that the sort has work to do.
void FillSmf(TSmf& smf, int ticks, bool shuffled) {
  smf.AddTempo(0, 120);
  for (int t = 1; t <= ticks; ++t) {
    const int time = shuffled && t % 10 == 0 ? t - 5 : t;
    for (std::uint8_t ch = 0; ch < 10; ++ch) {
      smf.PutControlChange(time, ch, 10, static_cast<std::uint8_t>((t + ch) & 0x7F));
      smf.PutControlChange(time, ch, 11, static_cast<std::uint8_t>((t * 3 + ch) & 0x7F));
      smf.PutPitchBend(time, ch, (t + ch) % 64 + 32);
      if ((t + ch) % 5 == 0) {
        smf.PutNoteOff(time, ch, static_cast<std::uint8_t>(40 + (t + ch) % 40));
        smf.PutNoteOn(time, ch, static_cast<std::uint8_t>(41 + (t + ch) % 40), 127);
      }
    }
  }
  smf.EndTime = ticks + 1;
}

void BM_SmfAddEvents(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    TSmf smf;
    FillSmf(smf, static_cast<int>(state.range(0)), false);
    count = smf.Count();
    benchmark::DoNotOptimize(&smf);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_SmfAddEvents)->Arg(36000)->ArgName("ticks")->Unit(benchmark::kMillisecond);

// Sort and write of the whole list (the list is filled outside the timing).
void BM_SmfBuildImage(benchmark::State& state) {
  std::size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TSmf smf;
    FillSmf(smf, static_cast<int>(state.range(0)), state.range(1) != 0);
    count = smf.Count();
    state.ResumeTiming();
    const TArrayOfByte image = smf.BuildImage();
    benchmark::DoNotOptimize(image.data());
    state.PauseTiming();
    smf.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_SmfBuildImage)->Args({36000, 0})->Args({36000, 1})->ArgNames({"ticks", "shuffled"})->Unit(benchmark::kMillisecond);

// A song of the corpus, whole; none, and the benchmark marked skipped, where the corpus is
// missing.
std::optional<std::vector<std::uint8_t>> CorpusSong(benchmark::State& state, const char* name) {
  const std::filesystem::path song = std::filesystem::path(VOXLANE_CORPUS_DIR) / name;
  std::error_code ec;
  if (!std::filesystem::exists(song, ec)) {
    state.SkipWithError("no corpus");
    return std::nullopt;
  }
  return LoadWholeFile(song);
}

// --furnace: a real song of the corpus (sf2_town, 102 s) converted with its module, one row per
// frame (range(0) 0) or on the sixteenths of a 120 BPM grid (1), whose 7.5 ticks a row need the
// virtual tempo and a delay on half the events; range(0) 2 is the same conversion without the
// module, so the module's own time is the difference. The module takes its notes from the
// conversion as the MIDI file gets them, so it cannot be fed chip writes alone.
void BM_FurnaceModule(benchmark::State& state) {
  const std::optional<std::vector<std::uint8_t>> log = CorpusSong(state, "sf2_town.gym");
  if (!log) return;
  TConvertOptions options;
  options.Furnace = state.range(0) != 2;
  if (state.range(0) == 1) options.Clock = std::make_shared<TBeatClock>(TBeatClock::MicrosForBpm(120.0));
  std::size_t moduleBytes = 0;
  for (auto _ : state) {
    TGymFormat gym(options);
    const TConversionImages images = gym.ConvertImage(*log, false);
    moduleBytes = images.Fur.size();
    benchmark::DoNotOptimize(images.Mid.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(101.8 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["module_KiB"] = static_cast<double>(moduleBytes) / 1024;
}
BENCHMARK(BM_FurnaceModule)->Arg(0)->Arg(1)->Arg(2)->ArgName("rows")->Unit(benchmark::kMillisecond);

void BM_FrameToTick(benchmark::State& state) {
  std::uint32_t frame = 0;
  for (auto _ : state) benchmark::DoNotOptimize(TGymFormat::FrameToTick(++frame, 120, 1, 192));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameToTick);

// --soundfont: every voice of the song played by libgme. A real song of the corpus, because
// what costs is the number of voices and the range each is played in, not the log's length.
void BM_VoxlaneSoundFont(benchmark::State& state) {
  const std::optional<std::vector<std::uint8_t>> log = CorpusSong(state, "sf2_town.gym");
  if (!log) return;
  std::size_t sf2Bytes = 0;
  for (auto _ : state) {
    TGymFormat gym({.ProgramChange = true, .SoundFont = state.range(0) != 0});
    const TConversionImages images = gym.ConvertImage(*log, false);
    sf2Bytes = images.Sf2.size();
    benchmark::DoNotOptimize(images.Mid.data());
  }
  state.counters["sf2_MiB"] = static_cast<double>(sf2Bytes) / (1 << 20);
}
BENCHMARK(BM_VoxlaneSoundFont)->Arg(0)->Arg(1)->ArgName("soundfont")->Unit(benchmark::kMillisecond)->Iterations(3);

// One FM voice held for three seconds: the unit the SoundFont's time is made of.
void BM_VoiceRender(benchmark::State& state) {
  TVoiceRenderJob job;
  job.Voice.Algorithm = 4;
  for (TFmOperator& op : job.Voice.Op) {
    op.Ar = 31;
    op.Mul = 1;
    op.Rr = 7;
  }
  job.HoldSamples = 3 * TVoiceRender::kRate;
  for (auto _ : state) benchmark::DoNotOptimize(TVoiceRender::Render(job).data());
  state.counters["x_realtime"] = benchmark::Counter(3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceRender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
