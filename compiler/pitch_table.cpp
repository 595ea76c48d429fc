#include "compiler/pitch_table.h"

#include "compiler/run_state.h"

namespace compiler {

void BuildPitchTable() {
  std::array<uint16_t, 13> table = MakePitchTable(PitchTable[1]);
  for (int n = 2; n <= 12; ++n) PitchTable[n] = table[n];
}

uint16_t PitchIncrementBelow(int16_t octave, int semitone) {
  // Halving settles at 0 or 1 (both their own halves) within sixteen steps.
  int16_t v = static_cast<int16_t>(PitchTable[semitone]);
  for (int down = 3 - octave; down > 0 && v != 0 && v != 1; --down) v = HalveUp(v);
  return static_cast<uint16_t>(v);
}

}  // namespace compiler
