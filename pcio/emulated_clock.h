// The time of day of the emulated machine: the wall clock at start-up, advanced
// by the passes played at the emulated pass rate, so a measurement of the
// machine's speed measures the emulation and is the same on every run to a file.
#pragma once

#include <cstdint>

#include "pcio/pcio.h"

namespace pcio {

// The time of day `passes` passes after `start` at `pass_rate` passes per second;
// wraps at midnight.
TimeOfDay TimeAfterPasses(TimeOfDay start, uint64_t passes, uint32_t pass_rate);

// Installs the emulated clock, starting from the wall clock's local time now.
void StartEmulatedClock(uint32_t pass_rate);

}  // namespace pcio
