// Passes per second of the pass loop into a block sink that only touches the
// blocks, so the figure is the synthesizer's own cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "pcio/pcio.h"
#include "tarvfunc/tarv_synth.h"

namespace {

struct Sink {
  uint64_t sum = 0;
};

void Drain(void* self, const pcio::PassLevels* levels, std::size_t n) {
  // Reading one byte per block keeps the writes alive without adding work per pass.
  static_cast<Sink*>(self)->sum += levels[n - 1];
}

void BM_PassLoop(benchmark::State& state) {
  Sink sink;
  pcio::InstallSpeaker({&sink, [](void*) {}, Drain, [](void*) {}, nullptr});
  // Three sounding voices, 256 units of 4096 passes: about a million passes a playing.
  std::vector<uint16_t> words{4096, 0x828F, 0xA19D, 0xC1EA, 0x2100, 0};
  song::SongBuffer buffer{words.data(), words.size()};
  uint64_t passes = 0;
  for (auto _ : state) {
    tarvfunc::PlayTarvBuffer(buffer);
    passes += 256 * 4096;
  }
  benchmark::DoNotOptimize(sink.sum);
  state.counters["passes_per_second"] =
      benchmark::Counter(double(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassLoop)->Unit(benchmark::kMillisecond);

}  // namespace
