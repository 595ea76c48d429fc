// Writes an arrangement as a song text, in the classic language or the richer
// one (docs/language2.md), which compiles to the same words. The classic text: a header
// comment (source, tempo map, voices, grid and timing error, what was dropped),
// then sections of a few bars, each voice's section opening with V, O and L,
// one bar per line with its number in a comment. Tempo changes are T commands
// where they happen. The text is built in memory; writing it is the caller's.
#pragma once

#include <string>

#include "importer/arrange.h"
#include "importer/midi_score.h"

namespace importer {

// The language the text is written in. The richer one (--extended) opens with
// the language's mark and the same header, then writes the same notes, pieces
// and tempo changes as the classic text: tempo in beats a minute, each voice's
// octave and length only where they change, time signatures and bar checks at
// the bar lines a voice has a note or rest start on, and '&' joining the pieces
// of one held note (at a bar line, a tempo change, or a length no one note has).
enum class SongLanguage { kClassic, kExtended };

// Bars in one section of the text.
constexpr int kBarsPerSection = 4;

// Gives the song text of `song`, read from `score`; `source` names the MIDI file
// in the header.
std::string WriteSongText(const MidiScore& score, const Arrangement& song,
                          const std::string& source,
                          SongLanguage language = SongLanguage::kClassic);

// The notes and dots that give `units` as one note or rest ("8.", "16"), the
// plainest first; empty when no single length does.
std::string LengthToken(int units);

}  // namespace importer
