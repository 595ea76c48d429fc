// The line renderer on its own: pitch, cleanness, length, levels and streaming,
// measured on the samples it gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/line_renderer.h"
#include "tests/audio_measure.h"

namespace {

using audio_measure::PeakAbs;
using pcio::PassLevels;
using platform::Tone;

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

// Period of exactly 128 passes: whatever the line or its steps add that is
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
      // Leave out the coupling's settling at the start. Above 44.1 kHz what lies
      // just past half the rate may fold back above the kept band, not into it.
      const size_t skip = sample_rate / 4, n = sample_rate;
      ASSERT_GE(r.samples.size(), skip + n);
      EXPECT_LT(audio_measure::WorstSpuriousDb(r.samples.data() + skip, n, int(sample_rate), f0,
                                               6.0, 5.0, platform::PassBandHz(sample_rate)),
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

// The exact reference: a line that repeats every `period` passes, its sub-slots
// (voice 3, voice 2, voice 1, voice 1) a staircase whose Fourier series is known
// in closed form, band-limited by keeping only the series' terms below 20 kHz,
// sampled, and passed through the coupling's first-order high-pass
// y[n] = x[n] - x[n-1] + r y[n-1] with r = exp(-2 pi 20 Hz / rate). Gives the
// DFT over one period of output samples, bins 0 .. last.
std::vector<std::complex<double>> ReferenceSpectrum(const std::vector<PassLevels>& period,
                                                    uint32_t pass_rate, uint32_t sample_rate,
                                                    size_t last) {
  const size_t slots = 4 * period.size();
  std::vector<std::complex<double>> s(slots);
  for (size_t p = 0; p < period.size(); ++p) {
    s[4 * p] = (period[p] & 4) ? platform::kLineGain : 0.0;
    s[4 * p + 1] = (period[p] & 2) ? platform::kLineGain : 0.0;
    s[4 * p + 2] = s[4 * p + 3] = (period[p] & 1) ? platform::kLineGain : 0.0;
  }
  audio_measure::Dft(s);
  const double samples = double(period.size()) * sample_rate / pass_rate;
  const double r = std::exp(-2 * audio_measure::kPi * platform::kCouplingHz / sample_rate);
  std::vector<std::complex<double>> out(last + 1);
  for (size_t m = 1; m <= last; ++m) {
    const double x = double(m) / double(slots);  // cycles per sub-slot
    const double sinc = std::sin(audio_measure::kPi * x) / (audio_measure::kPi * x);
    const std::complex<double> c =
        s[m % slots] / double(slots) * std::polar(1.0, -audio_measure::kPi * x) * sinc;
    const std::complex<double> z = std::polar(1.0, -2 * audio_measure::kPi * double(m) / samples);
    out[m] = samples * c * (1.0 - z) / (1.0 - r * z);
  }
  return out;
}

uint64_t Gcd(uint64_t a, uint64_t b) {
  while (b) a %= b, std::swap(a, b);
  return a;
}

struct Voices {
  uint16_t inc[3];  // voices 1, 2, 3
  uint32_t passes;
};

// Signal-to-error in the kept band (platform::PassBandHz), in dB, of the
// renderer against the reference,
// for `notes` played round and round, padded low to whole output samples per
// period.
double SignalToError(const std::vector<Voices>& notes, uint32_t pass_rate, uint32_t sample_rate) {
  std::vector<PassLevels> period;
  for (const Voices& v : notes) {
    auto p = NotePasses(v.inc[0], v.inc[1], v.inc[2], v.passes);
    period.insert(period.end(), p.begin(), p.end());
  }
  const uint64_t grain = pass_rate / Gcd(pass_rate, sample_rate);
  period.resize((period.size() + grain - 1) / grain * grain, 0);
  const size_t samples = size_t(period.size() * uint64_t(sample_rate) / pass_rate);
  // Three rounds: the first lets the coupling settle, the second is measured,
  // the third keeps the steps after it in view.
  std::string error;
  platform::LineRendererPtr renderer =
      platform::NewLineRenderer({pass_rate, sample_rate, false}, error);
  EXPECT_TRUE(renderer) << error;
  if (!renderer) return 0;
  std::vector<float> x;
  for (int round = 0; round < 3; ++round) {
    platform::RenderPasses(*renderer, period.data(), period.size(), Collect, &x);
  }
  platform::FinishLineRenderer(*renderer, Collect, &x);
  EXPECT_EQ(x.size(), 3 * samples);
  if (x.size() < 2 * samples) return 0;
  std::vector<std::complex<double>> got(x.begin() + long(samples), x.begin() + long(2 * samples));
  audio_measure::Dft(got);
  const size_t last =
      size_t(std::floor(platform::PassBandHz(sample_rate) * double(samples) / sample_rate));
  auto want = ReferenceSpectrum(period, pass_rate, sample_rate, last);
  double signal = 0, noise = 0;
  for (size_t m = 1; m <= last; ++m) {
    signal += std::norm(want[m]);
    noise += std::norm(got[m] - want[m]);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-300));
}

uint16_t IncrementFor(double hz, uint32_t pass_rate) {
  return uint16_t(std::clamp(std::lround(hz * 65536.0 / pass_rate), 1l, 65535l));
}

// Random chords of `voices` (bits for voices 1, 2, 3), a unit (1024 passes at
// 44,100 a second) each, the same at every pass rate.
std::vector<Voices> RandomUnits(uint32_t pass_rate, int voices) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> hz(60, 2000);
  std::vector<Voices> notes;
  for (int i = 0; i < 40; ++i) {
    Voices v{{0, 0, 0}, std::max<uint32_t>(1, uint32_t(uint64_t(pass_rate) * 1024 / 44100))};
    for (int k = 0; k < 3; ++k) {
      const uint16_t inc = IncrementFor(hz(random), pass_rate);
      if (voices & (1 << k)) v.inc[k] = inc;
    }
    notes.push_back(v);
  }
  return notes;
}

