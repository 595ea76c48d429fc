#include "compiler/driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "compiler/error_report.h"
#include "compiler/pitch_table.h"
#include "compiler/run_state.h"
#include "compiler/song_interpreter.h"
#include "compiler/song_summary.h"
#include "compiler/text_reader.h"
#include "compiler/voice_merger.h"
#include "compiler/warnings.h"
#include "outfile/outfile.h"
#include "song/constexpr_text.h"
#include "song/file_names.h"
#include "song/version.h"

namespace compiler {
namespace {

constexpr auto kBanner =
    song::JoinText("Tarv Music Compiler (TarvComp.EXE) ", song::kVersion, "\n\n");
constexpr auto kVersion = song::JoinText("TarvComp ", song::kVersion, "\n");
constexpr const char kHelp[] =
    "Usage: TarvComp <textfile> [<trvfile>] [/<pitch>]\n"
    "Compiles a song text (\".sng\" added when the name holds no \".\") into a\n"
    "compiled song file (\".trv\"), named after the text unless <trvfile> is given.\n"
    "  /<pitch>    phase increment of the note C in octave 3 (default 390)\n"
    "  --expand    write the classic text of a song in the richer language (marked\n"
    "              \"! tarv 2 !\") to standard output, and write no compiled file\n"
    "  --rate N    passes a second the song's tempo in beats a minute is set for\n"
    "              (default 44100)\n"
    "  --warnings  report on standard error what compiles but most likely plays\n"
    "              otherwise than meant: values that do not fit their words, skipped\n"
    "              letters, a flat written as b, unclosed comments, a dropped last\n"
    "              note, voices of unequal length, repeated pitches\n"
    "  --diagnostics=gcc|json\n"
    "              write errors and warnings as file:line:column with the source line\n"
    "              and a caret (gcc), or one JSON object a line (json), instead of the\n"
    "              classic report\n"
    "  --info      after a compile, show the song's length, voices, tempo changes\n"
    "              and markers\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n";

MarkedTextCompiler MarkedFront = nullptr;

// Takes the --options out of argv; --warnings sets Warnings. Gives -1 to go
// on with the run, else the status to end it with.
int TakeOptions(int& argc, char** argv) {
  std::vector<cli::LongOption> options;
  std::string error;
  if (!cli::TakeLongOptions(argc, argv, {"diagnostics"}, options, error)) {
    std::fprintf(ErrorOut, "TarvComp: %s\n", error.c_str());
    return 1;
  }
  for (const cli::LongOption& option : options) {
    if (option.name == "warnings" && !option.has_value) {
      Warnings = true;
      continue;
    }
    if (option.name == "info" && !option.has_value) {
      Info = true;
      continue;
    }
    if (option.name == "diagnostics" && (option.value == "gcc" || option.value == "json")) {
      DiagnosticsForm = option.value == "gcc" ? DiagnosticForm::kGcc : DiagnosticForm::kJson;
      Colour = DiagnosticsForm == DiagnosticForm::kGcc && WantsColour(ErrorOut);
      continue;
    }
    if (option.name == "diagnostics") {
      std::fprintf(ErrorOut, "TarvComp: --diagnostics takes gcc or json, not \"%s\"\n",
                   option.value.c_str());
      return 1;
    }
    const cli::StandardOption standard = cli::FindStandardOption(option);
    if (standard == cli::StandardOption::kNone || option.has_value) {
      std::fprintf(
          ErrorOut, "TarvComp: unknown option --%s (see --help)\n",
          option.has_value ? (option.name + "=" + option.value).c_str() : option.name.c_str());
      return 1;
    }
    return cli::WriteText(ConsoleOut, standard == cli::StandardOption::kHelp ? kHelp : kVersion)
               ? 0
               : 1;
  }
  return -1;
}

// The compiled song being written, under its temporary name until the run ends.
outfile::OutFile g_trv;

// True when the argument is the pitch option: a "/" with no other "/" after it.
// An argument with a second "/" is an absolute path.
bool IsPitchOption(const char* arg) {
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

// Names the song text after `name` (".sng" added when its own name holds no
// "."), announces it on ConsoleOut and opens it as TextFile; false when it does
// not open.
bool OpenSongText(const char* name, std::string& path) {
  path = song::WithDefaultExtension(name, song::kTextExtension);
  std::fprintf(ConsoleOut, " Compiling textfile: %s\r\n", path.c_str());
  TextName = path;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    TextFile.error = errno;
    return false;
  }
  StartSongText(TextFile, file);
  return true;
}

// Names the compiled song file: after `second` when there is one (count of 3 or
// more) and it is no pitch option, ".trv" added when its own name holds no ".";
// else after `first` (song::CompiledNameOf). Announces the name on ConsoleOut and
// starts it as TrvFile, under a temporary name until FinishTarvFile; false when
// it cannot be created, or when the name leads to the open song text itself,
// which is left untouched.
bool CreateTarvFile(int count, const char* first, const char* second) {
  const std::string path = count < 3 || IsPitchOption(second)
                               ? song::CompiledNameOf(first)
                               : song::WithDefaultExtension(second, song::kCompiledExtension);
  std::fprintf(ConsoleOut, "\tto tarvfile: %s\r\n", path.c_str());
  TrvName = path;
  // The compiled song would take the text's place once renamed over it.
  if (TextFile.file != nullptr && cli::IsOpenFile(path, fileno(TextFile.file))) return false;
  std::string error;
  if (!outfile::Open(path, g_trv, error)) {
    TrvFile.error = errno;
    return false;
  }
  std::FILE* file = fdopen(g_trv.fd, "wb");
  if (file == nullptr) {
    TrvFile.error = errno;
    outfile::Abandon(g_trv);
    return false;
  }
  g_trv.fd = -1;  // the stream owns it now
  StartTarvFile(TrvFile, file);
  return true;
}

// Ends the compiled song file: a whole song (`status` 0) takes its final name,
// anything less is removed and the file that was there stays. Gives the status.
int FinishTarvFile(int status) {
  if (!CloseTarvFile(TrvFile) && status == 0) {
    ReportError(kWritingTrv, 0);
    status = 1;
  }
  std::string error;
  if (status == 0 && !outfile::Commit(g_trv, error)) {
    ReportError(kWritingTrv, 0);
    status = 1;
  }
  outfile::Abandon(g_trv);
  return status;
}

}  // namespace

uint16_t PitchBaseFromArgument(const char* arg) {
  if (!IsPitchOption(arg)) return kDefaultPitchBase;
  uint16_t base = 0;
  for (const char* p = arg + 1; *p >= '0' && *p <= '9'; ++p) {
    base = static_cast<uint16_t>(base * 10u + unsigned(*p - '0'));
  }
  return base;
}

int CompileSong(uint16_t pitch_base) {
  PitchTable[1] = pitch_base;
  BuildPitchTable();
  ResetSongState();
  InterpretSongText();
  SongSummary summary;
  if (!RunStopped) {
    ReviewVoices();
    if (Info) summary = SummariseSong();
    MergeVoices();
    TellHiddenWarnings();
  }
  if (!RunStopped && Info) WriteSongSummary(ConsoleOut, summary);
  return RunStopped ? 1 : 0;
}

void SetMarkedTextCompiler(MarkedTextCompiler front) {
  MarkedFront = front;
}

int RunCompiler(int argc, char** argv, std::FILE* console, std::FILE* errors) {
  ResetCompilerRun();
  ConsoleOut = console;
  ErrorOut = errors;
  int status = TakeOptions(argc, argv);
  if (status < 0) {
    status = 1;
    if (argc < 2) {
      ReportError(kUsageError, 0);
    } else {
      std::fputs(kBanner, ConsoleOut);
      std::string text_name;
      if (!OpenSongText(argv[1], text_name)) {
        ReportError(kOpeningText, 0);
      } else if (!CreateTarvFile(argc, argv[1], argc >= 3 ? argv[2] : nullptr)) {
        ReportError(kCreatingTrv, 0);
      } else {
        uint16_t pitch_base = PitchBaseFromArgument(argv[argc - 1]);
        status = MarkedFront != nullptr ? MarkedFront(text_name.c_str(), pitch_base) : -1;
        if (status < 0) status = CompileSong(pitch_base);
        status = FinishTarvFile(status);
      }
    }
  }
  std::fflush(ConsoleOut);
  ResetCompilerRun();
  return status;
}

namespace {

// CompileText's run. With `errors` set the reports are written there in `form`
// and a marked text goes through MarkedFront; else they are collected.
TextCompile CompileInMemory(std::string_view text, std::string_view name, bool warnings,
                            uint16_t pitch_base, ReportForm form, std::FILE* errors) {
  TextCompile result;
  char* trv_bytes = nullptr;
  std::size_t trv_size = 0;
  char* console_bytes = nullptr;
  std::size_t console_size = 0;
  std::FILE* trv = open_memstream(&trv_bytes, &trv_size);
  std::FILE* console = open_memstream(&console_bytes, &console_size);
  ResetCompilerRun();
  if (trv == nullptr || console == nullptr) {
    Diagnostic d;
    d.file = std::string(name);
    d.code = "memory";
    d.message = "out of memory for the song";
    result.diagnostics.push_back(d);
  } else {
    ConsoleOut = console;
    Warnings = warnings;
    TextName = std::string(name);
    StartSongTextInMemory(TextFile, text.data(), text.size());
    StartTarvFile(TrvFile, trv);
    trv = nullptr;  // the run closes it
    if (errors == nullptr) {
      CollectedDiagnostics = &result.diagnostics;
      result.status = CompileSong(pitch_base);
    } else {
      std::FILE* const kept_errors = ErrorOut;
      ErrorOut = errors;
      DiagnosticsForm = form == ReportForm::kGcc    ? DiagnosticForm::kGcc
                        : form == ReportForm::kJson ? DiagnosticForm::kJson
                                                    : DiagnosticForm::kClassic;
      Colour = DiagnosticsForm == DiagnosticForm::kGcc && WantsColour(errors);
      const std::string text_name(name);
      result.status = MarkedFront != nullptr ? MarkedFront(text_name.c_str(), pitch_base) : -1;
      if (result.status < 0) result.status = CompileSong(pitch_base);
      std::fflush(errors);
      ErrorOut = kept_errors;
    }
  }
  ResetCompilerRun();
  if (trv != nullptr) std::fclose(trv);
  if (console != nullptr) std::fclose(console);
  for (std::size_t i = 0; i + 1 < trv_size; i += 2) {
    result.words.push_back(song::LoadWordLE(reinterpret_cast<const unsigned char*>(trv_bytes + i)));
  }
  if (console_bytes != nullptr) result.console.assign(console_bytes, console_size);
  std::free(trv_bytes);
  std::free(console_bytes);
  return result;
}

}  // namespace

TextCompile CompileText(std::string_view text, std::string_view name, bool warnings,
                        uint16_t pitch_base) {
  return CompileInMemory(text, name, warnings, pitch_base, ReportForm::kClassic, nullptr);
}

TextCompile CompileTextReported(std::string_view text, std::string_view name, ReportForm form,
                                std::FILE* errors) {
  return CompileInMemory(text, name, false, kDefaultPitchBase, form, errors);
}

}  // namespace compiler
