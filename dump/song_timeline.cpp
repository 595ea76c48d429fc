/*
 * Reads a song file as little-endian 16-bit words and turns those words into timed events.
 * PlayWord steps a PlayState one word at a time. BuildTimeline instead gives the whole word list
 * to song::ReadWords, whose visitor calls TimelineBuilder's Note, TempoChange, Marker and End as
 * it reads. The builder's running units and passes stamp each event with the time before it. Each
 * voice's note grows while successive durations keep its increment.
 */
#include "dump/song_timeline.h"

#include <string>

#include "song/whole_file.h"

namespace dump {

bool ReadSongFile(const std::string& path, SongFile& file, std::string& error) {
  file = SongFile{};
  // A song is never longer than kMaxSongFileBytes: what goes past it is no song,
  // and is not read (a huge or endless file would only fill memory).
  const std::size_t limit = std::size_t(song::kMaxSongFileBytes);
  std::string bytes;
  if (!song::ReadWholeFile(path, bytes, error, limit)) return false;
  // A read longer than the limit is refused whole rather than cut down to it.
  if (bytes.size() > limit) {
    error = "larger than a song can be (" + std::to_string(limit) + " bytes at most)";
    return false;
  }
  file.bytes = bytes.size();
  file.words.reserve(bytes.size() / 2);
  // An odd last byte is left out of the words and recorded in odd_byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    file.words.push_back(song::LoadWordLE(reinterpret_cast<const unsigned char*>(&bytes[i])));
  }
  file.odd_byte = bytes.size() % 2 != 0;
  return true;
}

PlayState StartPlaying(uint16_t tempo) {
  PlayState state;
  state.tempo = tempo;
  return state;
}

void PlayWord(PlayState& state, song::SongWord word) {
  if (state.ended) return;
  switch (song::ApplyWord(state, word)) {
    case song::WordEffect::kNote: {
      const uint32_t units = song::CountOf(song::WordValue(word));
      // Time advances only on Duration words.
      state.units += units;
      state.passes += song::NotePasses(units, state.tempo);
      break;
    }
    case song::WordEffect::kEnd:
      state.ended = true;
      break;
    default:
      break;
  }
}

namespace {

// Builds the timeline from the reader's calls, keeping the time played so far.
struct TimelineBuilder : song::SongVisitor {
  SongTimeline& line;
  uint64_t units = 0, passes = 0;
  // Whether each voice's last note reaches up to the present moment and may go on.
  std::array<bool, 3> open{};

  explicit TimelineBuilder(SongTimeline& l) : line(l) {}

  bool Note(const song::SongState& state, uint32_t note_units, uint64_t note_passes, std::size_t) {
    ++line.duration_words;
    for (std::size_t v = 0; v < 3; ++v) {
      const uint16_t inc = state.increment[v];
      std::vector<TimedNote>& notes = line.voices[v];
      // A silent voice closes its note, so the same increment after a rest starts a new one.
      if (inc == 0) {
        open[v] = false;
      } else if (open[v] && notes.back().increment == inc) {
        notes.back().units += note_units;
        notes.back().passes += note_passes;
      } else {
        // The new note starts at the time before this duration is added.
        notes.push_back(TimedNote{inc, units, note_units, passes, note_passes});
        open[v] = true;
      }
    }
    units += note_units;
    passes += note_passes;
    return false;
  }
  void TempoChange(uint16_t value, uint16_t before, const song::SongState& state, std::size_t at) {
    // Stamped with the time played so far, which is where the next note begins.
    line.tempo_changes.push_back(TimedEvent{at, value, before, state.tempo, units, passes});
  }
  void Marker(uint16_t value, const song::SongState& state, std::size_t at) {
    line.markers.push_back(TimedEvent{at, value, state.tempo, state.tempo, units, passes});
  }
  void End(std::size_t at, bool end_word) {
    // When there is no End word, End receives the word count instead.
    line.end_index = at;
    line.has_end = end_word;
    line.total_units = units;
    line.total_passes = passes;
  }
};

}  // namespace

SongTimeline BuildTimeline(const std::vector<song::SongWord>& words, uint16_t tempo) {
  SongTimeline line;
  line.start_tempo = tempo;
  TimelineBuilder builder(line);
  song::ReadWords(words.data(), words.size(), tempo, builder);
  return line;
}

}  // namespace dump
