#include "songlang/front.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "compiler/driver.h"
#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/song_files.h"

namespace songlang {
namespace {

uint32_t PassRate = song::kStandardPassRate;
// The expansion the classic compiler is reading: its stream reads this memory.
std::string ExpandedText;

// Writes the reports in the form asked for (--diagnostics); the default is the
// gcc form without colour. The source is the text the user wrote.
void WriteAll(const std::vector<Diagnostic>& ds, std::string_view source, std::FILE* out) {
  using compiler::DiagnosticForm;
  for (const Diagnostic& d : ds) {
    if (compiler::DiagnosticsForm == DiagnosticForm::kJson) {
      compiler::WriteJsonDiagnostic(out, d);
    } else {
      compiler::WriteGccDiagnostic(
          out, d, source, compiler::DiagnosticsForm == DiagnosticForm::kGcc && compiler::Colour);
    }
  }
  std::fflush(out);
}

// The place, in characters, of the user's line and byte column `p`: one
// character wide. {0, 0, 0} when `p` is no place.
compiler::TextPlace UserPlace(std::string_view source, SourcePlace p) {
  if (p.line == 0) return {};
  std::string_view line = compiler::SourceLine(source, p.line);
  std::size_t at = std::size_t(line.data() - source.data()) + p.column - 1;
  return compiler::PlaceOf(source, at, at + 1);
}

// The byte offset in `text` of a place counted in characters, with the line
// starts of `text` at hand.
std::size_t OffsetOf(std::string_view text, const std::vector<std::size_t>& starts,
                     const compiler::TextPlace& place) {
  if (place.line == 0 || place.line > starts.size()) return text.size();
  std::size_t at = starts[place.line - 1];
  for (uint32_t column = 1; at < text.size() && text[at] != '\n';) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (column == place.column) break;
      ++column;
    }
    ++at;
  }
  return at;
}

// The user's place of the place `place` of the expansion: that of the last
// spot of the map at or before it.
compiler::TextPlace MapExpandedPlace(const Expansion& e, std::string_view expanded,
                                     std::string_view source,
                                     const std::vector<std::size_t>& starts,
                                     const compiler::TextPlace& place) {
  if (place.line == 0 || e.map.empty()) return {};
  auto offset = uint32_t(std::min<std::size_t>(OffsetOf(expanded, starts, place), UINT32_MAX));
  auto after =
      std::upper_bound(e.map.begin(), e.map.end(), offset,
                       [](uint32_t o, const SourceSpot& s) { return o < s.expanded_offset; });
  const SourceSpot& spot = after == e.map.begin() ? *after : *(after - 1);
  return UserPlace(source, SourcePlace{spot.line, spot.column});
}

// The number after `prefix` at the start of `line`, and where it ends; false
// when the line does not read so.
bool NumberAfter(std::string_view line, std::string_view prefix, uint32_t& n, std::size_t& end) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  end = prefix.size();
  n = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
    n = n * 10 + uint32_t(line[end++] - '0');
  }
  return end > prefix.size();
}

}  // namespace

void SetPassRate(uint32_t rate) {
  PassRate = rate;
}

