// Reads a Standard MIDI File (format 0 or 1) into plain data: every note with
// its track, channel and key, the tempo map, the time signatures and the
// markers and cue points, all timed
// in duration units (a quarter note is 16 units). The bytes are parsed by the
// portSMF library; this module bounds what it is given and what it keeps, and
// turns every failure into one message. Deciding what to play is arrange.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "song/tempo.h"

namespace importer {

// Limits on what is read, so that a hostile file cannot make us allocate or
// work without bound. A file over kMaxFileBytes is refused before parsing.
constexpr std::size_t kMaxFileBytes = 4u << 20;
constexpr int kMaxTracks = 256;
constexpr std::size_t kMaxNotes = 200000;
// The longest song kept: 2^18 units (16384 quarter notes), an hour and 41 minutes
// at the player's standard tempo.
constexpr double kMaxUnits = 262144.0;
// Marker and cue-point events kept, and the characters kept of each one's text.
constexpr std::size_t kMaxMarkers = 4096;
constexpr std::size_t kMaxMarkerText = 60;
// Duration units in a quarter note, the MIDI beat.
constexpr double kUnitsPerQuarter = song::kQuarterUnits;

struct MidiNote {
  double start = 0, end = 0;  // units
  int key = 60;               // MIDI key, 60 is middle C
  int channel = 0;            // 0-15; 9 is the drum channel
  int track = 0;              // 0-based, in file order
};

struct TempoPoint {
  double start = 0;              // units
  double quarter_seconds = 0.5;  // length of a quarter note from here on
};

struct TimeSignature {
  double start = 0;  // units
  int num = 4, den = 4;
};

// A marker or cue-point meta event: a place in the music the file names.
struct MidiMarker {
  double start = 0;  // units
  std::string text;  // its text as the file gives it, cut to kMaxMarkerText
};

struct MidiScore {
  int format = 0;
  int tracks = 0;
  int division = 0;                       // ticks per quarter note, as the header gives it
  std::vector<MidiNote> notes;            // by start, then key
  std::vector<TempoPoint> tempos;         // by start; the first at 0
  std::vector<TimeSignature> signatures;  // by start; may be empty (4/4)
  std::vector<MidiMarker> markers;        // by start; the first kMaxMarkers of the file
  double end = 0;                         // units: the last note's end or the tracks' end
};

// Parses the whole file in `bytes`. Gives false with `error` set to one short
// reason (no "error:" prefix, no file name) for anything that is not a well-formed
// Standard MIDI File within the limits above.
bool ReadMidiScore(const std::vector<uint8_t>& bytes, MidiScore& score, std::string& error);

}  // namespace importer
