#include "dump/song_timeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace dump {

bool ReadSongFile(const std::string& path, SongFile& file, std::string& error) {
  file = SongFile{};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  unsigned char buf[8192];
  bool have_low = false;
  unsigned char low = 0;
  size_t n;
  // A song is never longer than kMaxSongFileBytes: what goes past it is no song,
  // and is not read (a huge or endless file would only fill memory).
  const std::size_t limit = std::size_t(song::kMaxSongFileBytes);
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    file.bytes += n;
    if (file.bytes > limit) {
      std::fclose(f);
      file = SongFile{};
      error = "larger than a song can be (" + std::to_string(limit) + " bytes at most)";
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!have_low) {
        low = buf[i];
        have_low = true;
      } else {
        const unsigned char pair[2] = {low, buf[i]};
        file.words.push_back(song::LoadWordLE(pair));
        have_low = false;
      }
    }
  }
  bool failed = std::ferror(f) != 0;
  int read_errno = errno;
  std::fclose(f);
  if (failed) {
    error = std::strerror(read_errno);
    return false;
  }
  file.odd_byte = have_low;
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
      if (inc == 0) {
        open[v] = false;
      } else if (open[v] && notes.back().increment == inc) {
        notes.back().units += note_units;
        notes.back().passes += note_passes;
      } else {
        notes.push_back(TimedNote{inc, units, note_units, passes, note_passes});
        open[v] = true;
      }
    }
    units += note_units;
    passes += note_passes;
    return false;
  }
  void TempoChange(uint16_t value, uint16_t before, const song::SongState& state, std::size_t at) {
    line.tempo_changes.push_back(TimedEvent{at, value, before, state.tempo, units, passes});
  }
  void Marker(uint16_t value, const song::SongState& state, std::size_t at) {
    line.markers.push_back(TimedEvent{at, value, state.tempo, state.tempo, units, passes});
  }
  void End(std::size_t at, bool end_word) {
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
