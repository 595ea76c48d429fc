/*
 * Implements the buffered song-text reader and the compiled-file writer. The reader refills its
 * buffer from a file or, with no file, from a memory block, and keeps base as the text offset of
 * buffer[0]. The writer gathers little-endian words in its buffer and flushes them to a file or
 * into a word vector. A write failure stays set until close, and close reports errors from the
 * last flush, fflush and fclose.
 */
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
  text.source_error = 0;
}

void StartSongTextAfter(TextStream& text, std::FILE* file, std::string_view taken) {
  StartSongText(text, file);
  // At most one buffer is copied, and next stays at buffer, so these bytes are taken before the
  // file is read.
  const std::size_t n = std::min(taken.size(), kTextBufferSize);
  if (n != 0) std::memcpy(text.buffer, taken.data(), n);
  text.limit = text.buffer + n;
}

void StartSongTextInMemory(TextStream& text, const void* bytes, std::size_t size, int read_error) {
  // A null file makes ReadMoreText take its bytes from source instead of calling fread.
  StartSongText(text, nullptr);
  text.source = static_cast<const unsigned char*>(bytes);
  text.source_left = size;
  text.source_error = read_error;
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
    // A short read from memory with a recorded read_error counts as a failure, not an end. For
    // example, with 10 bytes left and want 64, n is 10 and failed is set.
    if (n < want && text.source_error != 0) {
      text.failed = true;
      text.error = text.source_error;
    } else if (n < want) {
      text.ended = true;
    }
  } else {
    // errno is cleared first so that the errno recorded is the one a failing fread leaves.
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
  // base grows by the bytes of the buffer just used up, so it stays the offset of buffer[0]. For
  // example, after one full 65536-byte buffer, base is 65536.
  text.base += static_cast<uint64_t>(text.limit - text.buffer);
  text.next = text.limit = text.buffer;
  if (ReadMoreText(text, text.block) == 0) return kEndOfText;
  return *text.next++;
}

std::string_view PeekSongTextStart(TextStream& text, std::size_t n) {
  n = n < kTextBufferSize ? n : kTextBufferSize;
  // The loop reads only while nothing has been taken and the buffer has room, so the peeked bytes
  // stay where later takes find them.
  while (static_cast<std::size_t>(text.limit - text.next) < n && text.next == text.buffer &&
         CanReadMoreText(text)) {
    std::size_t room = static_cast<std::size_t>(text.buffer + kTextBufferSize - text.limit);
    // Each read asks for at most block bytes or the room left; a short read sets ended or failed,
    // which ends the loop.
    ReadMoreText(text, text.block < room ? text.block : room);
  }
  return std::string_view(reinterpret_cast<const char*>(text.next),
                          static_cast<std::size_t>(text.limit - text.next));
}

void StopSongText(TextStream& text) {
  text.stopped = true;
  // Emptying the buffer sends the next TakeByte to RefillSongText, which sees stopped and gives
  // kEndOfText.
  text.next = text.limit = text.buffer;
}

void CloseSongText(TextStream& text) {
  if (text.file != nullptr) std::fclose(text.file);
  text.file = nullptr;
  text.next = text.limit = text.buffer;
  text.ended = text.failed = text.stopped = false;
  text.error = 0;
  text.base = 0;
  text.source = nullptr;
  text.source_left = 0;
  text.source_error = 0;
}

void StartTarvFile(TarvStream& trv, std::FILE* file) {
  trv.file = file;
  trv.words = nullptr;
  trv.next = trv.buffer;
  trv.limit = trv.buffer + sizeof trv.buffer;
  trv.failed = false;
  trv.error = 0;
  trv.flushed = 0;
}

void StartTarvWords(TarvStream& trv, std::vector<uint16_t>* words) {
  StartTarvFile(trv, nullptr);
  trv.words = words;
}

bool FlushTarvBuffer(TarvStream& trv) {
  // With no destination, or after an earlier failure, this gives false without writing.
  if ((trv.file == nullptr && trv.words == nullptr) || trv.failed) return false;
  std::size_t n = static_cast<std::size_t>(trv.next - trv.buffer);
  errno = 0;
  if (trv.words != nullptr) {
    // Each pair of bytes becomes one word, read low byte first.
    for (std::size_t i = 0; i + 1 < n; i += 2)
      trv.words->push_back(song::LoadWordLE(trv.buffer + i));
  } else if (n != 0 && std::fwrite(trv.buffer, 1, n, trv.file) != n) {
    trv.failed = true;
    trv.error = errno;
  }
  // flushed counts the bytes moved out of the buffer; NextWordIndex adds the buffered bytes to it
  // and halves the sum.
  trv.flushed += n;
  trv.next = trv.buffer;
  return !trv.failed;
}

bool CloseTarvFile(TarvStream& trv) {
  // In word-vector mode, closing only flushes into the vector and resets the stream.
  if (trv.words != nullptr) {
    bool ok = FlushTarvBuffer(trv);
    trv.words = nullptr;
    trv.next = trv.limit = trv.buffer;
    trv.failed = false;
    return ok;
  }
  if (trv.file == nullptr) return true;
  bool ok = FlushTarvBuffer(trv);
  // A full disk often shows only here, when the stream's own buffer goes out.
  if (std::fflush(trv.file) != 0) {
    // Only the first failure's errno is kept; a later failing step leaves trv.error alone.
    if (ok) trv.error = errno;
    ok = false;
  }
  if (std::fclose(trv.file) != 0) {
    if (ok) trv.error = errno;
    ok = false;
  }
  trv.file = nullptr;
  trv.next = trv.limit = trv.buffer;
  // Clearing failed lets the stream be started again, while error keeps the errno already
  // reported.
  trv.failed = false;
  return ok;
}

}  // namespace compiler
