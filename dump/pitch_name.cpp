/*
 * Formats an increment at a pass rate as its nearest note name, its offset in whole cents and its
 * frequency.
 */
#include "dump/pitch_name.h"

#include <cmath>
#include <cstdio>

namespace dump {

std::string DescribePitch(uint16_t increment, uint32_t pass_rate) {
  const NotePitch p = PitchOfIncrement(increment, pass_rate);
  char text[96];
  std::snprintf(text, sizeof text, "%s %+ld cents (%.1f Hz)", NoteName(p.nearest).c_str(),
                std::lround(p.cents), p.hz);
  return text;
}

}  // namespace dump
