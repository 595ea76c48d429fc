/*
 * Compiles song texts in memory through CompileText and compares the whole word stream, the error
 * report, the exit status and the console messages with what each case expects. Step and Join
 * build the expected words. A note step is one word per voice plus a duration word, tempo changes
 * and markers are single words between steps, and a 0 word ends a finished song. ExpectCompiles
 * runs each case at three read sizes, because notes may be read straight from the buffer or a
 * character at a time. The VoiceMerger cases cut the three voices into common steps, each as long
 * as the shortest note still sounding.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "compiler_test_support.h"

namespace {

using namespace std::string_literals;
using compiler_test::Compiled;
using compiler_test::CompileText;
using Words = std::vector<uint16_t>;

// Increments of octave 3 with the default pitch base.
constexpr uint16_t kC = 390, kCs = 413, kD = 438, kE = 492, kF = 521, kG = 584, kB = 736;

// The four words of one note step.
Words Step(uint16_t v1, uint16_t v2, uint16_t v3, uint16_t units) {
  // The top bits name the word's kind: 0x8000, 0xA000 and 0xC000 for voices 1 to 3, and 0x2000 for
  // the duration. Values are OR-ed in unmasked, so a value of 8192 or more reaches the kind bits.
  // Step(kC, 0, 0, 16) is 0x8186, 0xA000, 0xC000, 0x2010.
  return {static_cast<uint16_t>(0x8000 | v1), static_cast<uint16_t>(0xA000 | v2),
          static_cast<uint16_t>(0xC000 | v3), static_cast<uint16_t>(0x2000 | units)};
}
Words Join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// A successful compile ends with this single 0 word; a failed one leaves it out.
const Words kEnd = {0x0000};

std::string Report(const char* message, int line) {
  return " TarvComp: Error "s + message + ": " + std::to_string(line) + ".\r\n";
}
const char* const kUnknown = "- Unknown command or No voice selected in textfile, line";

struct SongCase {
  const char* name;
  std::string text;
  Words words;            // the whole compiled file
  std::string errors;     // "" for a run that succeeds
  std::string console{};  // song messages
};

// Each case is compiled with the text read a whole buffer at a time and a few
// bytes at a time: notes read straight from the buffer and notes read one
// character at a time must come out the same.
void ExpectCompiles(const SongCase& c) {
  // Read size 0 reads the whole buffer at once, while 1 and 3 feed the text a few bytes at a time.
  // A run must have status 0 exactly when no report is expected.
  for (std::size_t block : {0, 1, 3}) {
    Compiled got = CompileText(c.text, 390, block);
    SCOPED_TRACE(std::string(c.name) + ", read size " + std::to_string(block));
    EXPECT_EQ(got.words, c.words);
    EXPECT_EQ(got.errors, c.errors);
    EXPECT_EQ(got.status, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(got.console, c.console);
  }
}

TEST(SongLanguage, NotesLengthsDotsAndAccidentals) {
  // A quarter note is 16 units, so the length n gives 64/n rounded (5 gives 13, 128 gives 0), and
  // each dot adds half the current value, 16 to 24 to 36. An accidental moves a note without
  // leaving its octave. A note with only white space between it and the end of the text is
  // dropped, while a length or dot at the very end keeps it. Six '>' from octave 3 reach octave 9:
  // 390 × 64 = 24960 (0x6180), giving 0xE180 with the voice bits. Twenty-two '<' from octave 1
  // halve the increment down to 1.
  const SongCase cases[] = {
      {"lower case", "V1 c4 d4 l8 e", Join({Step(kC, 0, 0, 16), Step(kD, 0, 0, 16), kEnd}), ""},
      {"upper case", "V1 C4 D4 L8 E", Join({Step(kC, 0, 0, 16), Step(kD, 0, 0, 16), kEnd}), ""},
      {"default length", "V1 C|", Join({Step(kC, 0, 0, 16), kEnd}), ""},
      {"length 5", "V1 C5|", Join({Step(kC, 0, 0, 13), kEnd}), ""},
      {"length 128 lasts 0 units", "V1 C128 D4|",
       Join({Step(kC, 0, 0, 0), Step(kD, 0, 0, 16), kEnd}), ""},
      {"length 9999", "V1 C9999|", Join({Step(kC, 0, 0, 0), kEnd}), ""},
      {"dot", "V1 C4.|", Join({Step(kC, 0, 0, 24), kEnd}), ""},
      {"spaced dots", "V1 C4 . .|", Join({Step(kC, 0, 0, 36), kEnd}), ""},
      {"three dots", "V1 C1...|", Join({Step(kC, 0, 0, 216), kEnd}), ""},
      {"dotted third", "V1 C3.|", Join({Step(kC, 0, 0, 31), kEnd}), ""},
      {"B sharp stays in its octave", "V1 O3 B#|", Join({Step(kC, 0, 0, 16), kEnd}), ""},
      {"C flat stays in its octave", "V1 O3 C-|", Join({Step(kB, 0, 0, 16), kEnd}), ""},
      {"E sharp", "V1 E+|", Join({Step(kF, 0, 0, 16), kEnd}), ""},
      {"F flat", "V1 F-|", Join({Step(kE, 0, 0, 16), kEnd}), ""},
      {"sharp rest is a C", "V1 P#|", Join({Step(kC, 0, 0, 16), kEnd}), ""},
      {"flat rest stays a rest", "V1 R-8|", Join({Step(0, 0, 0, 8), kEnd}), ""},
      {"blanks between pieces", "V1 C # 8|", Join({Step(kCs, 0, 0, 8), kEnd}), ""},
      {"one accidental only", "V1 C##8|", Join({Step(kCs, 0, 0, 16), kEnd}), ""},
      {"accidental after the length", "V1 C8#|", Join({Step(kC, 0, 0, 8), kEnd}), ""},
      {"note cut off by the end", "V1 C4 D", Join({Step(kC, 0, 0, 16), kEnd}), ""},
      {"only white space after it", "V1 C4 D \n\t ", Join({Step(kC, 0, 0, 16), kEnd}), ""},
      {"length ends the text", "V1 C4 D8", Join({Step(kC, 0, 0, 16), Step(kD, 0, 0, 8), kEnd}), ""},
      {"dot ends the text", "V1 C4.", Join({Step(kC, 0, 0, 24), kEnd}), ""},
      {"five digits", "V1 C12345|", Join({Step(kC, 0, 0, 0), kEnd}), ""},
      {"crlf lines", "V1 C4\r\nD4\r\n", Join({Step(kC, 0, 0, 16), Step(kD, 0, 0, 16), kEnd}), ""},
      {"nul between notes", "V1 C4\0D4|"s, Join({Step(kC, 0, 0, 16), Step(kD, 0, 0, 16), kEnd}),
       ""},
      {"nul after the last note", "V1 C\0"s, Join({Step(kC, 0, 0, 16), kEnd}), ""},
      {"octave steps have no bound", "V1 O3 >>>>>> C|",
       Join({{0xE180, 0xA000, 0xC000, 0x2010}, kEnd}), ""},
      {"octave below zero", "V1 O1 <<<<<<<<<<<<<<<<<<<<<< C|", Join({Step(1, 0, 0, 16), kEnd}), ""},
  };
  for (const SongCase& c : cases) ExpectCompiles(c);
}

TEST(SongLanguage, SectionsTopLevelWordsAndMessages) {
  // A top-level T writes 0x4000 plus its value, so T100 is 0x4064; T8192 reaches the kind bits and
  // equals the marker word 0x6000, and T9999 gives 0x670F. Inside a voice, T0, a bare T and "T 50"
  // write nothing. A voice named again adds to what it had. The octave and length set in one voice
  // carry into the next, so V2's C is at octave 4, 780.
  const SongCase cases[] = {
      {"tempo word first", "T100 V1 C4|", Join({{0x4064}, Step(kC, 0, 0, 16), kEnd}), ""},
      {"tempo values reach the kind bits", "T8192 T9999 K V1 C4|",
       Join({{0x6000, 0x670F, 0x6000}, Step(kC, 0, 0, 16), kEnd}), ""},
      {"no tempo change in a voice", "V1 T0 C4 T C4 T 50 C4|",
       Join({Step(kC, 0, 0, 16), Step(kC, 0, 0, 16), Step(kC, 0, 0, 16), kEnd}), ""},
      {"sections add to their voices", "V1 C V2 E V1 G|",
       Join({Step(kC, kE, 0, 16), Step(kG, 0, 0, 16), kEnd}), ""},
      {"octave and length carry over", "V1 O4 L8 C V2 C|", Join({Step(780, 780, 0, 8), kEnd}), ""},
      {"lower-case voice", "v2 c4\n", Join({Step(0, kC, 0, 16), kEnd}), ""},
      {"an unclosed top-level comment", "! no closing mark\n", kEnd, ""},
      {"a section of comments", "V1 ! only words ! * and more *", kEnd, ""},
      {"messages", "$Hi$ V1 ?there? C4 $rest", Join({Step(kC, 0, 0, 16), kEnd}), "",
       "\nHi\nthere\nrest"},
  };
  for (const SongCase& c : cases) ExpectCompiles(c);
}

TEST(SongLanguage, ErrorsAndTheirLines) {
  const SongCase cases[] = {
      {"empty text", "", {}, Report(kUnknown, 1)},
      {"no voice", "L8 O4\n\n", {}, Report(kUnknown, 3)},
      {"note at the top", "C4", {}, Report(kUnknown, 1)},
      {"octave step at the top", "T100 >", {0x4064}, Report(kUnknown, 1)},
      {"unclosed message at the top", "$never closed", {}, Report(kUnknown, 1), "\nnever closed"},
      {"blank before the length",
       "L 8",
       {},
       Report("- Illegal default note length in textfile, line", 1)},
      {"default length 0",
       "L0 V1",
       {},
       Report("- Illegal default note length in textfile, line", 1)},
      {"octave 0", "O0 V1", {}, Report("- Illegal octave value in textfile, line", 1)},
      {"voice 0", "V0", {}, Report("- Illegal voice reference in textfile, line", 1)},
      {"voice 4", "V4", {}, Report("- Illegal voice reference in textfile, line", 1)},
      {"blank before the voice",
       "V 1",
       {},
       Report("- Illegal voice reference in textfile, line", 1)},
      {"voice at the end", "V", {}, Report("- Illegal voice reference in textfile, line", 1)},
      {"later voice 5",
       "V1 C4 V5 C4",
       {},
       Report("- Illegal voice reference in textfile, line", 1)},
      {"tempo 0", "T0 V1", {}, Report("- Illegal tempo change value in textfile, line", 1)},
      {"tempo without a number",
       "T V1",
       {},
       Report("- Illegal tempo change value in textfile, line", 1)},
      {"error in a section",
       "V1 C4\n\nO0 C",
       {},
       Report("- Illegal octave value in textfile, line", 3)},
      {"crlf lines count the same",
       "V1 C4\r\nO0 C",
       {},
       Report("- Illegal octave value in textfile, line", 2)},
      // The newline inside the message is not counted: the text's line 3.
      {"message newline",
       "V1 $a\nb$ C4\nO0 C",
       {},
       Report("- Illegal octave value in textfile, line", 2),
       "\na\nb"},
      // The newline right after the number is taken with it, and counted first.
      {"newline after the number",
       "V1 C4\nL0\nC",
       {},
       Report("- Illegal default note length in textfile, line", 3)},
      {"note length 0", "V1 C0 D4", {}, Report("- Illegal note length in textfile, line", 1)},
      {"note length 00", "V1\nE00 D", {}, Report("- Illegal note length in textfile, line", 2)},
      {"words written before the error stay",
       "T100 K L0",
       {0x4064, 0x6000},
       Report("- Illegal default note length in textfile, line", 1)},
  };
  for (const SongCase& c : cases) ExpectCompiles(c);
}

TEST(SongLanguage, AFailedReadEndsTheRunWithNothingMore) {
  struct FailCase {
    const char* text;  // what is read before the failure
    int line;
  };
  // A top-level T cut short by the failure writes no word.
  for (FailCase c : {FailCase{"T12", 1}, FailCase{"V1 C4 D8\nE", 2}, FailCase{"", 1}}) {
    for (std::size_t block : {0, 1}) {
      // The stream fails after giving the text. The report names the line reached, and no words
      // are written, not even the end word.
      Compiled got =
          compiler_test::CompileStream(compiler_test::FailingStreamOf(c.text), 390, block);
      EXPECT_EQ(got.status, 1) << c.text;
      EXPECT_EQ(got.errors, Report("reading textfile, line", c.line)) << c.text;
      EXPECT_EQ(got.words, Words{}) << c.text;
    }
  }
}

TEST(VoiceMerger, WorkedExample) {
  // Step 1 is 8 units, the shortest of C8 at octave 4 (780, 0x30C), C4 at octave 3 (390) and C8 at
  // octave 2 (195). Voice 1's marker then comes before step 2, where voice 1 rests for 8 units and
  // voice 2 finishes its C4 with the same increment. Step 3 is voice 2's second C4 alone, 16
  // units.
  ExpectCompiles({"worked example",
                  "T100\nV1 O4 C8 K P8\nV2 O3 C4 C4\nV3 O2 C8\n",
                  {0x4064, 0x830C, 0xA186, 0xC0C3, 0x2008, 0x6000, 0x8000, 0xA186, 0xC000, 0x2008,
                   0x8000, 0xA186, 0xC000, 0x2010, 0x0000},
                  ""});
}

TEST(VoiceMerger, EventTurnsAndNoteSteps) {
  // For V1 C4, V2 D2 and V3 E1 the steps are 16, 16 and 32 units, each ending at the earliest note
  // end, with ended voices silent. Twelve dots give 8295 = 0x2067, unchanged by the 0x2000 OR. O8
  // gives 12480 = 0x30C0, which becomes 0xB0C0 with the voice bits. Markers and tempo changes met
  // at the same time go out together between two steps.
  const SongCase cases[] = {
      {"tempo change inside one voice", "V1 C4 T50 C4\n",
       Join({Step(kC, 0, 0, 16), {0x4032}, Step(kC, 0, 0, 16), kEnd}), ""},
      {"marker and tempo change in one turn", "V1 C4 K C4 V2 C4 T50 C4\n",
       Join({Step(kC, kC, 0, 16), {0x6000, 0x4032}, Step(kC, kC, 0, 16), kEnd}), ""},
      {"markers at two fronts take two turns", "V1 K C4 V3 K C4\n",
       Join({{0x6000, 0x6000}, Step(kC, 0, kC, 16), kEnd}), ""},
      {"tempo changes at two fronts, lowest voice first", "V2 T7 C4 V3 T9 C4\n",
       Join({{0x4007, 0x4009}, Step(0, kC, kC, 16), kEnd}), ""},
      {"marker at a voice's very end", "V1 C4 K V2 C2\n",
       Join({Step(kC, kC, 0, 16), {0x6000}, Step(0, kC, 0, 16), kEnd}), ""},
      {"tempo change at a voice's very end", "V1 C2 V2 C4 T7\n",
       Join({Step(kC, kC, 0, 16), {0x4007}, Step(kC, 0, 0, 16), kEnd}), ""},
      {"three voices end together", "V1 C4 V2 D4 V3 E4\n", Join({Step(kC, kD, kE, 16), kEnd}), ""},
      {"a voice that ends early", "V1 C4 V2 D2 V3 E1\n",
       Join({Step(kC, kD, kE, 16), Step(0, kD, kE, 16), Step(0, 0, kE, 32), kEnd}), ""},
      {"note of 0 units", "V1 C128 D4 V2 E4\n",
       Join({Step(kC, kE, 0, 0), Step(kD, kE, 0, 16), kEnd}), ""},
      // Twelve dots on a whole note: 8295 units, OR-ed in without masking.
      {"duration of 8192 or more", "V1 C1............\n",
       Join({{0x8186, 0xA000, 0xC000, 0x2067}, kEnd}), ""},
      // Sixteen dots wrap to -23545, the shortest of the step as a signed number.
      {"negative duration", "V1 C1................ V2 C4\n",
       Join({{0x8186, 0xA186, 0xC000, 0xA407}, {0x8000, 0xA186, 0xC000, 0x7C09}, kEnd}), ""},
      {"pitch of 8192 or more", "V1 O8 C4\n", Join({{0xB0C0, 0xA000, 0xC000, 0x2010}, kEnd}), ""},
      {"tempo change of 8192 or more in a voice", "V1 T9999 C4\n",
       Join({{0x670F}, Step(kC, 0, 0, 16), kEnd}), ""},
  };
  for (const SongCase& c : cases) ExpectCompiles(c);
}

TEST(VoiceMerger, LongVoicesCrossManyChunks) {
  // Voice 1 has 20000 notes of 1 unit and voice 2 has 10000 notes of 2 units. Every D is therefore
  // cut over two steps, and all 20000 steps are 1 unit long. Voice 3's marker comes first, since
  // it stands at time 0.
  std::string text = "V1 ";
  for (int i = 0; i < 20000; ++i) text += "C64 ";
  text += "V2 ";
  for (int i = 0; i < 10000; ++i) text += "D32 ";
  text += "V3 K\n";
  Compiled got = CompileText(text);
  ASSERT_EQ(got.status, 0) << got.errors;
  Words want = {0x6000};
  for (int i = 0; i < 20000; ++i) {
    Words step = Step(kC, kD, 0, 1);
    want.insert(want.end(), step.begin(), step.end());
  }
  want.push_back(0x0000);
  EXPECT_EQ(got.words, want);
}

// Random song texts, heavy in the characters a note is made of, read a whole
// buffer at a time and a byte at a time, must compile to the same words,
// messages and reports.
TEST(SongLanguage, ReadingInBlocksChangesNothing) {
  // The NUL is appended on its own and counts as one of the characters drawn.
  const std::string alphabet = "CDEFGABPRcdegpr#+-.0123456789   \n\r\t|<>KTLOV12!*$?"s + '\0';
  // A fixed seed makes each random text the same on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    // Both openings select a voice, so the random part is read inside a voice from its first
    // character.
    std::string text = round % 2 == 0 ? "V1 " : "T50 V2 O2 ";
    std::size_t length = 1 + random() % 120;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    Compiled whole = CompileText(text);
    for (std::size_t block : {1, 2, 7}) {
      Compiled by_block = CompileText(text, 390, block);
      ASSERT_EQ(by_block.words, whole.words) << "text: " << text << ", read size " << block;
      ASSERT_EQ(by_block.errors, whole.errors) << "text: " << text;
      ASSERT_EQ(by_block.console, whole.console) << "text: " << text;
    }
  }
}

}  // namespace
