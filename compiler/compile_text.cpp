/*
 * Runs one classic compile through the compiler's shared global state. CompileClassic points
 * CurrentRun at a local CompileRun and resets the run. It then sets up the text reader and the
 * words sink, builds the pitch table and interprets the text; unless the run stopped, it also
 * reviews, merges and tells hidden warnings. Finally it resets again and hands back the console
 * bytes, the words and the diagnostics as data. NoteTextEnd measures how far a note's text
 * reaches, following the interpreter's reading rules.
 */
#include "compiler/compile_text.h"

#include <new>

#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/song_interpreter.h"
#include "compiler/text_reader.h"
#include "compiler/voice_merger.h"
#include "compiler/warnings.h"

namespace compiler {

ClassicCompile CompileClassic(std::string_view text, const ClassicOptions& options) {
  ClassicCompile result;
  CompileRun run;
  run.text_name = options.name;
  run.text = text;
  run.warnings = options.warnings;
  // Warnings and the note map both need events' places, so either one turns places on even when
  // keep_places is false.
  run.keep_places = options.keep_places || options.warnings || options.note_map;
  char* console_bytes = nullptr;
  std::size_t console_size = 0;
  // The song's messages gather in a buffer that grows as written; if the stream cannot be opened,
  // the call returns a no-memory diagnostic before any shared state is touched.
  run.console = open_memstream(&console_bytes, &console_size);
  if (run.console == nullptr) {
    result.diagnostics.push_back(FileError(kNoMemory, run.text_name, 0));
    return result;
  }
  // The shared run state points at this local run until the end of the call; resetting both before
  // and after keeps one compile from seeing another's state.
  CurrentRun = &run;
  ResetCompilerRun();
  if (options.text_file != nullptr) {
    // Streamed: no text at hand to place anything in.
    run.text = {};
    run.streamed = true;
    // A streamed text is not held in memory, so places are dropped whatever the options asked.
    run.keep_places = false;
    StartSongTextAfter(TextFile, options.text_file, text);
  } else {
    StartSongTextInMemory(TextFile, text.data(), text.size(), options.read_error);
  }
  // A nonzero read_block replaces the reader's block size only after the reader has been started.
  if (options.read_block != 0) TextFile.block = options.read_block;
  if (options.words_file != nullptr) {
    run.words_name = options.words_name;
    StartTarvFile(TrvFile, options.words_file);
  } else {
    StartTarvWords(TrvFile, &result.words);
  }
  MergeOptions merge;
  merge.notes = options.note_map ? &result.notes : nullptr;

  // The voice lists report a full memory themselves; a container that grows
  // (the words, the diagnostics) throws, and that ends the run the same way.
  try {
    // The pitch base is stored in entry 1 before BuildPitchTable runs.
    PitchTable[1] = options.pitch_base;
    BuildPitchTable();
    ResetSongState();
    InterpretSongText();
    // Review, merge and hidden warnings run only for a run that did not stop during
    // interpretation.
    if (!run.stopped) {
      ReviewVoices();
      MergeVoices(merge);
      TellHiddenWarnings();
    }
  } catch (const std::bad_alloc&) {
    // Everything gathered so far is dropped and its memory freed, so that the single no-memory
    // diagnostic can be pushed; marking the run stopped makes the status 1.
    result.words.clear();
    result.words.shrink_to_fit();
    result.notes.clear();
    result.notes.shrink_to_fit();
    run.diagnostics.clear();
    run.diagnostics.shrink_to_fit();
    run.stopped = true;
    run.diagnostics.push_back(FileError(kNoMemory, run.text_name, 0));
  }
  result.status = run.stopped ? 1 : 0;

  ResetCompilerRun();
  CurrentRun = nullptr;
  // console_bytes and console_size are only final once the stream is closed, so they are copied
  // after fclose and then released with free.
  std::fclose(run.console);
  result.console.assign(console_bytes, console_size);
  std::free(console_bytes);
  result.diagnostics = std::move(run.diagnostics);
  // The note map is kept only when the words are the whole song.
  if (result.status != 0) result.notes.clear();
  return result;
}

// Extends end past an optional accidental, up to four length digits and any dots, skipping white
// space between parts; white space after the last part read is not counted. For a letter,
// accidental, space, digit and dot at offsets 0 to 4, end moves 1, 2, 4, 5 and 5 is returned.
std::size_t NoteTextEnd(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  // Capped at the text's size, so a letter in the last byte gives n.
  std::size_t end = std::min(at + 1, n);
  std::size_t i = end;
  auto skip_white = [&] {
    while (i < n && IsWhiteSpace(static_cast<unsigned char>(text[i]))) ++i;
  };
  skip_white();
  if (i < n && (IsSharp(static_cast<unsigned char>(text[i])) ||
                IsFlat(static_cast<unsigned char>(text[i])))) {
    end = ++i;
    skip_white();
  }
  for (int digits = 0; digits < 4 && i < n && IsDigit(static_cast<unsigned char>(text[i]));
       ++digits) {
    end = ++i;
  }
  skip_white();
  while (i < n && IsDot(static_cast<unsigned char>(text[i]))) {
    end = ++i;
    skip_white();
  }
  return end;
}

}  // namespace compiler
