#include "player/song_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "songlang/front.h"

namespace player {

bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  text.clear();
  char block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, n);
  const bool failed = std::ferror(file) != 0;
  const int read_error = errno;
  std::fclose(file);
  if (failed) {
    error = std::strerror(read_error);
    return false;
  }
  return true;
}

song::SongBuffer CompileSongText(const std::string& text, const std::string& path, uint16_t tempo,
                                 compiler::ReportForm form, std::FILE* errors) {
  compiler::SetMarkedTextCompiler(&songlang::CompileMarkedText);
  compiler::TextCompile compiled = compiler::CompileTextReported(text, path, form, errors);
  if (compiled.status != 0) return {nullptr, 0};
  const std::size_t count = 1 + compiled.words.size();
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
  words[0] = tempo;
  for (std::size_t i = 0; i < compiled.words.size(); ++i) words[i + 1] = compiled.words[i];
  return {words, count};
}

song::SongBuffer LoadSongText(const std::string& path, uint16_t tempo, compiler::ReportForm form) {
  std::string text, error;
  if (!ReadWholeFile(path, text, error)) {
    std::fprintf(stderr, "TarvRun: cannot read %s: %s\n", path.c_str(), error.c_str());
    return {nullptr, 0};
  }
  return CompileSongText(text, path, tempo, form);
}

}  // namespace player
