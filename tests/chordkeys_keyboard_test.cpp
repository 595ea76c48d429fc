/*
 * Checks the chord keyboard against figures written out independently: the legend byte for byte,
 * every chord record rebuilt from increments and intervals, the key map over all 256 codes, and
 * the key loop run on a FakePc. In the loop test the FakePc is installed before keys are scripted
 * and the keyboard runs. Its recorded runs of speaker levels are then expanded to one entry per
 * pass and replayed note by note with the synthesizer's accumulator arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chordkeys/chord_keyboard.h"
#include "pcio/fake_pc.h"

namespace {

using chordkeys::kChordTable;

// Both the WriteLegend test and the key loop's captured standard output must equal this text.
const char kLegendText[] =
    "ZITHRUM Simulator ver 1.10\n"
    "\n"
    " Chords:  A   A#   B   C   C#   D   D#   E   F   F#   G   G#  \n"
    "         --- ---- --- --- ---- --- ---- --- --- ---- --- ---- \n"
    "\n"
    " MAJOR:  <1>  <2> <3> <4>  <5> <6>  <7> <8> <9>  <0> <->  <=> \n"
    "\n"
    " MINOR:  <q>  <w> <e> <r>  <t> <y>  <u> <i> <o>  <p> <[>  <]> \n"
    "\n"
    " DIM:    <a>  <s> <d> <f>  <g> <h>  <j> <k> <l>  <;> <'>  <`> \n"
    "\n"
    " SEVNTH: <Shift>\n"
    "\n"
    " Press keys to play chords (CAPS LOCK off). Press <ESC> to quit...\n";

TEST(ChordLegend, FourteenLinesByteForByte) {
  char* text = nullptr;
  size_t size = 0;
  // The memstream's text and size are only settled once it is closed, and the buffer is freed by
  // the caller.
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  chordkeys::WriteLegend(out);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), kLegendText);
  free(text);
}

// The rule the table follows, written out once more from the chord's musical
// meaning: the root's note, then the second and third notes above it, wrapped
// into the one octave C-B.
TEST(ChordTable, EveryRecordFollowsTheRule) {
  // Indexed from C, so A is index 9 (655).
  const uint16_t increment[12] = {390, 413, 438, 462, 490, 519, 550, 583, 618, 655, 694, 736};
  // Semitones above the root for the second and third voices, by kind in table order: the plain
  // and shifted rows of each keyboard section.
  const int above[5][2] = {{4, 7}, {3, 7}, {4, 10}, {3, 10}, {3, 6}};
  ASSERT_EQ(kChordTable.size(), 60u);
  for (int kind = 0; kind < 5; ++kind) {
    for (int root = 0; root < 12; ++root) {
      int note = (root + 9) % 12;  // A is the ninth note from C
      // Worked through for A major (kind 0, root 0): note 9 gives 655, (9+4)%12=1 gives 413,
      // (9+7)%12=4 gives 490, the same as kAMajor.
      chordkeys::ChordRecord expected = {2000,
                                         uint16_t(0x8000 + increment[note]),
                                         uint16_t(0xA000 + increment[(note + above[kind][0]) % 12]),
                                         uint16_t(0xC000 + increment[(note + above[kind][1]) % 12]),
                                         0x2008,
                                         0};
      EXPECT_EQ(kChordTable[12 * kind + root], expected) << "kind " << kind << " root " << root;
    }
  }
}

// The key map by root (A ... G#) and kind, as the keyboard rows give it.
TEST(ChordKeyMap, RowsSelectTheirChordsAndTheRestNothing) {
  struct Row {
    const char* keys;
    int kind;
  };
  // The shifted rows give kinds 2 and 3; both cases of the bottom row give kind 4.
  const Row rows[] = {
      {"1234567890-=", 0}, {"!@#$%^&*()_+", 2}, {"qwertyuiop[]", 1},
      {"QWERTYUIOP{}", 3}, {"asdfghjkl;'`", 4}, {"ASDFGHJKL:\"~", 4},
  };
  std::vector<int> expected(256, chordkeys::kNoChord);
  for (const Row& row : rows) {
    for (int root = 0; root < 12; ++root) expected[uint8_t(row.keys[root])] = 12 * row.kind + root;
  }
  // 94 printable codes from 0x21 to 0x7E minus these 22 leaves 72, which is 6 rows of 12.
  const std::string none = ",./<>?BCMNVXZbcmnvxz\\|";
  ASSERT_EQ(none.size(), 22u);
  int selecting = 0;
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(chordkeys::ChordForKey(code), expected[code]) << "code " << code;
    if (code >= 0x21 && code <= 0x7E) {
      bool selects = expected[code] != chordkeys::kNoChord;
      EXPECT_EQ(!selects, none.find(char(code)) != std::string::npos) << "code " << code;
      selecting += selects;
    }
  }
  EXPECT_EQ(selecting, 72);
  EXPECT_EQ(chordkeys::kChordKeyMap.size(), 94u);
}

// A run holds many passes at one level; expanding them lets a note's passes be indexed from
// note.first_pass.
std::vector<pcio::PassLevels> Expand(const pcio::FakePc& pc) {
  std::vector<pcio::PassLevels> levels;
  levels.reserve(pc.total_passes);
  for (const auto& run : pc.runs) levels.insert(levels.end(), run.passes, run.levels);
  return levels;
}

// True when every pass of `note` carries the three voices at these increments,
// replayed with the synthesizer's accumulators.
bool SoundsLike(const std::vector<pcio::PassLevels>& levels, const pcio::FakePc::Note& note,
                uint16_t inc1, uint16_t inc2, uint16_t inc3) {
  // Each accumulator starts at zero and is advanced before its top bit is read. With 655, bit 0
  // first rises on pass 51, since 50*655=32750 is still below 32768.
  uint16_t a1 = 0, a2 = 0, a3 = 0;
  for (uint64_t i = 0; i < note.passes; ++i) {
    a1 = uint16_t(a1 + inc1);
    a2 = uint16_t(a2 + inc2);
    a3 = uint16_t(a3 + inc3);
    pcio::PassLevels want = pcio::PassLevels(((a3 >> 15) << 2) | ((a2 >> 15) << 1) | (a1 >> 15));
    if (levels[note.first_pass + i] != want) return false;
  }
  return true;
}

struct Chord {
  uint16_t inc1, inc2, inc3;
};
const Chord kAMajor{655, 413, 490};
const Chord kASeventh{655, 413, 583};
const Chord kAMinor{655, 390, 490};
const Chord kADiminished{655, 390, 462};
// Root F# is root index 9, so note 6 gives 550, note 9 gives 655 and note 0 gives 390.
const Chord kFSharpDiminished{550, 655, 390};
const Chord kDDiminished{438, 519, 618};

struct LoopCase {
  const char* name;
  std::vector<pcio::FakePc::ScriptedKey> keys;
  std::vector<Chord> chords;
  size_t keys_left;  // keys never read
};

// Each key is {code, pass it arrives at}. In F1UpF2 the scan codes are looked up as characters. 59
// is ';', which gives F# diminished. 72 is 'H', which gives D diminished. 60 is '<', which gives
// nothing.
const LoopCase kLoopCases[] = {
    {"EscFirstEndsAtOnceWithNoSound", {{27, 0}, {'1', 0}}, {}, 1},
    {"OnePlaysAMajor", {{'1', 0}, {27, 0}}, {kAMajor}, 0},
    {"BangPlaysASeventh", {{'!', 0}, {27, 0}}, {kASeventh}, 0},
    {"BothCasesOfADiminished", {{'a', 0}, {'A', 0}, {27, 0}}, {kADiminished, kADiminished}, 0},
    // Extended keys: 0 plays nothing, the scan code is looked up as a character.
    {"F1UpF2",
     {{0, 0}, {59, 0}, {0, 0}, {72, 0}, {0, 0}, {60, 0}, {27, 0}},
     {kFSharpDiminished, kDDiminished},
     0},
    // Codes above 127 are negative as signed bytes, even where their low seven
    // bits name a chord ('1' + 128, 'a' + 128).
    {"NothingForUnmappedKeys",
     {{' ', 0},
      {13, 0},
      {'B', 0},
      {'n', 0},
      {0x7F, 0},
      {128, 0},
      {0xB1, 0},
      {0xE1, 0},
      {255, 0},
      {27, 0}},
     {},
     0},
    {"KeyDuringChordPlaysAfterIt", {{'1', 0}, {'q', 5000}, {27, 0}}, {kAMajor, kAMinor}, 0},
    {"EndOfInputEndsLikeEsc", {{'1', 0}}, {kAMajor}, 0},
};

TEST(ChordKeyboard, KeyLoop) {
  for (const LoopCase& c : kLoopCases) {
    SCOPED_TRACE(c.name);
    pcio::FakePc pc;
    pc.Install();
    for (const auto& key : c.keys) pc.AddKey(key.code, key.at_pass);
    ::testing::internal::CaptureStdout();
    chordkeys::RunChordKeyboard();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kLegendText);

    // Only the Esc-first case leaves a key, the '1', unread.
    EXPECT_EQ(pc.keys.size(), c.keys_left);
    EXPECT_FALSE(pc.masked);
    ASSERT_EQ(pc.notes.size(), c.chords.size());
    std::vector<pcio::PassLevels> levels = Expand(pc);
    for (size_t i = 0; i < c.chords.size(); ++i) {
      // Every chord lasts 16000 passes, including one played while a later key is already waiting.
      EXPECT_EQ(pc.notes[i].passes, 16000u) << "chord " << i;
      const Chord& ch = c.chords[i];
      EXPECT_TRUE(SoundsLike(levels, pc.notes[i], ch.inc1, ch.inc2, ch.inc3))
          << "chord " << i << " is not " << ch.inc1 << "/" << ch.inc2 << "/" << ch.inc3;
    }
  }
}

}  // namespace
