// The compiler on any song text. Each input is compiled four times, and the runs
// must agree with each other:
//  A. the whole program run, RunTarvComp with the text in a file, as TarvComp is run;
//  B. the compile call on the same text read a few bytes at a time: the same
//     words, messages, reports and status as A;
//  C. the text failing with a read error after some of its bytes: status 1 with
//     one report (a marked text's too: part of one is not read as one);
//  E. the compile call with every warning and the note map: A's status, words
//     and messages, one error diagnostic exactly when the status is 1 (and
//     last), and every place, of a diagnostic or a note, within the text's
//     lines; each note names a word of the song.
// The input's first line, when it begins with "/", is also given as the last
// argument of the command line: the pitch option. (For the song text it is
// nothing but characters that are no commands.)
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "compile/compile_song.h"
#include "compiler/pitch_table.h"
#include "compiler/run_state.h"
#include "compiler/song_files.h"
#include "songlang/expand.h"
#include "tarvcomp/tarvcomp_command.h"
#include "tests/compiler_test_support.h"

namespace {

using compiler_test::FailingStreamOf;
using compiler_test::MemoryStream;

std::string g_dir;
std::string g_text_path;
std::string g_trv_path;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_compiler: %s\n", what);
    std::abort();
  }
}

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

struct Run {
  int status = 0;
  std::string trv;
  std::string console;
  std::string errors;
};

Run RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  MemoryStream console, errors;
  Run run;
  run.status = tarvcomp::RunTarvComp(int(argv.size() - 1), argv.data(), console.file, errors.file);
  run.console = console.Close();
  run.errors = errors.Close();
  return run;
}

// The compile call as TarvComp makes it once both files are open, the text
// read `block` bytes at a time.
Run RunLibrary(std::FILE* text, std::size_t block, uint16_t pitch_base) {
  compiler_test::Compiled c = compiler_test::CompileStream(text, pitch_base, block);
  Run run;
  run.status = c.status;
  for (uint16_t w : c.words) {
    run.trv += char(w & 0xFF);
    run.trv += char(w >> 8);
  }
  run.console = c.console;
  run.errors = c.errors;
  return run;
}

// A marked text's reports are placed in the text the user wrote, in the gcc
// form: at least one error line.
bool HasPlacedError(const std::string& errors) {
  return errors.find(": error: ") != std::string::npos;
}

bool IsOneReport(const std::string& errors) {
  static const std::string kStart = " TarvComp: Error ";
  return errors.compare(0, kStart.size(), kStart) == 0 && errors.size() >= kStart.size() + 2 &&
         errors.compare(errors.size() - 2, 2, "\r\n") == 0 &&
         errors.find('\n') == errors.size() - 1;
}

