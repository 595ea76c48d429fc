// What a compiled song is, told from its words as the player plays them: its
// length in units, passes and seconds (every tempo word honoured), its markers
// numbered K1, K2, ... as TarvRun --from counts them, its tempo changes, and
// each voice's notes and range. Computed once, here, for every surface that
// tells them: TarvComp --info, TarvDump --summary, the studio.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "song/song_reader.h"

namespace song {

// A Marker word: K<number>, counted from 1 in the order the words play.
struct MarkerFact {
  uint32_t number = 0;
  std::size_t word = 0;  // its index in the words
  uint64_t units = 0;    // when it passes, from the start
  uint64_t passes = 0;
};

// A TempoChange word and the tempo counts around it.
struct TempoFact {
  std::size_t word = 0;
  uint16_t before = 0, after = 0;
  uint64_t units = 0, passes = 0;
};

// A voice's notes: a note is a stretch of Duration words in which the voice
// keeps one increment other than 0 (StartsNote), so two notes of one pitch
// right after each other are told as one.
struct VoiceFact {
  uint64_t notes = 0;
  uint16_t low = 0, high = 0;  // the lowest and highest increment, 0 with no notes
};

struct SongFacts {
  uint16_t tempo = kDefaultTempoCount;  // the tempo count the song starts at
  uint32_t pass_rate = 0;               // the passes a second the seconds count in
  uint64_t units = 0, passes = 0;       // the whole song
  double seconds = 0;
  std::size_t duration_words = 0;
  std::vector<MarkerFact> markers;
  std::vector<TempoFact> tempo_changes;
  std::array<VoiceFact, 3> voices{};
};

// True when a voice sounding `increment` in a Duration word starts a new note:
// it sounds, and it did not sound the same increment in the Duration word
// before (`open`: it sounded in that word, `last` its increment there).
constexpr bool StartsNote(bool open, uint16_t last, uint16_t increment) {
  return increment != 0 && !(open && last == increment);
}
static_assert(StartsNote(false, 0, 5) && !StartsNote(true, 5, 5) && StartsNote(true, 4, 5) &&
              !StartsNote(true, 5, 0));

namespace facts_detail {

struct FactsReader : SongVisitor {
  SongFacts& f;
  std::array<bool, 3> open{};
  std::array<uint16_t, 3> last{};
  explicit FactsReader(SongFacts& facts) : f(facts) {}

  bool Note(const SongState& state, uint32_t units, uint64_t passes, std::size_t) {
    ++f.duration_words;
    for (std::size_t v = 0; v < 3; ++v) {
      const uint16_t inc = state.increment[v];
      if (StartsNote(open[v], last[v], inc)) {
        VoiceFact& voice = f.voices[v];
        voice.low = voice.notes == 0 ? inc : std::min(voice.low, inc);
        voice.high = std::max(voice.high, inc);
        ++voice.notes;
      }
      open[v] = inc != 0;
      last[v] = inc;
    }
    f.units += units;
    f.passes += passes;
    return false;
  }
  void TempoChange(uint16_t, uint16_t before, const SongState& state, std::size_t at) {
    f.tempo_changes.push_back({at, before, state.tempo, f.units, f.passes});
  }
  void Marker(uint16_t, const SongState&, std::size_t at) {
    f.markers.push_back({uint32_t(f.markers.size() + 1), at, f.units, f.passes});
  }
};

}  // namespace facts_detail

// The facts of a song's words (a file's words, no tempo count in front) played
// from tempo count `tempo`, with seconds at `pass_rate` passes a second.
inline SongFacts FactsOfWords(const SongWord* words, std::size_t count, uint16_t tempo,
                              uint32_t pass_rate) {
  SongFacts f;
  f.tempo = tempo;
  f.pass_rate = pass_rate;
  facts_detail::FactsReader reader(f);
  ReadWords(words, count, tempo, reader);
  f.seconds = pass_rate == 0 ? 0.0 : double(f.passes) / double(pass_rate);
  return f;
}

}  // namespace song

namespace song {

// "1 unit", "64 units".
inline std::string UnitsText(uint64_t units) {
  return std::to_string(units) + (units == 1 ? " unit" : " units");
}

// A moment or a length as every program tells it: "64 units (1.486 s)".
inline std::string TimeText(uint64_t units, uint64_t passes, uint32_t pass_rate) {
  char seconds[40];
  std::snprintf(seconds, sizeof seconds, "%.3f", pass_rate == 0 ? 0.0 : double(passes) / pass_rate);
  return UnitsText(units) + " (" + seconds + " s)";
}

// "K1" for the first marker.
inline std::string MarkerName(uint32_t number) {
  return "K" + std::to_string(number);
}

}  // namespace song
