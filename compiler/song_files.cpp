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

int RefillSongText(TextStream& text) {
  if ((text.file == nullptr && text.source == nullptr) || text.ended || text.failed ||
      text.stopped) {
    return kEndOfText;
  }
  text.base += static_cast<uint64_t>(text.limit - text.buffer);
  std::size_t n;
  if (text.file == nullptr) {
    n = std::min(text.block, text.source_left);
    if (n != 0) std::memcpy(text.buffer, text.source, n);
    text.source += n;
    text.source_left -= n;
    if (n < text.block) text.ended = true;
  } else {
    errno = 0;
    n = std::fread(text.buffer, 1, text.block, text.file);
    if (n < text.block) {
      // A short read is the end or a failure; the bytes read before it still count.
      if (std::ferror(text.file)) {
        text.failed = true;
        text.error = errno;
      } else {
        text.ended = true;
      }
    }
  }
  if (text.keep != nullptr) text.keep->append(reinterpret_cast<const char*>(text.buffer), n);
  text.next = text.buffer;
  text.limit = text.buffer + n;
  if (n == 0) return kEndOfText;
  return *text.next++;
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
