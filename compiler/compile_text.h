// The classic compile of a song text held in memory: the one place that sets
// up the compiler's run state, runs the pitch table, the interpretation of the
// text and the merge of the voices in that order, and gathers what they give.
// It writes nothing: the words, the song's messages and the diagnostics come
// back as data. Surfaces ask compile/compile_song.h, which reads the richer
// language too and tells the song's facts; this is what it asks in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/diagnostics.h"
#include "compiler/pitch_table.h"

namespace compiler {

struct ClassicOptions {
  std::string name;  // the text's name, as diagnostics give it
  uint16_t pitch_base = kDefaultPitchBase;
  bool warnings = false;       // --warnings
  bool keep_places = true;     // events keep their places: warnings, notes and the note map
  bool note_map = false;       // gather NoteSource (needs keep_places)
  int read_error = 0;          // the text is what was read before a read failed with this errno
  std::size_t read_block = 0;  // bytes the reader takes at a time, 0 for a whole buffer
  // A program compiling a file too large to hold twice streams it: the text is
  // `text` (the bytes already taken from the file) and then the rest of
  // `text_file`, and the words go to `words_file` (`words_name` in reports)
  // instead of ClassicCompile::words. Both streams are the run's from here on
  // and closed by it. Places are then not kept: keep_places must be false.
  std::FILE* text_file = nullptr;
  std::FILE* words_file = nullptr;
  std::string words_name;
};

// One voice's note sounding in one Duration word, and where its text starts.
struct NoteSource {
  uint32_t word;  // the Duration word's index in the words
  uint8_t voice;  // 0-2
  uint32_t at;    // offset of the note's letter in the text (wraps past 4 GiB)
};

struct ClassicCompile {
  int status = 1;                       // 0 when the words are the whole song
  std::vector<uint16_t> words;          // complete only with status 0
  std::string console;                  // the song's messages, as the console shows them
  std::vector<Diagnostic> diagnostics;  // errors and warnings, in the order found
  std::vector<NoteSource> notes;        // with note_map, in word order
};

// Compiles `text` as TarvComp compiles a file that holds it. The run state is
// reset before and after, so compiles one after the other in one process give
// what separate runs give.
ClassicCompile CompileClassic(std::string_view text, const ClassicOptions& options);

// The offset just past the note or rest whose letter is at `at` in `text`:
// its letter, accidentals, length digits and dots as the interpreter reads
// them.
std::size_t NoteTextEnd(std::string_view text, std::size_t at);

}  // namespace compiler
