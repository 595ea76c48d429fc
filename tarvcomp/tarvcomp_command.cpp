#include "tarvcomp/tarvcomp_command.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "compile/compile_song.h"
#include "compiler/error_report.h"
#include "outfile/outfile.h"
#include "song/constexpr_text.h"
#include "song/file_names.h"
#include "song/tempo.h"
#include "song/version.h"
#include "song/whole_file.h"
#include "songlang/expand.h"

namespace tarvcomp {
namespace {

constexpr auto kBanner =
    song::JoinText("Tarv Music Compiler (TarvComp.EXE) ", song::kVersion, "\n\n");
constexpr auto kVersion = song::JoinText("TarvComp ", song::kVersion, "\n");
constexpr auto kHelpText = song::JoinText(
    "Usage: TarvComp <textfile> [<trvfile>] [/<pitch>]\n"
    "Compiles a song text (\".sng\" added when the name holds no \".\") into a\n"
    "compiled song file (\".trv\"), named after the text unless <trvfile> is given.\n"
    "  /<pitch>    phase increment of the note C in octave 3 (default 390)\n"
    "  --expand    write the classic text of a song in the richer language (marked\n"
    "              \"! tarv 2 !\") to standard output, and write no compiled file\n"
    "  --rate N    passes a second the song's tempo in beats a minute is set for\n"
    "              (default ",
    song::DecimalText<song::kStandardPassRate>(),
    ")\n"
    "  --warnings  report on standard error what compiles but most likely plays\n"
    "              otherwise than meant: values that do not fit their words, skipped\n"
    "              letters, a flat written as b, unclosed comments, a dropped last\n"
    "              note, voices of unequal length, repeated pitches\n"
    "  --diagnostics=gcc|json\n"
    "              write errors and warnings as file:line:column with the source line\n"
    "              and a caret (gcc), or one JSON object a line (json), instead of the\n"
    "              classic report\n"
    "  --info      after a compile, show the song's length, notes, tempo changes\n"
    "              and markers\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n");
constexpr const char* kHelp = kHelpText;

const std::vector<cli::OptionRule> kOptions = {
    {"warnings"},
    {"info"},
    {"expand"},
    {"diagnostics", cli::OptionValue::kText},
    {"rate", cli::OptionValue::kNumber, cli::kPassRateRange, "pass rate"},
};

// What the command line asks for.
struct Request {
  bool warnings = false, info = false, expand = false;
  cli::ReportForm form = cli::ReportForm::kClassic;
  bool colour = false;
  uint32_t pass_rate = song::kStandardPassRate;
};

// Reads the --options out of argv into `r`. Gives -1 to go on with the run,
// else the status to end it with.
int TakeOptions(int& argc, char** argv, Request& r, std::FILE* console, std::FILE* errors) {
  std::vector<cli::OptionFound> found;
  std::string error;
  if (!cli::ReadOptions(argc, argv, kOptions, found, error)) {
    std::fprintf(errors, "TarvComp: %s\n", error.c_str());
    return 1;
  }
  for (const cli::OptionFound& o : found) {
    if (o.name == "help" || o.name == "version") {
      return cli::WriteText(console, o.name == "help" ? kHelp : kVersion) ? 0 : 1;
    }
    if (o.name == "warnings") r.warnings = true;
    if (o.name == "info") r.info = true;
    if (o.name == "expand") r.expand = true;
    if (o.name == "rate") r.pass_rate = o.number;
    if (o.name == "diagnostics" && !cli::ReadReportForm(o.text, r.form, error)) {
      std::fprintf(errors, "TarvComp: %s\n", error.c_str());
      return 1;
    }
  }
  r.colour = r.form == cli::ReportForm::kGcc && compiler::WantsColour(errors);
  return -1;
}

// True when the argument is the pitch option: a "/" with no other "/" after it.
// An argument with a second "/" is an absolute path.
bool IsPitchOption(const char* arg) {
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

// Writes a report about a file (not a place in the text) in the form asked for.
int FileFailure(const Request& r, std::FILE* errors, compiler::ErrorCode code,
                const std::string& file, int error) {
  compile::SongCompile report;
  report.diagnostics.push_back(compiler::FileError(code, file, error));
  compile::WriteReports(errors, report, {}, r.form, r.colour);
  return 1;
}

// --expand <textfile>: the song's classic text on `console`.
int Expand(int argc, char** argv, const Request& r, std::FILE* console, std::FILE* errors) {
  if (argc != 2) {
    std::fputs("TarvComp: --expand takes one song text: TarvComp --expand <textfile>\n", errors);
    return 1;
  }
  const std::string path = song::WithDefaultExtension(argv[1], song::kTextExtension);
  std::string source, error;
  if (!song::ReadWholeFile(path, source, error)) {
    std::fprintf(errors, "TarvComp: cannot read %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  songlang::ExpandOptions options;
  options.file_name = path;
  options.pass_rate = r.pass_rate;
  options.warnings = r.warnings;
  options.source_map = false;
  songlang::Expansion e = songlang::ExpandSong(source, options);
  compile::SongCompile report;
  report.marked = true;  // the expander's own places: never the classic report
  report.diagnostics = std::move(e.diagnostics);
  compile::WriteReports(errors, report, source, r.form, r.colour);
  if (songlang::HasError(report.diagnostics)) return 1;
  if (std::fwrite(e.text.data(), 1, e.text.size(), console) != e.text.size() ||
      std::fflush(console) != 0) {
    std::fputs("TarvComp: cannot write the expanded text\n", errors);
    return 1;
  }
  return 0;
}

// One compile: banner, the two files named and opened, the compile, the
// compiled file written whole or not at all.
int Compile(int argc, char** argv, const Request& r, std::FILE* console, std::FILE* errors) {
  if (argc < 2) return FileFailure(r, errors, compiler::kUsageError, "", 0);
  std::fputs(kBanner, console);
  const std::string text_path = song::WithDefaultExtension(argv[1], song::kTextExtension);
  std::fprintf(console, " Compiling textfile: %s\r\n", text_path.c_str());
  errno = 0;
  std::FILE* text_file = std::fopen(text_path.c_str(), "r");
  if (text_file == nullptr) {
    const int error = errno;
    std::fflush(console);
    return FileFailure(r, errors, compiler::kOpeningText, text_path, error);
  }
  // The compiled song is named after the second argument when there is one
  // and it is no pitch option, else after the text.
  const std::string trv_path = argc < 3 || IsPitchOption(argv[2])
                                   ? song::CompiledNameOf(argv[1])
                                   : song::WithDefaultExtension(argv[2], song::kCompiledExtension);
  std::fprintf(console, "\tto tarvfile: %s\r\n", trv_path.c_str());
  outfile::OutFile trv;
  std::string error;
  // The compiled song would take the text's place once renamed over it.
  const bool is_text = cli::IsOpenFile(trv_path, fileno(text_file));
  if (is_text || !outfile::Open(trv_path, trv, error)) {
    const int open_error = is_text ? 0 : errno;
    std::fclose(text_file);
    std::fflush(console);
    return FileFailure(r, errors, compiler::kCreatingTrv, trv_path, open_error);
  }

  // The compile reads the text and writes the words; the stream owns the
  // compiled file's descriptor from here on.
  std::FILE* words = fdopen(trv.fd, "wb");
  if (words == nullptr) {
    const int open_error = errno;
    std::fclose(text_file);
    outfile::Abandon(trv);
    std::fflush(console);
    return FileFailure(r, errors, compiler::kCreatingTrv, trv_path, open_error);
  }
  trv.fd = -1;
  compile::CompileOptions options;
  options.name = text_path;
  options.pitch_base = PitchBaseFromArgument(argv[argc - 1]);
  options.pass_rate = r.pass_rate;
  // The losses are told in every form with places; the classic report keeps
  // to what --warnings asks.
  options.warnings = r.warnings                            ? compile::WarningLevel::kAll
                     : r.form != cli::ReportForm::kClassic ? compile::WarningLevel::kLosses
                                                           : compile::WarningLevel::kNone;
  options.places = r.form != cli::ReportForm::kClassic || r.warnings;
  options.facts = r.info;
  options.text_file = text_file;
  options.words_file = words;
  options.words_name = trv_path;
  const compile::SongCompile song = compile::CompileSong({}, options);
  std::fwrite(song.console.data(), 1, song.console.size(), console);
  std::fflush(console);
  compile::WriteReports(errors, song, song.text_read, r.form, r.colour);
  int status = song.status;
  if (status == 0 && !outfile::Commit(trv, error)) {
    status = FileFailure(r, errors, compiler::kWritingTrv, trv_path, errno);
  }
  outfile::Abandon(trv);
  if (status == 0 && r.info && !cli::WriteText(console, compile::FactsText(song.facts).c_str())) {
    // What was asked for did not reach its reader: no success to report.
    std::fprintf(errors, "TarvComp: cannot write the song's facts: %s\n", std::strerror(errno));
    status = 1;
  }
  return status;
}

}  // namespace

uint16_t PitchBaseFromArgument(const char* arg) {
  if (!IsPitchOption(arg)) return compiler::kDefaultPitchBase;
  uint16_t base = 0;
  for (const char* p = arg + 1; *p >= '0' && *p <= '9'; ++p) {
    base = static_cast<uint16_t>(base * 10u + unsigned(*p - '0'));
  }
  return base;
}

int RunTarvComp(int argc, char** argv, std::FILE* console, std::FILE* errors) {
  Request r;
  int status = TakeOptions(argc, argv, r, console, errors);
  if (status < 0) {
    status =
        r.expand ? Expand(argc, argv, r, console, errors) : Compile(argc, argv, r, console, errors);
  }
  std::fflush(console);
  return status;
}

}  // namespace tarvcomp
