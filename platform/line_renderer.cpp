#include "platform/line_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kButterworthQ = 0.70710678118654752;

// A step's table: kPhases + 1 rows of kTaps differences, row i for a step at
// i / kPhases of a sample past a whole sample n0. Tap j lands on sample
// n0 - kLead + j. The windowed sinc reaches kHalfWidth samples either side of
// the step; a voice's pulse steps reach a little further after it.
constexpr int kPhases = 256;
constexpr int kTaps = 72;
constexpr int kLead = 33;
constexpr double kHalfWidth = 32.0;

// Points per sample of the fine table the steps are read from.
constexpr int kFine = 1024;

// Narrowest gap between the kept band and the first pass harmonic for which a
// voice's pulses are rendered as one step per change (fractions of the output rate).
constexpr double kMinTransition = 0.09;
// Pass rates of more than this many passes per output sample use the voice's
// share stepping at its sub-slots' centre.
constexpr double kDensePasses = 8.0;

// Where each voice's sub-slots start and end within a pass, and its share.
struct Slot {
  double begin, end;
};
constexpr Slot kSlots[3] = {{0.5, 1.0}, {0.25, 0.5}, {0.0, 0.25}};  // voices 1, 2, 3

// Pending differences: room for two chunks and a step's reach either side.
constexpr std::size_t kPending = 2 * kRenderChunk + 2 * kTaps;

struct Biquad {
  double b0, b1, b2, a1, a2;  // normalised so a0 = 1
  double z1, z2;
};

enum class Layout : uint8_t {
  kLine,    // one step per change of the line, at its sub-slot
  kVoices,  // one pulse step per change of a voice
};

struct StepTable {
  std::vector<float> rows;  // (kPhases + 1) x kTaps
};

struct StepTables {
  Layout layout = Layout::kLine;
  StepTable plain;     // a unit step
  StepTable voice[3];  // a voice's pulses from one pass on (Layout::kVoices)
};

// The band-limited unit step, S(x) for x in samples, from a Kaiser-windowed sinc
// with its cut-off at `cutoff` (fractions of the output rate).
class BandLimitedStep {
 public:
  BandLimitedStep(double cutoff, double beta) : fine_(size_t(2 * kHalfWidth * kFine) + 2) {
    auto bessel_i0 = [](double x) {
      double sum = 1, term = 1;
      for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
      }
      return sum;
    };
    const double norm = bessel_i0(beta);
    auto h = [&](double x) {
      double u = x / kHalfWidth;
      if (std::fabs(u) >= 1) return 0.0;
      double w = bessel_i0(beta * std::sqrt(1 - u * u)) / norm;
      double s = x == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * x) / (kPi * x);
      return s * w;
    };
    // Cumulative trapezoids, then scaled so the step ends at exactly 1.
    double sum = 0, prev = h(-kHalfWidth);
    fine_[0] = 0;
    for (size_t i = 1; i < fine_.size(); ++i) {
      double cur = h(-kHalfWidth + double(i) / kFine);
      sum += (prev + cur) / (2 * kFine);
      fine_[i] = sum;
      prev = cur;
    }
    for (double& v : fine_) v /= sum;
  }

  double operator()(double x) const {
    double u = (x + kHalfWidth) * kFine;
    if (u <= 0) return 0;
    if (u >= double(fine_.size() - 1)) return 1;
    size_t i = size_t(u);
    double f = u - double(i);
    return fine_[i] + f * (fine_[i + 1] - fine_[i]);
  }

 private:
  std::vector<double> fine_;
};

// A table is made from the event's band-limited response on a grid of kPhases
// points per sample, from sample kGridLo to kGridHi.
constexpr int kGridLo = -kLead - 2, kGridHi = kTaps - kLead + 1;
constexpr std::size_t kGridPoints = std::size_t((kGridHi - kGridLo) * kPhases + 1);
inline double GridX(std::size_t m) {
  return kGridLo + double(m) / kPhases;
}

// Fills a table from the response on the grid, differenced.
StepTable TableFromGrid(const std::vector<double>& grid) {
  StepTable t;
  t.rows.resize(size_t(kPhases + 1) * kTaps);
  auto at = [&](int sample, int phase) {  // level(sample - phase / kPhases)
    return grid[size_t((sample - kGridLo) * kPhases - phase)];
  };
  for (int i = 0; i <= kPhases; ++i) {
    for (int j = 0; j < kTaps; ++j) {
      int n = j - kLead;  // tap j is sample n0 + n; the step is at n0 + i / kPhases
      t.rows[size_t(i) * kTaps + size_t(j)] = float(at(n, i) - at(n - 1, i));
    }
  }
  return t;
}