std::vector<Diagnostic> MapClassicReports(const std::string& reports, const Expansion& e,
                                          std::string_view source, const std::string& file_name,
                                          std::string& other) {
  std::vector<Diagnostic> out;
  std::size_t at = 0;
  while (at < reports.size()) {
    std::size_t nl = reports.find('\n', at);
    std::size_t end = nl == std::string::npos ? reports.size() : nl + 1;
    std::string_view line(reports.data() + at, end - at);
    at = end;
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    Diagnostic d;
    d.file = file_name;
    uint32_t n;
    std::size_t number_end;
    constexpr std::string_view kError = " TarvComp: Error ";
    constexpr std::string_view kWarning = "TarvComp: warning: line ";
    if (body.substr(0, kError.size()) == kError) {
      std::string_view message = body.substr(kError.size());
      std::size_t colon = message.rfind(": ");
      uint32_t line_number = 0;
      if (colon != std::string_view::npos && message.size() > colon + 2 && message.back() == '.') {
        std::size_t e_at;
        if (NumberAfter(message.substr(colon), ": ", line_number, e_at))
          message = message.substr(0, colon);
      }
      if (message.substr(0, 2) == "- ") message.remove_prefix(2);
      for (std::string_view tail : {" in textfile, line", ", line"}) {
        if (message.size() >= tail.size() && message.substr(message.size() - tail.size()) == tail) {
          message.remove_suffix(tail.size());
        }
      }
      d.severity = Severity::kError;
      d.code = "classic";
      d.message = std::string(message) + " (in the expanded text)";
      if (line_number != 0) d.place = UserPlace(source, MapExpandedLine(e, line_number, true));
      out.push_back(d);
    } else if (NumberAfter(body, kWarning, n, number_end) && body.substr(number_end, 2) == ": ") {
      // The expansion's tempo changes add to the count on purpose: no news.
      if (body.substr(number_end + 2, 12) == "tempo change") continue;
      d.severity = Severity::kWarning;
      d.code = "fit";
      d.place = UserPlace(source, MapExpandedLine(e, n, false));
      d.message = std::string(body.substr(number_end + 2));
      out.push_back(d);
    } else {
      other += line;
    }
  }
  return out;
}

int CompileMarkedText(const char* text_name, uint16_t pitch_base) {
  using namespace compiler;
  if (!HasMark(PeekSongTextStart(TextFile, kMark.size() + 2))) return -1;
  std::string source;
  for (int c = TakeByte(TextFile); c != kEndOfText; c = TakeByte(TextFile)) source += char(c);
  if (TextFile.failed) {
    ReportError(kReadingText, 0);
    return 1;
  }
  ExpandOptions options;
  options.file_name = text_name;
  options.pass_rate = PassRate;
  options.warnings = Warnings;
  // The map back to the user's text is made only once the classic compiler has
  // reported something: the same expansion again, with its map.
  options.source_map = false;
  Expansion e = ExpandSong(source, options);
  WriteAll(e.diagnostics, source, ErrorOut);
  if (HasError(e.diagnostics)) return 1;
  auto with_map = [&] {
    options.source_map = true;
    return ExpandSong(source, options);
  };

  ExpandedText = std::move(e.text);
  std::size_t block = TextFile.block;
  CloseSongText(TextFile);
  StartSongTextInMemory(TextFile, ExpandedText.data(), ExpandedText.size());
  TextFile.block = block;

  if (DiagnosticsForm != DiagnosticForm::kClassic) {
    // The classic compiler's diagnostics have places in the expansion: they
    // are caught, given the user's places, and written with the user's text.
    std::vector<Diagnostic> found;
    CollectedDiagnostics = &found;
    int status = CompileSong(pitch_base);
    CollectedDiagnostics = nullptr;
    std::vector<std::size_t> starts{0};
    if (!found.empty()) {
      e = with_map();
      AddLineStarts(ExpandedText, 0, starts);
    }
    std::vector<Diagnostic> mapped;
    for (Diagnostic& d : found) {
      // The expansion's own tempo changes add to the count on purpose.
      if (d.message.rfind("tempo change", 0) == 0) continue;
      TextPlace expanded = d.place;
      d.place = MapExpandedPlace(e, ExpandedText, source, starts, d.place);
      for (DiagnosticNote& note : d.notes) {
        note.place = MapExpandedPlace(e, ExpandedText, source, starts, note.place);
      }
      if (expanded.line != 0) {
        d.notes.push_back({d.place, "found at line " + std::to_string(expanded.line) + ", column " +
                                        std::to_string(expanded.column) +
                                        " of the expanded text (TarvComp --expand shows it)"});
      }
      mapped.push_back(std::move(d));
    }
    WriteAll(mapped, source, ErrorOut);
    return status;
  }

  // The classic reports name lines of the expansion: they are caught and mapped.
  char* caught = nullptr;
  std::size_t caught_size = 0;
  std::FILE* reports = open_memstream(&caught, &caught_size);
  if (reports == nullptr) {
    ReportError(kNoMemory, 0);
    return 1;
  }
  std::FILE* errors = ErrorOut;
  ErrorOut = reports;
  int status = CompileSong(pitch_base);
  ErrorOut = errors;
  std::fclose(reports);
  if (caught_size != 0) e = with_map();
  std::string other;
  std::vector<Diagnostic> mapped =
      MapClassicReports(std::string(caught, caught_size), e, source, text_name, other);
  std::free(caught);
  std::fputs(other.c_str(), ErrorOut);
  WriteAll(mapped, source, ErrorOut);
  return status;
}

