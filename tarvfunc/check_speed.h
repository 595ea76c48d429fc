// The processor-speed check: times a silent test song against the time of day
// and turns the average into a tempo count for this machine. It plays through
// the plain synthesizer and reads pcio's clock; it knows nothing of song files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/song_reader.h"

namespace tarvfunc {

// Words in the test song of `notes` notes: the tempo count, four words per note
// and the End word. Fewer than 0 notes count as 0.
constexpr std::size_t TestSongWords(int16_t notes) {
  return 4 * std::size_t(notes < 0 ? 0 : notes) + 2;
}

// Writes the test song into `words` (TestSongWords(notes) of them): per note the
// three voices silenced and a Duration word of `duration` (its low 13 bits),
// then the End word, and `tempo` in word 0.
void WriteTestSong(song::SongWord* words, int16_t notes, uint16_t tempo, uint16_t duration);

// One timed run: builds the test song, plays it once with PlayTarvBuffer between
// two readings of the time of day, and releases it. Gives the elapsed time in
// hundredths of a second, kept to 16 bits (0-65535), or -1 after writing
// "Error allocating memory.\r\n" to standard output when the song gets no memory.
// A run across midnight counts the day's wrap.
int32_t TimeTestSong(int16_t notes, int16_t tempo, int16_t duration);

// Times `runs` runs of the test song and gives 20480 / average, the tempo count
// that makes a duration unit last about 25.6 ms here when the player's test song
// (10 notes, tempo 100, duration 8) is used. A duration of 0 stands for 16. Runs
// that got no memory are left out; an average below 1 counts as 1; with no run
// timed the result is song::kDefaultTempoCount.
uint16_t CheckSpeed(int16_t runs, int16_t notes, int16_t tempo, int16_t duration);

}  // namespace tarvfunc
