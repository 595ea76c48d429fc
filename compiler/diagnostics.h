// Diagnostics as data, and their two written forms. A diagnostic is a place in
// a text (file, line, column, end column), a severity, a short code, a message
// and notes that each have a place of their own; whoever finds a fault makes
// one, and writing it is left to one of the writers below. Nothing here knows
// about a compiler run, so any front end can make, collect and show them.
//
// Lines and columns count from 1 as editors show them. A column counts
// characters of UTF-8 text: every byte that is not a continuation byte
// (0x80-0xBF) starts one, so a stray byte counts as one character. A tab is one
// character. The end column is the column just after the last character of the
// place, so a one-character place has end_column == column + 1. 0 in line or
// column means "no place in the text" (a file that cannot be opened).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace compiler {

enum class Severity : uint8_t { kError, kWarning, kNote };

// Where something stands: a line and a span of columns on it.
struct TextPlace {
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t end_column = 0;
};

struct DiagnosticNote {
  TextPlace place;
  std::string message;
};

struct Diagnostic {
  std::string file;  // empty when no file is concerned (a usage error)
  TextPlace place;
  Severity severity = Severity::kError;
  std::string code;  // short, stable, lower-case words joined by '-'
  std::string message;
  std::vector<DiagnosticNote> notes;
  // The line TarvComp's classic report names: lines counted without the
  // newlines inside messages, 0 for a report that names none.
  uint32_t classic_line = 0;
};

// The place of the bytes [begin, end) of `text` (offsets; end is raised to
// begin + 1 when not above it, and both are held to the text's size). A span
// that runs past its first line ends at that line's end.
TextPlace PlaceOf(std::string_view text, std::size_t begin, std::size_t end);

// Adds to `starts` the offsets at which the lines of text[from, text.size())
// begin (the offset after each line end); `starts` holds 0, the first line's
// start, and those of text[0, from) already. For finding many places in one
// text.
void AddLineStarts(std::string_view text, std::size_t from, std::vector<std::size_t>& starts);

// PlaceOf with the line starts of `text` at hand (AddLineStarts, at least up to
// `begin`): found in a time that does not grow with the text before the line.
TextPlace PlaceOf(std::string_view text, const std::vector<std::size_t>& starts, std::size_t begin,
                  std::size_t end);

// The line `line` of `text` (from 1) without its line end ("\n" or "\r\n");
// empty when the text has fewer lines.
std::string_view SourceLine(std::string_view text, uint32_t line);

// "error", "warning" or "note".
const char* SeverityName(Severity severity);

// Writes `d` in the form compilers use:
//   file:line:column: severity: message
//   <the source line>
//   <spaces>^~~~
// then each note the same way (with its source line when it has a place other
// than the diagnostic's).
// Without a line, "file: severity: message"; without a file, "TarvComp: ...".
// The source lines are taken from `text`, the whole text the places count in;
// an empty `text` leaves them out. A line of more than 240 bytes is shown as
// 240 bytes around the place, with "..." where it is cut. `colour` adds ANSI colour to the
// severity, the place and the caret.
void WriteGccDiagnostic(std::FILE* out, const Diagnostic& d, std::string_view text, bool colour);

// Writes `d` as one JSON object on one line:
//   {"file":..,"line":..,"column":..,"end_column":..,"severity":..,"code":..,
//    "message":..,"notes":[{"line":..,"column":..,"end_column":..,"message":..}]}
// Strings are escaped as JSON asks; bytes that are not valid UTF-8 are written
// as U+FFFD.
void WriteJsonDiagnostic(std::FILE* out, const Diagnostic& d);

// The JSON object WriteJsonDiagnostic writes, without the line end.
std::string JsonDiagnostic(const Diagnostic& d);

// True when colour is wanted on `out`: it is a terminal and NO_COLOR is unset
// or empty.
bool WantsColour(std::FILE* out);

}  // namespace compiler
