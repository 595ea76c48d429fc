// Float samples to 16-bit PCM, the one rounding of every file and of the song
// studio: nearest step, ties to even, clipped at full scale; the block form
// gives what the sample form gives, past full scale too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/pcm16.h"

namespace {

// The expected step of a product `scaled` = x * 32767 inside full scale: the
// nearest integer, an exact half going to the even one.
int NearestEven(double scaled) {
  const double low = std::floor(scaled);
  const double rest = scaled - low;
  if (rest > 0.5) return int(low) + 1;
  if (rest < 0.5) return int(low);
  return std::fmod(low, 2.0) == 0 ? int(low) : int(low) + 1;
}

TEST(Pcm16, RoundsToNearestWithTiesToEven) {
  int ties = 0;
  for (int k = -40; k < 40; ++k) {
    const float x = (float(k) + 0.5f) / 32767.0f;
    const float scaled = x * 32767.0f;
    if (scaled != float(k) + 0.5f) continue;  // not an exact half in float
    ++ties;
    EXPECT_EQ(platform::Pcm16(x), NearestEven(scaled)) << "k " << k;
    EXPECT_EQ(platform::Pcm16(x) % 2, 0) << "k " << k;
  }
  EXPECT_GT(ties, 10);
  for (float x : {0.0f, 1e-6f, -1e-6f, 0.25f, -0.3f, 0.999f, 1.0f / 65534.0f * 0.99f}) {
    EXPECT_EQ(platform::Pcm16(x), NearestEven(double(x * 32767.0f))) << x;
  }
}

TEST(Pcm16, ClipsAtFullScale) {
  // [sample, step]
  const struct {
    float x;
    int16_t step;
  } cases[] = {{1.0f, 32767},   {1.5f, 32767},   {1e10f, 32767},   {INFINITY, 32767},
               {-1.0f, -32767}, {-3.0f, -32767}, {-1e10f, -32767}, {-INFINITY, -32767}};
  for (const auto& c : cases) EXPECT_EQ(platform::Pcm16(c.x), c.step) << c.x;
}

TEST(Pcm16, BlockGivesWhatEachSampleGives) {
  std::vector<float> in;
  for (int i = 0; i < 203; ++i) in.push_back(float(std::sin(i * 0.37)) * 1.3f);
  for (float x : {1e10f, -1e10f, 70000.0f, -70000.0f, 2.5f / 32767.0f, 3.5f / 32767.0f})
    in.push_back(x);
  // Lengths that are and are not a multiple of the vector width, at any start.
  for (std::size_t start : {0u, 1u, 5u}) {
    std::vector<int16_t> out(in.size() - start);
    platform::Pcm16Block(in.data() + start, out.size(), out.data());
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], platform::Pcm16(in[start + i])) << "sample " << start + i;
    }
  }
}

}  // namespace
