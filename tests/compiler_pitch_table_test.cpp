/*
 * Checks the pitch table the compiler builds from one base value, and the increments it derives
 * for other octaves. The table lives in shared compiler state. Each case therefore resets the run
 * and seeds entry 1 (the C of octave 3) before BuildPitchTable fills semitones 1 to 12.
 * PitchIncrement is then compared with fixed values, and with StepRule over far octaves and
 * several bases. StepRule walks one octave at a time, doubling upward and halving through HalveUp
 * downward.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "compiler/pitch_table.h"
#include "compiler/run_state.h"

namespace {

using compiler::PitchIncrement;

void BuildFor(uint16_t base) {
  compiler::ResetCompilerRun();
  compiler::PitchTable[1] = base;
  compiler::BuildPitchTable();
}

// The step rule as written: one octave at a time, halving through HalveUp on
// the signed value.
uint16_t StepRule(int octave, int semitone) {
  // Semitone 0 is a rest, with increment 0 in every octave.
  if (semitone == 0) return 0;
  if (octave == 3) return compiler::PitchTable[semitone];
  // Doubling is cut to 16 bits: with 390, octave 8 is 390 × 32 = 12480 (0x30C0), and by octave 18
  // every bit is shifted out, giving 0.
  if (octave > 3) return static_cast<uint16_t>(StepRule(octave - 1, semitone) << 1);
  // Halving rounds odd values up, so 390 gives 195 at octave 2 and 98 at octave 1, and 1 stays 1
  // however low the octave.
  return static_cast<uint16_t>(
      compiler::HalveUp(static_cast<int16_t>(StepRule(octave + 1, semitone))));
}

TEST(PitchTable, BuildsOctaveThreeFromThePitchBase) {
  struct Case {
    uint16_t base;
    std::array<uint16_t, 12> table;  // C to B
  };
  const Case cases[] = {
      {390, {390, 413, 438, 464, 492, 521, 551, 584, 619, 656, 695, 736}},
      // B is 4126; 4126 * 0.94365 is just below 3893.5 in double precision and
      // 3893.5 in single precision, which rounds up.
      {2186, {2186, 2317, 2455, 2602, 2757, 2922, 3089, 3273, 3468, 3675, 3894, 4126}},
      {0, {}},
  };
  for (const Case& c : cases) {
    BuildFor(c.base);
    for (int s = 1; s <= 12; ++s) {
      EXPECT_EQ(compiler::PitchTable[s], c.table[s - 1]) << "base " << c.base << " semitone " << s;
    }
  }
}

TEST(PitchTable, WideEntriesKeepTheirLowSixteenBits) {
  BuildFor(34723);
  EXPECT_EQ(compiler::PitchTable[12], 0);  // 65535.1 rounds to 65536
  BuildFor(17362);
  EXPECT_EQ(compiler::PitchTable[12], 32769);
  // 32769 is negative to HalveUp: -32767 halves to -16383, plus 1 for odd.
  EXPECT_EQ(PitchIncrement(2, 12), static_cast<uint16_t>(-16382));
}

TEST(PitchTable, DoublesAndHalvesPerOctave) {
  BuildFor(390);
  struct Case {
    int16_t octave;
    int semitone;
    uint16_t increment;
  };
  const Case cases[] = {
      {2, 1, 195},    {2, 2, 207},    {1, 1, 98}, {4, 12, 1472},   {7, 1, 6240},   {7, 12, 11776},
      {7, 6, 8336},   {8, 1, 0x30C0}, {18, 1, 0}, {19, 12, 0},     {100, 5, 0},    {32767, 1, 0},
      {-7, 1, 1},     {-7, 12, 1},    {-8, 5, 1}, {-32768, 12, 1}, {-32768, 1, 1}, {3, 0, 0},
      {-32768, 0, 0}, {32767, 0, 0},  {3, -1, 0}, {9, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PitchIncrement(c.octave, c.semitone), c.increment)
        << "octave " << c.octave << " semitone " << c.semitone;
  }
}

TEST(PitchTable, FarOctavesAgreeWithTheStepRule) {
  for (uint16_t base : {uint16_t{1}, uint16_t{390}, uint16_t{2186}, uint16_t{17362},
                        uint16_t{34000}, uint16_t{65535}}) {
    BuildFor(base);
    for (int octave = -60; octave <= 40; ++octave) {
      for (int s = 0; s <= 12; ++s) {
        ASSERT_EQ(PitchIncrement(static_cast<int16_t>(octave), s), StepRule(octave, s))
            << "base " << base << " octave " << octave << " semitone " << s;
      }
    }
  }
}

// RoundHalfUp works in float and keeps 16 bits. 3893.4999 becomes 3893.5 as a float and rounds up
// to 3894, and 65535.5 rounds to 65536, which wraps to 0.
TEST(PitchTable, RoundsHalvesUpInSinglePrecision) {
  EXPECT_EQ(compiler::RoundHalfUp(2.5f), 3);
  EXPECT_EQ(compiler::RoundHalfUp(2.4999f), 2);
  EXPECT_EQ(compiler::RoundHalfUp(static_cast<float>(3893.4999)), 3894);
  EXPECT_EQ(compiler::RoundHalfUp(65535.5f), 0);
}

}  // namespace
