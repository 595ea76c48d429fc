// --info: what a compiled song holds, told to the composer after a compile:
// its length, each voice's length, notes and range, its tempo changes with the
// beats a minute they give, and its markers. Taken from the voice lists
// before the merge uses them up; the compiled words are not changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace compiler {

struct VoiceSummary {
  int64_t units = 0;  // the sum of its notes and rests
  int notes = 0;      // notes, rests left out
  uint16_t low = 0;   // lowest and highest pitch increment (0 with no notes)
  uint16_t high = 0;
  bool used = false;  // has any note or rest
};

// A marker (tempo 0) or tempo change, in a voice (1-3) or at the top (0).
struct SongMark {
  uint64_t at;   // offset in the text
  int64_t unit;  // when it acts, in units from the start
  int voice;
  int tempo;       // T value; 0 for a marker
  uint16_t count;  // the tempo count after it, for a tempo change
};

struct SongSummary {
  int64_t units = 0;  // the longest voice
  VoiceSummary voices[3];
  std::vector<SongMark> tempos;   // in the order they act
  std::vector<SongMark> markers;  // likewise
};

// The summary of the song read so far: the voice lists and the top-level
// marks (TopLevelMarks); the lists must keep their places.
SongSummary SummariseSong();

// Writes the summary to `out`, lines and columns found in KeptText. Lengths in
// seconds are at the default tempo count (1024) and 44,100 passes a second; a
// beat is a quarter note (16 units).
void WriteSongSummary(std::FILE* out, const SongSummary& summary);

}  // namespace compiler
