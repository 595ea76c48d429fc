// The one compile of a song text. Every surface asks it and nothing else:
// TarvComp in all its forms, TarvRun on a .sng and under --watch, --info, the
// studio's module, an editor's server. A text marked "! tarv 2 !" is expanded
// first (songlang/) and its expansion compiled classically (compiler/); a
// classic text goes to the classic compile as it is. Either way the call gives
// the same things: the status and the words, the diagnostics as data placed in
// the text the user wrote, the notes each Duration word sounds with the text
// that wrote them, and the song's facts. Nothing is read or written here: the
// reports are written by WriteReports, in the form a program was asked for.
//
// Basic usage:
//   compile::CompileOptions options;
//   options.name = "song.sng";               // as the diagnostics name it
//   options.warnings = compile::WarningLevel::kLosses;  // a form with places
//   compile::SongCompile song = compile::CompileSong(text, options);
//   compile::WriteReports(stderr, song, text, cli::ReportForm::kClassic, false);
//   if (song.status == 0) { ...song.words, song.facts, song.notes... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "compiler/diagnostics.h"
#include "compiler/pitch_table.h"
#include "song/song_facts.h"
#include "song/song_reader.h"
#include "song/tempo.h"

namespace compile {

using compiler::Diagnostic;
using compiler::Severity;
using compiler::TextPlace;

// Which warnings a compile tells. Errors are always told.
enum class WarningLevel : uint8_t {
  kNone,    // none: TarvComp's classic report (the richer language's bar checks
            // and unclosed comments are told all the same)
  kLosses,  // those that mean music is lost (compiler::IsLossWarning): every
            // other form's default
  kAll,     // --warnings
};

struct CompileOptions {
  std::string name;                                   // the text's name, as the diagnostics give it
  uint16_t pitch_base = compiler::kDefaultPitchBase;  // /<pitch>
  uint32_t pass_rate = song::kStandardPassRate;       // beats a minute, the facts' seconds
  WarningLevel warnings = WarningLevel::kNone;
  // Events keep their places, so that every diagnostic is placed and carries
  // its notes. Only TarvComp's classic report, which names lines alone, does
  // without them, for speed.
  bool places = true;
  bool note_map = false;       // fill SongCompile::notes
  bool facts = true;           // fill SongCompile::facts
  int read_error = 0;          // the text is what was read before a read failed with this errno
  std::size_t read_block = 0;  // bytes the reader takes at a time (0: a whole buffer)
  // A program compiling a file too large to hold twice streams it: the text is
  // read from `text_file` (the `text` argument is then unused) and the words
  // written to `words_file` (`words_name` in reports) instead of kept in
  // SongCompile::words. The call closes both. Only a classic text asked for
  // none of places, warnings, the note map and the facts streams through; any
  // other is read whole first (SongCompile::text_read) and compiled as a text
  // in memory is, its words then written to `words_file` once whole.
  std::FILE* text_file = nullptr;
  std::FILE* words_file = nullptr;
  std::string words_name;
};

// One voice's note sounding in one Duration word, and the text that wrote it.
struct NoteSpan {
  uint32_t word;    // the Duration word's index in the words
  uint8_t voice;    // 0-2
  TextPlace place;  // in the text the user wrote
};

struct SongCompile {
  int status = 1;                       // 0 when the words are the whole song
  bool marked = false;                  // the text is in the richer language
  std::vector<uint16_t> words;          // the compiled song's words (complete only with status 0)
  std::string console;                  // the song's messages, as the console shows them
  std::vector<Diagnostic> diagnostics;  // errors and warnings, in the order found
  std::vector<NoteSpan> notes;          // with note_map and status 0, in word order
  song::SongFacts facts;                // with facts and status 0, from the default tempo count
  std::string text_read;  // with text_file: the text when it was read whole, for WriteReports
};

// Compiles `text`. Compiles one after the other in one process give what
// separate runs give.
SongCompile CompileSong(std::string_view text, const CompileOptions& options);

// Writes the compile's diagnostics to `out` in `form`: TarvComp's classic
// report (a marked text, whose places are the user's own, in the gcc form
// without colour), the gcc form (in colour when `colour`), or JSON lines.
// Source lines are taken from `text`, the text that was compiled.
void WriteReports(std::FILE* out, const SongCompile& song, std::string_view text,
                  cli::ReportForm form, bool colour);

// The facts as TarvComp --info tells them, lines ending in "\n".
std::string FactsText(const song::SongFacts& facts);

}  // namespace compile
