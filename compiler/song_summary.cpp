/*
 * Gathers a report of the song from the three voice lists and the top-level marks, then prints it.
 * SummariseSong walks every chunk of each voice. It sums note and rest lengths, tracks the pitch
 * range and collects markers and tempo changes with the unit at which each stands. It then sorts
 * those marks by time and replays the tempo changes to get the tempo count after each.
 * WriteSongSummary turns the result into text, naming pitches through the run's pitch table and
 * giving times in seconds. The lists must still hold their events, so the summary is taken before
 * the merger uses them up.
 */
#include "compiler/song_summary.h"

#include <algorithm>
#include <string>

#include "compiler/diagnostics.h"
#include "compiler/error_report.h"
#include "compiler/pitch_table.h"
#include "compiler/run_state.h"
#include "song/song_reader.h"
#include "song/song_word.h"

namespace compiler {
namespace {

// Units times tempo count, divided by this rate, gives seconds.
constexpr double kPassesPerSecond = 44100.0;
constexpr double kBeatUnits = 16.0;  // a quarter note

constexpr const char* kSemitoneNames[13] = {"",   "C", "C#", "D", "D#", "E", "F",
                                            "F#", "G", "G#", "A", "A#", "B"};

// The note a pitch increment belongs to, as "C3", found in the pitch table of
// this run; the increment itself when no note of octaves 1 to 9 has it.
std::string PitchName(uint16_t pitch) {
  // The first match wins, scanning from octave 1 upward; the semitone starts at 1 because slot 0
  // of kSemitoneNames is empty.
  for (int16_t octave = 1; octave <= 9; ++octave) {
    for (int semitone = 1; semitone <= 12; ++semitone) {
      if (PitchIncrement(octave, semitone) == pitch) {
        return kSemitoneNames[semitone] + std::to_string(octave);
      }
    }
  }
  return "increment " + std::to_string(pitch);
}

// A count of 0 is taken as 65536; for example 16 units at count 1024 give 16 * 1024 / 44100, about
// 0.37 s.
double Seconds(int64_t units, uint16_t count) {
  return static_cast<double>(units) * (count == 0 ? 65536.0 : count) / kPassesPerSecond;
}

// At count 1024 a 16-unit beat lasts about 0.3715 s, which gives about 161.5 beats a minute.
double BeatsAMinute(uint16_t count) {
  return 60.0 / Seconds(static_cast<int64_t>(kBeatUnits), count);
}

// The line and column of the text offset `at`, as "line:column", for the report.
std::string LineOf(uint64_t at) {
  TextPlace p = KeptPlace(at, at + 1);
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

}  // namespace

SongSummary SummariseSong() {
  SongSummary s;
  std::vector<SongMark> marks;
  // Top-level marks stand at unit 0 with voice 0, so they sort ahead of any voice mark at the
  // start.
  for (const TopLevelMark& m : TopLevelMarks) marks.push_back({m.at, 0, 0, m.tempo, 0});
  for (int v = 0; v < 3; ++v) {
    VoiceSummary& voice = s.voices[v];
    for (const EventChunk* chunk = VoiceLists[v].first; chunk != nullptr; chunk = chunk->next) {
      for (uint32_t i = 0; i < chunk->count; ++i) {
        const VoiceEvent& e = chunk->events[i];
        uint32_t place = chunk->places == nullptr ? 0 : chunk->places[i];
        if (e.kind == song::kMarkerBase) {
          // A mark acts once the notes before it in its voice have played, so its time is the
          // voice's running length.
          marks.push_back({place, voice.units, v + 1, 0, 0});
        } else if (e.kind == song::kTempoChangeBase) {
          marks.push_back({place, voice.units, v + 1, e.value, 0});
        } else {
          voice.used = true;
          voice.units += e.value;
          // Rests (pitch 0) add to the length but not to the note count or the range.
          if (e.pitch == 0) continue;
          // low starts at 0, so the first note sets it outright; min alone would keep it at 0.
          voice.low = voice.notes == 0 ? e.pitch : std::min(voice.low, e.pitch);
          voice.high = std::max(voice.high, e.pitch);
          ++voice.notes;
        }
      }
    }
    // The song lasts as long as its longest voice.
    s.units = std::max(s.units, voice.units);
  }
  // The merger lets a mark act at its time; at the same time, the lower voice first.
  std::stable_sort(marks.begin(), marks.end(), [](const SongMark& a, const SongMark& b) {
    // Stability keeps marks of the same unit and voice in the order they were pushed, which is
    // text order within a voice.
    return a.unit != b.unit ? a.unit < b.unit : a.voice < b.voice;
  });
  // Tempo changes are replayed in acting order from the default count, because each one changes
  // the count left by the one before it.
  uint16_t count = song::kDefaultTempoCount;
  for (SongMark& m : marks) {
    if (m.tempo == 0) {
      s.markers.push_back(m);
      continue;
    }
    // The word is built as the merger writes it: a T too wide spills into the kind bits and no
    // longer reads as a tempo change.
    auto word = static_cast<song::SongWord>(song::kTempoChangeBase | m.tempo);
    if (song::WordKind(word) != song::SongWordKind::kTempoChange) {
      s.markers.push_back(m);  // a T of 8192 and more is written as a marker
      continue;
    }
    count = song::ApplyTempoChange(count, song::WordValue(word));
    m.count = count;
    s.tempos.push_back(m);
  }
  return s;
}

// The whole report is built in one string and written with a single fputs; each line passes
// through a 256-byte buffer, so a longer line is cut short.
void WriteSongSummary(std::FILE* out, const SongSummary& s) {
  std::string text;
  char line[256];
  std::snprintf(line, sizeof line,
                "Song: %lld units, %.2f s at tempo count %u and 44,100 passes a second\n",
                static_cast<long long>(s.units), Seconds(s.units, song::kDefaultTempoCount),
                unsigned{song::kDefaultTempoCount});
  text += line;
  for (int v = 0; v < 3; ++v) {
    const VoiceSummary& voice = s.voices[v];
    if (!voice.used) {
      std::snprintf(line, sizeof line, "  voice %d: empty\n", v + 1);
    } else {
      // A voice of rests only has no range to name.
      std::string range = voice.notes == 0 ? std::string("rests only")
                                           : PitchName(voice.low) + " to " + PitchName(voice.high);
      std::snprintf(line, sizeof line, "  voice %d: %lld units, %.2f s, %d note%s, %s\n", v + 1,
                    static_cast<long long>(voice.units),
                    Seconds(voice.units, song::kDefaultTempoCount), voice.notes,
                    voice.notes == 1 ? "" : "s", range.c_str());
    }
    text += line;
  }
  std::snprintf(line, sizeof line, "Tempo changes: %zu\n", s.tempos.size());
  text += line;
  for (const SongMark& m : s.tempos) {
    std::snprintf(line, sizeof line,
                  "  %s T%d at unit %lld: tempo count %u, %.0f beats a minute (a beat of 16 "
                  "units)\n",
                  LineOf(m.at).c_str(), m.tempo, static_cast<long long>(m.unit), unsigned{m.count},
                  BeatsAMinute(m.count));
    text += line;
  }
  std::snprintf(line, sizeof line, "Markers: %zu\n", s.markers.size());
  text += line;
  for (const SongMark& m : s.markers) {
    // A mark kept here with a nonzero tempo is one of the too-wide T values that SummariseSong
    // moved to the markers.
    std::snprintf(line, sizeof line, "  %s %s at unit %lld%s\n", LineOf(m.at).c_str(),
                  m.voice == 0 ? "top level" : ("voice " + std::to_string(m.voice)).c_str(),
                  static_cast<long long>(m.unit), m.tempo != 0 ? " (a T of 8192 or more)" : "");
    text += line;
  }
  std::fputs(text.c_str(), out);
}

}  // namespace compiler