// Every case at every pass rate and output rate, against the exact reference:
// at 48 kHz, the device's default, to 100 dB.
TEST(LineRenderer, MatchesTheExactLineInTheKeptBand) {
  struct Case {
    const char* name;
    std::vector<Voices> (*notes)(uint32_t pass_rate);
  };
  const Case cases[] = {
      {"single voice",
       [](uint32_t r) {
         return std::vector<Voices>{{{IncrementFor(440, r), 0, 0}, r / 10}};
       }},
      {"three-voice chords",
       [](uint32_t r) {
         return std::vector<Voices>{
             {{IncrementFor(440, r), IncrementFor(554.4, r), IncrementFor(659.3, r)}, r / 20},
             {{IncrementFor(293.7, r), IncrementFor(370, r), IncrementFor(880, r)}, r / 20}};
       }},
      // Half a cycle, 32768 passes, to the first edge.
      {"increment 1",
       [](uint32_t r) {
         return std::vector<Voices>{{{1, 1, 1}, 32768 + r / 20}};
       }},
      {"increment 655",
       [](uint32_t r) {
         return std::vector<Voices>{{{655, 0, 655}, r / 10}};
       }},
      {"increment 3000",
       [](uint32_t r) {
         return std::vector<Voices>{{{0, 3000, 0}, r / 10}};
       }},
      {"increment 8191",
       [](uint32_t r) {
         return std::vector<Voices>{{{8191, 0, 8191}, r / 10}};
       }},
      {"notes of 1 unit",
       [](uint32_t r) {
         std::vector<Voices> notes;
         for (uint16_t i = 0; i < 40; ++i) {
           notes.push_back({{IncrementFor(300 + 37 * i, r), IncrementFor(900 - 11 * i, r),
                             IncrementFor(150 + 53 * i, r)},
                            std::max<uint32_t>(1, r / 400)});
         }
         return notes;
       }},
      {"long held level released",
       [](uint32_t r) {
         // Every voice at increment 32768 is high from the first pass on: the line
         // held high, then released into a tone.
         return std::vector<Voices>{{{32768, 32768, 32768}, 2 * (r / 20)},
                                    {{IncrementFor(523.3, r), 0, 0}, r / 20}};
       }},
      {"random chords of 1 unit", [](uint32_t r) { return RandomUnits(r, 7); }},
      {"voice 1 alone, 1 unit", [](uint32_t r) { return RandomUnits(r, 1); }},
      {"voice 2 alone, 1 unit", [](uint32_t r) { return RandomUnits(r, 2); }},
      {"voice 3 alone, 1 unit", [](uint32_t r) { return RandomUnits(r, 4); }},
  };
  // Where the kept band holds little of the sound: tones of 46 and 125 kHz,
  // whose error is measured against what is left of them below 20 kHz, and
  // notes of two passes at 1,000 passes a second.
  struct Short {
    const char* name;
    uint32_t pass_rate;
    double db;
  };
  const Short kShort[] = {
      {"increment 3000", 1000000, 75.0},
      {"increment 8191", 1000000, 62.0},
      {"notes of 1 unit", 1000, 90.0},
  };
  std::printf("%-26s %9s %6s %8s\n", "case", "passes/s", "kHz", "S/E dB");
  for (const Case& c : cases) {
    for (uint32_t pass_rate : {1000u, 8000u, 44100u, 1000000u}) {
      for (uint32_t sample_rate : {44100u, 48000u}) {
        double db = SignalToError(c.notes(pass_rate), pass_rate, sample_rate);
        std::printf("%-26s %9u %6.1f %8.1f\n", c.name, pass_rate, sample_rate / 1000.0, db);
        double floor = sample_rate == 48000 ? 100.0 : 60.0;
        for (const Short& s : kShort) {
          if (s.pass_rate == pass_rate && std::string(s.name) == c.name) floor = s.db;
        }
        EXPECT_GE(db, floor) << c.name << " at " << pass_rate << " passes/s to " << sample_rate;
      }
    }
  }
}

