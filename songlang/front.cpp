#include "songlang/front.h"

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

uint32_t PassRate = kDefaultPassRate;
// The expansion the classic compiler is reading: its stream reads this memory.
std::string ExpandedText;

// Writes the reports; the source is the text the user wrote.
void WriteAll(const std::vector<Diagnostic>& ds, std::string_view source, std::FILE* out) {
  for (const Diagnostic& d : ds) WriteDiagnostic(out, d, source);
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
                                          const std::string& file_name, std::string& other) {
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
      if (line_number != 0) {
        SourcePlace p = MapExpandedLine(e, line_number, true);
        d.line = p.line;
        d.column = p.column;
      }
      out.push_back(d);
    } else if (NumberAfter(body, kWarning, n, number_end) && body.substr(number_end, 2) == ": ") {
      // The expansion's tempo changes add to the count on purpose: no news.
      if (body.substr(number_end + 2, 12) == "tempo change") continue;
      SourcePlace p = MapExpandedLine(e, n, false);
      d.severity = Severity::kWarning;
      d.code = "fit";
      d.line = p.line;
      d.column = p.column;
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
  Expansion e = ExpandSong(source, options);
  WriteAll(e.diagnostics, source, ErrorOut);
  if (HasError(e.diagnostics)) return 1;

  ExpandedText = std::move(e.text);
  std::size_t block = TextFile.block;
  CloseSongText(TextFile);
  std::FILE* expanded = fmemopen(ExpandedText.data(), ExpandedText.size(), "r");
  if (expanded == nullptr) {
    ReportError(kNoMemory, 0);
    return 1;
  }
  StartSongText(TextFile, expanded);
  TextFile.block = block;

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
  std::string other;
  std::vector<Diagnostic> mapped =
      MapClassicReports(std::string(caught, caught_size), e, text_name, other);
  std::free(caught);
  std::fputs(other.c_str(), ErrorOut);
  WriteAll(mapped, source, ErrorOut);
  return status;
}

int RunTarvComp(int argc, char** argv) {
  bool expand = false;
  bool warnings = false;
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
    if (std::strcmp(argv[i], "--warnings") != 0) names.push_back(argv[i]);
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