// Fills a table from `level(x)`, the band-limited response to the event at x = 0.
template <typename Level>
StepTable MakeTable(Level level) {
  std::vector<double> grid(kGridPoints);
  for (size_t m = 0; m < grid.size(); ++m) grid[m] = level(GridX(m));
  return TableFromGrid(grid);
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

// The voice bits, in the order of kSlots.
constexpr pcio::PassLevels kVoiceBits[3] = {pcio::kVoice1High, pcio::kVoice2High,
                                            pcio::kVoice3High};

}  // namespace

struct LineRenderer {
  uint32_t pass_rate = 0;
  uint32_t sample_rate = 0;
  double tau = 0;  // output samples per pass
  Tone tone = Tone::kExact;
  pcio::PassLevels voices = 7;
  std::shared_ptr<const StepTables> tables;
  std::vector<float> pending;  // differences for samples base, base + 1, ...
  std::vector<float> out;      // kRenderChunk samples on their way to the sink
  int64_t base = 0;            // the first sample not yet handed over
  int64_t heard = 0;           // the first sample handed to the sink: a part's start
  uint64_t passes = 0;         // passes rendered
  pcio::PassLevels last = 0;   // the last pass's levels (the ideal tone's voices)
  int line = 0;                // Layout::kLine: the line's level now
  bool finished = false;
  // The ideal tone's note.
  bool note_known = false;
  uint64_t note_start = 0;
  bool note_set = false;  // the voices still to be set to note_levels
  pcio::PassLevels note_levels = 0;
  uint16_t increment[3] = {0, 0, 0};
  uint64_t next_edge[3] = {0, 0, 0};  // k of the next crossing of 32768 k
  std::size_t chunk = kRenderChunk;   // samples handed over at a time
  double coupled = 0, pole = 0;
  bool speaker_filter = false;
  Biquad high_pass{}, low_pass{};
};

namespace {

// Four floats side by side, and the few operations Couple makes on them: SSE2's
// where the target has it, else each lane written out. Both give the very same
// floats, so a build without SSE2 (WebAssembly) renders the very samples.
#if defined(__SSE2__)
struct Lane4 {
  __m128 v;
};
inline Lane4 Load4(const float* p) {
  return {_mm_loadu_ps(p)};
}
inline void Store4(float* p, Lane4 x) {
  _mm_storeu_ps(p, x.v);
}
inline Lane4 Set4(float a, float b, float c, float d) {
  return {_mm_setr_ps(a, b, c, d)};
}
inline Lane4 All4(float f) {
  return {_mm_set1_ps(f)};
}
inline Lane4 Add(Lane4 x, Lane4 y) {
  return {_mm_add_ps(x.v, y.v)};
}
inline Lane4 Mul(Lane4 x, Lane4 y) {
  return {_mm_mul_ps(x.v, y.v)};
}
// x moved one or two lanes later, zeros coming in.
inline Lane4 Later1(Lane4 x) {
  return {_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x.v), 4))};
}
inline Lane4 Later2(Lane4 x) {
  return {_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x.v), 8))};
}
// x's last lane in all four.
inline Lane4 Last(Lane4 x) {
  return {_mm_shuffle_ps(x.v, x.v, 0xFF)};
}
#else
struct Lane4 {
  float v[4];
};
inline Lane4 Load4(const float* p) {
  return {{p[0], p[1], p[2], p[3]}};
}
inline void Store4(float* p, Lane4 x) {
  for (int k = 0; k < 4; ++k) p[k] = x.v[k];
}
inline Lane4 Set4(float a, float b, float c, float d) {
  return {{a, b, c, d}};
}
inline Lane4 All4(float f) {
  return {{f, f, f, f}};
}
inline Lane4 Add(Lane4 x, Lane4 y) {
  return {{x.v[0] + y.v[0], x.v[1] + y.v[1], x.v[2] + y.v[2], x.v[3] + y.v[3]}};
}
inline Lane4 Mul(Lane4 x, Lane4 y) {
  return {{x.v[0] * y.v[0], x.v[1] * y.v[1], x.v[2] * y.v[2], x.v[3] * y.v[3]}};
}
inline Lane4 Later1(Lane4 x) {
  return {{0.0f, x.v[0], x.v[1], x.v[2]}};
}
inline Lane4 Later2(Lane4 x) {
  return {{0.0f, 0.0f, x.v[0], x.v[1]}};
}
inline Lane4 Last(Lane4 x) {
  return {{x.v[3], x.v[3], x.v[3], x.v[3]}};
}
#endif