// --tone=ideal: each voice a clean square wave, nothing off its harmonics below
// 20 kHz, where the exact line carries the pass grid's jitter.
TEST(LineRenderer, IdealToneHasNothingOffItsHarmonics) {
  const uint32_t pass_rate = 44100;
  for (uint32_t sample_rate : {44100u, 48000u}) {
    for (uint16_t inc : {3000, 6000, 8191}) {
      for (int voice = 1; voice <= 3; ++voice) {
        SCOPED_TRACE(testing::Message()
                     << sample_rate << " Hz, increment " << inc << ", voice " << voice);
        const uint16_t i1 = voice == 1 ? inc : 0, i2 = voice == 2 ? inc : 0,
                       i3 = voice == 3 ? inc : 0;
        auto levels = NotePasses(i1, i2, i3, pass_rate * 3 / 2);
        double db[2];
        for (Tone tone : {Tone::kExact, Tone::kIdeal}) {
          std::string error;
          platform::LineRendererPtr r =
              platform::NewLineRenderer({pass_rate, sample_rate, false, tone}, error);
          ASSERT_TRUE(r) << error;
          std::vector<float> x;
          platform::NoteIncrements(*r, i1, i2, i3, 0);
          platform::RenderPasses(*r, levels.data(), levels.size(), Collect, &x);
          platform::FinishLineRenderer(*r, Collect, &x);
          const size_t skip = sample_rate / 4;
          ASSERT_GE(x.size(), skip + sample_rate);
          db[tone == Tone::kIdeal] =
              audio_measure::WorstSpuriousDb(x.data() + skip, sample_rate, int(sample_rate),
                                             VoiceHz(inc, pass_rate), 6.0, 5.0, 20000.0);
        }
        std::printf("ideal tone, %u Hz, increment %u, voice %d: %.1f dBc (exact %.1f dBc)\n",
                    sample_rate, inc, voice, db[1], db[0]);
        EXPECT_GT(db[0], -40.0);  // the exact line: the jitter is there
        EXPECT_LE(db[1], -80.0);
      }
    }
  }
}

// A part started anywhere, between passes too (as the studio starts one), is the
// whole render from the whole render's first sample at or after its start, the
// renderer being given the passes from the pass StartLineRendererAt names, and
// a note it enters in the middle with how far in it is.
TEST(LineRenderer, APartStartsOnTheWholeRendersGrid) {
  struct Note {
    uint16_t inc[3];
    double seconds;
  };
  const Note notes[] = {
      {{3000, 1500, 700}, 0.2}, {{2000, 5000, 0}, 0.15}, {{6500, 900, 4100}, 0.2}};
  for (uint32_t pass_rate : {1000u, 44100u, 1000000u}) {
    std::vector<PassLevels> passes;
    std::vector<size_t> starts;
    for (const Note& n : notes) {
      starts.push_back(passes.size());
      auto p = NotePasses(n.inc[0], n.inc[1], n.inc[2], size_t(n.seconds * pass_rate));
      passes.insert(passes.end(), p.begin(), p.end());
    }
    // From `first`, each note's increments go in before its first pass, or
    // before `first` with how far in it is.
    auto render = [&](platform::LineRenderer& r, size_t first, std::vector<float>& x) {
      for (size_t k = 0; k < std::size(notes); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : passes.size();
        if (end <= first) continue;
        const size_t from = std::max(first, starts[k]);
        platform::NoteIncrements(r, notes[k].inc[0], notes[k].inc[1], notes[k].inc[2],
                                 from - starts[k]);
        platform::RenderPasses(r, passes.data() + from, end - from, Collect, &x);
      }
      platform::RenderHeld(r, platform::TailPasses(r), Collect, &x);
      platform::FinishLineRenderer(r, Collect, &x);
    };
    for (uint32_t sample_rate : {44100u, 48000u}) {
      for (Tone tone : {Tone::kExact, Tone::kIdeal}) {
        std::string error;
        platform::LineRendererPtr whole =
            platform::NewLineRenderer({pass_rate, sample_rate, false, tone}, error);
        ASSERT_TRUE(whole) << error;
        std::vector<float> all;
        render(*whole, 0, all);
        for (double from : {0.3 * pass_rate + 0.37, 0.41 * pass_rate, 0.05 * pass_rate + 0.9}) {
          SCOPED_TRACE(testing::Message()
                       << pass_rate << " passes/s to " << sample_rate << " Hz, "
                       << (tone == Tone::kIdeal ? "ideal" : "exact") << ", from pass " << from);
          platform::LineRendererPtr r =
              platform::NewLineRenderer({pass_rate, sample_rate, false, tone}, error);
          std::vector<float> part;
          render(*r, size_t(platform::StartLineRendererAt(*r, from)), part);
          const size_t first = size_t(std::ceil(from * sample_rate / pass_rate));
          ASSERT_EQ(first + part.size(), all.size());
          double worst = 0;
          for (size_t i = 0; i < part.size(); ++i) {
            worst = std::max(worst, double(std::fabs(part[i] - all[first + i])));
          }
          EXPECT_LT(worst, 0.5 / 32768);
        }
      }
    }
  }
}

