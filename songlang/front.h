// The richer language inside TarvComp: the compile of a marked song text
// (expanded, then compiled by the classic compiler, its reports mapped back to
// the text the user wrote) and TarvComp's own options for it, --expand and
// --rate. A text without the mark goes to the classic compiler untouched.
// Reports are the compiler's diagnostics, written by its writers: one JSON
// object a line with --diagnostics=json, else the gcc form (in colour only
// with --diagnostics=gcc on a terminal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "songlang/expand.h"

namespace songlang {

// The compiler's MarkedTextCompiler: looks at the start of the open song text
// (compiler::TextFile) for the mark; gives -1 without taking a byte when it is
// not there. Else reads the whole text, expands it, writes the expansion's
// reports to compiler::ErrorOut (gives 1 after an error), and compiles the
// expansion with the classic compiler, whose reports are given the user's
// line and column. Gives the run's status. With --diagnostics=gcc|json the
// classic compiler's own diagnostics on the expansion are taken instead, given
// the user's place of the expansion's spot they fall on, and a note with the
// place in the expansion.
int CompileMarkedText(const char* text_name, uint16_t pitch_base);

// The pass rate tempo in beats a minute is turned into counts for (--rate).
void SetPassRate(uint32_t rate);

// Rewrites what the classic compiler reported in its classic form on the
// expansion `e` of `source` (`reports`: its error output) into diagnostics
// with the places in `source`:
// errors (" TarvComp: Error ...: N.") and warnings ("TarvComp: warning: line
// N: ..."). Lines of any other form are kept as they are, in `other`.
std::vector<Diagnostic> MapClassicReports(const std::string& reports, const Expansion& e,
                                          std::string_view source, const std::string& file_name,
                                          std::string& other);

// TarvComp's main: takes --expand and --rate out of the command line, installs
// CompileMarkedText and runs the compiler; with --expand writes the classic
// text of the song to standard output instead (a classic text as it is).
int RunTarvComp(int argc, char** argv);

}  // namespace songlang
