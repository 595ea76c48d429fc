// The merger: walks the three voice lists side by side through time and writes
// the body of the compiled song: for every stretch in which no voice changes,
// one word per voice and a Duration word; each marker and tempo change where it
// stands in its voice; then the End word. It allocates nothing and releases the
// events as it leaves them.
#pragma once

#include <vector>

#include "compiler/compile_text.h"

namespace compiler {

struct MergeOptions {
  // When set, each note that sounds in a Duration word is added here with the
  // word's index and the note's place (the lists must keep places).
  std::vector<NoteSource>* notes = nullptr;
};

// Writes the words of the three voice lists and the End word to TrvFile and
// closes it; the lists are left empty. A write that fails, the final flush and
// the close included, is reported as error 9.
void MergeVoices(const MergeOptions& options = {});

}  // namespace compiler