// The coupling's leaky sum y[i] = d[i] + pole y[i - 1] over n samples from
// r.coupled, into o; gives the last y. It runs on eight samples at a time, so a
// chunk is at least that long.
constexpr std::size_t kLanes = 8;
// Eight samples at a time, as two groups of four: within a group the sum is two
// shifted adds (by one sample, then by two), and each group then gets what comes
// in from before it, decayed by pole^1..4 (pole^5..8 from before the pair), so
// only one multiply-add per eight samples waits on the one before.
double Couple(const LineRenderer& r, const float* d, float* o, std::size_t n) {
  const double p = r.pole;
  const Lane4 p1 = All4(float(p)), p2 = All4(float(p * p));
  const Lane4 near = Set4(float(p), float(p * p), float(p * p * p), float(p * p * p * p));
  const double p4 = p * p * p * p;
  const Lane4 far = Set4(float(p4 * p), float(p4 * p * p), float(p4 * p * p * p), float(p4 * p4));
  Lane4 prev = All4(float(r.coupled));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lane4 a = Load4(d + i), b = Load4(d + i + 4);
    a = Add(a, Mul(p1, Later1(a)));
    b = Add(b, Mul(p1, Later1(b)));
    a = Add(a, Mul(p2, Later2(a)));
    b = Add(b, Mul(p2, Later2(b)));
    b = Add(b, Mul(near, Last(a)));
    a = Add(a, Mul(near, prev));
    b = Add(b, Mul(far, prev));
    Store4(o + i, a);
    Store4(o + i + 4, b);
    prev = Last(b);
  }
  double y = i ? double(o[i - 1]) : r.coupled;
  for (; i < n; ++i) {
    y = d[i] + p * y;
    o[i] = float(y);
  }
  return y;
}

// Sums the pending differences through the coupling (and the small speaker) into
// samples for everything before `limit`, and hands them over.
void Discard(void*, const float*, std::size_t) {}

// Samples are handed over in whole chunks of r.chunk, each starting at a
// multiple of it, so the sound does not depend on how the passes came in blocks;
// `last` hands over the part chunk at the end too.
void Emit(LineRenderer& r, int64_t limit, SampleSink sink, void* self, bool last = false) {
  const int64_t chunk = int64_t(r.chunk);
  // Unheard samples go when the first heard one is due, or a chunk at a time
  // while a part renders its way there.
  const int64_t unheard = int64_t(kRenderChunk);
  while (r.base < limit &&
         (last || (r.base < r.heard ? limit >= r.heard || limit - r.base >= unheard
                                    : limit - r.base >= chunk))) {
    // Before the first sample heard nothing is handed over: those differences
    // only start the sum.
    const int64_t end = r.base < r.heard ? std::min({limit, r.heard, r.base + unheard})
                                         : std::min(limit, r.base + chunk);
    SampleSink to = r.base < r.heard ? Discard : sink;
    const std::size_t n = std::size_t(end - r.base);
    float* d = r.pending.data();
    float* o = r.out.data();
    double y = Couple(r, d, o, n);
    // A held line decays for ever; below any audible level it is let go to zero
    // rather than crawl through denormal numbers.
    if (std::fabs(y) < 1e-30) y = 0;
    r.coupled = y;
    if (r.speaker_filter) {
      for (std::size_t i = 0; i < n; ++i) {
        o[i] = float(RunBiquad(r.low_pass, RunBiquad(r.high_pass, o[i])));
      }
      for (double* z : {&r.high_pass.z1, &r.high_pass.z2, &r.low_pass.z1, &r.low_pass.z2}) {
        if (std::fabs(*z) < 1e-30) *z = 0;
      }
    }
    std::memmove(d, d + n, (kPending - n) * sizeof(float));
    std::fill(d + (kPending - n), d + kPending, 0.0f);
    r.base += int64_t(n);
    to(self, o, n);
  }
}

