// INTEGRATION POINT (goes with the band-limited edge renderer): the line
// renderer of today resamples through libsoxr when its step rate is not the
// output rate. The WebAssembly build has no libsoxr, so this stand-in refuses
// such rates with a clear error; the page renders at 44,100 samples a second
// with 44,100 passes a second, where no resampler is needed. Delete this folder
// when platform/line_renderer.cpp no longer includes <soxr.h>.
#pragma once

#include <cstddef>

using soxr_error_t = const char*;
using soxr_t = struct soxr*;
struct soxr_io_spec_t {};
struct soxr_quality_spec_t {};
struct soxr_runtime_spec_t {};
enum { SOXR_FLOAT32_I, SOXR_16_BITQ, SOXR_LINEAR_PHASE };

inline soxr_io_spec_t soxr_io_spec(int, int) {
  return {};
}
inline soxr_quality_spec_t soxr_quality_spec(int, int) {
  return {};
}
inline soxr_runtime_spec_t soxr_runtime_spec(int) {
  return {};
}
inline soxr_t soxr_create(double, double, unsigned, soxr_error_t* error, const soxr_io_spec_t*,
                          const soxr_quality_spec_t*, const soxr_runtime_spec_t*) {
  *error = "this build renders only where the step rate is the sample rate (no resampler)";
  return nullptr;
}
inline void soxr_delete(soxr_t) {}
inline soxr_error_t soxr_process(soxr_t, const void*, std::size_t, std::size_t* used, void*,
                                 std::size_t, std::size_t* made) {
  if (used) *used = 0;
  if (made) *made = 0;
  return nullptr;
}
inline double soxr_delay(soxr_t) {
  return 0;
}