uint32_t Hash(const uint8_t* data, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarv_fuzz_XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
  g_dir = pattern;
  g_text_path = g_dir + "/song.sng";
  g_trv_path = g_dir + "/song.trv";
  std::atexit(RemoveDir);

  // The reports that no song text can give.
  Run usage = RunProgram({"TarvComp"});
  Check(usage.status == 1 && IsOneReport(usage.errors), "no usage report");
  Run missing = RunProgram({"TarvComp", g_dir + "/nosuch.sng"});
  Check(missing.status == 1 && IsOneReport(missing.errors), "no report of a missing text");
  std::FILE* f = std::fopen(g_text_path.c_str(), "w");
  std::fclose(f);
  Run uncreatable = RunProgram({"TarvComp", g_text_path, g_dir + "/nodir/x.trv"});
  Check(uncreatable.status == 1 && IsOneReport(uncreatable.errors), "no report of a bad output");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t hash = Hash(data, size);

  const bool marked = songlang::HasMark(text);
  std::vector<std::string> args = {"TarvComp", g_text_path, g_trv_path};
  uint16_t pitch_base = compiler::kDefaultPitchBase;
  if (!text.empty() && text[0] == '/') {
    std::size_t end = text.find_first_of(std::string(" \t\r\n\v\f\0", 7));
    std::string pitch = text.substr(0, end);
    args.push_back(pitch);
    pitch_base = tarvcomp::PitchBaseFromArgument(pitch.c_str());
  }

  // A: the program.
  std::FILE* f = std::fopen(g_text_path.c_str(), "wb");
  Check(f != nullptr && std::fwrite(text.data(), 1, size, f) == size && std::fclose(f) == 0,
        "cannot write the song text");
  std::remove(g_trv_path.c_str());
  Run a = RunProgram(args);
  a.trv = ReadFile(g_trv_path);
  Check(a.status == 0 || a.status == 1, "status is neither 0 nor 1");
  if (a.status == 0) {
    Check(a.errors.empty(), "a report with status 0");
    Check(a.trv.size() >= 2 && a.trv.size() % 2 == 0, "compiled file of odd length");
    Check(a.trv.compare(a.trv.size() - 2, 2, std::string(2, '\0')) == 0, "no End word at the end");
  } else {
    Check(marked ? HasPlacedError(a.errors) : IsOneReport(a.errors),
          "status 1 without exactly one report");
    Check(a.trv.empty(), "a failed compile left a compiled song");
  }
  const std::string announced =
      "Tarv Music Compiler (TarvComp.EXE) 1.10\n\n Compiling textfile: " + g_text_path +
      "\r\n\tto tarvfile: " + g_trv_path + "\r\n";
  Check(a.console.compare(0, announced.size(), announced) == 0, "banner or announcements differ");
  std::string messages = a.console.substr(announced.size());

  // B: read a few bytes at a time.
  std::size_t block = 1 + hash % 5;
  Run b = RunLibrary(compiler_test::TextStreamOf(text), block, pitch_base);
  Check(b.status == a.status, "status depends on the read size");
  // (A marked text's reports name the file, which differs here.)
  if (!marked) Check(b.errors == a.errors, "report depends on the read size");
  Check(b.console == messages, "messages depend on the read size");
  if (a.status == 0) Check(b.trv == a.trv, "compiled words depend on the read size");

  // C: the text fails after `good` of its bytes.
  std::size_t good = (hash >> 8) % (size + 1);
  Run c = RunLibrary(FailingStreamOf(text.substr(0, good)), block, pitch_base);
  Check(c.status == 1 && IsOneReport(c.errors), "a failed read is no failure");
  Check(
      c.console.size() <= messages.size() && messages.compare(0, c.console.size(), c.console) == 0,
      "messages before a failed read differ");

  // E: in memory, with warnings and the diagnostics as data.
  compile::CompileOptions options;
  options.name = "song.sng";
  options.warnings = compile::WarningLevel::kAll;
  options.pitch_base = pitch_base;
  options.note_map = true;
  compile::SongCompile e = compile::CompileSong(text, options);
  Check(e.status == a.status, "status differs in memory");
  Check(e.console == messages, "messages differ in memory");
  if (a.status == 0) {
    Check(compiler_test::WordsOf(a.trv) == e.words, "words differ with warnings");
  }
  uint32_t lines = 1;
  for (char ch : text) lines += ch == '\n';
  int errors = 0;
  for (const compiler::Diagnostic& diag : e.diagnostics) {
    errors += diag.severity == compiler::Severity::kError;
    Check(diag.place.line >= 1 && diag.place.line <= lines, "a place outside the text");
    Check(diag.place.column >= 1 && diag.place.end_column > diag.place.column,
          "a place with no column");
  }
  Check(errors == a.status, "errors and status disagree");
  for (const compile::NoteSpan& n : e.notes) {
    // A wide duration reaches into the kind bits, so the word's kind is not
    // checked: only that it is one of the song's.
    Check(n.word < e.words.size(), "a note of the map names no word of the song");
    Check(n.voice < 3 && n.place.line >= 1 && n.place.line <= lines &&
              n.place.end_column > n.place.column,
          "a note of the map outside the text");
  }
  Check(a.status == 0 || e.diagnostics.back().severity == compiler::Severity::kError,
        "something after the error");
  return 0;
}
