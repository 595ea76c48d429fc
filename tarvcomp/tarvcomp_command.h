// TarvComp's command: its command line, the naming, announcing and opening of
// the song text and the compiled song file, and the compile through the one
// compile call (compile/compile_song.h), whose reports it writes in the form
// asked for. --expand writes a marked text's classic expansion instead.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarvcomp {

// Runs TarvComp on a command line and gives the exit status: 0 when the
// compiled file was written whole, 1 after an error report or a bad option.
// --help and --version print their text and give 0; --warnings also reports
// what compiles but most likely plays otherwise than meant; --diagnostics=gcc
// or =json writes the reports in those forms; --info tells the song's facts
// after a compile; --rate sets the pass rate tempo in beats a minute is set
// for; --expand writes the classic text of a marked song to `console`. The
// --options are taken out of argv first. Console text goes to `console`,
// reports to `errors`.
int RunTarvComp(int argc, char** argv, std::FILE* console = stdout, std::FILE* errors = stderr);

// The pitch base an argument gives: 390 unless it is the pitch option (a "/"
// with no other "/" after it; with a second "/" it is an absolute path); for
// the option the digits right after the "/" modulo 65536, or 0 when none
// stands there.
uint16_t PitchBaseFromArgument(const char* arg);

}  // namespace tarvcomp
