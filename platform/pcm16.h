// Float samples to 16-bit PCM: the one rounding every written or played sample
// goes through (sound files, the song studio's WAV and its worklet), so that they
// all hold the same samples. Clipped to [-1, 1], scaled by 32767 and rounded to
// the nearest step, ties to even (lrint in the default rounding mode, and the
// vector conversion's own mode), so a level that has decayed below half a step
// is silence.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace platform {

inline int16_t Pcm16(float x) {
  const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return int16_t(std::lrint(scaled));
}

// Pcm16 of each of `count` samples into `out`.
inline void Pcm16Block(const float* in, std::size_t count, int16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight at a time: the same clip, product and rounding as Pcm16.
  const __m128 scale = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32767.0f),
               high = _mm_set1_ps(32767.0f);
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
    const __m128 b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), scale);
    const __m128i ai = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(a, low), high));
    const __m128i bi = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(b, low), high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(ai, bi));
  }
#endif
  for (; i < count; ++i) out[i] = Pcm16(in[i]);
}

}  // namespace platform
