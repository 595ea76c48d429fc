/*
 * Supplies the emulated machine's time of day. StartEmulatedClock records the local wall time and
 * the pass count at that moment, then installs Now. Now turns the passes played since then into
 * elapsed time at the stored rate through TimeAfterPasses.
 */
#include "pcio/emulated_clock.h"

#include <ctime>

namespace pcio {
namespace {

constexpr uint64_t kHundredthsPerDay = 24ull * 60 * 60 * 100;

struct EmulatedClock {
  TimeOfDay start;
  uint64_t start_passes;
  uint32_t pass_rate;
};
EmulatedClock g_clock{{0, 0, 0, 0}, 0, 1};

TimeOfDay Now(void*) {
  return TimeAfterPasses(g_clock.start, PassesPlayed() - g_clock.start_passes, g_clock.pass_rate);
}

}  // namespace

TimeOfDay TimeAfterPasses(TimeOfDay start, uint64_t passes, uint32_t pass_rate) {
  // The start as hundredths since midnight, so 12:00:00.00 becomes 4,320,000.
  uint64_t t = ((uint64_t(start.hour) * 60 + start.minute) * 60 + start.second) * 100 +
               start.hundredths;
  // Whole seconds first, taken round the day before they become hundredths, so
  // nothing overflows for any 64-bit pass count at any rate.
  uint64_t rate = pass_rate == 0 ? 1 : pass_rate;
  // A rate of 0 is treated as 1. With 250 passes at 100 a second, 250 / 100 gives 2 seconds, or
  // 200 hundredths, and the remaining 50 passes give 50 * 100 / 100 = 50 hundredths, so the clock
  // moves 2.50 s.
  t += (passes / rate) % (kHundredthsPerDay / 100) * 100 + (passes % rate) * 100 / rate;
  t %= kHundredthsPerDay;
  TimeOfDay out;
  out.hundredths = uint8_t(t % 100);
  t /= 100;
  out.second = uint8_t(t % 60);
  t /= 60;
  out.minute = uint8_t(t % 60);
  out.hour = uint8_t(t / 60);
  return out;
}

void StartEmulatedClock(uint32_t pass_rate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_clock.start = {uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec), 0};
  g_clock.start_passes = PassesPlayed();
  g_clock.pass_rate = pass_rate;
  InstallClock({nullptr, Now});
}

}  // namespace pcio
