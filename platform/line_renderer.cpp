#include "platform/line_renderer.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {
namespace {

struct SoxrDelete {
  void operator()(soxr* s) const { soxr_delete(s); }
};

struct Biquad {
  double b0, b1, b2, a1, a2;  // normalised so a0 = 1
  double z1, z2;
};

}  // namespace

struct LineRenderer {
  uint32_t pass_rate = 0;
  uint32_t sample_rate = 0;
  uint32_t steps_per_pass = 1;  // 1 (the pass's mean), 2, or a multiple of 4 (sub-slots)
  std::vector<float> pattern;   // 8 x steps_per_pass: the steps of each PassLevels value
  std::vector<float> steps;     // kRenderChunk steps on their way to the resampler
  std::vector<float> samples;   // kRenderChunk output samples
  std::unique_ptr<soxr, SoxrDelete> resampler;  // null when the steps are at the output rate
  pcio::PassLevels last = 0;  // the last pass rendered; voice 1's level holds the line
  bool finished = false;
  uint64_t steps_in = 0;     // steps handed to the resampler
  uint64_t samples_out = 0;  // samples handed to the sink
  double dc_x1 = 0, dc_y1 = 0, dc_r = 0;
  bool speaker_filter = false;
  Biquad high_pass{}, low_pass{};
};

namespace {

// Rounds of held line FinishLineRenderer may feed the resampler to draw out the
// samples it still owes. A round is kRenderChunk steps: at ordinary pass rates
// one or two rounds cover the resampler's delay, at the highest (thousands of
// steps to a sample) some more. The bound is far above any of them; it only
// keeps a resampler that stopped giving samples from hanging the end of a stream.
constexpr int kMaxFinishRounds = 100000;

constexpr double kPi = 3.14159265358979323846;
constexpr double kButterworthQ = 0.70710678118654752;

// The line's level in each sub-slot of a pass: voices 3, 2, 1, 1.
constexpr float SubSlot(pcio::PassLevels pass, int slot) {
  pcio::PassLevels bit = slot == 0   ? pcio::kVoice3High
                         : slot == 1 ? pcio::kVoice2High
                                     : pcio::kVoice1High;
  return (pass & bit) ? kLineGain : 0.0f;
}

// Pattern of `steps` steps for one pass: each step is the mean of the line over
// its stretch of the pass, so the steps are the line box-filtered and nothing of
// it is lost between them.
void FillPattern(float* out, pcio::PassLevels pass, uint32_t steps) {
  if (steps == 1) {
    out[0] = (SubSlot(pass, 0) + SubSlot(pass, 1) + 2 * SubSlot(pass, 2)) / 4;
  } else if (steps == 2) {
    out[0] = (SubSlot(pass, 0) + SubSlot(pass, 1)) / 2;
    out[1] = SubSlot(pass, 2);
  } else {
    uint32_t per_slot = steps / 4;
    for (int slot = 0; slot < 4; ++slot) {
      std::fill_n(out + slot * per_slot, per_slot, SubSlot(pass, slot));
    }
  }
}

// RBJ's second-order Butterworth sections.
Biquad MakeBiquad(bool high_pass, double corner_hz, double sample_rate) {
  double w0 = 2 * kPi * corner_hz / sample_rate;
  double cosw = std::cos(w0), alpha = std::sin(w0) / (2 * kButterworthQ);
  double a0 = 1 + alpha;
  Biquad q{};
  if (high_pass) {
    q.b0 = (1 + cosw) / 2 / a0;
    q.b1 = -(1 + cosw) / a0;
  } else {
    q.b0 = (1 - cosw) / 2 / a0;
    q.b1 = (1 - cosw) / a0;
  }
  q.b2 = q.b0;
  q.a1 = -2 * cosw / a0;
  q.a2 = (1 - alpha) / a0;
  return q;
}

inline double RunBiquad(Biquad& q, double x) {
  double y = q.b0 * x + q.z1;
  q.z1 = q.b1 * x - q.a1 * y + q.z2;
  q.z2 = q.b2 * x - q.a2 * y;
  return y;
}

// The coupling (and the small speaker, if asked) on samples at the output rate,
// in place, then on to the sink.
void FilterAndSend(LineRenderer& r, float* x, std::size_t n, SampleSink sink, void* self) {
  if (n == 0) return;
  double x1 = r.dc_x1, y1 = r.dc_y1;
  const double pole = r.dc_r;
  if (r.speaker_filter) {
    for (std::size_t i = 0; i < n; ++i) {
      double y = x[i] - x1 + pole * y1;
      x1 = x[i];
      y1 = y;
      x[i] = float(RunBiquad(r.low_pass, RunBiquad(r.high_pass, y)));
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      double y = x[i] - x1 + pole * y1;
      x1 = x[i];
      y1 = y;
      x[i] = float(y);
    }
  }
  // A held line decays for ever; below any audible level it is let go to zero
  // rather than crawl through denormal numbers.
  auto settle = [](double& v) {
    if (std::fabs(v) < 1e-30) v = 0;
  };
  settle(y1);
  settle(r.high_pass.z1), settle(r.high_pass.z2), settle(r.low_pass.z1), settle(r.low_pass.z2);
  r.dc_x1 = x1;
  r.dc_y1 = y1;
  r.samples_out += n;
  sink(self, x, n);
}

// Steps to samples: through the resampler, or straight on when the rates agree.
void Resample(LineRenderer& r, const float* steps, std::size_t n, SampleSink sink, void* self) {
  r.steps_in += n;
  if (!r.resampler) {
    while (n > 0) {
      std::size_t k = std::min(n, kRenderChunk);
      std::memcpy(r.samples.data(), steps, k * sizeof(float));
      FilterAndSend(r, r.samples.data(), k, sink, self);
      steps += k;
      n -= k;
    }
    return;
  }
  while (n > 0) {
    std::size_t used = 0, made = 0;
    soxr_process(r.resampler.get(), steps, n, &used, r.samples.data(), kRenderChunk, &made);
    FilterAndSend(r, r.samples.data(), made, sink, self);
    if (used == 0 && made == 0) break;  // cannot happen with a working resampler
    steps += used;
    n -= used;
  }
}

template <uint32_t kSteps>
void Expand(const float* pattern, const pcio::PassLevels* levels, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = pattern + (levels[i] & 7) * kSteps;
    for (uint32_t k = 0; k < kSteps; ++k) out[i * kSteps + k] = p[k];
  }
}

