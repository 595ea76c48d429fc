// The speaker line turned into sound: passes in, float samples out, block by
// block. Each pass is laid out as steps (the mean of the pass at ordinary pass
// rates, its sub-slots for voices 3, 2, 1, 1 at low ones), resampled to the output
// rate with a band-limiting filter, then passed through the coupling of a real
// speaker (a DC blocker) and, if asked, a small speaker's response. It knows
// nothing of devices or files; what it gives goes to a sink the caller names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pcio/pcio.h"

namespace platform {

// The line's high level before the coupling, as a fraction of full scale. The
// band-limited steps overshoot a little, and the coupling swings a held level to
// the other side, so this leaves room for both.
constexpr float kLineGain = 0.5f;

// Steps per second the line is laid out at before resampling, at the least: the
// steps then carry the line's whole audible band.
constexpr uint32_t kMinStepRate = 44100;

// Corner of the DC blocker, and of the small speaker's high- and low-pass.
constexpr double kCouplingHz = 20.0;
constexpr double kSpeakerHighPassHz = 120.0;
constexpr double kSpeakerLowPassHz = 4300.0;

// How long the line is held after the last pass when an output is finished, so
// the coupling settles to silence: the DC blocker falls by more than 100 dB.
constexpr double kTailSeconds = 0.1;

// Steps a pass is laid out in. Each step is the mean of the line over its part of
// the pass, which is the line box-filtered: exact but for a droop of under 1 dB
// below 20 kHz and a shift of each voice within the pass (at most 5/8 of a pass,
// 14 us at 44,100 passes per second; inaudible). One step (the pass's mean) once
// the pass rate reaches kMinStepRate; else half passes, or the four sub-slots each
// repeated as often as it takes to reach kMinStepRate, so that nothing the line
// carries below 20 kHz is lost at low pass rates. Below 44 passes a second the
// steps stop at kMaxStepsPerPass, a fraction of a render chunk: the step rate then
// falls under kMinStepRate, and only the edges of a line that changes a few times
// a second lose some of their sharpness.
constexpr uint32_t kMaxStepsPerPass = 1024;
constexpr uint32_t StepsPerPass(uint32_t pass_rate) {
  if (pass_rate >= kMinStepRate) return 1;
  if (2 * uint64_t(pass_rate) >= kMinStepRate) return 2;
  if (pass_rate == 0) return kMaxStepsPerPass;
  const uint32_t steps = 4 * ((kMinStepRate + 4 * pass_rate - 1) / (4 * pass_rate));
  return steps < kMaxStepsPerPass ? steps : kMaxStepsPerPass;
}
static_assert(StepsPerPass(44100) == 1 && StepsPerPass(1000000) == 1);
static_assert(StepsPerPass(22050) == 2 && StepsPerPass(11025) == 4);
static_assert(StepsPerPass(8000) == 8 && StepsPerPass(1000) == 48);
static_assert(StepsPerPass(44) == 1004 && StepsPerPass(43) == 1024 && StepsPerPass(1) == 1024);

struct LineRendererConfig {
  uint32_t pass_rate;
  uint32_t sample_rate;
  bool speaker_filter;
  uint32_t steps_per_pass = 0;  // 0: StepsPerPass(pass_rate); else 1, 2 or a multiple of 4
};

// Where rendered samples go; called once per chunk of up to kRenderChunk samples.
using SampleSink = void (*)(void* self, const float* samples, std::size_t count);
constexpr std::size_t kRenderChunk = 4096;

// The renderer's state: the step pattern, the buffers, the resampler and the
// filters. Kept to line_renderer.cpp and reached only through the functions below.
struct LineRenderer;

// Frees a renderer and everything it owns, the resampler too.
struct LineRendererFree {
  void operator()(LineRenderer* r) const;
};
using LineRendererPtr = std::unique_ptr<LineRenderer, LineRendererFree>;

// A renderer for `config`, the line low and settled; null with `error` set when
// the rates cannot be served. Allocates; the pointer owns all of it.
LineRendererPtr NewLineRenderer(const LineRendererConfig& config, std::string& error);

// Renders `count` passes in order and hands the samples to `sink`. Allocates
// nothing. Samples can lag the passes by the resampler's delay.
void RenderPasses(LineRenderer& r, const pcio::PassLevels* levels, std::size_t count,
                  SampleSink sink, void* self);

// Renders `count` passes of the line held at voice 1's last level, as it is
// between notes and after a song.
void RenderHeld(LineRenderer& r, uint64_t count, SampleSink sink, void* self);

// Ends the stream: hands over what the resampler still holds, so the output is
// exactly as long as the passes rendered (to the nearest sample). The resampler's
// last samples are made from the line held on, never from an edge to nothing.
// Nothing may be rendered after it.
void FinishLineRenderer(LineRenderer& r, SampleSink sink, void* self);

// True once FinishLineRenderer has run: the renderer gives nothing more.
bool LineRendererFinished(const LineRenderer& r);

// Output samples the resampler holds back: how far the sound lags the passes.
double LineRendererDelay(const LineRenderer& r);

// Passes of held line that let the coupling settle (kTailSeconds).
uint64_t TailPasses(const LineRenderer& r);

}  // namespace platform
