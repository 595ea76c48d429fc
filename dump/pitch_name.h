// Names a voice's phase increment as a note: its frequency at a pass rate, the
// nearest note (song/note_names.h) and how far off that note it lies, in cents.
#pragma once

#include <cstdint>
#include <string>

#include "song/note_names.h"

namespace dump {

// Note names follow song/note_names.h, the one convention of every program.
using song::NoteName;
using song::NotePitch;
using song::PitchOfIncrement;

// "C5 +5 cents (524.9 Hz)" for a sounding increment.
std::string DescribePitch(uint16_t increment, uint32_t pass_rate);

}  // namespace dump
