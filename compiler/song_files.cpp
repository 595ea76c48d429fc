#include "compiler/song_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace compiler {

void StartSongText(TextStream& text, std::FILE* file) {
  text.file = file;
  text.next = text.limit = text.buffer;
  text.ended = text.failed = text.stopped = false;
  text.error = 0;
  text.block = kTextBufferSize;
  text.base = 0;
  text.source = nullptr;
  text.source_left = 0;
}

void StartSongTextInMemory(TextStream& text, const void* bytes, std::size_t size) {
  StartSongText(text, nullptr);
  text.source = static_cast<const unsigned char*>(bytes);
  text.source_left = size;
}

namespace {

// Reads up to `want` more bytes to text.limit, from the file or from memory,
// and keeps them when the run keeps its text. A short read is the end or a
// failure; the bytes read before it still count. Gives the count read.
std::size_t ReadMoreText(TextStream& text, std::size_t want) {
  unsigned char* at = text.limit;
  std::size_t n;
  if (text.file == nullptr) {
    n = std::min(want, text.source_left);
    if (n != 0) std::memcpy(at, text.source, n);
    text.source += n;
    text.source_left -= n;
    if (n < want) text.ended = true;
  } else {
    errno = 0;
    n = std::fread(at, 1, want, text.file);
    if (n < want) {
      if (std::ferror(text.file)) {
        text.failed = true;
        text.error = errno;
      } else {
        text.ended = true;
      }
    }
  }
  if (text.keep != nullptr) text.keep->append(reinterpret_cast<const char*>(at), n);
  text.limit += n;
  return n;
}

bool CanReadMoreText(const TextStream& text) {
  return (text.file != nullptr || text.source != nullptr) && !text.ended && !text.failed &&
         !text.stopped;
}

}  // namespace

int RefillSongText(TextStream& text) {
  if (!CanReadMoreText(text)) return kEndOfText;
  text.base += static_cast<uint64_t>(text.limit - text.buffer);
  text.next = text.limit = text.buffer;
  if (ReadMoreText(text, text.block) == 0) return kEndOfText;
  return *text.next++;
}

std::string_view PeekSongTextStart(TextStream& text, std::size_t n) {
  n = n < kTextBufferSize ? n : kTextBufferSize;
  while (static_cast<std::size_t>(text.limit - text.next) < n && text.next == text.buffer &&
         CanReadMoreText(text)) {
    std::size_t room = static_cast<std::size_t>(text.buffer + kTextBufferSize - text.limit);
    ReadMoreText(text, text.block < room ? text.block : room);
  }
  return std::string_view(reinterpret_cast<const char*>(text.next),
                          static_cast<std::size_t>(text.limit - text.next));
}

void StopSongText(TextStream& text) {
  text.stopped = true;
  text.next = text.limit = text.buffer;
}

void CloseSongText(TextStream& text) {
  if (text.file != nullptr) std::fclose(text.file);
  text.file = nullptr;
  text.next = text.limit = text.buffer;
  text.ended = text.failed = text.stopped = false;
  text.error = 0;
  text.base = 0;
  text.keep = nullptr;
  text.source = nullptr;
  text.source_left = 0;
}

void StartTarvFile(TarvStream& trv, std::FILE* file) {
  trv.file = file;
  trv.next = trv.buffer;
  trv.limit = trv.buffer + sizeof trv.buffer;
  trv.failed = false;
  trv.error = 0;
}

bool FlushTarvBuffer(TarvStream& trv) {
  if (trv.file == nullptr || trv.failed) return false;
  std::size_t n = static_cast<std::size_t>(trv.next - trv.buffer);
  errno = 0;
  if (n != 0 && std::fwrite(trv.buffer, 1, n, trv.file) != n) {
    trv.failed = true;
    trv.error = errno;
  }
  trv.next = trv.buffer;
  return !trv.failed;
}

bool CloseTarvFile(TarvStream& trv) {
  if (trv.file == nullptr) return true;
  bool ok = FlushTarvBuffer(trv);
  // A full disk often shows only here, when the stream's own buffer goes out.
  if (std::fflush(trv.file) != 0) {
    if (ok) trv.error = errno;
    ok = false;
  }
  if (std::fclose(trv.file) != 0) {
    if (ok) trv.error = errno;
    ok = false;
  }
  trv.file = nullptr;
  trv.next = trv.limit = trv.buffer;
  trv.failed = false;
  return ok;
}

}  // namespace compiler