void ExpandAny(const float* pattern, uint32_t steps, const pcio::PassLevels* levels, std::size_t n,
               float* out) {
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(out + i * steps, pattern + (levels[i] & 7) * steps, steps * sizeof(float));
  }
}

}  // namespace

LineRendererPtr NewLineRenderer(const LineRendererConfig& config, std::string& error) {
  if (config.pass_rate == 0 || config.sample_rate == 0) {
    error = "the pass rate and the sample rate must be above 0";
    return nullptr;
  }
  LineRendererPtr renderer(new LineRenderer);
  LineRenderer& r = *renderer;
  r.pass_rate = config.pass_rate;
  r.sample_rate = config.sample_rate;
  r.steps_per_pass = config.steps_per_pass ? config.steps_per_pass : StepsPerPass(config.pass_rate);
  if ((r.steps_per_pass > 2 && r.steps_per_pass % 4 != 0) || r.steps_per_pass > kRenderChunk / 4) {
    error = "cannot render the line at " + std::to_string(config.pass_rate) + " passes per second";
    return nullptr;
  }
  r.pattern.assign(8 * r.steps_per_pass, 0.0f);
  for (pcio::PassLevels pass = 0; pass < 8; ++pass) {
    FillPattern(&r.pattern[pass * r.steps_per_pass], pass, r.steps_per_pass);
  }
  r.steps.assign(kRenderChunk, 0.0f);
  r.samples.assign(kRenderChunk, 0.0f);
  double step_rate = double(r.pass_rate) * r.steps_per_pass;
  if (step_rate != double(r.sample_rate)) {
    soxr_error_t failed = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Linear phase, stop band below 16-bit resolution; the sharper settings only
    // add delay, which the sound device would have to wait out.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_16_BITQ, SOXR_LINEAR_PHASE);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    r.resampler.reset(soxr_create(step_rate, r.sample_rate, 1, &failed, &io, &quality, &runtime));
    if (failed || !r.resampler) {
      error = std::string("cannot resample the line: ") + (failed ? failed : "out of memory");
      return nullptr;
    }
  }
  r.last = 0;
  r.finished = false;
  r.steps_in = r.samples_out = 0;
  r.dc_x1 = r.dc_y1 = 0;
  r.dc_r = std::exp(-2 * kPi * kCouplingHz / r.sample_rate);
  r.speaker_filter = config.speaker_filter;
  r.high_pass = MakeBiquad(true, kSpeakerHighPassHz, r.sample_rate);
  r.low_pass = MakeBiquad(false, std::min(kSpeakerLowPassHz, 0.45 * r.sample_rate), r.sample_rate);
  return renderer;
}

