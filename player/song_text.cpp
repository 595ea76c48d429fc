/*
 * Reads a song text whole and compiles it in memory into a song buffer. Word 0 holds the tempo
 * count and the compiled words follow it. ReadSongText and CompileSongText each turn running out
 * of memory into an ordinary failure, and LoadSongText chains the two with its reports going to
 * standard error. Every failure gives a buffer with no words.
 */
#include "player/song_text.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "compile/compile_song.h"
#include "compiler/diagnostics.h"
#include "compiler/error_report.h"
#include "song/whole_file.h"

namespace player {
namespace {

// CompileSongText, allocation failures thrown.
song::SongBuffer CompileInMemory(const std::string& text, const std::string& path, uint16_t tempo,
                                 const TextReports& reports, std::FILE* errors) {
  compile::CompileOptions options;
  options.name = path;
  // The losses are told always: a player has no classic report to keep.
  options.warnings =
      reports.warnings ? compile::WarningLevel::kAll : compile::WarningLevel::kLosses;
  options.facts = false;
  const compile::SongCompile compiled = compile::CompileSong(text, options);
  // In the classic form without --warnings, errors keep the classic report, while the losses
  // warned of by default are written in the gcc form with their places. A marked text, any other
  // form, or --warnings goes through the compiler's own report writer.
  if (reports.form == cli::ReportForm::kClassic && !reports.warnings && !compiled.marked) {
    // The losses told by default come with their places, as the gcc form
    // writes them; an error keeps its classic report.
    for (const compiler::Diagnostic& d : compiled.diagnostics) {
      if (d.severity == compiler::Severity::kError) {
        compiler::WriteClassicDiagnostic(errors, d);
      } else {
        compiler::WriteGccDiagnostic(errors, d, text, compiler::WantsColour(errors));
      }
    }
    std::fflush(errors);
  } else {
    compile::WriteReports(errors, compiled, text, reports.form,
                          reports.form == cli::ReportForm::kGcc && compiler::WantsColour(errors));
  }
  // A failed compile gives no words, and its reports have already been written above.
  if (compiled.status != 0) return {nullptr, 0};
  const std::size_t count = 1 + compiled.words.size();
  // The size is checked before allocating, so a text that compiles to more than a song file can
  // hold is refused with its word count.
  if (compiled.words.size() * sizeof(song::SongWord) > std::size_t(song::kMaxSongFileBytes)) {
    std::fprintf(errors, "TarvRun: %s compiles to %zu words, more than a song can hold\n",
                 path.c_str(), compiled.words.size());
    return {nullptr, 0};
  }
  auto* words = static_cast<song::SongWord*>(std::malloc(count * sizeof(song::SongWord)));
  if (words == nullptr) {
    std::fprintf(errors, "TarvRun: no memory for %s\n", path.c_str());
    return {nullptr, 0};
  }
  // The compiled words are shifted one place so that word 0 can carry the starting tempo count,
  // which gives a count of 1 plus the compiled words.
  words[0] = tempo;
  for (std::size_t i = 0; i < compiled.words.size(); ++i) words[i + 1] = compiled.words[i];
  return {words, count};
}

}  // namespace

bool ReadSongText(const std::string& path, std::string& text, std::string& error) {
  std::string why;
  try {
    if (!song::ReadWholeFile(path, text, why, kMaxSongTextBytes)) {
      error = "cannot read " + path + ": " + why;
      return false;
    }
  } catch (const std::bad_alloc&) {
    // The text is emptied so that a partial read does not stay in the caller's string.
    text = std::string();
    error = "cannot read " + path + ": no memory for the whole text";
    return false;
  }
  // The error states the limit in MiB: 64 << 20 shifted right by 20 gives 64.
  if (text.size() > kMaxSongTextBytes) {
    text = std::string();
    error = "cannot read " + path + ": larger than a song text TarvRun reads (" +
            std::to_string(kMaxSongTextBytes >> 20) + " MiB at most; TarvComp compiles it)";
    return false;
  }
  return true;
}

song::SongBuffer CompileSongText(const std::string& text, const std::string& path, uint16_t tempo,
                                 const TextReports& reports, std::FILE* errors) {
  // Running out of memory anywhere in the compile is reported here and gives an empty buffer, so
  // the exception is never passed to the caller.
  try {
    return CompileInMemory(text, path, tempo, reports, errors);
  } catch (const std::bad_alloc&) {
    std::fprintf(errors, "TarvRun: no memory to compile %s\n", path.c_str());
    return {nullptr, 0};
  }
}

song::SongBuffer LoadSongText(const std::string& path, uint16_t tempo, const TextReports& reports) {
  std::string text, error;
  if (!ReadSongText(path, text, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return {nullptr, 0};
  }
  // The compile's reports go to standard error by default.
  return CompileSongText(text, path, tempo, reports);
}

}  // namespace player
