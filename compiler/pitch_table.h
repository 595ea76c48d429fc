// The pitch of every note: the twelve phase increments of octave 3, built once
// from the increment of C (the pitch base) with two fixed factors and a rounding
// rule, and the increment of any semitone in any octave, found from them by
// doubling or halving once per octave.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/run_state.h"

namespace compiler {

constexpr uint16_t kDefaultPitchBase = 390;
constexpr double kSemitoneFactor = 0.94365;  // a note's increment over the next one up
constexpr double kSeventhFactor = 0.8874;    // B is C plus C times this

// Rounds a single-precision value to a whole number, fractions of one half and
// more upwards, and keeps the low 16 bits of the result.
constexpr uint16_t RoundHalfUp(float x) {
  double f = static_cast<double>(static_cast<int64_t>(x));  // floor, for |x| < 2^63
  if (f > x) f -= 1;
  double rounded = (x - f < 0.5) ? f : f + 1;  // f + 1 is ceil(x): x is not whole here
  return static_cast<uint16_t>(static_cast<int32_t>(rounded));
}

// Half of v with the quotient truncated toward zero, plus 1 when v is odd,
// in 16-bit signed arithmetic: v / 2 rounded up for 0..32767.
constexpr int16_t HalveUp(int16_t v) {
  return static_cast<int16_t>(v / 2 + (v % 2 != 0 ? 1 : 0));
}

// The table of octave 3 for a pitch base, indexed by semitone 1 (C) to 12 (B);
// entry 0 is unused and 0. C# to F come each from the note below, B from C, and
// A# down to F# each from the note above; every step is worked in double
// precision and narrowed to single precision before it is rounded.
constexpr std::array<uint16_t, 13> MakePitchTable(uint16_t base) {
  std::array<uint16_t, 13> t{};
  t[1] = base;
  for (int n = 2; n <= 6; ++n) {
    t[n] = RoundHalfUp(static_cast<float>(static_cast<double>(t[n - 1]) / kSemitoneFactor));
  }
  double c = static_cast<double>(t[1]);
  double seventh = c * kSeventhFactor;
  t[12] = RoundHalfUp(static_cast<float>(seventh + c));
  for (int n = 11; n >= 7; --n) {
    t[n] = RoundHalfUp(static_cast<float>(static_cast<double>(t[n + 1]) * kSemitoneFactor));
  }
  return t;
}

static_assert(RoundHalfUp(3893.5f) == 3894 && RoundHalfUp(3893.49f) == 3893);
static_assert(RoundHalfUp(70000.0f) == 70000 - 65536);
static_assert(HalveUp(5) == 3 && HalveUp(1) == 1 && HalveUp(0) == 0);
static_assert(HalveUp(-3) == 0 && HalveUp(-5) == -1 && HalveUp(-1) == 1);
static_assert(MakePitchTable(390) == std::array<uint16_t, 13>{0, 390, 413, 438, 464, 492, 521, 551,
                                                              584, 619, 656, 695, 736});
// 4126 * 0.94365 is 3893.4999 in double precision but 3893.5 in single.
static_assert(MakePitchTable(2186)[12] == 4126 && MakePitchTable(2186)[11] == 3894);
static_assert(MakePitchTable(34723)[12] == 0);

// Fills PitchTable[2..12] from PitchTable[1], the pitch base set by the driver.
void BuildPitchTable();

// The phase increment of a semitone (1-12; 0 is a rest) in an octave: the table
// entry shifted left once per octave above 3 in 16 bits, or halved with HalveUp
// once per octave below 3. Semitone 0, or any other outside 1-12, gives 0. Any
// octave is answered in a few steps: the shift or the halving settles long
// before the octave runs out.
inline uint16_t PitchIncrement(int16_t octave, int semitone);

// PitchIncrement below octave 3.
uint16_t PitchIncrementBelow(int16_t octave, int semitone);

inline uint16_t PitchIncrement(int16_t octave, int semitone) {
  if (semitone < 1 || semitone > 12) return 0;
  if (octave < 3) return PitchIncrementBelow(octave, semitone);
  int up = octave - 3;
  return up >= 16 ? 0 : static_cast<uint16_t>(PitchTable[semitone] << up);
}

}  // namespace compiler
