#include "dump/song_timeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dump {

using song::SongWordKind;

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
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    file.bytes += n;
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
  const SongWordKind kind = song::WordKind(word);
  const uint16_t value = song::WordValue(word);
  if (IsVoiceKind(kind)) {
    state.increment[VoiceOfKind(kind)] = value;
    return;
  }
  switch (kind) {
    case SongWordKind::kTempoChange:
      state.tempo = ApplyTempoChange(state.tempo, value);
      break;
    case SongWordKind::kDuration:
      state.units += CountOf(value);
      state.passes += uint64_t(CountOf(value)) * CountOf(state.tempo);
      break;
    case SongWordKind::kEnd:
      state.ended = true;
      break;
    default:  // Marker
      break;
  }
}

SongTimeline BuildTimeline(const std::vector<song::SongWord>& words, uint16_t tempo) {
  SongTimeline line;
  line.start_tempo = tempo;
  PlayState state = StartPlaying(tempo);
  // Whether each voice's last note reaches up to the present moment and may go on.
  std::array<bool, 3> open{};
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const song::SongWord word = words[i];
    const SongWordKind kind = song::WordKind(word);
    const PlayState before = state;
    PlayWord(state, word);
    if (state.ended) {
      line.has_end = true;
      break;
    }
    if (kind == SongWordKind::kMarker || kind == SongWordKind::kTempoChange) {
      TimedEvent event{i,           song::WordValue(word), before.tempo,
                       state.tempo, state.units,           state.passes};
      (kind == SongWordKind::kMarker ? line.markers : line.tempo_changes).push_back(event);
    } else if (kind == SongWordKind::kDuration) {
      ++line.duration_words;
      for (int v = 0; v < 3; ++v) {
        const uint16_t inc = state.increment[v];
        std::vector<TimedNote>& notes = line.voices[v];
        if (inc == 0) {
          open[v] = false;
        } else if (open[v] && notes.back().increment == inc) {
          notes.back().units += state.units - before.units;
          notes.back().passes += state.passes - before.passes;
        } else {
          notes.push_back(TimedNote{inc, before.units, state.units - before.units, before.passes,
                                    state.passes - before.passes});
          open[v] = true;
        }
      }
    }
  }
  line.end_index = i;
  line.total_units = state.units;
  line.total_passes = state.passes;
  return line;
}

}  // namespace dump
