// Names of the pitches voices sound, one convention everywhere (TarvComp --info,
// TarvDump, the studio, the importer): equal temperament with A4 = 440 Hz,
// scientific octave numbers (C4 is middle C, MIDI note 60), sharps only. The
// song language's own octaves are one lower: its O3 C is C4 here.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

namespace song {

constexpr const char* kNoteLetters[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};

// Floor division, so that notes below MIDI 0 get the octaves below -1.
constexpr int FloorDiv(int a, int b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}
static_assert(FloorDiv(-1, 12) == -1 && FloorDiv(11, 12) == 0 && FloorDiv(-12, 12) == -1);

// The octave number of a MIDI note: 4 for 60 (C4) to 71 (B4), -1 for 0.
constexpr int OctaveOfNote(int note) {
  return FloorDiv(note, 12) - 1;
}
static_assert(OctaveOfNote(60) == 4 && OctaveOfNote(71) == 4 && OctaveOfNote(0) == -1);

// A note's name and octave: "C4" for 60, "A#-1" for 10.
inline std::string NoteName(int note) {
  const int octave = OctaveOfNote(note);
  return kNoteLetters[note - (octave + 1) * 12] + std::to_string(octave);
}

struct NotePitch {
  double hz = 0;     // increment / 65536 x pass rate
  double key = 0;    // the pitch on the MIDI note scale, 69 = A4, not rounded
  int nearest = 0;   // the nearest note, in MIDI numbering (may fall outside 0-127)
  double cents = 0;  // key - nearest, in cents: -50 to +50
};

// The pitch that a voice sounding `increment` (not 0) gives at `pass_rate`
// passes a second.
inline NotePitch PitchOfIncrement(uint16_t increment, uint32_t pass_rate) {
  NotePitch p;
  p.hz = double(increment) / 65536.0 * double(pass_rate);
  p.key = 69.0 + 12.0 * std::log2(p.hz / 440.0);
  p.nearest = int(std::lround(p.key));
  p.cents = (p.key - p.nearest) * 100.0;
  return p;
}

// The name of the note nearest to what `increment` sounds: "C4".
inline std::string IncrementName(uint16_t increment, uint32_t pass_rate) {
  return NoteName(PitchOfIncrement(increment, pass_rate).nearest);
}

}  // namespace song
