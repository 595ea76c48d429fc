// The compiler's frame: its command line, the naming, announcing and opening of
// the song text and the compiled song file, the pitch option, and the order of
// the run: pitch table, interpretation of the text, merge of the voices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarvcomp {

// Runs the compiler on a command line and gives the exit status: 0 when the
// compiled file was written whole, 1 after an error report (or an unknown
// --option). --help and --version print their text and give 0; --warnings
// reports values that do not fit their words on `errors`. Takes the
// --options out of argv first. Console text goes to `console`, reports to
// `errors`. The run state is reset before and after.
int RunCompiler(int argc, char** argv, std::FILE* console = stdout, std::FILE* errors = stderr);

// Names the song text after `name` (".sng" added when the name holds no "."),
// announces it on ConsoleOut and opens it as TextFile; false when it does not open.
bool OpenSongText(const char* name);

// Names the compiled song file: after `second` when there is one (count of 3 or
// more) and it is no pitch option, ".trv" added when it holds no "."; else after
// `first`, cut at its first "." and ".trv" added. Announces the name on
// ConsoleOut and creates the file as TrvFile; false when it cannot be created,
// or when the name leads to the open song text itself, which is left untouched.
bool CreateTarvFile(int count, const char* first, const char* second);

// Position of the first `ch` in `text`, or the length of the text.
std::size_t IndexOfChar(char ch, const std::string& text);

// True when the argument is the pitch option: a "/" with no other "/" after it.
// An argument with a second "/" is an absolute path.
bool IsPitchOption(const char* arg);

// The pitch base an argument gives: 390 unless it is the pitch option; for the
// option the digits right after the "/" modulo 65536, or 0 when none stands there.
uint16_t PitchBaseFromArgument(const char* arg);

// Steps of a run after the two files are open: builds the pitch table from
// `pitch_base`, resets the song state, interprets the text and merges the
// voices. Gives 0, or 1 when an error was reported.
int CompileSong(uint16_t pitch_base);

}  // namespace tarvcomp
