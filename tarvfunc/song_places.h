// Places in a compiled song, found by reading it as the player plays it: its
// length in passes, where each Marker word stands, and where a count of units
// or a time falls. For playing part of a song (--from, --to) and for showing
// where a playing stands.
#pragma once

#include <cstdint>
#include <vector>

#include "song/song_word.h"

namespace tarvfunc {

struct SongPlaces {
  uint64_t passes = 0;                    // a whole playing, as SongPasses
  uint64_t units = 0;                     // units of all its notes
  std::vector<uint64_t> marker_passes;    // each Marker word's place, in passes from the start
  std::vector<std::size_t> marker_words;  // and its word, an index into the buffer
};

// Reads `buffer` (word 0 the tempo count) once through, sounding nothing.
SongPlaces FindSongPlaces(const song::SongBuffer& buffer);

// The pass at which `units` units of the song's notes have sounded, each unit
// at the tempo count of its note; the song's length when it has fewer.
uint64_t PassOfUnits(const song::SongBuffer& buffer, uint64_t units);

}  // namespace tarvfunc