// Nothing above half the output rate folds back below it. A square wave of voice
// 1 whose fundamental or third harmonic lies between 0.5 and 0.55 of the rate
// is rendered with the ideal tone at 524,288 passes a second, where increment i
// is exactly 8 i Hz: a second of it holds whole periods, so every harmonic and
// every folded image falls on a whole bin of the second's transform. Each bin
// below half the rate that is not a multiple of the tone is fold-back; it is
// measured against the fundamental the square wave has (2 / pi of its level).
TEST(LineRenderer, NothingFoldsBackBelowHalfTheRate) {
  constexpr uint32_t kPassRate = 65536 * 8;
  struct Case {
    uint32_t sample_rate;
    uint16_t inc;  // 8 x inc Hz
  };
  const Case cases[] = {
      {8000, 520},    // fundamental 4,160 Hz
      {8000, 170},    // third harmonic 4,080 Hz
      {11025, 700},   // fundamental 5,600 Hz
      {16000, 340},   // third harmonic 8,160 Hz
      {22050, 1400},  // fundamental 11,200 Hz
      {22050, 480},   // third harmonic 11,520 Hz
      {32000, 2050},  // fundamental 16,400 Hz
      {44100, 2900},  // fundamental 23,200 Hz
      {44100, 950},   // third harmonic 22,800 Hz
  };
  for (const Case& c : cases) {
    const uint32_t f = 8u * c.inc;
    const double half = c.sample_rate / 2.0;
    ASSERT_TRUE((f > half && f < 0.55 * c.sample_rate) ||
                (3 * f > half && 3 * f < 0.55 * c.sample_rate));
    std::string error;
    platform::LineRendererPtr r =
        platform::NewLineRenderer({kPassRate, c.sample_rate, false, Tone::kIdeal}, error);
    ASSERT_TRUE(r) << error;
    std::vector<float> x;
    platform::NoteIncrements(*r, c.inc, 0, 0, 0);
    std::vector<PassLevels> levels(kPassRate / 4, 0);
    for (int i = 0; i < 6; ++i)
      platform::RenderPasses(*r, levels.data(), levels.size(), Collect, &x);
    platform::FinishLineRenderer(*r, Collect, &x);
    const size_t skip = c.sample_rate / 4, n = c.sample_rate;
    ASSERT_GE(x.size(), skip + n);
    std::vector<std::complex<double>> bins(x.begin() + long(skip), x.begin() + long(skip + n));
    audio_measure::Dft(bins);
    // Voice 1 is half the line: a square wave from 0 to half the high level.
    const double fundamental = 2 / audio_measure::kPi * 0.5 * platform::kLineGain;
    double worst = -400;
    uint32_t worst_hz = 0;
    for (uint32_t m = 30; m < uint32_t(half); ++m) {
      if (m % f == 0) continue;
      const double db = 20 * std::log10(2 * std::abs(bins[m]) / double(n) / fundamental + 1e-30);
      if (db > worst) worst = db, worst_hz = m;
    }
    std::printf("fold-back at %u Hz, %u Hz tone: %.1f dBc at %u Hz\n", c.sample_rate, f, worst,
                worst_hz);
    EXPECT_LE(worst, -90.0) << c.sample_rate << " Hz output, a tone of " << f << " Hz";
  }
}

