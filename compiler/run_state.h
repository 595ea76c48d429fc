// The compiler's run state: the two files, where reading stands in the song
// text, the octave and default length of the song language, the three voice
// lists, the pitch table, where console text and error reports go, and whether
// the run has been ended by an error. One set of variables shared by the driver,
// the reader, the interpreter and the merger.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compiler/song_files.h"
#include "compiler/voice_list.h"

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
extern std::FILE* ConsoleOut;    // banner, announcements and song messages
extern std::FILE* ErrorOut;      // error reports
extern bool RunStopped;          // an error has been reported: the run is over
extern bool Warnings;            // --warnings: report values that do not fit their words
extern uint32_t MessageLines;    // newlines inside messages, which LineNumber leaves out

// Empties the three voice lists, clears AtEndOfText and sets LineNumber to 1.
// DefaultLength and CurrentOctave keep their values. The lists keep the line of
// each event when Warnings is on; MessageLines starts again from 0.
void ResetSongState();

// Puts the whole run state back as at program start: closes open files (what
// was buffered for the compiled file is written, unchecked), releases the
// voice lists, restores DefaultLength, CurrentOctave, an all-zero PitchTable,
// console and error output to stdout and stderr, and clears RunStopped and
// Warnings.
void ResetCompilerRun();

}  // namespace compiler

namespace compiler {

// The line of the text being read as an editor counts it: LineNumber, which
// error reports give, leaves out the newlines inside messages.
inline uint32_t TextLine() {
  return LineNumber + MessageLines;
}

}  // namespace compiler
