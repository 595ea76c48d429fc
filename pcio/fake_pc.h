// A PC for tests: it records the speaker line as runs of equal passes with the
// note boundaries, hands out scripted keys, and tells the time it is told.
// Install() makes it answer every service of pcio.h.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "pcio/pcio.h"

namespace pcio {

struct FakePc {
  struct Run {
    PassLevels levels;
    uint64_t passes;
  };
  struct Note {
    uint64_t first_pass;  // index of its first pass since Install()
    uint64_t passes;
  };
  struct ScriptedKey {
    int code;
    uint64_t at_pass;  // waiting once this many passes have been written
  };

  std::vector<Run> runs;    // the line, run-length coded; a run never spans two notes
  std::vector<Note> notes;  // one per masked stretch
  uint64_t total_passes = 0;
  bool masked = false;
  int status_checks = 0;  // how often the input status was asked

  std::deque<ScriptedKey> keys;

  std::deque<TimeOfDay> clock_script;  // times handed out in turn
  TimeOfDay now{12, 0, 0, 0};          // once the script is used up

  // Makes this fake answer every service.
  void Install();

  void AddKey(int code, uint64_t at_pass = 0) { keys.push_back({code, at_pass}); }
  // The levels of pass `index` (0-based since Install); 0 past the end.
  PassLevels LevelsAt(uint64_t index) const;
  // The port bytes of that pass, in writing order: voice 3, voice 2, voice 1.
  void PortBytesAt(uint64_t index, uint8_t out[3]) const;
};

}  // namespace pcio
