// --warnings: the places in the song text whose values do not fit the word they
// are written into, and so mean something else when the song is played: a
// pitch that reaches its voice word's kind bits, a step of the merger whose
// Duration word does not say its length, a tempo change that slows or is no
// tempo change at all. Each is one line on ErrorOut with the line of the text
// it comes from; the compiled file is the same with and without them.
#pragma once

#include <cstdint>

#include "song/song_word.h"

namespace compiler {

// True when a pitch stays within the 13 bits of its voice word.
constexpr bool PitchFits(uint16_t pitch) {
  return pitch <= song::kValueMask;
}

// True when a note step of `units` is written as a Duration word of that many
// units: 1 to 8191. (0 is a Duration word too, but it plays as 65536 units.)
constexpr bool StepFits(int16_t units) {
  return static_cast<uint16_t>(units - 1) < song::kValueMask;
}

// True when a tempo change of `amount` subtracts what it says: 1 to 4095.
constexpr bool TempoFits(int amount) {
  return amount <= song::kTempoChangeThreshold;
}

static_assert(PitchFits(8191) && !PitchFits(8192) && !PitchFits(0xFFFF));
static_assert(StepFits(1) && StepFits(8191) && !StepFits(0) && !StepFits(8192));
static_assert(!StepFits(-1) && !StepFits(INT16_MIN) && !StepFits(INT16_MAX));
static_assert(TempoFits(4095) && !TempoFits(4096));

// The pitch of a note of `voice` (1-3) read on `line` does not fit: says which
// voice's word it is read as, with what increment.
void WarnPitch(uint32_t line, int voice, uint16_t pitch);

// A tempo change of `amount` (above 4095) read on `line`, in `voice` (1-3) or
// at the top level (0): says that it slows the song, or is read as a Marker.
void WarnTempo(uint32_t line, int voice, int amount);

// A note step of `units` that does not fit (StepFits), the last piece of a note
// or rest of `voice` with `pitch` read on `line`: says what its Duration word
// is read as.
void WarnStep(uint32_t line, int voice, int16_t units, uint16_t pitch);

}  // namespace compiler
