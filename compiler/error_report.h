// The compiler's one error report. Every failure the compiler finds is reported
// where it is found, by number, through the fixed message table below; the first
// report ends the run, which then gives status 1. A report is a Diagnostic
// with its place in the text (or the file and the system's reason), kept with
// the run's others; the classic report is one way of writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Ends the run with error `code`: the run is stopped (the song text reads as
// ended from here on, AtEndOfText is set too), and the caller returns without
// doing more. The error becomes the run's last diagnostic, placed at `at`, the
// offset in the text of the command at fault (-1: the reading point), with
// `line` as the classic report gives it. Only the first error of a run counts.
void ReportError(ErrorCode code, uint32_t line, int64_t at = -1);

// The diagnostic of an error about a file rather than a place in the text
// (usage, opening, creating, writing, memory): `file` is its name, `error` the
// system's reason (0 for none).
Diagnostic FileError(ErrorCode code, const std::string& file, int error);

// A diagnostic of `severity` about the text's bytes [begin, end), with the
// text's name.
Diagnostic TextDiagnostic(Severity severity, const char* code, uint64_t begin, uint64_t end,
                          std::string message);

// The offset of the last character of the text read, line ends at its end left
// out unless they come right after `from`; 0 for an empty text.
uint64_t LastCharacter(uint64_t from);

// The place of the bytes [begin, end) of the run's text, its line starts found
// as far as needed and kept.
TextPlace KeptPlace(uint64_t begin, uint64_t end);

// Adds a note about the bytes [begin, end) of the text.
void AddNote(Diagnostic& d, uint64_t begin, uint64_t end, std::string message);

// Adds `d` to the run's diagnostics.
void EmitDiagnostic(const Diagnostic& d);

// Writes `d` as TarvComp's classic report has always read: an error as
// " TarvComp: Error <message>" then ": <line>.\r\n" when it has a classic line,
// else "\r\n"; a warning as "TarvComp: warning: line <n>: <message>\n"; a note
// not at all.
void WriteClassicDiagnostic(std::FILE* out, const Diagnostic& d);

}  // namespace compiler
