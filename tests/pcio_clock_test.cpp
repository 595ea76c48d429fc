/*
 * Checks that pcio::TimeAfterPasses turns a count of passes at a given rate into elapsed time,
 * adds it to a starting time of day and wraps past midnight.
 */
#include <gtest/gtest.h>

#include "pcio/emulated_clock.h"

namespace {

TEST(EmulatedClock, AdvancesWithPassesAndWrapsAtMidnight) {
  struct Case {
    pcio::TimeOfDay start;
    uint64_t passes;
    uint32_t rate;
    pcio::TimeOfDay expected;
  };
  // For example, 55125 passes at 44100 per second are 1.25 seconds, so 10:00:00.00 becomes
  // 10:00:01.25; 441 passes add one hundredth, taking 23:59:59.99 to midnight.
  const Case cases[] = {
      {{10, 0, 0, 0}, 44100, 44100, {10, 0, 1, 0}},
      {{10, 0, 0, 0}, 55125, 44100, {10, 0, 1, 25}},
      {{10, 59, 59, 90}, 22050, 44100, {11, 0, 0, 40}},
      {{23, 59, 59, 99}, 441, 44100, {0, 0, 0, 0}},
      // Counts whose hundredths pass 64 bits: the time of day is still exact.
      {{0, 0, 0, 0}, uint64_t(1) << 62, 44100, {21, 51, 1, 85}},
      {{0, 0, 0, 0}, ~uint64_t(0), 1, {7, 0, 15, 0}},
      {{0, 0, 0, 0}, ~uint64_t(0), 7, {1, 0, 2, 14}},
  };
  for (const Case& c : cases) {
    pcio::TimeOfDay t = pcio::TimeAfterPasses(c.start, c.passes, c.rate);
    // Every field must stay in its range, apart from matching the expected time.
    EXPECT_LT(t.hour, 24);
    EXPECT_LT(t.minute, 60);
    EXPECT_LT(t.second, 60);
    EXPECT_LT(t.hundredths, 100);
    EXPECT_EQ(t.hour, c.expected.hour);
    EXPECT_EQ(t.minute, c.expected.minute);
    EXPECT_EQ(t.second, c.expected.second);
    EXPECT_EQ(t.hundredths, c.expected.hundredths);
  }
}

}  // namespace
