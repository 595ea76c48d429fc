// Reads a compiled song file and walks its words exactly as the player sounds
// them, keeping the running time in units and passes. Builds the per-voice note
// timeline that the picture and the MIDI export draw from; it writes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/song_word.h"

namespace dump {

// A tempo count or a Duration value as the down-counters run it: 0 runs 65536 times.
constexpr uint32_t CountOf(uint16_t v) {
  return v == 0 ? 65536u : v;
}

// The player's tempo rule: a value above 4095 (read as signed) adds its low 12 bits,
// any other value is subtracted; both wrap at 16 bits.
constexpr uint16_t ApplyTempoChange(uint16_t tempo, uint16_t value) {
  if (int16_t(value) > song::kTempoChangeThreshold) {
    return uint16_t(tempo + (value & song::kTempoAddMask));
  }
  return uint16_t(tempo - value);
}

static_assert(ApplyTempoChange(50, 0x0064) == 65486);
static_assert(ApplyTempoChange(65500, 0x1064) == 64);
static_assert(ApplyTempoChange(924, 0x0000) == 924 && ApplyTempoChange(924, 0x1000) == 924);
static_assert(CountOf(0) == 65536 && CountOf(8) == 8);

// A compiled song file as read from disk: its whole 16-bit words, low byte first.
struct SongFile {
  std::vector<song::SongWord> words;
  uint64_t bytes = 0;
  bool odd_byte = false;  // the file's last byte, which no word holds
};

// Reads `path` whole into `file`. Gives false with `error` set (the system's reason)
// when the file cannot be opened or read.
bool ReadSongFile(const std::string& path, SongFile& file, std::string& error);

// The player's state while it reads words, plus the time played so far.
struct PlayState {
  uint16_t tempo = 1024;
  std::array<uint16_t, 3> increment{};  // voices 1, 2, 3
  uint64_t units = 0;                   // duration units sounded so far
  uint64_t passes = 0;                  // passes sounded so far
  bool ended = false;                   // an End word was read
};

// A fresh state: the tempo count in front of the song, all voices silent.
PlayState StartPlaying(uint16_t tempo);

// The voice (0, 1 or 2) a word of kind 4-7 sets; kind 7 sets voice 3 as kind 6 does.
inline int VoiceOfKind(song::SongWordKind kind) {
  return kind == song::SongWordKind::kVoice3Alias ? 2
                                                  : int(kind) - int(song::SongWordKind::kVoice1);
}
inline bool IsVoiceKind(song::SongWordKind kind) {
  return kind >= song::SongWordKind::kVoice1;
}

// Reads one word as the player does and moves `state` on: voice words set an
// increment, TempoChange changes the tempo count, Duration adds its units and
// passes, Marker does nothing, End (any word up to 0x1FFF) sets `ended`.
// Words met after the end change nothing.
void PlayWord(PlayState& state, song::SongWord word);

// One stretch of one voice sounding one increment. Pieces of consecutive
// Duration words in which the voice keeps its increment are joined into one.
struct TimedNote {
  uint16_t increment = 0;  // never 0: silence is no note
  uint64_t start_units = 0, units = 0;
  uint64_t start_passes = 0, passes = 0;
};

// A Marker or a TempoChange, at the time it was read.
struct TimedEvent {
  std::size_t word_index = 0;  // position in the file's words
  uint16_t value = 0;          // the word's value
  uint16_t tempo_before = 0, tempo_after = 0;
  uint64_t units = 0, passes = 0;
};

struct SongTimeline {
  uint16_t start_tempo = 1024;
  std::array<std::vector<TimedNote>, 3> voices;
  std::vector<TimedEvent> markers;
  std::vector<TimedEvent> tempo_changes;
  std::size_t duration_words = 0;
  std::size_t end_index = 0;  // index of the End word, or the word count when there is none
  bool has_end = false;
  uint64_t total_units = 0, total_passes = 0;
};

// Walks `words` (the file's words, without a tempo count) from a tempo count of
// `tempo` up to the End word or the last word, and gives what sounds when.
SongTimeline BuildTimeline(const std::vector<song::SongWord>& words, uint16_t tempo);

}  // namespace dump
