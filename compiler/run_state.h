// The compiler's run state: the two files, where reading stands in the song
// text, the octave and default length of the song language, the three voice
// lists and the pitch table. One set of variables shared by the reader, the
// interpreter and the merger, reset at the start of every compile.
//
// Everything else a compile needs or gathers (its options, the text's name,
// the console text, the diagnostics, what --warnings counts) is one CompileRun,
// made by the compile call for the length of that compile and reached through
// Run(). Only compiler/compile_text.cpp sets it up; no caller touches either.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/diagnostics.h"
#include "compiler/song_files.h"
#include "compiler/voice_list.h"
#include "song/song_reader.h"

namespace compiler {

constexpr int16_t kInitialDefaultLength = 4;
constexpr int16_t kInitialOctave = 3;

extern TextStream TextFile;      // the song text
extern TarvStream TrvFile;       // the compiled song file
extern uint16_t AtEndOfText;     // non-zero once a reader has met the end of the text
extern uint32_t LineNumber;      // line of the text being read, from 1
extern int16_t DefaultLength;    // length of a note written without one
extern int16_t CurrentOctave;    // octave of the notes being read
extern VoiceList VoiceLists[3];  // voices 1, 2 and 3
extern uint16_t PitchTable[13];  // increments of octave 3 by semitone 1-12; [0] unused

// No place in the text.
constexpr uint64_t kNoPlace = UINT64_MAX;

// One compile's own state beside the run state above.
struct CompileRun {
  // What was asked.
  std::string text_name;         // the song text's name, for diagnostics
  std::string_view text;         // the whole text, which every place counts in
  bool streamed = false;         // the text is read from a file, not at hand: no places
  bool warnings = false;         // --warnings: report values that do not fit their words
  bool keep_places = false;      // events keep their places (warnings, the source map)
  std::string words_name;        // the compiled file's name, for a failed write
  std::FILE* console = nullptr;  // song messages
  // What the compile gathers.
  bool stopped = false;                     // an error has been reported: the run is over
  uint32_t message_lines = 0;               // newlines inside messages, which LineNumber leaves out
  std::vector<Diagnostic> diagnostics;      // errors and warnings, in the order found
  std::vector<std::size_t> line_starts{0};  // line starts of `text`, as far as found
  std::map<std::string, uint32_t> warning_counts;  // warnings found, by code
  uint64_t last_comment_end = 0;  // offset just after the last closed comment, 0 for none
  uint16_t tempo_as_read = song::kDefaultTempoCount;  // the tempo count the T read so far give
  // Where each voice's first section starts (its V), kNoPlace for none.
  uint64_t voice_section_at[3] = {kNoPlace, kNoPlace, kNoPlace};
  bool dropped_note[3] = {false, false, false};  // the voice's last note was dropped
};

// The compile being run: set by the compile call alone, for its length.
extern CompileRun* CurrentRun;
inline CompileRun& Run() {
  return *CurrentRun;
}

// True when the events keep their places in the text.
inline bool KeepsPlaces() {
  return Run().keep_places;
}

// Empties the three voice lists, clears AtEndOfText and sets LineNumber to 1.
// DefaultLength and CurrentOctave keep their values. The lists keep the place
// of each event when KeepsPlaces().
void ResetSongState();

// Puts the whole run state back as at program start: closes open files (what
// was buffered for the compiled file is written, unchecked), releases the
// voice lists, restores DefaultLength, CurrentOctave and an all-zero
// PitchTable.
void ResetCompilerRun();

// The line of the text being read as an editor counts it: LineNumber, which
// error reports give, leaves out the newlines inside messages.
inline uint32_t TextLine() {
  return LineNumber + Run().message_lines;
}

}  // namespace compiler
