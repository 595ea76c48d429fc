// The chord keyboard: a legend on the screen, then one stored three-note chord
// played for each key of three keyboard rows (with Shift, the seventh chords of
// the first two) until Esc. The chords are whole SongBuffers in constant data,
// played with the plain synthesizer; keys and sound come through pcio.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "song/song_word.h"

namespace chordkeys {

// The screen text, one entry per line, without line ends.
constexpr int kLegendLines = 14;
extern const std::array<std::string_view, kLegendLines> kLegend;

// One stored chord: tempo count, the three voice words, one Duration word, End.
constexpr int kChordWords = 6;
using ChordRecord = std::array<song::SongWord, kChordWords>;

// 5 kinds x 12 roots; record number = 12 x kind + root, roots A = 0 ... G# = 11.
constexpr int kChordKinds = 5;
constexpr int kChordRoots = 12;
constexpr int kChordCount = kChordKinds * kChordRoots;
enum ChordKind { kMajor = 0, kMinor = 1, kSeventh = 2, kMinorSeventh = 3, kDiminished = 4 };

// The twelve phase increments of one octave, C to B.
extern const std::array<uint16_t, 12> kNoteIncrements;

extern const std::array<ChordRecord, kChordCount> kChordTable;

// The ChordKeyMap: record number for character codes 0x21-0x7E, or kNoChord.
constexpr int kFirstChordKey = 0x21;
constexpr int kLastChordKey = 0x7E;
constexpr int8_t kNoChord = -1;
extern const std::array<int8_t, kLastChordKey - kFirstChordKey + 1> kChordKeyMap;

// The record a key code 0-255 plays, or kNoChord. The code is taken as a signed
// byte, so 128-255 play nothing.
int ChordForKey(int code);

// The name of a record's chord, root then kind: "A major", "F# diminished",
// "C seventh", "D minor seventh".
std::string ChordName(int record);

// Writes the legend to `out`, each line followed by "\n".
void WriteLegend(std::FILE* out);

// Writes the legend to standard output, then reads keys and plays their chords
// until Esc or the end of input. Each chord sounds to its end before the next
// key is read. When standard output is a terminal, a status line under the
// legend names the chord that sounds; elsewhere the output is the legend alone.
void RunChordKeyboard();

}  // namespace chordkeys
