#include "dump/pitch_name.h"

#include <cmath>
#include <cstdio>

namespace dump {
namespace {

constexpr const char* kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};

// Floor division, so that notes below MIDI 0 get the octaves below -1.
int FloorDiv(int a, int b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

}  // namespace

NotePitch PitchOfIncrement(uint16_t increment, uint32_t pass_rate) {
  NotePitch p;
  p.hz = double(increment) / 65536.0 * double(pass_rate);
  p.key = 69.0 + 12.0 * std::log2(p.hz / 440.0);
  p.nearest = int(std::lround(p.key));
  p.cents = (p.key - p.nearest) * 100.0;
  return p;
}

std::string NoteName(int note) {
  const int octave = FloorDiv(note, 12) - 1;
  const int pitch_class = note - (octave + 1) * 12;
  return kNoteNames[pitch_class] + std::to_string(octave);
}

std::string DescribePitch(uint16_t increment, uint32_t pass_rate) {
  const NotePitch p = PitchOfIncrement(increment, pass_rate);
  char text[96];
  std::snprintf(text, sizeof text, "%s %+ld cents (%.1f Hz)", NoteName(p.nearest).c_str(),
                std::lround(p.cents), p.hz);
  return text;
}

}  // namespace dump
