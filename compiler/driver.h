// The compiler's frame: its command line, the naming, announcing and opening of
// the song text and the compiled song file, the pitch option, and the order of
// the run: pitch table, interpretation of the text, merge of the voices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/diagnostics.h"

namespace compiler {

// Runs the compiler on a command line and gives the exit status: 0 when the
// compiled file was written whole, 1 after an error report (or an unknown
// --option). --help and --version print their text and give 0; --warnings
// reports on `errors` what compiles but most likely plays otherwise than
// meant; --diagnostics=gcc or =json writes errors and warnings in those forms
// instead of the classic report; --info writes a summary of the song to
// `console` after a compile. Takes the --options out of argv first. Console text goes to `console`,
// reports to `errors`. The run state is reset before and after.
int RunCompiler(int argc, char** argv, std::FILE* console = stdout, std::FILE* errors = stderr);

// The pitch base an argument gives: 390 unless it is the pitch option (a "/"
// with no other "/" after it; with a second "/" it is an absolute path); for
// the option the digits right after the "/" modulo 65536, or 0 when none
// stands there.
uint16_t PitchBaseFromArgument(const char* arg);

// Steps of a run after the two files are open: builds the pitch table from
// `pitch_base`, resets the song state, interprets the text and merges the
// voices. Gives 0, or 1 when an error was reported.
int CompileSong(uint16_t pitch_base);

// What CompileText gives: the status as RunCompiler's, the compiled words
// (complete only with status 0), the song's messages as the console shows
// them, and every error and warning, in the order they were found.
struct TextCompile {
  int status = 1;
  std::vector<uint16_t> words;
  std::string console;
  std::vector<Diagnostic> diagnostics;
};

// Compiles `text`, held in memory, as TarvComp compiles a file that holds it,
// with no file read or written: diagnostics name `name` and count their
// places in `text`; `warnings` adds the warnings of --warnings. The run state
// is reset before and after.
TextCompile CompileText(std::string_view text, std::string_view name = "", bool warnings = true,
                        uint16_t pitch_base = 390);

// The forms a report takes: TarvComp's own lines, or those of --diagnostics.
enum class ReportForm : uint8_t { kClassic, kGcc, kJson };

// As CompileText with the default pitch base and no --warnings, for a program
// that plays the text it was given: errors and warnings are written to `errors`
// as TarvComp writes them in `form` (the diagnostics are then not collected),
// and a marked text goes through the front set by SetMarkedTextCompiler, as
// TarvComp's would. The console text is still collected.
TextCompile CompileTextReported(std::string_view text, std::string_view name, ReportForm form,
                                std::FILE* errors);

// A front end for song texts in a richer language, set by a program that links
// one (TarvComp's main sets songlang's). RunCompiler hands it each run once both
// files are open, with the song text's name: it gives -1 for a text that is not
// its own, which the classic compile then reads untouched, else the status.
using MarkedTextCompiler = int (*)(const char* text_name, uint16_t pitch_base);
void SetMarkedTextCompiler(MarkedTextCompiler front);

}  // namespace compiler
