// Writes an arrangement as a song text in the classic language: a header
// comment (source, tempo map, voices, grid and timing error, what was dropped),
// then sections of a few bars, each voice's section opening with V, O and L,
// one bar per line with its number in a comment. Tempo changes are T commands
// where they happen. The text is built in memory; writing it is the caller's.
#pragma once

#include <string>

#include "importer/arrange.h"
#include "importer/midi_score.h"

namespace importer {

// The language the text is written in. Only the classic one exists so far; a
// richer one would be a second writer chosen here.
enum class SongLanguage { kClassic };

// Bars in one section of the text.
constexpr int kBarsPerSection = 4;

// Gives the song text of `song`, read from `score`; `source` names the MIDI file
// in the header.
std::string WriteSongText(const MidiScore& score, const Arrangement& song,
                          const std::string& source);

// The notes and dots that give `units` as one note or rest ("8.", "16"), the
// plainest first; empty when no single length does.
std::string LengthToken(int units);

}  // namespace importer
