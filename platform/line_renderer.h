// The speaker line turned into sound: passes in, float samples out, block by
// block. Every change of the line is a band-limited step placed at its exact
// time, straight at the output rate, from a precomputed table of windowed-sinc
// steps (one row per fraction of a sample, rows interpolated). The steps are
// added as differences and summed back by the coupling of a real speaker (a
// first-order 20 Hz high-pass, which here is a leaky sum); a small speaker's
// response follows if asked. It knows nothing of devices or files; what it gives
// goes to a sink the caller names.
//
// Where a change happens: a pass p lasts from time p to p + 1 (in passes); voice
// 3 holds the line from p, voice 2 from p + 1/4 and voice 1 from p + 2/4 to the
// end of the pass. How it is rendered depends on how the pass rate compares with
// the output rate:
//   - below about 0.54 passes per output sample, the passes' own harmonics are
//     audible: every change of the line is one step, at its sub-slot time;
//   - above it (44,100 passes per second and up at 44.1 and 48 kHz), the passes'
//     harmonics lie beyond the band, and a voice that changes level at pass p
//     adds one precomputed step: the band-limited sum of all its sub-slot pulses
//     from p on. The cost is then per change of a voice, not per pass;
//   - above 8 passes per output sample the pulses are so dense that this step is
//     the voice's share of the pass (1/4, 1/4, 1/2) stepping at the centre of its
//     sub-slots, exact to within a droop far below the 16-bit floor.
// The passes are scanned eight at a time for changes; stretches where nothing
// changes cost a compare per eight passes.
//
// --tone=ideal (Tone::kIdeal) leaves the passes aside while a note's increments
// are known (NoteIncrements): each voice is a square wave of its share of the
// line whose edges fall where an accumulator counting continuously from 0 at the
// note's start crosses each multiple of 32768, at 32768 k / increment passes.
//
// Basic usage:
//   std::string error;
//   platform::LineRendererPtr r = platform::NewLineRenderer({44100, 44100, false}, error);
//   platform::RenderPasses(*r, levels, count, sink, self);  // as the passes come
//   platform::RenderHeld(*r, passes, sink, self);           // the line held after the song
//   platform::FinishLineRenderer(*r, sink, self);           // the tail, then done
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pcio/pcio.h"

