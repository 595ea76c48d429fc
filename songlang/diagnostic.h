// Reports of the richer song language as plain data: where (the file the user
// wrote, its line and columns), how bad, a stable code, the message and notes.
// The expander and the compile front produce them; one small writer prints
// them in the gcc form until the compiler's diagnostics module takes them over
// (WriteDiagnostic is the one place that hand-over touches).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace songlang {

enum class Severity { kError, kWarning, kNote };

struct Diagnostic {
  std::string file;         // the name of the song text, as given
  uint32_t line = 0;        // from 1; 0 when the report is about the whole file
  uint32_t column = 0;      // from 1, in bytes
  uint32_t end_column = 0;  // one past the last column marked; 0: just `column`
  Severity severity = Severity::kError;
  std::string code;  // short and stable, e.g. "repeat-count"
  std::string message;
  std::vector<std::string> notes;  // further lines, each printed as a note
};

// Writes `d` in the gcc form: "file:line:col: error: message [code]", then the
// source line from `source` (the whole text the user wrote; empty: no line) and
// a caret under the columns, then each note. Gives false when the write fails.
bool WriteDiagnostic(std::FILE* out, const Diagnostic& d, std::string_view source);

// True when any of `ds` is an error.
bool HasError(const std::vector<Diagnostic>& ds);

}  // namespace songlang
