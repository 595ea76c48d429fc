// The song inspector's text: one line per word with the running time and the
// voices' pitches, and a summary of the whole song with the words that a
// compiler would not have written. It only formats; reading is song_timeline's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dump/song_timeline.h"
#include "song/tempo.h"

namespace dump {

// How the song is timed: passes per duration unit at the start (0 = 65536) and
// passes per second.
struct PlaySettings {
  uint16_t tempo = song::kDefaultTempoCount;
  uint32_t pass_rate = song::kStandardPassRate;
};

// Writes the heading and, when asked, the word lines and the summary of `file`
// (shown as `name`) to `out`. Gives what fputs gives: false after a write error.
bool WriteListing(std::FILE* out, const SongFile& file, const std::string& name,
                  const PlaySettings& settings, bool word_lines, bool summary);

}  // namespace dump
