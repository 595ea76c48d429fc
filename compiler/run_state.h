// The compiler's run state: the two files, where reading stands in the song
// text, the octave and default length of the song language, the three voice
// lists, the pitch table, where console text and error reports go, and whether
// the run has been ended by an error. One set of variables shared by the driver,
// the reader, the interpreter and the merger.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compiler/diagnostics.h"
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

// How errors and warnings are written: the classic report (and one line a
// warning), the form of compilers (--diagnostics=gcc) or JSON lines
// (--diagnostics=json).
enum class DiagnosticForm : uint8_t { kClassic, kGcc, kJson };
extern DiagnosticForm DiagnosticsForm;
extern bool Colour;                              // --diagnostics=gcc in colour
extern bool Info;                                // --info: a summary of the song after a compile
extern std::string TextName;                     // the song text's name, for diagnostics
extern std::string TrvName;                      // the compiled file's name, for diagnostics
extern std::string KeptText;                     // the text read so far, kept while KeepsText()
extern std::vector<std::size_t> KeptLineStarts;  // line starts of KeptText, as far as found
extern std::map<std::string, uint32_t> WarningCounts;  // warnings found, by code
extern uint64_t LastCommentEnd;  // offset just after the last closed comment, 0 for none
extern uint16_t TempoAsRead;     // the tempo count the T read so far give, in text order
// A top-level K (tempo 0) or T<tempo> and where it stands, for --info.
struct TopLevelMark {
  uint64_t at;
  int tempo;
};
extern std::vector<TopLevelMark> TopLevelMarks;
// When set, diagnostics are collected here instead of being written.
extern std::vector<Diagnostic>* CollectedDiagnostics;

// True when the run needs the places of what it reads: the text is kept and
// events keep their places.
inline bool KeepsPlaces() {
  return Warnings || Info || DiagnosticsForm != DiagnosticForm::kClassic ||
         CollectedDiagnostics != nullptr;
}

// Empties the three voice lists, clears AtEndOfText and sets LineNumber to 1.
// DefaultLength and CurrentOctave keep their values. The lists keep the place
// of each event, and the text is kept in KeptText, when KeepsPlaces();
// MessageLines starts again from 0.
void ResetSongState();

// Puts the whole run state back as at program start: closes open files (what
// was buffered for the compiled file is written, unchecked), releases the
// voice lists, restores DefaultLength, CurrentOctave, an all-zero PitchTable,
// console and error output to stdout and stderr, and clears RunStopped,
// Warnings, Info and the diagnostics settings.
void ResetCompilerRun();

}  // namespace compiler

namespace compiler {

// The line of the text being read as an editor counts it: LineNumber, which
// error reports give, leaves out the newlines inside messages.
inline uint32_t TextLine() {
  return LineNumber + MessageLines;
}

}  // namespace compiler
