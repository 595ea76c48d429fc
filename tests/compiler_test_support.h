// Helpers for the compiler's tests: runs of the compiler's library on song texts
// held in memory (or in streams that fail), with its output captured.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compile/compile_song.h"
#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/song_files.h"
#include "song/whole_file.h"

namespace compiler_test {

// Reads a stream that open_memstream made, once it has been closed.
struct MemoryStream {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* file = nullptr;

  MemoryStream() { file = open_memstream(&data, &size); }
  ~MemoryStream() {
    if (file != nullptr) std::fclose(file);
    std::free(data);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // Closes the stream (if the compiler has not) and gives what was written.
  std::string Close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    return std::string(data, size);
  }
};

// A temporary file holding `text`, positioned at its start.
inline std::FILE* TextStreamOf(std::string_view text) {
  std::FILE* f = std::tmpfile();
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// A stream that gives `text` and then fails, as a disk with a bad sector would.
inline std::FILE* FailingStreamOf(std::string text) {
  struct Source {
    std::string text;
    std::size_t at = 0;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto* source = static_cast<Source*>(cookie);
    if (source->at == source->text.size()) {
      errno = EIO;
      return -1;
    }
    std::size_t n = std::min(size, source->text.size() - source->at);
    std::memcpy(buffer, source->text.data() + source->at, n);
    source->at += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    delete static_cast<Source*>(cookie);
    return 0;
  };
  return fopencookie(new Source{std::move(text)}, "r", io);
}

// The compiler's own state for a test that drives its readers and
// interpreter by hand rather than through the compile call: a run of its own,
// reading `text` `block` bytes at a time (0: a whole buffer), with song
// messages going to `console`. The reports it gathers are written in the
// classic form by Reports().
struct HandRun {
  compiler::CompileRun run;

  void Start(std::FILE* text, std::size_t block, std::FILE* console) {
    run = compiler::CompileRun{};
    run.console = console;
    compiler::CurrentRun = &run;
    compiler::ResetCompilerRun();
    compiler::StartSongText(compiler::TextFile, text);
    if (block != 0) compiler::TextFile.block = block;
    compiler::ResetSongState();
  }
  // The classic report of what was found so far.
  std::string Reports() const {
    MemoryStreamOut out;
    for (const compiler::Diagnostic& d : run.diagnostics)
      compiler::WriteClassicDiagnostic(out.file, d);
    return out.Close();
  }
  ~HandRun() {
    compiler::ResetCompilerRun();
    compiler::CurrentRun = nullptr;
  }

 private:
  struct MemoryStreamOut {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    std::string Close() {
      std::fclose(file);
      std::string s(data, size);
      std::free(data);
      return s;
    }
  };
};

struct Compiled {
  int status = 0;
  std::vector<uint16_t> words;  // the compiled file, word by word
  std::string console;          // song messages
  std::string errors;           // error reports
};

inline std::vector<uint16_t> WordsOf(const std::string& bytes) {
  std::vector<uint16_t> words;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    words.push_back(static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return words;
}

// Compiles the song text of a stream as TarvComp does once its files are open:
// read whole (a failed read cuts it short), then through the one compile call,
// its reports written in the classic form. `block` is the size the reader
// takes the text in (0: a whole buffer).
inline Compiled CompileStream(std::FILE* text, uint16_t pitch_base = 390, std::size_t block = 0,
                              bool warnings = false) {
  std::string bytes;
  compile::CompileOptions options;
  options.name = "song.sng";
  options.pitch_base = pitch_base;
  options.read_block = block;
  options.warnings = warnings ? compile::WarningLevel::kAll : compile::WarningLevel::kNone;
  options.places = warnings;
  options.read_error = song::ReadWholeStream(text, bytes);
  std::fclose(text);
  const compile::SongCompile song = compile::CompileSong(bytes, options);
  MemoryStream errors;
  compile::WriteReports(errors.file, song, bytes, cli::ReportForm::kClassic, false);
  Compiled result;
  result.status = song.status;
  result.words = song.words;  // what was written before an error too
  result.console = song.console;
  result.errors = errors.Close();
  return result;
}

// Compiles a song text held in memory.
inline Compiled CompileText(std::string_view text, uint16_t pitch_base = 390,
                            std::size_t block = 0) {
  return CompileStream(TextStreamOf(text), pitch_base, block);
}

}  // namespace compiler_test