// Samples before this are final once every pass before `passes` is in.
inline int64_t Settled(const LineRenderer& r) {
  return int64_t(std::floor(double(r.passes) * r.tau)) - kLead - 1;
}

// dst += c0 r0 + c1 r1 over a row: the cost of a step. Built for the processor
// it runs on where the compiler can choose at load time.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("avx2", "default")))
#endif
#endif
void AddRows(float* __restrict dst, const float* __restrict r0, const float* __restrict r1,
             float c0, float c1) {
  for (int j = 0; j < kTaps; ++j) dst[j] += c0 * r0[j] + c1 * r1[j];
}

// Adds `amp` times the step of `table` at time t (in output samples).
inline void AddStep(LineRenderer& r, const StepTable& table, double t, float amp, SampleSink sink,
                    void* self) {
  // Steps are never before time 0, so truncating is flooring.
  const int64_t sample = int64_t(t);
  const double whole = double(sample);
  int64_t first = sample - kLead;
  if (first + kTaps > r.base + int64_t(kPending)) {
    Emit(r, first, sink, self);  // steps come in time order: nothing before lands here again
  }
  if (first < r.base) return;  // before the stream's start (cannot happen after it)
  const double fi = (t - whole) * kPhases;
  const int i = std::min(int(fi), kPhases - 1);
  const float f = float(fi - i);
  const float c1 = amp * f, c0 = amp - c1;
  const float* r0 = table.rows.data() + size_t(i) * kTaps;
  const float* r1 = r0 + kTaps;
  AddRows(r.pending.data() + (first - r.base), r0, r1, c0, c1);
}

// Layout::kLine: the passes' sub-slots one by one, eight at a time where the
// line is steady.
void ScanLine(LineRenderer& r, const pcio::PassLevels* levels, std::size_t count, SampleSink sink,
              void* self) {
  const pcio::PassLevels mask = r.voices;
  const uint64_t steady_low = 0, steady_high = 0x0707070707070707ull;
  std::size_t i = 0;
  while (i < count) {
    if (i + 8 <= count) {
      uint64_t w;
      std::memcpy(&w, levels + i, 8);
      const uint64_t masked = w & (0x0101010101010101ull * mask);
      if ((r.line == 0 && masked == steady_low) || (mask == 7 && r.line == 1 && w == steady_high)) {
        i += 8;
        continue;
      }
    }
    const pcio::PassLevels pass = levels[i] & mask;
    const double start = double(r.passes + i);
    const int slot_level[3] = {(pass >> 2) & 1, (pass >> 1) & 1, pass & 1};
    for (int s = 0; s < 3; ++s) {
      if (slot_level[s] == r.line) continue;
      r.line = slot_level[s];
      AddStep(r, r.tables->plain, (start + 0.25 * s) * r.tau, r.line ? kLineGain : -kLineGain, sink,
              self);
    }
    ++i;
  }
}

// Layout::kVoices: one step per change of a voice, found eight passes at a time.
void ScanVoices(LineRenderer& r, const pcio::PassLevels* levels, std::size_t count, SampleSink sink,
                void* self) {
  static_assert(std::endian::native == std::endian::little);
  const uint64_t mask = 0x0101010101010101ull * r.voices;
  uint64_t prev = r.last;
  std::size_t i = 0;
  auto step = [&](std::size_t at, int bit, bool up) {
    const int voice = bit == 0 ? 0 : bit == 1 ? 1 : 2;
    AddStep(r, r.tables->voice[voice], double(r.passes + at) * r.tau, up ? kLineGain : -kLineGain,
            sink, self);
  };
  constexpr uint64_t kEach = 0x0101010101010101ull;
  uint64_t steady = kEach * prev;  // eight passes like the last one
  while (i + 8 <= count) {
    uint64_t w;
    std::memcpy(&w, levels + i, 8);
    i += 8;
    if (w == steady) continue;
    const std::size_t at = i - 8;
    uint64_t changed = (w ^ ((w << 8) | prev)) & mask;
    prev = w >> 56;
    steady = kEach * prev;
    while (changed) {
      const int bit = std::countr_zero(changed);
      changed &= changed - 1;
      step(at + std::size_t(bit >> 3), bit & 7, (w >> bit) & 1);
    }
  }
  for (; i < count; ++i) {
    uint64_t changed = (levels[i] ^ prev) & r.voices;
    prev = levels[i];
    while (changed) {
      const int bit = std::countr_zero(changed);
      changed &= changed - 1;
      step(i, bit, (prev >> bit) & 1);
    }
  }
}

