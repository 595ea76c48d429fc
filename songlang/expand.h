// The richer song language: a song text that opens with the mark "! tarv 2 !"
// is read here and expanded into the classic text it means, which the classic
// compiler (compiler/) then compiles unchanged. Repeats, phrases, tempo in
// beats a minute, key signatures, gate and legato, ties, tuplets, per-voice
// state and bar checks are resolved here; the words stay the classic
// compiler's. Works on text in memory only: no file, no console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "song/tempo.h"
#include "songlang/diagnostic.h"

namespace songlang {

// The mark: these bytes, at the very start of the text, followed by a line end
// or the end of the text. To the classic language it is a comment.
constexpr std::string_view kMark = "! tarv 2 !";

// Limits that keep repeats and phrases from expanding without bound.
constexpr std::size_t kMaxExpandedNotes =
    1000000;  // notes, rests, markers, tempo changes, messages
constexpr std::size_t kMaxRepeatPasses = 10000000;  // passes of all repeats, empty ones too
constexpr int kMaxNesting = 32;                     // repeats, phrases, tuplets inside each other
constexpr int kMaxNumber = 99999;                   // larger numbers are refused, not cut

// True when `text` starts with the mark, followed by a line end or nothing.
bool HasMark(std::string_view text);

struct ExpandOptions {
  std::string file_name = "song.sng";            // used in the diagnostics
  uint32_t pass_rate = song::kStandardPassRate;  // for tempo in beats a minute
  bool warnings = false;  // also the --warnings reports: tempo rounding, tuplet timing
  // Makes the map, line_spots and report_spots of the Expansion. The same text
  // and options always give the same expansion, so a caller that needs the map
  // only when something is reported may leave it out and expand again with it.
  bool source_map = true;
};

// One place of the expansion and where it comes from in the text the user wrote.
struct SourceSpot {
  uint32_t expanded_offset;  // byte of the expansion where it starts
  uint32_t line;             // in the user's text, from 1
  uint32_t column;           // from 1
};

struct Expansion {
  std::string text;                     // the classic song text
  std::deque<SourceSpot> map;           // in the order of the expansion; grows without copies
  std::vector<uint32_t> line_spots;     // by line of the expansion from 1: its first spot
  std::vector<uint32_t> report_spots;   // the same by lines as classic error reports count
  std::vector<Diagnostic> diagnostics;  // errors stop the expansion; `text` is then partial
};

// Expands a marked text into its classic text, map and reports. A text without
// the mark is given back unchanged, with an empty map and no reports.
Expansion ExpandSong(std::string_view text, const ExpandOptions& options);

// The user's line and column of the expansion's line `line`, counted as the
// classic compiler's error reports count (`report_lines`) or as its warnings
// do; {0, 0} when the map has nothing at or before it.
struct SourcePlace {
  uint32_t line;
  uint32_t column;
};
SourcePlace MapExpandedLine(const Expansion& e, uint32_t line, bool report_lines);

}  // namespace songlang
