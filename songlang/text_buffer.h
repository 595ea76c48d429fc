// The growing text the expander writes its classic song into: room is asked
// for a command at a time and the string's size follows in large steps, while
// its capacity is reserved ahead from what the song so far promises, so that
// a long song's text is neither copied at every doubling nor touched twice.
// Owns nothing: it writes into the caller's string, which it leaves holding
// `length` bytes only once Finish is called.
#pragma once

#include <cstddef>
#include <string>

namespace songlang {

struct TextBuffer {
  std::string* text = nullptr;  // written into; runs ahead of `length` until Finish
  char* base = nullptr;         // text->data(), kept at hand
  std::size_t sized = 0;        // text->size()
  std::size_t length = 0;       // bytes written
};

// Starts writing into `text`, which is emptied.
void StartText(TextBuffer& b, std::string& text);

// Capacity for `n` bytes in all. A large text asks for huge pages where the
// system gives them on request: a few faults instead of one for each 4 KiB.
// The bytes written stay; pointers into the text do not.
void ReserveText(TextBuffer& b, std::size_t n);

// Makes `n` more bytes of room past `length`; the step Room takes when the
// room runs out.
void GrowText(TextBuffer& b, std::size_t n);

// Room for `n` more bytes at the end of the text written: gives where they go
// and counts them as written (a caller that writes fewer gives the rest back
// with GiveBack). Valid until the next Room.
inline char* Room(TextBuffer& b, std::size_t n) {
  if (b.length + n > b.sized) GrowText(b, n);
  char* at = b.base + b.length;
  b.length += n;
  return at;
}

// Gives back the last `n` bytes that Room counted but were not written.
inline void GiveBack(TextBuffer& b, std::size_t n) {
  b.length -= n;
}

// The text written, `length` bytes, to be changed in place.
inline char* TextBytes(TextBuffer& b) {
  return b.base;
}

// Takes the length back to `n` bytes (n <= length), once the caller has moved
// the bytes it keeps within TextBytes.
inline void CutText(TextBuffer& b, std::size_t n) {
  b.length = n;
}

// After the first pass of a repeat of `count` passes, which began with
// `before` bytes written and ends at `read` bytes of the user's text of `size`:
// reserves room for what the song will likely come to, the passes still to come
// and the rest of the text as the text so far. Room not used is only address
// space.
void ExpectText(TextBuffer& b, std::size_t before, int count, std::size_t read, std::size_t size);

// Cuts the text to its `length` bytes.
void FinishText(TextBuffer& b);

}  // namespace songlang
