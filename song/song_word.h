// The compiled song word: three kind bits over a 13-bit value, what each kind
// does to the player (voices, counts, tempo changes) and the file's little-endian
// byte order. Shared by the compiler, the player, the chord keyboard and the
// inspector; reading a whole song in order is song_reader.h's.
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

// The base word of voice `index` (0, 1 or 2 for voices 1, 2 and 3): a pitch is
// OR-ed into it as it is, so a pitch wider than 13 bits reaches the kind bits.
constexpr SongWord VoiceBase(int index) {
  return SongWord(kVoice1Base + index * kDurationBase);
}

// Builds kind * 8192 + value; the value is masked to its 13 bits.
constexpr SongWord MakeWord(SongWordKind kind, uint16_t value) {
  return SongWord((uint16_t(kind) << 13) | (value & kValueMask));
}
constexpr SongWordKind WordKind(SongWord w) {
  return SongWordKind(w >> 13);
}
constexpr uint16_t WordValue(SongWord w) {
  return uint16_t(w & kValueMask);
}

// A compiled song in memory: words[0] is the tempo count, the song's words follow.
// `count` is how many words `words` holds, index 0 included; nothing past it is read.
struct SongBuffer {
  const SongWord* words;
  std::size_t count;
};

// The largest song file there is: a SongBuffer's byte count, with the tempo
// word in front, must fit 16 bits. The player refuses a longer file, and the
// lister reads no further.
constexpr int32_t kMaxSongFileBytes = 65533;

// The file stores each word as two bytes, low byte first.
constexpr void StoreWordLE(SongWord w, unsigned char out[2]) {
  out[0] = static_cast<unsigned char>(w & 0xFF);
  out[1] = static_cast<unsigned char>(w >> 8);
}
constexpr SongWord LoadWordLE(const unsigned char in[2]) {
  return SongWord(in[0] | (in[1] << 8));
}

// True for the kinds that set a voice's increment (4-7).
constexpr bool IsVoiceKind(SongWordKind kind) {
  return kind >= SongWordKind::kVoice1;
}

// The voice index (0, 1 or 2) a word of kind 4-7 sets: kind 7 sets voice 3 as
// kind 6 does.
constexpr int VoiceOfKind(SongWordKind kind) {
  return kind == SongWordKind::kVoice3Alias ? 2 : int(kind) - int(SongWordKind::kVoice1);
}

// A tempo count or a Duration value as the player's down-counters run it: 0
// runs 65536 times.
constexpr uint32_t CountOf(uint16_t n) {
  return n == 0 ? 65536u : n;
}

// The passes a note of `units` units lasts at a tempo count of `tempo`.
constexpr uint64_t NotePasses(uint32_t units, uint16_t tempo) {
  return uint64_t(units) * CountOf(tempo);
}

// True when a TempoChange of `value` adds to the tempo count (slows the song)
// rather than subtracting from it.
constexpr bool TempoChangeAdds(uint16_t value) {
  return int16_t(value) > kTempoChangeThreshold;
}

// What a TempoChange of `value` that adds (TempoChangeAdds) adds: its low 12 bits.
constexpr uint16_t TempoAdded(uint16_t value) {
  return uint16_t(value & kTempoAddMask);
}

// The tempo count after a TempoChange of `value`: a value above 4095 (read as
// signed) adds its low 12 bits, any other is subtracted; both wrap at 16 bits.
constexpr uint16_t ApplyTempoChange(uint16_t tempo, uint16_t value) {
  if (TempoChangeAdds(value)) return uint16_t(tempo + TempoAdded(value));
  return uint16_t(tempo - value);
}

static_assert(MakeWord(SongWordKind::kDuration, 8) == 0x2008);
static_assert(VoiceBase(0) == kVoice1Base && VoiceBase(1) == kVoice2Base &&
              VoiceBase(2) == kVoice3Base);
static_assert(VoiceOfKind(WordKind(0x8000)) == 0 && VoiceOfKind(WordKind(0xB0C0)) == 1 &&
              VoiceOfKind(WordKind(0xC000)) == 2 && VoiceOfKind(WordKind(0xE123)) == 2);
static_assert(!IsVoiceKind(SongWordKind::kMarker) && IsVoiceKind(SongWordKind::kVoice3Alias));
static_assert(CountOf(0) == 65536 && CountOf(1) == 1 && CountOf(8) == 8);
static_assert(NotePasses(65536, 0) == 65536ull * 65536 && NotePasses(3, 7) == 21);
static_assert(ApplyTempoChange(1024, 0x0064) == 924 && ApplyTempoChange(50, 0x0064) == 65486);
static_assert(ApplyTempoChange(65500, 0x1064) == 64);
static_assert(ApplyTempoChange(924, 0x0000) == 924 && ApplyTempoChange(924, 0x1000) == 924);
static_assert(WordKind(0xE123) == SongWordKind::kVoice3Alias && WordValue(0xE123) == 0x0123);
static_assert(WordKind(0x0001) == SongWordKind::kEnd);

}  // namespace song
