// Names a voice's phase increment as a note: its frequency at a pass rate, the
// nearest note of equal temperament (A4 = 440 Hz, scientific octave numbers,
// C4 = MIDI note 60) and how far off that note it lies, in cents.
#pragma once

#include <cstdint>
#include <string>

namespace dump {

struct NotePitch {
  double hz = 0;     // increment / 65536 x pass rate
  double key = 0;    // the pitch on the MIDI note scale, 69 = A4, not rounded
  int nearest = 0;   // the nearest note, in MIDI numbering (may fall outside 0-127)
  double cents = 0;  // key - nearest, in cents: -50 to +50
};

// The pitch that a voice sounding `increment` (not 0) gives at `pass_rate` passes per second.
NotePitch PitchOfIncrement(uint16_t increment, uint32_t pass_rate);

// A note's name and octave, "C4" for 60, "A#-1" for 10; sharps only.
std::string NoteName(int note);

// "C5 +5 cents (524.9 Hz)" for a sounding increment.
std::string DescribePitch(uint16_t increment, uint32_t pass_rate);

}  // namespace dump
