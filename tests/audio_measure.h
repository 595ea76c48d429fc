// Measurements of rendered sound for tests: reading a sound file or a raw float
// capture, the power at one frequency, the strongest frequency in a band to a
// hundredth of a hertz, RMS and peak levels, where the sound starts and ends, and
// the strongest component that is not a harmonic of a given tone.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

namespace audio_measure {

constexpr double kPi = 3.14159265358979323846;

// Reads a sound file libsndfile knows into mono samples (channels averaged) and
// its sample rate. Gives false when it cannot be read.
inline bool ReadSound(const std::string& path, std::vector<float>& mono, int& sample_rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
  sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  if (got != info.frames) return false;
  mono.assign(size_t(info.frames), 0.0f);
  for (size_t i = 0; i < mono.size(); ++i) {
    float sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * size_t(info.channels) + size_t(c)];
    mono[i] = sum / float(info.channels);
  }
  sample_rate = info.samplerate;
  return true;
}

// Reads a file of native 32-bit floats (what SDL's disk audio driver writes for a
// float device). Gives false when it cannot be read.
inline bool ReadRawFloats(const std::string& path, std::vector<float>& samples) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  samples.clear();
  float buf[4096];
  size_t n;
  while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0)
    samples.insert(samples.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

inline double Rms(const float* x, size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(n));
}

inline double PeakAbs(const float* x, size_t n) {
  double peak = 0;
  for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(double(x[i])));
  return peak;
}

// Power of the component at `freq` in x[0..n), Hann-windowed: A*A/2 for a tone of
// amplitude A at exactly that frequency, so it compares with Rms squared.
inline double GoertzelPower(const float* x, size_t n, double freq, int sample_rate) {
  if (n < 2) return 0;
  const double w = 2 * kPi * freq / sample_rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n - 1));
    double s0 = x[i] * hann + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double mag2 = s1 * s1 + s2 * s2 - c * s1 * s2;
  double amplitude = 2 * std::sqrt(std::max(mag2, 0.0)) / (0.5 * double(n));
  return amplitude * amplitude / 2;
}

inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * kPi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t j = 0; j < len / 2; ++j) {
        std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The discrete Fourier transform of any length, in place (Bluestein's chirp
// through power-of-two transforms): a[k] = sum over n of a[n] e^(-2 pi i k n / N).
inline void Dft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  if (n <= 1) return;
  if ((n & (n - 1)) == 0) {
    Fft(a);
    return;
  }
  size_t m = 1;
  while (m < 2 * n - 1) m <<= 1;
  std::vector<std::complex<double>> chirp(n), u(m), v(m);
  for (size_t k = 0; k < n; ++k) {
    // k * k taken modulo 2n keeps the angle exact for long transforms.
    const double angle = kPi * double((k * k) % (2 * n)) / double(n);
    chirp[k] = std::polar(1.0, -angle);
  }
  for (size_t k = 0; k < n; ++k) u[k] = a[k] * chirp[k];
  v[0] = std::conj(chirp[0]);
  for (size_t k = 1; k < n; ++k) v[k] = v[m - k] = std::conj(chirp[k]);
  Fft(u);
  Fft(v);
  for (size_t k = 0; k < m; ++k) u[k] *= v[k];
  // The inverse through the forward transform of the conjugate.
  for (auto& z : u) z = std::conj(z);
  Fft(u);
  for (size_t k = 0; k < n; ++k) a[k] = std::conj(u[k]) / double(m) * chirp[k];
}

// Power spectrum of x[0..n) under a 4-term Blackman-Harris window (side lobes near
// -92 dB), zero-padded to a power of two at least `min_size`. Bin k is at
// k * sample_rate / fft_size.
inline std::vector<double> PowerSpectrum(const float* x, size_t n, size_t min_size,
                                         size_t& fft_size) {
  fft_size = 1;
  while (fft_size < std::max(n, min_size)) fft_size <<= 1;
  std::vector<std::complex<double>> a(fft_size);
  for (size_t i = 0; i < n; ++i) {
    double t = 2 * kPi * double(i) / double(n - 1);
    double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    a[i] = x[i] * w;
  }
  Fft(a);
  std::vector<double> power(fft_size / 2 + 1);
  for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(a[k]);
  return power;
}

// The frequency of the strongest component between lo_hz and hi_hz: the highest
// bin of a zero-padded spectrum, refined by a golden-section search of the
// windowed transform to well under 0.01 Hz for a steady tone.
inline double PeakFrequency(const std::vector<float>& x, int sample_rate, double lo_hz,
                            double hi_hz) {
  if (x.size() < 2) return 0;
  size_t size;
  std::vector<double> power = PowerSpectrum(x.data(), x.size(), 2 * x.size(), size);
  const double bin = double(sample_rate) / double(size);
  size_t best = 0;
  for (size_t k = 1; k + 1 < power.size(); ++k) {
    double f = double(k) * bin;
    if (f < lo_hz || f > hi_hz) continue;
    if (best == 0 || power[k] > power[best]) best = k;
  }
  if (best == 0) return 0;
  auto at = [&](double f) { return GoertzelPower(x.data(), x.size(), f, sample_rate); };
  double a = (double(best) - 1) * bin, b = (double(best) + 1) * bin;
  const double g = (std::sqrt(5.0) - 1) / 2;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = at(c), fd = at(d);
  while (b - a > 1e-4) {
    if (fc > fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = at(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = at(d);
    }
  }
  return (a + b) / 2;
}

// The strongest component of x[0..n) that is neither at a harmonic of f0 (nor
// within `guard_hz` of one) nor below `floor_hz` nor above `ceiling_hz`, in dB
// relative to the power at f0. Harmonics folded back by the sample rate count as
// harmonics.
inline double WorstSpuriousDb(const float* x, size_t n, int sample_rate, double f0, double guard_hz,
                              double floor_hz, double ceiling_hz = 1e300) {
  size_t size;
  std::vector<double> power = PowerSpectrum(x, n, n, size);
  const double bin = double(sample_rate) / double(size);
  double fundamental = 0;
  for (size_t k = 0; k < power.size(); ++k) {
    if (std::fabs(double(k) * bin - f0) <= guard_hz) fundamental = std::max(fundamental, power[k]);
  }
  double worst = 0;
  for (size_t k = 0; k < power.size(); ++k) {
    double f = double(k) * bin;
    if (f < floor_hz || f > ceiling_hz) continue;
    double h = std::round(f / f0);
    if (h >= 1 && std::fabs(f - h * f0) <= guard_hz) continue;
    worst = std::max(worst, power[k]);
  }
  if (fundamental <= 0) return 0;
  return worst <= 0 ? -400 : 10 * std::log10(worst / fundamental);
}

// First and one past the last sample whose magnitude exceeds `threshold`; both 0
// when none does.
inline void SoundSpan(const std::vector<float>& x, double threshold, size_t& begin, size_t& end) {
  begin = end = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) {
      if (end == 0) begin = i;
      end = i + 1;
    }
  }
}

}  // namespace audio_measure
