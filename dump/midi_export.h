// Turns a song's timeline into a Standard MIDI File (format 1): a tempo track
// with the tempo and the markers, then one track per voice on its own channel,
// each note at the nearest MIDI key with a pitch bend for the rest of its pitch.
// It builds the bytes; writing them to disk is the caller's.
#pragma once

#include <cstdint>
#include <vector>

#include "dump/song_timeline.h"

namespace dump {

// A pitch further than this from its MIDI key is bent onto its true pitch.
constexpr double kBendThresholdCents = 5.0;
// The pitch bend range that every voice track sets through RPN 0, in semitones.
constexpr int kBendRangeSemitones = 2;
// General MIDI program 81, "Lead 1 (square)", the nearest to a speaker's square wave.
constexpr uint8_t kSquareLeadProgram = 80;

struct MidiExport {
  std::vector<uint8_t> bytes;
  uint16_t ticks_per_quarter = 16;
  uint32_t ticks_per_unit = 1;
  std::size_t notes_left_out = 0;  // notes whose pitch has no MIDI key (below 0 or above 127)
};

// Builds the MIDI file of `line` played at `pass_rate` passes per second. A
// quarter note is 16 duration units (the compiler's length 4) unless the song's
// tempo needs a shorter beat to fit MIDI's tempo field.
MidiExport BuildMidi(const SongTimeline& line, uint32_t pass_rate);

}  // namespace dump
