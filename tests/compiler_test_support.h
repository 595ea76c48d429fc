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

#include "compiler/driver.h"
#include "compiler/run_state.h"
#include "compiler/song_files.h"
#include "songlang/front.h"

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

// Starts a fresh run that reads `text`, `block` bytes per read (0: a whole
// buffer), with console text going to `console`.
inline void StartStream(std::FILE* text, std::size_t block, std::FILE* console, std::FILE* errors) {
  compiler::ResetCompilerRun();
  compiler::StartSongText(compiler::TextFile, text);
  if (block != 0) compiler::TextFile.block = block;
  compiler::ConsoleOut = console;
  compiler::ErrorOut = errors;
  compiler::ResetSongState();
}
inline void StartText(std::string_view text, std::size_t block, std::FILE* console,
                      std::FILE* errors) {
  StartStream(TextStreamOf(text), block, console, errors);
}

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
// through the richer language's front end, which must leave a text without its
// mark to the classic compile untouched.
inline Compiled CompileStream(std::FILE* text, uint16_t pitch_base = 390, std::size_t block = 0) {
  MemoryStream trv, console, errors;
  StartStream(text, block, console.file, errors.file);
  compiler::StartTarvFile(compiler::TrvFile, trv.file);
  trv.file = nullptr;  // the compiler closes it
  Compiled result;
  result.status = songlang::CompileMarkedText("song.sng", pitch_base);
  if (result.status < 0) result.status = compiler::CompileSong(pitch_base);
  compiler::ResetCompilerRun();
  // open_memstream's buffer is final once its stream is closed, by the merger
  // or by the reset above.
  result.words = WordsOf(std::string(trv.data, trv.size));
  result.console = console.Close();
  result.errors = errors.Close();
  return result;
}

// Compiles a song text held in memory.
inline Compiled CompileText(std::string_view text, uint16_t pitch_base = 390,
                            std::size_t block = 0) {
  return CompileStream(TextStreamOf(text), pitch_base, block);
}

}  // namespace compiler_test
