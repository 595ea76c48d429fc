// The compiled song word: three kind bits over a 13-bit value, and the file's
// little-endian byte order. Shared by the compiler, the player and the chord
// keyboard; it knows nothing of how words are played or written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace song {

using SongWord = uint16_t;

// The kinds, by the word's top three bits. Kind 7 is played as kVoice3.
enum class SongWordKind : uint8_t {
  kEnd = 0,
  kDuration = 1,
  kTempoChange = 2,
  kMarker = 3,
  kVoice1 = 4,
  kVoice2 = 5,
  kVoice3 = 6,
  kVoice3Alias = 7,
};

constexpr SongWord kEndWord = 0x0000;
constexpr SongWord kDurationBase = 0x2000;
constexpr SongWord kTempoChangeBase = 0x4000;
constexpr SongWord kMarkerBase = 0x6000;
constexpr SongWord kVoice1Base = 0x8000;
constexpr SongWord kVoice2Base = 0xA000;
constexpr SongWord kVoice3Base = 0xC000;

constexpr uint16_t kValueMask = 0x1FFF;
// A tempo change whose value, read as signed, is above this adds (value & kTempoAddMask)
// to the working tempo count; any other value is subtracted.
constexpr int16_t kTempoChangeThreshold = 4095;
constexpr uint16_t kTempoAddMask = 0x0FFF;

// Builds kind * 8192 + value; the value is masked to its 13 bits.
constexpr SongWord MakeWord(SongWordKind kind, uint16_t value) {
  return SongWord((uint16_t(kind) << 13) | (value & kValueMask));
}
constexpr SongWordKind WordKind(SongWord w) { return SongWordKind(w >> 13); }
constexpr uint16_t WordValue(SongWord w) { return uint16_t(w & kValueMask); }

// A compiled song in memory: words[0] is the tempo count, the song's words follow.
// `count` is how many words `words` holds, index 0 included; nothing past it is read.
struct SongBuffer {
  const SongWord* words;
  std::size_t count;
};

// The file stores each word as two bytes, low byte first.
constexpr void StoreWordLE(SongWord w, unsigned char out[2]) {
  out[0] = static_cast<unsigned char>(w & 0xFF);
  out[1] = static_cast<unsigned char>(w >> 8);
}
constexpr SongWord LoadWordLE(const unsigned char in[2]) {
  return SongWord(in[0] | (in[1] << 8));
}

static_assert(MakeWord(SongWordKind::kDuration, 8) == 0x2008);
static_assert(WordKind(0xE123) == SongWordKind::kVoice3Alias && WordValue(0xE123) == 0x0123);
static_assert(WordKind(0x0001) == SongWordKind::kEnd);

}  // namespace song