// The ideal tone up to pass `end`: each voice's crossings, merged in time order.
void IdealUntil(LineRenderer& r, uint64_t end, SampleSink sink, void* self) {
  for (;;) {
    int best = -1;
    double best_t = 0;
    for (int v = 0; v < 3; ++v) {
      if (r.increment[v] == 0 || !(r.voices & kVoiceBits[v])) continue;
      double t = double(r.note_start) + 32768.0 * double(r.next_edge[v]) / r.increment[v];
      if (t < double(end) && (best < 0 || t < best_t)) best = v, best_t = t;
    }
    if (best < 0) return;
    ++r.next_edge[best];
    r.last ^= kVoiceBits[best];
    const bool up = r.last & kVoiceBits[best];
    const float share = float(kSlots[best].end - kSlots[best].begin) * kLineGain;
    AddStep(r, r.tables->plain, best_t * r.tau, up ? share : -share, sink, self);
  }
}

// The ideal tone's voices set to `levels` at the current pass.
void IdealSet(LineRenderer& r, pcio::PassLevels levels, SampleSink sink, void* self) {
  for (int v = 0; v < 3; ++v) {
    const pcio::PassLevels bit = kVoiceBits[v];
    if (!(r.voices & bit) || (r.last & bit) == (levels & bit)) continue;
    r.last ^= bit;
    const float share = float(kSlots[v].end - kSlots[v].begin) * kLineGain;
    AddStep(r, r.tables->plain, double(r.passes) * r.tau, (levels & bit) ? share : -share, sink,
            self);
  }
}

// The step tables for a pass rate and an output rate.
std::shared_ptr<const StepTables> BuildTables(uint32_t pass_rate, uint32_t sample_rate) {
  auto t = std::make_shared<StepTables>();
  const double tau = double(sample_rate) / pass_rate;
  const double band = PassBandHz(sample_rate) / sample_rate;
  const double passes_per_sample = 1.0 / tau;
  // The steps stop at half the output rate, so nothing folds back at all, where
  // the band leaves the window room for that; else (above kFoldFreeRate) short
  // of what would fold back into the band. And short of the first pass harmonic
  // when the voices are stepped whole.
  double stop = 0.5 - band >= kNyquistTransition - 1e-12 ? 0.5 : 1.0 - band;
  if (passes_per_sample >= band + kMinTransition) {
    t->layout = Layout::kVoices;
    stop = std::min(stop, passes_per_sample);
  }
  const double cutoff = (band + stop) / 2;
  // Kaiser's estimate of the stop-band depth the window's length gives for this
  // transition, capped where float samples end anyway.
  const double depth = std::min(120.0, 2.285 * 2 * kPi * (stop - band) * 2 * kHalfWidth + 8);
  const double beta = 0.1102 * (depth - 8.7);
  const BandLimitedStep step(cutoff, beta);
  t->plain = MakeTable([&](double x) { return step(x); });
  if (t->layout == Layout::kVoices && passes_per_sample > kDensePasses) {
    for (int v = 0; v < 3; ++v) {
      const Slot s = kSlots[v];
      // The pulses' mean, stepping at the centre of the voice's sub-slots. Next
      // to a whole pass's step the sub-slot is a box narrower by `share`, which
      // lifts a tone of f by sinc(f share tau) / sinc(f tau) - 1, near
      // (pi f tau)^2 (1 - share^2) / 6: a second derivative of the step, added.
      const double share = s.end - s.begin, shift = ((s.begin + s.end) / 2 - 0.5) * tau;
      const double lift = tau * tau * (1 - share * share) / 24, d = 1.0 / 64;
      t->voice[v] = MakeTable([&](double x) {
        const double u = x - shift;
        const double curve = (step(u + d) - 2 * step(u) + step(u - d)) / (d * d);
        return share * (step(u) - lift * curve);
      });
    }
  } else if (t->layout == Layout::kVoices) {
    // Every pulse from pass 0 on that the step's reach covers. The voices'
    // sub-slots meet (voice 1's end is the next pass's start), so the step at
    // each pass and quarter is taken once for all three.
    std::vector<double> grid[3];
    for (auto& g : grid) g.resize(kGridPoints);
    for (size_t m = 0; m < kGridPoints; ++m) {
      const double x = GridX(m);
      // Before `first` every pulse is whole behind x: it adds nothing.
      const double first = std::max(0.0, std::floor((x - kHalfWidth) / tau) - 1);
      double sum[3] = {0, 0, 0};
      double next0 = step(x - first * tau);  // the pulse at pass p starts here
      for (double p = first; p * tau < x + kHalfWidth; ++p) {
        const double s0 = next0, s1 = step(x - (p + 0.25) * tau), s2 = step(x - (p + 0.5) * tau);
        next0 = step(x - (p + 1) * tau);
        sum[2] += s0 - s1;     // voice 3: 0 to 1/4
        sum[1] += s1 - s2;     // voice 2: 1/4 to 2/4
        sum[0] += s2 - next0;  // voice 1: 2/4 to the next pass
      }
      for (int v = 0; v < 3; ++v) grid[v][m] = sum[v];
    }
    for (int v = 0; v < 3; ++v) t->voice[v] = TableFromGrid(grid[v]);
  }
  return t;
}

