// The line renderer on its own: pitch, cleanness, length, levels and streaming,
// measured on the samples it gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/line_renderer.h"
#include "tests/audio_measure.h"

namespace {

using audio_measure::PeakAbs;
using pcio::PassLevels;

void Collect(void* self, const float* samples, std::size_t count) {
  auto* out = static_cast<std::vector<float>*>(self);
  out->insert(out->end(), samples, samples + count);
}

// The passes of a note as the synthesizer makes them: accumulators from 0, voice 3
// stepped first.
std::vector<PassLevels> NotePasses(uint16_t inc1, uint16_t inc2, uint16_t inc3, size_t passes) {
  std::vector<PassLevels> levels(passes);
  uint16_t acc1 = 0, acc2 = 0, acc3 = 0;
  for (auto& l : levels) {
    acc3 = uint16_t(acc3 + inc3);
    acc2 = uint16_t(acc2 + inc2);
    acc1 = uint16_t(acc1 + inc1);
    l = PassLevels(((acc3 >> 15) << 2) | ((acc2 >> 15) << 1) | (acc1 >> 15));
  }
  return levels;
}

struct Rendered {
  std::vector<float> samples;
  uint64_t tail_passes = 0;
};

// Renders `levels` in blocks of `block` passes, then the held tail when asked, and
// finishes the stream.
Rendered Render(const std::vector<PassLevels>& levels, uint32_t pass_rate, uint32_t sample_rate,
                bool speaker = false, bool tail = false, size_t block = 4096) {
  std::string error;
  platform::LineRendererPtr renderer =
      platform::NewLineRenderer({pass_rate, sample_rate, speaker}, error);
  EXPECT_TRUE(renderer) << error;
  if (!renderer) return {};
  platform::LineRenderer& r = *renderer;
  Rendered out;
  for (size_t i = 0; i < levels.size(); i += block) {
    size_t n = std::min(block, levels.size() - i);
    platform::RenderPasses(r, levels.data() + i, n, Collect, &out.samples);
  }
  if (tail) {
    out.tail_passes = platform::TailPasses(r);
    platform::RenderHeld(r, out.tail_passes, Collect, &out.samples);
  }
  platform::FinishLineRenderer(r, Collect, &out.samples);
  return out;
}

double VoiceHz(uint16_t increment, uint32_t pass_rate) {
  return double(increment) / 65536.0 * pass_rate;
}

TEST(LineRenderer, OneSecondNoteSoundsAtIncrementTimesPassRate) {
  struct Case {
    uint32_t pass_rate, sample_rate;
    int voice;  // 1, 2 or 3
    uint16_t increment;
  };
  const Case cases[] = {
      {44100, 44100, 1, 655},  {44100, 48000, 1, 655},  {44100, 48000, 3, 655},
      {44100, 48000, 2, 1234}, {44100, 44100, 3, 8191}, {22050, 44100, 1, 1310},
      {8000, 48000, 2, 3604},  {100000, 48000, 1, 289}, {1000000, 44100, 3, 29},
      {44100, 48000, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pass_rate << " passes/s to " << c.sample_rate
                                    << " Hz, voice " << c.voice << ", increment " << c.increment);
    auto levels = NotePasses(c.voice == 1 ? c.increment : 0, c.voice == 2 ? c.increment : 0,
                             c.voice == 3 ? c.increment : 0, c.pass_rate);
    Rendered r = Render(levels, c.pass_rate, c.sample_rate);
    double want = VoiceHz(c.increment, c.pass_rate);
    EXPECT_NEAR(audio_measure::PeakFrequency(r.samples, int(c.sample_rate), want * 0.8, want * 1.2),
                want, 0.1);
  }
}

// Period of exactly 128 passes: whatever the line or the resampler adds that is
// not a harmonic of the voice is noise.
TEST(LineRenderer, ResampledLineHasNothingOffItsHarmonics) {
  const uint32_t pass_rate = 44100, sample_rate = 48000;
  const double f0 = VoiceHz(512, pass_rate);
  for (int voice = 1; voice <= 3; ++voice) {
    for (bool speaker : {false, true}) {
      SCOPED_TRACE(testing::Message() << "voice " << voice << (speaker ? ", speaker" : ""));
      auto levels = NotePasses(voice == 1 ? 512 : 0, voice == 2 ? 512 : 0, voice == 3 ? 512 : 0,
                               pass_rate * 3 / 2);
      Rendered r = Render(levels, pass_rate, sample_rate, speaker);
      // Leave out the coupling's settling at the start.
      const size_t skip = sample_rate / 4, n = sample_rate;
      ASSERT_GE(r.samples.size(), skip + n);
      EXPECT_LT(audio_measure::WorstSpuriousDb(r.samples.data() + skip, n, int(sample_rate), f0,
                                               6.0, 5.0),
                -60.0);
    }
  }
}

TEST(LineRenderer, SongLastsItsPassesThenDecaysToSilence) {
  struct Case {
    uint32_t pass_rate, sample_rate;
  };
  const Case cases[] = {{44100, 44100}, {44100, 48000}, {8000, 48000}, {250000, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pass_rate << " passes/s to " << c.sample_rate << " Hz");
    // Two notes of odd lengths; voice 1 ends high, so the held line must decay.
    auto levels = NotePasses(983, 1311, 1650, c.pass_rate * 3 / 10 + 17);
    auto second = NotePasses(256, 0, 0, 256 * (c.pass_rate / 7 / 256) + 130);
    levels.insert(levels.end(), second.begin(), second.end());
    Rendered r = Render(levels, c.pass_rate, c.sample_rate, false, true);
    double song_seconds = double(levels.size()) / c.pass_rate;
    double tail_seconds = double(r.tail_passes) / c.pass_rate;
    EXPECT_NEAR(tail_seconds, platform::kTailSeconds, 1.0 / c.pass_rate);
    EXPECT_NEAR(double(r.samples.size()) / c.sample_rate - tail_seconds, song_seconds, 0.001);
    // The last 10 ms round to zero at 16 bits.
    size_t last = c.sample_rate / 100;
    EXPECT_LT(PeakAbs(r.samples.data() + r.samples.size() - last, last), 0.5 / 32768);
    EXPECT_LT(PeakAbs(r.samples.data(), r.samples.size()), 0.9);
  }
}

TEST(LineRenderer, NothingClipsWhateverTheVoicesDo) {
  std::mt19937 rng(7);
  std::vector<PassLevels> levels;
  // Every kind of note, including the highest increments and long held levels.
  for (int note = 0; note < 60; ++note) {
    uint16_t inc[3];
    for (auto& i : inc) i = uint16_t(rng() % 3 == 0 ? 8191 - rng() % 64 : rng() % 8192);
    auto passes = NotePasses(inc[0], inc[1], inc[2], 500 + rng() % 20000);
    levels.insert(levels.end(), passes.begin(), passes.end());
    if (note % 7 == 0) levels.insert(levels.end(), 30000, PassLevels(7));
    if (note % 11 == 0) levels.insert(levels.end(), 30000, PassLevels(0));
  }
  for (uint32_t rate : {44100u, 48000u}) {
    for (bool speaker : {false, true}) {
      Rendered r = Render(levels, 44100, rate, speaker, true);
      EXPECT_LT(PeakAbs(r.samples.data(), r.samples.size()), 0.9) << rate << " " << speaker;
    }
  }
}

TEST(LineRenderer, BlockSizeDoesNotChangeTheSound) {
  auto levels = NotePasses(655, 825, 981, 30011);
  for (uint32_t pass_rate : {44100u, 30000u, 9000u, 300000u}) {
    Rendered whole = Render(levels, pass_rate, 48000, true, true, levels.size());
    for (size_t block : {1, 7, 4096}) {
      Rendered parts = Render(levels, pass_rate, 48000, true, true, block);
      ASSERT_EQ(parts.samples.size(), whole.samples.size()) << pass_rate << " " << block;
      EXPECT_EQ(parts.samples, whole.samples) << pass_rate << " " << block;
    }
  }
}

// The pass's mean against the exact sub-slot grid: for one voice they differ only
// by the droop of the voice's slot, under 1 dB for every harmonic below 20 kHz.
TEST(LineRenderer, PassMeanMatchesSubSlotsWithinTheDroop) {
  const uint32_t pass_rate = 44100, sample_rate = 48000;
  const double f0 = VoiceHz(512, pass_rate);
  for (int voice = 1; voice <= 3; ++voice) {
    auto levels =
        NotePasses(voice == 1 ? 512 : 0, voice == 2 ? 512 : 0, voice == 3 ? 512 : 0, pass_rate);
    std::vector<float> mean, slots;
    for (uint32_t steps : {1u, 4u}) {
      std::string error;
      platform::LineRendererPtr renderer =
          platform::NewLineRenderer({pass_rate, sample_rate, false, steps}, error);
      ASSERT_TRUE(renderer) << error;
      platform::LineRenderer& r = *renderer;
      auto& out = steps == 1 ? mean : slots;
      platform::RenderPasses(r, levels.data(), levels.size(), Collect, &out);
      platform::FinishLineRenderer(r, Collect, &out);
    }
    const size_t skip = sample_rate / 4, n = sample_rate / 2;
    for (int h = 1; h * f0 < 20000; h += 2) {
      double a = audio_measure::GoertzelPower(mean.data() + skip, n, h * f0, int(sample_rate));
      double b = audio_measure::GoertzelPower(slots.data() + skip, n, h * f0, int(sample_rate));
      EXPECT_NEAR(10 * std::log10(a / b), 0.0, 1.0) << "voice " << voice << ", harmonic " << h;
    }
  }
}

// The line starts low and settled: a silent stretch renders as exact silence.
TEST(LineRenderer, LowLineIsExactSilence) {
  std::vector<PassLevels> levels(44100, 0);
  Rendered r = Render(levels, 44100, 48000, true, true);
  EXPECT_EQ(PeakAbs(r.samples.data(), r.samples.size()), 0.0);
}

}  // namespace