namespace platform {

// The line's high level before the coupling, as a fraction of full scale. A
// band-limited step overshoots by about 9%, close steps by more, and the
// coupling swings a long-held level to the other side; this keeps the worst of
// it (all voices stepping together after a long low or high, as pulses of any
// width or as a square wave of any pitch) at -1.2 dBFS, through the small
// speaker too.
constexpr float kLineGain = 0.71f;

// Corner of the coupling, and of the small speaker's high- and low-pass.
constexpr double kCouplingHz = 20.0;
constexpr double kSpeakerHighPassHz = 120.0;
constexpr double kSpeakerLowPassHz = 4300.0;

// The band kept whole: up to 20 kHz. At output rates up to kFoldFreeRate nothing
// above half the rate may fold back, so the steps stop there, and the band ends
// kNyquistTransition of the rate below it where 20 kHz would be closer (0.4 of
// the rate: 17.64 kHz at 44.1 kHz, 3.2 kHz at 8 kHz). Above kFoldFreeRate
// a band that close to half the rate keeps all 20 kHz, and what folds back
// lands above it.
constexpr double kPassBandHz = 20000.0;
constexpr double kNyquistTransition = 0.1;
constexpr uint32_t kFoldFreeRate = 44100;

// The band kept whole at `sample_rate`, in Hz.
double PassBandHz(uint32_t sample_rate);

// How long the line is held after the last pass when an output is finished, so
// the coupling settles to silence: the DC blocker falls by more than 100 dB.
constexpr double kTailSeconds = 0.1;

// How much of the song a part renders unheard before its start
// (StartLineRendererAt): whatever the coupling and the small speaker hold from
// before then has fallen by 136 dB at the start, far below the 16-bit floor.
constexpr double kSettleSeconds = 0.125;

enum class Tone : uint8_t {
  kExact,  // the line as the passes carry it, with the pass grid's jitter
  kIdeal,  // each voice's edges where a continuous accumulator crosses
};

// Where rendered samples go; called once per chunk of up to kRenderChunk samples.
using SampleSink = void (*)(void* self, const float* samples, std::size_t count);
constexpr std::size_t kRenderChunk = 4096;

struct LineRendererConfig {
  uint32_t pass_rate;
  uint32_t sample_rate;
  bool speaker_filter;
  Tone tone = Tone::kExact;
  // The voices heard (kVoice1High | ...): all for the line, one for a stem,
  // which is that voice's sub-slots alone. The stems sum to the line.
  pcio::PassLevels voices = 7;
  // Samples handed to the sink at a time (at most kRenderChunk): a file takes
  // large chunks, the sound device small ones so the sound lags little.
  std::size_t chunk = kRenderChunk;
};

// The renderer's state: the step tables, the pending sums and the filters. Kept
// to line_renderer.cpp and reached only through the functions below.
struct LineRenderer;

struct LineRendererFree {
  void operator()(LineRenderer* r) const;
};
using LineRendererPtr = std::unique_ptr<LineRenderer, LineRendererFree>;

// A renderer for `config`, the line low and settled; null with `error` set when
// the rates cannot be served. Allocates; the pointer owns all of it.
LineRendererPtr NewLineRenderer(const LineRendererConfig& config, std::string& error);

// Makes a fresh renderer (nothing rendered yet) give a part of a song as the
// whole song's render gives it: its first sample is the whole render's first
// sample at or after pass `from` (sample ceil(from x sample rate / pass rate)),
// and every sample after it is the whole render's; `from` may fall between
// passes (a click in the studio). Gives the pass the song's passes must be
// rendered from: up to kSettleSeconds before `from`, rendered
// unheard so the coupling is in the song's own state at `from`. The passes are
// counted from the song's start from then on. A renderer that has rendered
// already is left as it is, and `from` is given.
uint64_t StartLineRendererAt(LineRenderer& r, double from);

// The pass a part from pass `from` is rendered from at `pass_rate`: kSettleSeconds
// before it, or the song's start.
uint64_t PartFirstPass(uint32_t pass_rate, double from);

// The whole render's first sample at or after pass `from`: where a part from there starts.
uint64_t FirstSampleOfPass(const LineRenderer& r, double from);

// A note that started `skipped` passes before the next pass has these
// increments (voices 1, 2, 3); 0 for a note starting at the next pass. Only
// Tone::kIdeal uses them; the exact tone comes from the passes alone.
void NoteIncrements(LineRenderer& r, uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t skipped);

// Renders `count` passes in order and hands the finished samples to `sink`.
// Allocates nothing. Samples lag the passes by LineRendererDelay: a step's
// table reaches that far ahead of it.
void RenderPasses(LineRenderer& r, const pcio::PassLevels* levels, std::size_t count,
                  SampleSink sink, void* self);

// Renders `count` passes of the line held at voice 1's last level, as it is
// between notes and after a song. Costs the samples it makes, not the passes.
// The ideal tone holds each voice at its level.
void RenderHeld(LineRenderer& r, uint64_t count, SampleSink sink, void* self);

// Ends the stream: hands over the samples still pending, so the output is
// exactly as long as the passes rendered (to the nearest sample), sample n being
// the line at time n / sample rate. Nothing may be rendered after it.
void FinishLineRenderer(LineRenderer& r, SampleSink sink, void* self);

// True once FinishLineRenderer has run: the renderer gives nothing more.
bool LineRendererFinished(const LineRenderer& r);

// Output samples the renderer holds back: how far the sound lags the passes.
double LineRendererDelay(const LineRenderer& r);

// Passes of held line that let the coupling settle (kTailSeconds).
uint64_t TailPasses(const LineRenderer& r);

}  // namespace platform