int RunTarvComp(int argc, char** argv) {
  bool expand = false;
  bool warnings = false;
  std::string form;  // --diagnostics, for --expand (the compiler reads its own)
  // --expand and --rate are ours; the rest of the line is the compiler's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string value;
    if (arg == "--") {
      for (; i < argc; ++i) argv[kept++] = argv[i];
      break;
    }
    if (arg == "--expand") {
      expand = true;
      continue;
    }
    if (arg == "--rate" || arg.substr(0, 7) == "--rate=") {
      if (arg == "--rate") {
        if (i + 1 >= argc) {
          std::fputs("TarvComp: option --rate needs a value\n", stderr);
          return 1;
        }
        value = argv[++i];
      } else {
        value = std::string(arg.substr(7));
      }
      uint32_t rate;
      if (!cli::ParseNumber(value, cli::kPassRateRange, rate)) {
        std::fprintf(stderr, "TarvComp: --rate %s is no pass rate from %u to %u\n", value.c_str(),
                     cli::kPassRateRange.lo, cli::kPassRateRange.hi);
        return 1;
      }
      SetPassRate(rate);
      continue;
    }
    if (arg == "--warnings") warnings = true;
    if (arg.substr(0, 14) == "--diagnostics=") form = std::string(arg.substr(14));
    if (arg == "--diagnostics" && i + 1 < argc) {
      form = argv[i + 1];
      argv[kept++] = argv[i++];
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  if (!expand) {
    compiler::SetMarkedTextCompiler(&CompileMarkedText);
    return compiler::RunCompiler(argc, argv);
  }

  // --expand song.sng: the song's classic text on standard output.
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--diagnostics") {
      ++i;
    } else if (arg != "--warnings" && arg.substr(0, 14) != "--diagnostics=") {
      names.push_back(argv[i]);
    }
  }
  if (!form.empty()) {
    if (form != "gcc" && form != "json") {
      std::fprintf(stderr, "TarvComp: --diagnostics takes gcc or json, not \"%s\"\n", form.c_str());
      return 1;
    }
    compiler::DiagnosticsForm =
        form == "gcc" ? compiler::DiagnosticForm::kGcc : compiler::DiagnosticForm::kJson;
    compiler::Colour = form == "gcc" && compiler::WantsColour(stderr);
  }
  if (names.size() != 1 || names[0].substr(0, 2) == "--") {
    std::fputs("TarvComp: --expand takes one song text: TarvComp --expand <textfile>\n", stderr);
    return 1;
  }
  std::string path = names[0];
  if (path.find('.') == std::string::npos) path += ".sng";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "TarvComp: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string source;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    source.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "TarvComp: cannot read %s\n", path.c_str());
    return 1;
  }
  ExpandOptions options;
  options.file_name = path;
  options.pass_rate = PassRate;
  options.warnings = warnings;
  Expansion e = ExpandSong(source, options);
  WriteAll(e.diagnostics, source, stderr);
  if (HasError(e.diagnostics)) return 1;
  if (std::fwrite(e.text.data(), 1, e.text.size(), stdout) != e.text.size() ||
      std::fflush(stdout) != 0) {
    std::fputs("TarvComp: cannot write the expanded text\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace songlang