// The tables last built: a file's stems, and a player that opens its output
// again, build them once.
std::shared_ptr<const StepTables> TablesFor(uint32_t pass_rate, uint32_t sample_rate) {
  static std::mutex lock;
  static uint32_t key_pass = 0, key_sample = 0;
  static std::shared_ptr<const StepTables> last;
  std::lock_guard<std::mutex> hold(lock);
  if (!last || key_pass != pass_rate || key_sample != sample_rate) {
    last = BuildTables(pass_rate, sample_rate);
    key_pass = pass_rate;
    key_sample = sample_rate;
  }
  return last;
}

}  // namespace

double PassBandHz(uint32_t sample_rate) {
  const double rate = double(sample_rate);
  if (sample_rate > kFoldFreeRate || kPassBandHz <= (0.5 - kNyquistTransition) * rate) {
    return std::min(kPassBandHz, 0.5 * rate);
  }
  return (0.5 - kNyquistTransition) * rate;
}

LineRendererPtr NewLineRenderer(const LineRendererConfig& config, std::string& error) {
  if (config.pass_rate == 0 || config.sample_rate == 0) {
    error = "the pass rate and the sample rate must be above 0";
    return nullptr;
  }
  LineRendererPtr renderer(new LineRenderer);
  LineRenderer& r = *renderer;
  r.pass_rate = config.pass_rate;
  r.sample_rate = config.sample_rate;
  r.tau = double(config.sample_rate) / config.pass_rate;
  r.tone = config.tone;
  r.voices = config.voices & 7;
  r.tables = TablesFor(config.pass_rate, config.sample_rate);
  r.chunk = std::clamp<std::size_t>(config.chunk, kLanes, kRenderChunk);
  r.pending.assign(kPending, 0.0f);
  r.out.assign(kRenderChunk, 0.0f);
  // The stream starts at time 0; steps reach kLead samples before it.
  r.base = -kLead - 1;
  r.pole = std::exp(-2 * kPi * kCouplingHz / r.sample_rate);
  r.speaker_filter = config.speaker_filter;
  r.high_pass = MakeBiquad(true, kSpeakerHighPassHz, r.sample_rate);
  r.low_pass = MakeBiquad(false, std::min(kSpeakerLowPassHz, 0.45 * r.sample_rate), r.sample_rate);
  return renderer;
}

void LineRendererFree::operator()(LineRenderer* r) const {
  delete r;
}

uint64_t FirstSampleOfPass(const LineRenderer& r, double from) {
  // A whole pass count times a rate is exact in a double up to 2^53, and the
  // quotient is then a whole number exactly when it should be.
  return uint64_t(std::ceil(std::max(0.0, from) * r.sample_rate / r.pass_rate));
}

uint64_t PartFirstPass(uint32_t pass_rate, double from) {
  const uint64_t settle = uint64_t(std::ceil(kSettleSeconds * pass_rate));
  const uint64_t whole = uint64_t(std::max(0.0, std::floor(from)));
  return whole > settle ? whole - settle : 0;
}

