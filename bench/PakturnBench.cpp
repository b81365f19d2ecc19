// pakturn's translation: dense VGM logs without DAC, with a data block and with DAC streams, in
// memory and file to file; DAC streams with and without the lone-stream shortcut; the commands
// with and without the plain loop
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "PakturnU.h"
#include "SyntheticLogs.h"

namespace {

constexpr std::uint32_t kSeed = 20240611;

// range(0): minutes; range(1): 0 no DAC, 1 data block and 0x8n, 2 DAC streams.
void BM_PakturnTranslate(benchmark::State& state) {
  const auto minutes = static_cast<double>(state.range(0));
  const auto kind = static_cast<synth::TVgmDac>(state.range(1));
  const synth::TBytes log = synth::MakeDenseVgm({kSeed, minutes, kind != synth::TVgmDac::kNone}, kind);
  std::size_t outBytes = 0;
  for (auto _ : state) {
    const TGymTranslation t = TranslateVgmBytes(log);
    outBytes = t.Gym.size();
    benchmark::DoNotOptimize(t.Gym.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
  state.counters["out_MiB"] = static_cast<double>(outBytes) / (1 << 20);
}
BENCHMARK(BM_PakturnTranslate)
    ->ArgsProduct({{1, 10}, {0, 1, 2}})
    ->ArgNames({"min", "dac"})
    ->Unit(benchmark::kMillisecond);

// The DAC-stream log through the shortcut for a lone stream (range(1) = 0) or through the
// general scheduler only (1).
void BM_PakturnStreams(benchmark::State& state) {
  const auto minutes = static_cast<double>(state.range(0));
  const synth::TBytes log = synth::MakeDenseVgm({kSeed, minutes, true}, synth::TVgmDac::kStreams);
  TPakturn pakturn;
  pakturn.GeneralStreamsOnly = state.range(1) != 0;
  for (auto _ : state) {
    TgymWriter writer(false);
    const TRunResult r = pakturn.Translate(log, writer);
    benchmark::DoNotOptimize(r.Finished);
    benchmark::DoNotOptimize(writer.TakeImage().data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PakturnStreams)
    ->ArgsProduct({{1, 10}, {0, 1}})
    ->ArgNames({"min", "general"})
    ->Unit(benchmark::kMillisecond);

// Dense logs without DAC (range(1) = 0) and with a data block and 0x8n (1), through the plain
// loop (range(2) = 0) or through the general loop only (1). One writer for every run, so that
// the figures are the loops' and not the first touch of fresh memory.
void BM_PakturnCommands(benchmark::State& state) {
  const auto minutes = static_cast<double>(state.range(0));
  const auto kind = static_cast<synth::TVgmDac>(state.range(1));
  const synth::TBytes log = synth::MakeDenseVgm({kSeed, minutes, kind != synth::TVgmDac::kNone}, kind);
  TPakturn pakturn;
  pakturn.GeneralCommandsOnly = state.range(2) != 0;
  TgymWriter writer(false);
  for (auto _ : state) {
    const TRunResult r = pakturn.Translate(log, writer);
    benchmark::DoNotOptimize(r.Finished);
    benchmark::DoNotOptimize(writer.ImageSize());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PakturnCommands)
    ->ArgsProduct({{10}, {0, 1}, {0, 1}})
    ->ArgNames({"min", "dac", "general"})
    ->Unit(benchmark::kMillisecond);

// Convert from a file to a file, as the command line runs it: the log read into memory and
// the GYM log streamed to a temporary file renamed into place.
void BM_PakturnConvertFile(benchmark::State& state) {
  const auto minutes = static_cast<double>(state.range(0));
  const auto kind = static_cast<synth::TVgmDac>(state.range(1));
  const synth::TBytes log = synth::MakeDenseVgm({kSeed, minutes, kind != synth::TVgmDac::kNone}, kind);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pakturn_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path input = dir / "dense.vgm";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(log.data()),
                                               static_cast<std::streamsize>(log.size()));
  std::string message;
  for (auto _ : state) benchmark::DoNotOptimize(TPakturn().Convert(input, message));
  state.counters["x_realtime"] =
      benchmark::Counter(minutes * 60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PakturnConvertFile)
    ->ArgsProduct({{10}, {0, 2}})
    ->ArgNames({"min", "dac"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
