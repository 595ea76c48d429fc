// Reading a whole file into memory, the one way the programs do it: a song
// text before its compile, a MIDI file before its import.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace song {

// Reads the rest of `file` into `text`, stopping once it holds more than
// `limit` bytes (so that a caller can refuse a file too large by its size
// alone). Gives 0, or the system's error number of the read that failed,
// `text` then holding what was read before it. The file stays open.
inline int ReadWholeStream(std::FILE* file, std::string& text, std::size_t limit = SIZE_MAX) {
  text.clear();
  char block[65536];
  errno = 0;
  for (std::size_t n; text.size() <= limit && (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    text.append(block, n);
  }
  if (std::ferror(file) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

// Reads the whole file `path` into `text` (up to just past `limit` bytes, as
// ReadWholeStream). Gives false with `error` set to the system's reason when it
// cannot be opened or read.
inline bool ReadWholeFile(const std::string& path, std::string& text, std::string& error,
                          std::size_t limit = SIZE_MAX) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  const int failed = ReadWholeStream(file, text, limit);
  std::fclose(file);
  if (failed != 0) error = std::strerror(failed);
  return failed == 0;
}

}  // namespace song
