// The song language: commands at the top level of the text and inside voice
// sections. Top-level K and T write their words to the compiled file at once;
// notes, rests, markers and tempo changes of a voice section become events in
// that voice's list, which the merger turns into words after the whole text has
// been read. Errors are reported with the line they were found on.
#pragma once

#include <cstdint>

#include "compiler/error_report.h"
#include "compiler/voice_list.h"

namespace compiler {

// Reads and carries out the whole song text from the top level. Returns when
// the text has ended inside a voice section or a top-level comment, or when an
// error has been reported (Run().stopped).
void InterpretSongText();

// Reads the commands of one voice section for voice 1, 2 or 3, up to the next
// V, which is given back to the text, or the end of the text.
void InterpretVoiceSection(int voice);

// Reads the rest of a note or rest whose letter (upper case) has been taken,
// and appends its event to the voice's list. A note cut off by the end of the
// text is dropped. An explicit length of 0 is reported as error 11.
void ReadNote(int letter, int voice);

// The duration rule: 64 / n to the nearest whole unit, an exact half going
// down (n >= 1).
constexpr int16_t DurationByRule(int16_t n) {
  int q = 64 / n;
  int r = 64 % n;
  return static_cast<int16_t>(q + (r > n / 2 ? 1 : 0));
}

struct DurationTable {
  int16_t units[128];
};
constexpr DurationTable MakeDurationTable() {
  DurationTable t{};
  for (int n = 1; n < 128; ++n) t.units[n] = DurationByRule(static_cast<int16_t>(n));
  return t;
}
inline constexpr DurationTable kDurations = MakeDurationTable();

// The duration in units of a note of length n (n >= 1), by the rule above; a
// length of 128 or more gives 0, as 64 / n is then below one half. Read from a
// table, since every note asks.
constexpr int16_t NoteDuration(int16_t n) {
  return n < 128 ? kDurations.units[n] : 0;
}

constexpr bool DurationTableFollowsTheRule() {
  for (int n = 1; n <= 9999; ++n) {
    if (NoteDuration(static_cast<int16_t>(n)) != DurationByRule(static_cast<int16_t>(n))) {
      return false;
    }
  }
  return true;
}
static_assert(DurationTableFollowsTheRule());
static_assert(NoteDuration(1) == 64 && NoteDuration(3) == 21 && NoteDuration(5) == 13);
static_assert(NoteDuration(11) == 6 && NoteDuration(48) == 1 && NoteDuration(127) == 1);
static_assert(NoteDuration(128) == 0 && NoteDuration(9999) == 0);

// Appends an event to a voice list; reports error 10 when there is no memory.
inline void AppendEvent(VoiceList& list, uint16_t kind, uint16_t pitch, int16_t value) {
  if (!PushEvent(list, kind, pitch, value)) ReportError(kNoMemory, 0);
}

}  // namespace compiler
