// Reads a compiled song file and walks its words exactly as the player sounds
// them, keeping the running time in units and passes. Builds the per-voice note
// timeline that the picture and the MIDI export draw from; it writes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/song_reader.h"

namespace dump {

// A compiled song file as read from disk: its whole 16-bit words, low byte first.
struct SongFile {
  std::vector<song::SongWord> words;
  uint64_t bytes = 0;
  bool odd_byte = false;  // the file's last byte, which no word holds
};

// Reads `path` whole into `file`. Gives false with `error` set (the system's reason)
// when the file cannot be opened or read, or when it is longer than any song
// (song::kMaxSongFileBytes), which is found after reading at most that much.
bool ReadSongFile(const std::string& path, SongFile& file, std::string& error);

// The player's state while it reads words, plus the time played so far.
struct PlayState : song::SongState {
  uint64_t units = 0;   // duration units sounded so far
  uint64_t passes = 0;  // passes sounded so far
  bool ended = false;   // an End word was read
};

// A fresh state: the tempo count in front of the song, all voices silent.
PlayState StartPlaying(uint16_t tempo);

// Reads one word as the player does (song::ApplyWord) and moves `state` on:
// Duration adds its units and passes, End (any word up to 0x1FFF) sets `ended`.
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
  uint16_t start_tempo = song::kDefaultTempoCount;
  std::array<std::vector<TimedNote>, 3> voices;
  std::vector<TimedEvent> markers;
  std::vector<TimedEvent> tempo_changes;
  std::size_t duration_words = 0;
  std::size_t end_index = 0;  // index of the End word, or the word count when there is none
  bool has_end = false;
  uint64_t total_units = 0, total_passes = 0;
};

// Reads `words` (the file's words, without a tempo count) with song::ReadWords
// from a tempo count of `tempo`, and gives what sounds when.
SongTimeline BuildTimeline(const std::vector<song::SongWord>& words, uint16_t tempo);

}  // namespace dump
