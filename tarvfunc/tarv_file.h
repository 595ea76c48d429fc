// Compiled song files made audible: the loader reads a whole file into a new
// SongBuffer with the caller's tempo count in front, and the play calls load,
// play once or over and over, release, and hand back a waiting key. A caller
// that wants the song between loading and playing (to measure it, say) makes
// those steps itself: LoadTarvFile, PlayTarvBufferKey, FreeTarvBuffer, TakeWaitingKey
// (an OwnedSong frees the buffer on every way out). Load
// failures are reported here, on standard error; the synthesizer and the key
// services come from tarv_synth.h and pcio.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "song/song_word.h"

namespace tarvfunc {

// The load error codes, which index the message table.
enum TarvError : int {
  kErrorOpening = 1,       // "Error opening file."
  kErrorLength = 2,        // "Error determining file length."
  kErrorMemory = 3,        // "Error allocating memory."
  kErrorReading = 4,       // "Error reading entire file."
  kErrorFileTooLarge = 5,  // "File too large."
};

// The largest file a SongBuffer can take (song::kMaxSongFileBytes).
constexpr int32_t kMaxTarvFileBytes = song::kMaxSongFileBytes;

// The message of an error code; "Unknown error." for a code outside the table.
const char* TarvErrorMessage(int code);

// Write "\r\nPlayTarv: <message>\r\n" and "\r\nLoopTarv: <message>\r\n" to standard error.
void PlayTarvError(int code);
void LoopTarvError(int code);

// Reads the song file `name` whole into a new buffer: word 0 is `tempo`, the
// file's words follow (a last odd byte is left unread). ".trv" is added when the
// file's own name holds no "." (song::WithDefaultExtension). On failure reports it through
// PlayTarvError, gives back whatever it took and returns a buffer with no words (words == nullptr).
// A read that stops early is kept: count covers only the words read.
song::SongBuffer LoadTarvFile(const char* name, uint16_t tempo);

// As LoadTarvFile once the file is open: reads a song of `length` bytes from
// where `file` stands, which the caller then closes. A length of 0 or less, or
// above kMaxTarvFileBytes, is refused before anything is read.
song::SongBuffer LoadTarvStream(std::FILE* file, int32_t length, uint16_t tempo);

// Releases a buffer from LoadTarvFile; one with no words is ignored.
void FreeTarvBuffer(const song::SongBuffer& buffer);

// The owner of a buffer from LoadTarvFile (or one made the same way, as
// player::LoadSongText's): it releases the words when it goes, so every way out
// of a caller frees them once. It moves and cannot be copied.
class OwnedSong {
 public:
  OwnedSong() = default;
  explicit OwnedSong(song::SongBuffer buffer) : buffer_(buffer) {}
  OwnedSong(OwnedSong&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = {nullptr, 0}; }
  OwnedSong& operator=(OwnedSong&& other) noexcept;
  OwnedSong(const OwnedSong&) = delete;
  OwnedSong& operator=(const OwnedSong&) = delete;
  ~OwnedSong() { FreeTarvBuffer(buffer_); }

  // The words held; words == nullptr when none are (a failed load).
  const song::SongBuffer& buffer() const { return buffer_; }

 private:
  song::SongBuffer buffer_{nullptr, 0};
};

// The key left waiting after a playing, read: 0-255 (an extended key gives 0 and
// leaves its scan code waiting), or 0 when none waits or input has ended.
int16_t TakeWaitingKey();

// Loads and plays the song once, then releases it. -1 when the load failed, else
// 0; a key pressed meanwhile is left waiting.
int16_t PlayTarvFile(const char* name, uint16_t tempo);

// Loads and plays the song once, stopping after any note at whose end a key is
// waiting. -1 when the load failed; else the waiting key, read (0-255; an
// extended key gives 0 and leaves its scan code waiting), or 0 when none waits.
int16_t PlayTarvFileKey(const char* name, uint16_t tempo);

// Load, then play whole playings of the song until a key is waiting (tested
// before the first playing too). Results as PlayTarvFileKey.
int16_t LoopTarvFile(const char* name, uint16_t tempo);

// As LoopTarvFile, but a key is noticed at the end of the note during which it
// was pressed.
int16_t LoopTarvFileKey(const char* name, uint16_t tempo);

}  // namespace tarvfunc
