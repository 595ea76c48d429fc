#include "compiler/song_files.h"

namespace compiler {

void StartSongText(TextStream& text, std::FILE* file) {
  text.file = file;
  text.next = text.limit = text.buffer;
  text.ended = text.failed = text.stopped = false;
  text.block = kTextBufferSize;
}

int RefillSongText(TextStream& text) {
  if (text.file == nullptr || text.ended || text.failed || text.stopped) return kEndOfText;
  std::size_t n = std::fread(text.buffer, 1, text.block, text.file);
  if (n < text.block) {
    // A short read is the end or a failure; the bytes read before it still count.
    if (std::ferror(text.file)) {
      text.failed = true;
    } else {
      text.ended = true;
    }
  }
  text.next = text.buffer;
  text.limit = text.buffer + n;
  if (n == 0) return kEndOfText;
  return *text.next++;
}

std::string_view PeekSongTextStart(TextStream& text, std::size_t n) {
  n = n < kTextBufferSize ? n : kTextBufferSize;
  while (static_cast<std::size_t>(text.limit - text.next) < n && text.next == text.buffer &&
         text.file != nullptr && !text.ended && !text.failed && !text.stopped) {
    std::size_t room = static_cast<std::size_t>(text.buffer + kTextBufferSize - text.limit);
    std::size_t want = text.block < room ? text.block : room;
    std::size_t got = std::fread(text.limit, 1, want, text.file);
    if (got < want) {
      if (std::ferror(text.file)) {
        text.failed = true;
      } else {
        text.ended = true;
      }
    }
    text.limit += got;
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
}

void StartTarvFile(TarvStream& trv, std::FILE* file) {
  trv.file = file;
  trv.next = trv.buffer;
  trv.limit = trv.buffer + sizeof trv.buffer;
  trv.failed = false;
}

bool FlushTarvBuffer(TarvStream& trv) {
  if (trv.file == nullptr || trv.failed) return false;
  std::size_t n = static_cast<std::size_t>(trv.next - trv.buffer);
  if (n != 0 && std::fwrite(trv.buffer, 1, n, trv.file) != n) trv.failed = true;
  trv.next = trv.buffer;
  return !trv.failed;
}

bool CloseTarvFile(TarvStream& trv) {
  if (trv.file == nullptr) return true;
  bool ok = FlushTarvBuffer(trv);
  // A full disk often shows only here, when the stream's own buffer goes out.
  if (std::fflush(trv.file) != 0) ok = false;
  if (std::fclose(trv.file) != 0) ok = false;
  trv.file = nullptr;
  trv.next = trv.limit = trv.buffer;
  trv.failed = false;
  return ok;
}

}  // namespace compiler
