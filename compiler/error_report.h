// The compiler's one error report. Every failure the compiler finds is reported
// where it is found, by number, through the fixed message table below; the first
// report ends the run, and RunCompiler then ends with status 1. The report is
// the classic one unless another form of diagnostics was asked for; then it is
// a Diagnostic with the place in the text, and the reason from the system for
// a file that fails. Warnings go out through EmitDiagnostic too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/diagnostics.h"

namespace compiler {

enum ErrorCode : uint16_t {
  kUsageError = 0,
  kOpeningText = 1,
  kCreatingTrv = 2,
  kUnknownCommand = 3,
  kReadingText = 4,
  kIllegalDefaultLength = 5,
  kIllegalVoice = 6,
  kIllegalOctave = 7,
  kIllegalTempo = 8,
  kWritingTrv = 9,
  kNoMemory = 10,
  kIllegalNoteLength = 11,
  kErrorCount
};

// Writes " TarvComp: Error <message>" to ErrorOut, then ": <line>.\r\n" when
// `line` is not 0, else "\r\n", and ends the run: RunStopped is set, the song
// text reads as ended from here on (AtEndOfText is set too), and the caller
// returns without doing more. Only the first report of a run is written.
// In the other forms the report is a Diagnostic placed at `at`, the offset in
// the text of the command at fault (-1: none), up to the reading point.
void ReportError(ErrorCode code, uint32_t line, int64_t at = -1);

// A diagnostic of `severity` about the text's bytes [begin, end), with the
// text's name; its place is found in KeptText.
Diagnostic TextDiagnostic(Severity severity, const char* code, uint64_t begin, uint64_t end,
                          std::string message);

// The offset of the last character of the text read, line ends at its end left
// out unless they come right after `from`; 0 for an empty text.
uint64_t LastCharacter(uint64_t from);

// The place of the bytes [begin, end) of KeptText, its line starts found as far
// as needed and kept.
TextPlace KeptPlace(uint64_t begin, uint64_t end);

// Adds a note about the bytes [begin, end) of the text.
void AddNote(Diagnostic& d, uint64_t begin, uint64_t end, std::string message);

// Writes `d` to ErrorOut in the form asked for (classic: one line
// "TarvComp: warning: line <n>: <message>" for a warning, nothing for a note,
// and the notes left out), or adds it to CollectedDiagnostics when that is set.
void EmitDiagnostic(const Diagnostic& d);

}  // namespace compiler
