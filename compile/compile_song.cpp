#include "compile/compile_song.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <optional>

#include "compiler/compile_text.h"
#include "compiler/error_report.h"
#include "compiler/text_reader.h"
#include "compiler/warnings.h"
#include "song/note_names.h"
#include "song/tempo.h"
#include "song/whole_file.h"
#include "songlang/expand.h"

namespace compile {
namespace {

compiler::ClassicOptions ClassicOptionsOf(const CompileOptions& o) {
  compiler::ClassicOptions c;
  c.name = o.name;
  c.pitch_base = o.pitch_base;
  c.warnings = o.warnings != WarningLevel::kNone;
  c.keep_places = o.places;
  c.note_map = o.note_map;
  c.read_error = o.read_error;
  c.read_block = o.read_block;
  c.words_file = o.words_file;
  c.words_name = o.words_name;
  return c;
}

// Characters (as compiler/diagnostics.h counts them) on line `line` of `text`
// before byte `byte_column` (from 1), plus one: the column of that byte.
uint32_t CharColumn(std::string_view text, uint32_t line, uint32_t byte_column) {
  const std::string_view l = compiler::SourceLine(text, line);
  uint32_t column = 1;
  for (std::size_t i = 0; i < l.size() && i + 1 < byte_column; ++i) {
    if ((static_cast<unsigned char>(l[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// Where places in an expansion come from in the text the user wrote.
struct ExpansionPlaces {
  const songlang::Expansion& e;
  std::string_view source;                    // the user's text
  std::vector<std::size_t> starts{0};         // line starts of the expansion
  std::vector<std::size_t> source_starts{0};  // and of the user's text

  ExpansionPlaces(const songlang::Expansion& expansion, std::string_view user)
      : e(expansion), source(user) {
    compiler::AddLineStarts(e.text, 0, starts);
    compiler::AddLineStarts(source, 0, source_starts);
  }

  // The last character of the user's text, line ends left out: where what the
  // expansion holds nothing for (an expansion with no spot at all) is placed.
  TextPlace TextEnd() const {
    std::size_t end = source.size();
    while (end > 1 && (source[end - 1] == '\n' || source[end - 1] == '\r')) --end;
    const std::size_t last = end > 0 ? end - 1 : 0;
    return compiler::PlaceOf(source, source_starts, last, last + 1);
  }

  // The spot of the map at or before the expansion's byte `offset`.
  const songlang::SourceSpot& SpotOf(std::size_t offset) const {
    const auto o = uint32_t(std::min<std::size_t>(offset, UINT32_MAX));
    auto after = std::upper_bound(
        e.map.begin(), e.map.end(), o,
        [](uint32_t x, const songlang::SourceSpot& s) { return x < s.expanded_offset; });
    return after == e.map.begin() ? *after : *(after - 1);
  }

  // The user's place of the note the expansion wrote at `offset`: the note as
  // the user wrote it where its spot is a note's letter, else that one spot.
  TextPlace NoteAt(std::size_t offset) const {
    if (e.map.empty()) return {};
    const songlang::SourceSpot& spot = SpotOf(offset);
    if (spot.line == 0 || spot.line > source_starts.size()) return {};
    const std::size_t at = source_starts[spot.line - 1] + spot.column - 1;
    const std::size_t end =
        at < source.size() && compiler::IsNoteChar(static_cast<unsigned char>(source[at]))
            ? compiler::NoteTextEnd(source, at)
            : at + 1;
    return compiler::PlaceOf(source, source_starts, at, end);
  }

  // The byte of the expansion at `place`.
  std::size_t OffsetOf(const TextPlace& place) const {
    if (place.line == 0 || place.line > starts.size()) return e.text.size();
    std::size_t at = starts[place.line - 1];
    for (uint32_t column = 1; at < e.text.size() && e.text[at] != '\n'; ++at) {
      if ((static_cast<unsigned char>(e.text[at]) & 0xC0) != 0x80) {
        if (column == place.column) break;
        ++column;
      }
    }
    return at;
  }

  // The user's place of the expansion's bytes from `offset`, `width`
  // characters wide: the spot of the map at or before it, as wide as it was
  // within the user's line.
  TextPlace FromOffset(std::size_t offset, uint32_t width) const {
    if (e.map.empty()) return TextEnd();
    const songlang::SourceSpot& spot = SpotOf(offset);
    TextPlace user;
    user.line = spot.line;
    user.column = CharColumn(source, spot.line, spot.column);
    const uint32_t line_end =
        CharColumn(source, spot.line, uint32_t(compiler::SourceLine(source, spot.line).size()) + 1);
    user.end_column = std::max(user.column + 1, std::min(user.column + width, line_end));
    return user;
  }

  TextPlace FromPlace(const TextPlace& place) const {
    if (place.line == 0) return {};
    const uint32_t width = place.end_column > place.column ? place.end_column - place.column : 1;
    return FromOffset(OffsetOf(place), width);
  }
};

// The classic compile of a marked text's expansion, its places given back in
// the user's text.
void CompileMarked(std::string_view text, const CompileOptions& options, SongCompile& out) {
  songlang::ExpandOptions expand;
  expand.file_name = options.name;
  expand.pass_rate = options.pass_rate;
  expand.warnings = options.warnings != WarningLevel::kNone;
  // The map back to the user's text costs: it is made only when something is
  // to be placed, by the same expansion again.
  expand.source_map = false;
  songlang::Expansion e = songlang::ExpandSong(text, expand);
  out.diagnostics = std::move(e.diagnostics);
  if (songlang::HasError(out.diagnostics)) return;

  compiler::ClassicOptions classic = ClassicOptionsOf(options);
  compiler::ClassicCompile c = compiler::CompileClassic(e.text, classic);
  out.status = c.status;
  out.words = std::move(c.words);
  out.console = std::move(c.console);
  if (c.diagnostics.empty() && c.notes.empty()) return;
  expand.source_map = true;
  e = songlang::ExpandSong(text, expand);
  const ExpansionPlaces places(e, text);
  const auto open = std::find_if(out.diagnostics.begin(), out.diagnostics.end(), [](const auto& d) {
    return d.code == "unclosed-comment" || d.code == "unclosed-message";
  });
  // Copied: the diagnostics grow below.
  const std::optional<Diagnostic> unclosed_copy =
      open == out.diagnostics.end() ? std::nullopt : std::optional<Diagnostic>(*open);
  const Diagnostic* unclosed = unclosed_copy ? &*unclosed_copy : nullptr;
  for (Diagnostic& d : c.diagnostics) {
    // The expansion's own tempo changes add to the count on purpose: no news.
    if (d.code == "tempo-marker") continue;
    // The expander tells repeats as written: a tied note is written in pieces
    // of one pitch, which are no repeat.
    if (d.code == "repeated-pitch") continue;
    const TextPlace expanded_place = d.place;
    // No spot of the user's text stands there (an expansion of no notes).
    const bool nowhere = e.map.empty() || expanded_place.line == 0;
    d.place = places.FromPlace(d.place);
    for (compiler::DiagnosticNote& note : d.notes) note.place = places.FromPlace(note.place);
    if (nowhere && unclosed != nullptr) {
      // Nothing the user wrote stands there: the comment that took the rest
      // of the text is the cause.
      d.place = unclosed->place;
      d.notes.push_back(
          {d.place, "the " +
                        std::string(unclosed->code == "unclosed-comment" ? "comment" : "message") +
                        " opened here runs to the end of the text"});
    } else if (expanded_place.line != 0) {
      d.notes.push_back({d.place, "found at line " + std::to_string(expanded_place.line) +
                                      ", column " + std::to_string(expanded_place.column) +
                                      " of the expanded text (TarvComp --expand shows it)"});
    }
    d.classic_line = 0;
    out.diagnostics.push_back(std::move(d));
  }
  out.notes.reserve(c.notes.size());
  for (const compiler::NoteSource& n : c.notes) {
    out.notes.push_back({n.word, n.voice, places.NoteAt(n.at)});
  }
}

// The notes of a classic text, placed in it.
std::vector<NoteSpan> PlaceNotes(std::string_view text,
                                 const std::vector<compiler::NoteSource>& notes) {
  std::vector<NoteSpan> out;
  out.reserve(notes.size());
  std::vector<std::size_t> starts{0};
  compiler::AddLineStarts(text, 0, starts);
  for (const compiler::NoteSource& n : notes) {
    out.push_back({n.word, n.voice,
                   compiler::PlaceOf(text, starts, n.at, compiler::NoteTextEnd(text, n.at))});
  }
  return out;
}

SongCompile CompileOnce(std::string_view text, const CompileOptions& options);

// The compile of options.text_file into options.words_file.
SongCompile CompileStreamed(const CompileOptions& options) {
  // Enough of the start to see the mark and what follows it.
  std::string start(songlang::kMark.size() + 2, '\0');
  errno = 0;
  start.resize(std::fread(start.data(), 1, start.size(), options.text_file));
  const int start_error = std::ferror(options.text_file) ? (errno != 0 ? errno : EIO) : 0;
  const bool streams = !songlang::HasMark(start) && !options.places &&
                       options.warnings == WarningLevel::kNone && !options.note_map &&
                       !options.facts && start_error == 0;
  if (streams) {
    compiler::ClassicOptions classic = ClassicOptionsOf(options);
    classic.keep_places = false;
    classic.text_file = options.text_file;
    classic.words_file = options.words_file;
    classic.words_name = options.words_name;
    compiler::ClassicCompile c = compiler::CompileClassic(start, classic);
    SongCompile out;
    out.status = c.status;
    out.console = std::move(c.console);
    out.diagnostics = std::move(c.diagnostics);
    return out;
  }
  std::string rest;
  CompileOptions whole = options;
  whole.read_error =
      start_error != 0 ? start_error : song::ReadWholeStream(options.text_file, rest);
  std::fclose(options.text_file);
  whole.text_file = nullptr;
  // The words go to the file as they are made unless the facts or the note map
  // need them whole.
  const bool words_stream = !options.facts && !options.note_map;
  if (!words_stream) whole.words_file = nullptr;
  SongCompile out;
  out.text_read = start + rest;
  rest = std::string();
  SongCompile compiled = CompileOnce(out.text_read, whole);
  compiled.text_read = std::move(out.text_read);
  if (words_stream) return compiled;
  std::string bytes(2 * (compiled.status == 0 ? compiled.words.size() : 0), '\0');
  for (std::size_t i = 0; 2 * i < bytes.size(); ++i) {
    song::StoreWordLE(compiled.words[i], reinterpret_cast<unsigned char*>(&bytes[2 * i]));
  }
  errno = 0;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), options.words_file) == bytes.size();
  written = std::fflush(options.words_file) == 0 && written;
  const int error = errno;
  written = std::fclose(options.words_file) == 0 && written;
  if (!written && compiled.status == 0) {
    compiled.status = 1;
    compiled.diagnostics.push_back(
        compiler::FileError(compiler::kWritingTrv, options.words_name, error));
  }
  return compiled;
}

}  // namespace

SongCompile CompileSong(std::string_view text, const CompileOptions& options) {
  try {
    if (options.text_file != nullptr) return CompileStreamed(options);
    return CompileOnce(text, options);
  } catch (const std::bad_alloc&) {
    SongCompile out;
    out.marked = songlang::HasMark(text);
    out.diagnostics.push_back(compiler::FileError(compiler::kNoMemory, options.name, 0));
    return out;
  }
}

namespace {

SongCompile CompileOnce(std::string_view text, const CompileOptions& options) {
  SongCompile out;
  out.marked = songlang::HasMark(text);
  if (out.marked && options.read_error != 0) {
    // Part of a marked text means nothing: the failed read is the report, as
    // the classic compile gives it, and the expander never sees the text.
    out.marked = false;
    out.diagnostics.push_back(
        compiler::FileError(compiler::kReadingText, options.name, options.read_error));
    return out;
  }
  if (out.marked) {
    CompileMarked(text, options, out);
  } else {
    compiler::ClassicCompile c = compiler::CompileClassic(text, ClassicOptionsOf(options));
    out.status = c.status;
    out.words = std::move(c.words);
    out.console = std::move(c.console);
    out.diagnostics = std::move(c.diagnostics);
    if (options.note_map) out.notes = PlaceNotes(text, c.notes);
  }
  if (options.warnings == WarningLevel::kLosses) {
    std::erase_if(out.diagnostics, [](const Diagnostic& d) {
      return d.severity != Severity::kError && !compiler::IsLossWarning(d.code);
    });
  }
  if (out.status != 0) {
    out.notes.clear();
    return out;
  }
  if (options.facts) {
    out.facts = song::FactsOfWords(out.words.data(), out.words.size(), song::kDefaultTempoCount,
                                   options.pass_rate);
  }
  return out;
}

}  // namespace

void WriteReports(std::FILE* out, const SongCompile& song, std::string_view text,
                  cli::ReportForm form, bool colour) {
  for (const Diagnostic& d : song.diagnostics) {
    if (form == cli::ReportForm::kJson) {
      compiler::WriteJsonDiagnostic(out, d);
    } else if (form == cli::ReportForm::kGcc || song.marked) {
      compiler::WriteGccDiagnostic(out, d, text, form == cli::ReportForm::kGcc && colour);
    } else {
      compiler::WriteClassicDiagnostic(out, d);
    }
  }
  std::fflush(out);
}

std::string FactsText(const song::SongFacts& f) {
  std::string text = "Song: " + song::TimeText(f.units, f.passes, f.pass_rate) +
                     " from tempo count " + std::to_string(f.tempo) + " at " +
                     std::to_string(f.pass_rate) + " passes per second\n";
  uint64_t notes = 0;
  for (const song::VoiceFact& v : f.voices) notes += v.notes;
  text += "Notes: " + std::to_string(notes);
  for (int v = 0; v < 3; ++v) {
    text += (v == 0 ? " (voice 1: " : ", voice " + std::to_string(v + 1) + ": ") +
            std::to_string(f.voices[v].notes);
  }
  text += ")\n";
  for (int v = 0; v < 3; ++v) {
    const song::VoiceFact& voice = f.voices[v];
    text += "  voice " + std::to_string(v + 1) + ": ";
    if (voice.notes == 0) {
      text += "silent\n";
      continue;
    }
    text += song::IncrementName(voice.low, f.pass_rate);
    if (voice.high != voice.low) text += " to " + song::IncrementName(voice.high, f.pass_rate);
    text += "\n";
  }
  text += "Tempo changes: " + std::to_string(f.tempo_changes.size()) + "\n";
  for (const song::TempoFact& t : f.tempo_changes) {
    char bpm[48];
    std::snprintf(bpm, sizeof bpm, "%.0f", song::BeatsPerMinute(t.after, f.pass_rate));
    text += "  at " + song::TimeText(t.units, t.passes, f.pass_rate) + ": tempo count " +
            std::to_string(t.before) + " to " + std::to_string(t.after) + ", " + bpm +
            " beats a minute (a beat of 16 units)\n";
  }
  text += "Markers: " + std::to_string(f.markers.size()) + "\n";
  for (const song::MarkerFact& m : f.markers) {
    text += "  " + song::MarkerName(m.number) + " at " +
            song::TimeText(m.units, m.passes, f.pass_rate) + "\n";
  }
  return text;
}

}  // namespace compile
