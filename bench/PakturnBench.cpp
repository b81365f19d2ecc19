// pakturn's translation in memory: dense VGM logs without DAC, with a data block and with DAC streams
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
