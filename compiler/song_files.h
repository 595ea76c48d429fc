// The two files of a run as the compiler uses them: the song text, read a byte
// at a time through a buffer with one byte of push-back, and the compiled song
// file, written a word at a time through a buffer. Both only tell their callers
// that something failed; which error that is, is the callers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "song/song_word.h"

namespace compiler {

// What TakeByte gives once the text has no more bytes: at its end, after a
// failed read, or after the run has been stopped. Every byte 0-255, NUL
// included, is an ordinary character of the text.
constexpr int kEndOfText = -1;

constexpr std::size_t kTextBufferSize = 64 * 1024;
constexpr std::size_t kTarvBufferSize = 64 * 1024;

struct TextStream {
  std::FILE* file = nullptr;
  unsigned char* next = nullptr;          // next byte to take
  unsigned char* limit = nullptr;         // end of the bytes in buffer
  bool ended = false;                     // the file has given its last byte
  bool failed = false;                    // a read of the file has failed
  bool stopped = false;                   // the run is over: nothing more is taken
  int error = 0;                          // errno of the failed read
  std::size_t block = kTextBufferSize;    // bytes asked of the file per read
  uint64_t base = 0;                      // offset in the text of buffer[0]
  const unsigned char* source = nullptr;  // with no file: the text to read from memory
  std::size_t source_left = 0;            // bytes of `source` not yet read
  int source_error = 0;                   // with no file: errno of the read that cut it short
  unsigned char buffer[kTextBufferSize];
};

struct TarvStream {
  std::FILE* file = nullptr;
  std::vector<uint16_t>* words = nullptr;  // with no file: where the words go
  unsigned char* next = nullptr;           // where the next word goes
  unsigned char* limit = nullptr;          // end of buffer
  bool failed = false;                     // a write has failed; later writes fail too
  int error = 0;                           // errno of the failed write or close
  uint64_t flushed = 0;                    // bytes written out of the buffer so far
  unsigned char buffer[kTarvBufferSize];
};

// Starts reading `file`, which the stream owns from here on, at its beginning,
// a whole buffer at a time. (Tests lower `block` afterwards, so that readers
// meet the end of the buffered text at every few bytes.)
void StartSongText(TextStream& text, std::FILE* file);
// Starts reading `file` as StartSongText does, with `taken` (at most a buffer),
// the bytes already read from its start, read first.
void StartSongTextAfter(TextStream& text, std::FILE* file, std::string_view taken);
// Starts reading the `size` bytes at `bytes` as the text, which must stay in
// place while it is read. A `read_error` other than 0 says the bytes are what
// was read of a file before a read failed with it: the text then fails at
// its end instead of ending.
void StartSongTextInMemory(TextStream& text, const void* bytes, std::size_t size,
                           int read_error = 0);
// Reads the next block of the file and takes its first byte; kEndOfText when
// the file has ended or failed (`failed` tells which) or the stream is stopped.
int RefillSongText(TextStream& text);
// Before anything is taken: reads until at least `n` bytes of the text's start
// are at hand (fewer when the text is shorter or a read fails, which is then
// noted as RefillSongText notes it) and gives them, taking none. A front end
// looks for its mark with it; what is read stays for the takes that follow.
std::string_view PeekSongTextStart(TextStream& text, std::size_t n);
// Takes the next byte, 0-255, or kEndOfText.
inline int TakeByte(TextStream& text) {
  return text.next != text.limit ? *text.next++ : RefillSongText(text);
}
// Gives back the byte just taken, or another byte in its place, so that the
// next take returns `c`. Only one byte can be given back between two takes;
// kEndOfText, and anything given back to a stopped stream, is dropped.
inline void PushBackByte(TextStream& text, int c) {
  // The byte just taken sits right before `next`, so its place is free.
  if (c != kEndOfText && !text.stopped) *--text.next = static_cast<unsigned char>(c);
}
// From now on every take gives kEndOfText; the file stays open.
void StopSongText(TextStream& text);
// Closes the file, if one is open, and empties the stream.
void CloseSongText(TextStream& text);

// Starts writing to `file`, which the stream owns from here on.
void StartTarvFile(TarvStream& trv, std::FILE* file);
// Starts writing words to the end of `words`, which must outlive the stream.
void StartTarvWords(TarvStream& trv, std::vector<uint16_t>* words);
// The index of the next word to be written.
inline uint64_t NextWordIndex(const TarvStream& trv) {
  return (trv.flushed + static_cast<uint64_t>(trv.next - trv.buffer)) / 2;
}
// Writes the buffered words to the file; false when that write fails.
bool FlushTarvBuffer(TarvStream& trv);
// Puts one word in the file, low byte first; false when the write has failed
// (a failure of the buffered output shows at the write that fills the buffer).
inline bool WriteSongWord(TarvStream& trv, song::SongWord word) {
  if (trv.limit - trv.next < 2 && !FlushTarvBuffer(trv)) return false;
  song::StoreWordLE(word, trv.next);
  trv.next += 2;
  return true;
}
// Puts `n` words in the file at once, as WriteSongWord does one by one.
template <std::size_t n>
inline bool WriteSongWords(TarvStream& trv, const song::SongWord (&words)[n]) {
  static_assert(2 * n <= kTarvBufferSize);
  if (trv.limit - trv.next < static_cast<std::ptrdiff_t>(2 * n) && !FlushTarvBuffer(trv)) {
    return false;
  }
  unsigned char* at = trv.next;
  for (song::SongWord word : words) {
    song::StoreWordLE(word, at);
    at += 2;
  }
  trv.next = at;
  return true;
}

// Writes what is buffered and closes the file; false when any write, the final
// flush or the close failed. Does nothing and gives true when no file is open.
bool CloseTarvFile(TarvStream& trv);

}  // namespace compiler