uint64_t StartLineRendererAt(LineRenderer& r, double from) {
  if (r.passes != 0 || r.base != -kLead - 1 || r.finished) return uint64_t(std::max(0.0, from));
  const uint64_t first = PartFirstPass(r.pass_rate, from);
  r.passes = first;
  r.base = int64_t(std::floor(double(first) * r.tau)) - kLead - 1;
  r.heard = int64_t(FirstSampleOfPass(r, from));
  return first;
}

void NoteIncrements(LineRenderer& r, uint16_t inc1, uint16_t inc2, uint16_t inc3,
                    uint64_t skipped) {
  if (r.tone != Tone::kIdeal || r.finished) return;
  r.note_known = true;
  r.note_start = r.passes - std::min(skipped, r.passes);
  r.increment[0] = inc1, r.increment[1] = inc2, r.increment[2] = inc3;
  // The crossings before the next pass have passed: each toggled its voice from
  // low, where the accumulators start. The crossing test is IdealUntil's own.
  r.note_set = true;
  r.note_levels = 0;
  for (int v = 0; v < 3; ++v) {
    uint64_t k = 1;
    if (skipped > 0 && r.increment[v] != 0) {
      k = std::max<uint64_t>(1,
                             uint64_t(double(r.passes - r.note_start) * r.increment[v] / 32768.0));
      while (k > 1 &&
             double(r.note_start) + 32768.0 * double(k - 1) / r.increment[v] >= double(r.passes)) {
        --k;
      }
      while (double(r.note_start) + 32768.0 * double(k) / r.increment[v] < double(r.passes)) ++k;
      if ((k - 1) & 1) r.note_levels |= kVoiceBits[v];
    }
    r.next_edge[v] = k;
  }
}

void RenderPasses(LineRenderer& r, const pcio::PassLevels* levels, std::size_t count,
                  SampleSink sink, void* self) {
  if (count == 0 || r.finished) return;
  if (r.tone == Tone::kIdeal && r.note_known) {
    if (r.note_set) IdealSet(r, r.note_levels, sink, self);  // the note's voices as they stand
    r.note_set = false;
    IdealUntil(r, r.passes + count, sink, self);
  } else if (r.tables->layout == Layout::kLine) {
    ScanLine(r, levels, count, sink, self);
    r.last = levels[count - 1];
  } else {
    ScanVoices(r, levels, count, sink, self);
    r.last = levels[count - 1];
  }
  r.passes += count;
  Emit(r, Settled(r), sink, self);
}

void RenderHeld(LineRenderer& r, uint64_t count, SampleSink sink, void* self) {
  if (r.finished || count == 0) return;
  // All four sub-slots carry voice 1's level while the line is held.
  const pcio::PassLevels held = (r.last & pcio::kVoice1High) ? 7 : 0;
  if (r.tone == Tone::kIdeal && r.note_known) {
    // The ideal voices hold their levels; if the note goes on (a device that ran
    // dry within it), its edges come that much later.
    r.note_start += count;
    r.passes += count;
    Emit(r, Settled(r), sink, self);
    return;
  }
  if (r.tables->layout == Layout::kLine && (held & r.voices) != 0 && r.voices != 7) {
    // A stem of a held-high line is its voice's pulse in every pass.
    pcio::PassLevels block[1024];
    std::fill(std::begin(block), std::end(block), held);
    for (uint64_t left = count; left > 0;) {
      std::size_t n = std::size_t(std::min<uint64_t>(left, 1024));
      RenderPasses(r, block, n, sink, self);
      left -= n;
    }
    return;
  } else {
    RenderPasses(r, &held, 1, sink, self);
  }
  // Nothing changes after the first pass: only the samples are made.
  r.passes += count - 1;
  r.last = held;
  Emit(r, Settled(r), sink, self);
}

void FinishLineRenderer(LineRenderer& r, SampleSink sink, void* self) {
  if (r.finished) return;
  Emit(r, std::llround(double(r.passes) * r.tau), sink, self, true);
  r.finished = true;
}

bool LineRendererFinished(const LineRenderer& r) {
  return r.finished;
}

double LineRendererDelay(const LineRenderer& r) {
  return r.finished ? 0.0 : std::max(0.0, double(r.passes) * r.tau - double(r.base));
}

uint64_t TailPasses(const LineRenderer& r) {
  return uint64_t(std::ceil(kTailSeconds * r.pass_rate));
}

}  // namespace platform
