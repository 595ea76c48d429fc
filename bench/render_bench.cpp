// The line rendered to a sound file: a ten-minute three-voice song played by the
// synthesizer into the file output, as the player does with --output, in times
// real time, at 44.1 and 48 kHz and at 1,000,000 passes per second (the same
// song, its tempo and increments scaled so it sounds the same). `render_bench --write FILE.wav`
// renders it once and says how long it took (for bench/render_vs_sox.sh); any other arguments go to
// Google Benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/line_renderer.h"
#include "platform/platform.h"
#include "platform/sound_output.h"
#include "song/song_word.h"
#include "tarvfunc/tarv_synth.h"

namespace {

constexpr double kSongSeconds = 600;

// Ten minutes: 2400 chords of a quarter second, three voices moving through a
// scale at different speeds. At the default pass rate a unit is one tempo count;
// at higher rates a unit is several counts (duration words) of the largest tempo.
std::vector<uint16_t> TenMinuteSong(uint32_t pass_rate) {
  const uint16_t scale[] = {655, 735, 825, 874, 981, 1101, 1236, 1310};
  const double scale_by = double(platform::kDefaultPassRate) / pass_rate;
  const uint32_t quarter = pass_rate / 4;
  uint32_t tempo = quarter, units = 1;
  while (tempo > 65535) tempo = quarter / ++units;
  auto inc = [&](int v) { return uint16_t(std::lround(v * scale_by)); };
  std::vector<uint16_t> words{uint16_t(tempo)};
  for (int i = 0; i < 2400; ++i) {
    words.push_back(song::MakeWord(song::SongWordKind::kVoice1, inc(scale[i % 8])));
    words.push_back(song::MakeWord(song::SongWordKind::kVoice2, inc(scale[(i / 3) % 8] * 5 / 4)));
    words.push_back(song::MakeWord(song::SongWordKind::kVoice3, inc(scale[(i / 5) % 8] / 2)));
    words.push_back(song::MakeWord(song::SongWordKind::kDuration, uint16_t(units)));
  }
  words.push_back(song::kEndWord);
  return words;
}

bool RenderToFile(const std::string& path, uint32_t sample_rate,
                  uint32_t pass_rate = platform::kDefaultPassRate) {
  const std::vector<uint16_t> song = TenMinuteSong(pass_rate);
  platform::PlatformOptions options;
  options.output = path;
  options.sample_rate = sample_rate;
  options.pass_rate = pass_rate;
  std::string error;
  if (!platform::OpenSoundOutput(options, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  // As the player does: the output is told the song's length before it plays.
  platform::ExpectPasses(tarvfunc::SongPasses({song.data(), song.size()}));
  tarvfunc::PlayTarvBuffer({song.data(), song.size()});
  platform::CloseSoundOutput();
  return true;
}

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_SongToWav(benchmark::State& state) {
  const std::string path = BenchPath("render_bench.wav");
  for (auto _ : state) {
    if (!RenderToFile(path, uint32_t(state.range(0)), uint32_t(state.range(1)))) {
      state.SkipWithError("cannot open the output");
      break;
    }
  }
  std::remove(path.c_str());
  state.counters["x_real_time"] =
      benchmark::Counter(kSongSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SongToWav)
    ->Args({44100, 44100})
    ->Args({48000, 44100})
    ->Args({44100, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // the file is written by a thread of its own
    ->UseRealTime();

// The renderer alone on a three-voice chord, at 44.1 and 48 kHz.
void Discard(void* self, const float* samples, std::size_t n) {
  *static_cast<float*>(self) += samples[n - 1];
}

void BM_RenderOnly(benchmark::State& state) {
  std::vector<pcio::PassLevels> levels(4096);
  uint16_t a1 = 0, a2 = 0, a3 = 0;
  for (auto& l : levels) {
    a3 = uint16_t(a3 + 981), a2 = uint16_t(a2 + 825), a1 = uint16_t(a1 + 655);
    l = pcio::PassLevels(((a3 >> 15) << 2) | ((a2 >> 15) << 1) | (a1 >> 15));
  }
  std::string error;
  platform::LineRendererPtr r = platform::NewLineRenderer(
      {platform::kDefaultPassRate, uint32_t(state.range(0)), false}, error);
  if (!r) {
    state.SkipWithError(error.c_str());
    return;
  }
  float sink = 0;
  uint64_t passes = 0;
  for (auto _ : state) {
    platform::RenderPasses(*r, levels.data(), levels.size(), Discard, &sink);
    passes += levels.size();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["x_real_time"] =
      benchmark::Counter(double(passes) / platform::kDefaultPassRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOnly)->Arg(44100)->Arg(48000);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    auto start = std::chrono::steady_clock::now();
    if (!RenderToFile(argv[2], 0)) return 1;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
