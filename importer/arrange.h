// Turns a read MIDI score into three voices the song language can hold: picks
// the notes (the drum channel is left out unless asked), quantizes their times
// to a grid with triplet positions as a fallback, splits them into a high, a
// middle and a low line, fits each line's range by octaves, parts repeated
// notes with a rest so each is heard, and lays out bars, markers and tempo changes.
// What it could not keep is counted, for the header comment.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "importer/midi_score.h"
#include "song/tempo.h"

namespace importer {

// The keys a voice is fitted into: C of octave 1 to E of octave 7, the notes
// whose pitch fits its word.
constexpr int kLowestKey = 36;
constexpr int kHighestKey = 112;
// The grids --grid accepts: notes a whole note is divided into.
constexpr int kGrids[] = {1, 2, 4, 8, 16, 32, 64};
// The most bars a song text is given: its text stays a few megabytes at most.
constexpr std::size_t kMaxBars = 16384;
// Bars from one marker to the next where the file names no places: K1 at bar 1,
// K2 at bar 9, and so on.
constexpr std::size_t kBarsPerMark = 8;
// The MIDI channel of drums (channel 10), 0-based.
constexpr int kDrumChannel = 9;

// Where a voice takes its notes from: a track (0-based) or a channel (0-15).
struct Source {
  bool is_track = false;
  int number = 0;
};

struct ImportSettings {
  int grid = 0;        // 0: chosen from the file
  bool drums = false;  // keep the drum channel in the default split
  bool voices_given = false;
  std::array<std::vector<Source>, 3> voices;  // with voices_given
};

struct PlacedNote {
  int64_t start = 0, units = 0;
  int key = 60;  // after the octave fitting
};

struct TempoCue {
  int64_t at = 0;                        // units
  int count = song::kDefaultTempoCount;  // tempo count from here on
  double bpm = 120;                      // quarter notes a minute, as the file gives it
};

// A K in the song text: a marker or cue point of the file (its text), or one
// every kBarsPerMark bars (no text).
struct Mark {
  int64_t at = 0;  // units, before the song's end
  std::string text;
};

struct Bar {
  int64_t start = 0, units = 64;
  int num = 4, den = 4;
};

struct Arrangement {
  int grid = 16;
  bool grid_chosen = false;  // chosen from the file rather than given
  std::array<std::vector<PlacedNote>, 3> voices;
  std::array<std::string, 3> voice_from;  // what each voice was taken from, in words
  std::array<int, 3> octave_shift{};      // octaves each voice was moved by
  std::array<int, 3> folded{};            // notes moved further to fit
  std::array<int, 3> parted{};            // notes shortened by a rest before one of their pitch
  std::vector<Bar> bars;
  std::vector<TempoCue> tempos;        // the first at 0
  std::vector<Mark> marks;             // by time
  int64_t total = 0;                   // units
  double max_error = 0;                // units, of a note start or end
  int64_t max_error_at = 0;            // units
  std::map<std::size_t, int> dropped;  // bar index -> notes dropped there
  int dropped_total = 0;
  int drum_notes = 0;      // left out with the drum channel
  int unpicked_notes = 0;  // on tracks or channels no voice takes
  int tempo_clamped = 0;   // tempos outside the counts a word holds
};

// Arranges `score`. Gives false with `error` set when nothing is left to play.
bool Arrange(const MidiScore& score, const ImportSettings& settings, Arrangement& out,
             std::string& error);

// The bar that holds `at` (the last one for the end).
std::size_t BarAt(const std::vector<Bar>& bars, int64_t at);

// Reads --voices: three comma-separated lists, one per voice, of tN (track N,
// from 1) and cN (channel N, 1-16) joined by '+'; an empty list leaves the voice
// silent. Gives false with `error` set for anything else.
bool ParseVoices(const std::string& text, ImportSettings& settings, std::string& error);

}  // namespace importer