// The worst the line can do: every voice stepping together after a long low or
// a long high, alone or as pulses of every width from under a sample up, at
// every layout of the steps, both output rates, with and without the speaker.
TEST(LineRenderer, WorstPeakIsUnderMinusOneDbfs) {
  const double limit = std::pow(10.0, -1.0 / 20);
  for (uint32_t pass_rate : {1000u, 8000u, 44100u, 1000000u}) {
    for (uint32_t sample_rate : {44100u, 48000u}) {
      std::vector<PassLevels> levels;
      const size_t rest = pass_rate / 4;
      for (double samples : {0.3, 0.5, 0.7, 1.0, 1.5, 2.0, 3.0, 5.0, 10.0, 30.0, 100.0, 1e9}) {
        size_t width = std::max<size_t>(1, size_t(samples * pass_rate / sample_rate));
        width = std::min(width, rest);
        for (PassLevels from : {0, 7}) {
          levels.insert(levels.end(), rest, from);
          levels.insert(levels.end(), width, PassLevels(7 - from));
        }
      }
      // All voices as one square wave, 20 Hz to 10 kHz, each after a long low.
      for (double hz = 20; hz < 10000; hz *= 1.1) {
        levels.insert(levels.end(), rest, 0);
        const double half = pass_rate / hz / 2;
        for (int edge = 0; edge < std::min(200.0, hz / 5); ++edge) {
          const size_t n = size_t((edge + 1) * half) - size_t(edge * half);
          levels.insert(levels.end(), std::max<size_t>(n, 1), PassLevels(edge % 2 ? 0 : 7));
        }
      }
      for (bool speaker : {false, true}) {
        Rendered r = Render(levels, pass_rate, sample_rate, speaker, true);
        std::printf("worst peak, %u passes/s to %u Hz%s: %.2f dBFS\n", pass_rate, sample_rate,
                    speaker ? ", speaker" : "",
                    20 * std::log10(PeakAbs(r.samples.data(), r.samples.size())));
        EXPECT_LE(PeakAbs(r.samples.data(), r.samples.size()), limit)
            << pass_rate << " passes/s to " << sample_rate << (speaker ? ", speaker" : "");
      }
    }
  }
}

// Each voice rendered alone (a stem) is that voice's sub-slots alone; the three
// sum to the line, sample for sample, whatever the layout or the tone.
TEST(LineRenderer, StemsSumToTheLine) {
  auto levels = NotePasses(983, 1311, 1650, 20011);
  auto second = NotePasses(7000, 300, 0, 9000);
  for (uint32_t pass_rate : {8000u, 44100u, 1000000u}) {
    for (Tone tone : {Tone::kExact, Tone::kIdeal}) {
      SCOPED_TRACE(testing::Message()
                   << pass_rate << " passes/s, " << (tone == Tone::kIdeal ? "ideal" : "exact"));
      std::vector<float> out[4];
      for (int v = 0; v < 4; ++v) {
        std::string error;
        platform::LineRendererPtr r = platform::NewLineRenderer(
            {pass_rate, 48000, true, tone, PassLevels(v == 0 ? 7 : 1 << (v - 1))}, error);
        ASSERT_TRUE(r) << error;
        platform::NoteIncrements(*r, 983, 1311, 1650, 0);
        platform::RenderPasses(*r, levels.data(), levels.size(), Collect, &out[v]);
        platform::RenderHeld(*r, 3000, Collect, &out[v]);
        platform::NoteIncrements(*r, 7000, 300, 0, 0);
        platform::RenderPasses(*r, second.data(), second.size(), Collect, &out[v]);
        platform::RenderHeld(*r, platform::TailPasses(*r), Collect, &out[v]);
        platform::FinishLineRenderer(*r, Collect, &out[v]);
      }
      for (int v = 1; v < 4; ++v) ASSERT_EQ(out[v].size(), out[0].size());
      double worst = 0, voice1 = 0;
      for (size_t i = 0; i < out[0].size(); ++i) {
        worst = std::max(worst, std::fabs(double(out[1][i]) + out[2][i] + out[3][i] - out[0][i]));
        voice1 = std::max(voice1, std::fabs(double(out[1][i])));
      }
      EXPECT_LT(worst, 1e-5);
      EXPECT_GT(voice1, 0.1);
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
