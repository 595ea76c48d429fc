// --warnings: the places in the song text that compile, but not as a composer
// most likely meant: values that do not fit the word they are written into (a
// pitch that reaches its voice word's kind bits, a step whose Duration word
// does not say its length, a tempo change read as a Marker), letters that are
// skipped, a flat written as a note, comments and messages the text ends in, a
// dropped last note, voices of unequal length and repeated pitches that sound
// as one note. The compiled file is the same with and without them.
#pragma once

#include <cstdint>
#include <string_view>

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

// True for the warnings that mean music is lost or changed, of both
// languages: a comment or message the text ends in, a dropped last note, a
// voice with no notes, skipped letters, a flat written as a note, voices of
// unequal length and a bar of the wrong length. These are shown by default
// wherever a report has places.
bool IsLossWarning(std::string_view code);

// At most this many warnings of one code are told in a run; the rest are
// counted, and told as a number by TellHiddenWarnings.
constexpr uint32_t kMaxWarningsOfACode = 100;

// After the run: for each code with more warnings than were told, a warning with
// how many more there were. Nothing after an error.
void TellHiddenWarnings();

// Every Warn function below does nothing unless Run().warnings is on. `at` is the
// offset in the text of what the warning is about; each warning is one
// Diagnostic, written through EmitDiagnostic.

// The pitch of a note of `voice` (1-3) at `at` does not fit: says which
// voice's word it is read as, with what increment.
void WarnPitch(uint64_t at, int voice, uint16_t pitch);

// A tempo change of `amount` at `at`, in `voice` (1-3) or at the top level
// (0): warned only when it reads as a Marker (8192 and more); slowing down
// with 4096 to 8191 is what those values are for.
void WarnTempo(uint64_t at, int voice, int amount);

// A note step of `units` that does not fit (StepFits), the last piece of a note
// or rest of `voice` with `pitch` at `at`: says what its Duration word is read
// as.
void WarnStep(uint64_t at, int voice, int16_t units, uint16_t pitch);

// A comment (or, with `message`, a message) opened with `ch` at `open` that the
// text ends in.
void WarnUnclosed(uint64_t open, int ch, bool message);

// A letter at `at` inside a voice section that is no command and is skipped.
void WarnStrayLetter(uint64_t at);

// A note letter at `at`: when it is a lower-case b right after an upper-case
// note letter ("Bb", "Eb"), says that it is a second note, not a flat.
void CheckFlatAsNote(uint64_t at);

// The note or rest of `voice` whose letter is at `at` is dropped: the text
// ends after it with no length or other character.
void WarnDroppedNote(uint64_t at, int voice);

// After the text has been read, before the merge: voices of unequal length,
// (not told when a note lasts 0 units or more than 8191, as those are warned
// of already), and notes that repeat the pitch before them (one note-level
// diagnostic a voice, with the count). Reads the voice lists without changing
// them.
void ReviewVoices();

}  // namespace compiler