void LineRendererFree::operator()(LineRenderer* r) const {
  delete r;
}

void RenderPasses(LineRenderer& r, const pcio::PassLevels* levels, std::size_t count,
                  SampleSink sink, void* self) {
  if (count == 0 || r.finished) return;
  const uint32_t s = r.steps_per_pass;
  const std::size_t chunk = kRenderChunk / s;
  for (std::size_t done = 0; done < count;) {
    std::size_t n = std::min(count - done, chunk);
    float* out = r.steps.data();
    switch (s) {
      case 1:
        Expand<1>(r.pattern.data(), levels + done, n, out);
        break;
      case 2:
        Expand<2>(r.pattern.data(), levels + done, n, out);
        break;
      case 4:
        Expand<4>(r.pattern.data(), levels + done, n, out);
        break;
      default:
        ExpandAny(r.pattern.data(), s, levels + done, n, out);
        break;
    }
    Resample(r, out, n * s, sink, self);
    done += n;
  }
  r.last = levels[count - 1];
}

void RenderHeld(LineRenderer& r, uint64_t count, SampleSink sink, void* self) {
  if (r.finished) return;
  // All four sub-slots carry voice 1's level while the line is held.
  const pcio::PassLevels held = (r.last & pcio::kVoice1High) ? 7 : 0;
  const float level = r.pattern[held * r.steps_per_pass];
  const std::size_t chunk = kRenderChunk / r.steps_per_pass;
  std::fill(r.steps.begin(), r.steps.end(), level);
  while (count > 0) {
    std::size_t n = std::size_t(std::min<uint64_t>(count, chunk));
    Resample(r, r.steps.data(), n * r.steps_per_pass, sink, self);
    count -= n;
  }
  r.last = held;
}

void FinishLineRenderer(LineRenderer& r, SampleSink sink, void* self) {
  if (r.finished) return;
  r.finished = true;
  if (!r.resampler) return;
  // The samples owed for the steps given, drawn out of the resampler by more of
  // the held line; what it would give beyond them is not wanted.
  const uint64_t step_rate = uint64_t(r.pass_rate) * r.steps_per_pass;
  const uint64_t owed = (r.steps_in * r.sample_rate + step_rate / 2) / step_rate;
  const pcio::PassLevels held = (r.last & pcio::kVoice1High) ? 7 : 0;
  std::fill(r.steps.begin(), r.steps.end(), r.pattern[held * r.steps_per_pass]);
  for (int guard = 0; r.samples_out < owed && guard < kMaxFinishRounds; ++guard) {
    std::size_t room = std::size_t(std::min<uint64_t>(owed - r.samples_out, kRenderChunk));
    std::size_t used = 0, made = 0;
    soxr_process(r.resampler.get(), r.steps.data(), kRenderChunk, &used, r.samples.data(), room,
                 &made);
    FilterAndSend(r, r.samples.data(), made, sink, self);
  }
}

bool LineRendererFinished(const LineRenderer& r) {
  return r.finished;
}

double LineRendererDelay(const LineRenderer& r) {
  return r.resampler ? soxr_delay(r.resampler.get()) : 0.0;
}

uint64_t TailPasses(const LineRenderer& r) {
  return uint64_t(std::ceil(kTailSeconds * r.pass_rate));
}

}  // namespace platform
