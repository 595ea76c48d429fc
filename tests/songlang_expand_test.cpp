// The richer song language: marked texts in; their classic expansion, its
// words and the reports out. Words are checked against a classic text written
// by hand for each case, compiled by the classic compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compile/compile_song.h"
#include "compiler/song_interpreter.h"
#include "compiler_test_support.h"
#include "songlang/expand.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

using compiler_test::Compiled;
using compiler_test::CompileText;
using songlang::ExpandOptions;
using songlang::ExpandSong;
using songlang::Expansion;

const std::string kMark = "! tarv 2 !\n";
const std::string kHead = "! expanded from the richer language !\n";

Expansion Expand(const std::string& text, bool warnings = false, uint32_t rate = 44100) {
  ExpandOptions options;
  options.warnings = warnings;
  options.pass_rate = rate;
  return ExpandSong(text, options);
}

std::string Describe(const std::vector<songlang::Diagnostic>& ds) {
  std::string out;
  for (const auto& d : ds) {
    out += std::to_string(d.place.line) + ":" + std::to_string(d.place.column) + " " + d.code +
           ": " + d.message + "\n";
  }
  return out;
}

// The words of a rich text compiled as TarvComp compiles it: through the one compile call.
Compiled CompileRich(const std::string& text) {
  return CompileText(text);
}

struct GoldenCase {
  const char* name;
  std::string rich;      // after the mark
  std::string expanded;  // after the head line, up to the closing comment
  std::string classic;   // a classic text by hand with the same words
};

TEST(SongLang, GoldenTable) {
  const GoldenCase cases[] = {
      {"plain notes keep their written lengths", "V1 O4 L8 C D4. E16\n", "V1 O4 C8 D4. E16 ",
       "V1 O4 C8 D4. E16 !!"},
      {"repeat", "V1 [C D]3\n", "V1 C4 D4 C4 D4 C4 D4 ", "V1 C D C D C D !!"},
      {"repeat of two by default, nested", "V1 [[C]3 D]\n", "V1 C4 C4 C4 D4 C4 C4 C4 D4 ",
       "V1 C C C D C C C D !!"},
      {"repeat with an ending and a last-time ending", "V1 [C : D / E]3\n", "V1 C4 D4 C4 D4 C4 E4 ",
       "V1 C D C D C E !!"},
      {"phrase, and transposed", "@up = { C E }\nV1 @up @up+2 @up-12\n",
       "V1 \nC4 E4 D4 F#4 O2 C4 E4 ", "V1 C E D F# O2 C E !!"},
      {"tempo in beats a minute", "T120\nV1 C\n", "T4450 \nV1 C4 ", "T4450 V1 C !!"},
      {"tempo of a dotted-quarter beat, slower than the player's count", "T60/4.\nV1 C\n",
       "T4910 \nV1 C4 ", "T4910 V1 C !!"},
      {"fast tempo subtracts", "T200\nV1 C\n", "T197 \nV1 C4 ", "T197 V1 C !!"},
      {"tempo change in a voice is relative to the one before in time",
       "T120\nV1 C T60 C\nV2 C2 T120\n", "T4450 \nV1 C4 T5474 C4 \nV2 C2 T1378 ",
       "T4450 V1 C T5474 C V2 C2 T1378 !!"},
      {"key signature, natural, and the key's flat crossing the octave line",
       "V1 S#FC F C F= S-C C\n", "V1 F#4 C#4 F4 O2 B4 ", "V1 F# C# F O2 B !!"},
      {"gate makes repeated notes heard", "V1 Q6 C C\n", "V1 C8. P16 C8. P16 ",
       "V1 C8. P16 C8. P16 !!"},
      {"legato and ties ignore no length", "V1 Q4 C& C^8 D\n", "V1 C4 C8. P8. D8 P8 ",
       "V1 C4 C8. P8. D8 P8 !!"},
      {"triplet adds up: 5 + 6 + 5", "V1 {C D E}4 F\n", "V1 C12 D10 E12 F4 ",
       "V1 C12 D10 E12 F4 !!"},
      {"quintuplet in a half", "V1 {C8 D E F G}2\n", "V1 C16 D9 E9 F9 G9 ",
       "V1 C16 D9 E9 F9 G9 !!"},
      {"per-voice state does not leak", "V1 O5 L8 Q4 S#F F V2 F V1 F\n",
       "V1 O5 F#16 P16 V2 O3 F4 V1 O5 F#16 P16 ", "V1 O5 F#16 P16 V2 O3 F4 V1 O5 F#16 P16 !!"},
      {"messages and markers stay", "$Title$\nV1 K C ?x?\n", "$Title$ \nV1 K C4 ?x? ",
       "$Title$ V1 K C ?x? !!"},
      {"a long note is spelled in pieces", "V1 C1^1^1^1^1\n", "V1 C1... C1. C8 ",
       "V1 C1... C1. C8 !!"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion e = Expand(kMark + c.rich);
    ASSERT_EQ(Describe(e.diagnostics), "");
    EXPECT_EQ(e.text, kHead + c.expanded + "\n!!\n");
    Compiled rich = CompileRich(kMark + c.rich);
    Compiled reference = CompileText(c.classic);
    ASSERT_EQ(reference.status, 0) << reference.errors;
    EXPECT_EQ(rich.status, 0) << rich.errors;
    EXPECT_EQ(rich.words, reference.words);
    EXPECT_EQ(rich.console, reference.console);
  }
}

// The readings docs/language2.md settles, each with its units: what the
// expansion writes and a classic text with the same words.
TEST(SongLang, ReadingsAsTheDocumentSettlesThem) {
  const GoldenCase cases[] = {
      {"nested triplet in a dotted half: 16 + 16 + 16, as the plain one",
       "V1 {{C D E}4}2. {C D E}2.\n", "V1 C4 D4 E4 C4 D4 E4 ", "V1 C D E C D E !!"},
      {"nested pair in a dotted half: 32 + 16", "V1 {{B P8}8}2.\n", "V1 B2 P4 ", "V1 B2 P4 !!"},
      {"a tuplet inside: 8 + 5 + 3", "V1 {C {D2 E}4}4\n", "V1 C8 D12 E19 ", "V1 C8 D12 E19 !!"},
      {"a note of the inner tuplet under one unit of its own: 6 + 1 + 1", "V1 {C {D2 E}16}8\n",
       "V1 C10 D64 E64 ", "V1 C10 D64 E64 !!"},
      {"own lengths are classic units: C3 is 21, D6 11, so 42 + 22", "V1 {C3 D6}1\n",
       "V1 C5... D9... ", "V1 C5... D9... !!"},
      {"half-way starts go to the later unit: 11 + 10", "V1 {C D}3\n", "V1 C6 D9. ",
       "V1 C6 D9. !!"},
      {"a tempo count half-way goes up: T1350 is 122.5, so 123", "T1350\nV1 C\n", "T901 \nV1 C4 ",
       "T901 V1 C !!"},
      {"Q and S set in a phrase stay set after it", "@p = { Q4 S#F F }\nV1 @p F\n",
       "V1 \nF#8 P8 \nF#8 P8 ", "V1 F#8 P8 F#8 P8 !!"},
      {"O in a phrase stays set; the transposition is added to its notes only",
       "@p = { O4 C }\nV1 @p+12 C\n", "V1 \nO5 C4 \nO4 C4 ", "V1 O5 C O4 C !!"},
      {"dots after a tie's length lengthen that length: 16 + 12", "V1 C4^8. D\n", "V1 C5.. D4 ",
       "V1 C5.. D !!"},
      {"blanks before ^ and &", "V1 C4 ^ 8 D & D\n", "V1 C4. D4 D4 ", "V1 C4. D D !!"},
      {"commands in lower case", "V1 q6 s#f f\n", "V1 F#8. P16 ", "V1 F#8. P16 !!"},
      {"phrase names: letters, digits and _, capitals count",
       "@Tune_2 = { C }\n@tune_2 = { D }\nV1 @Tune_2 @tune_2\n", "V1 \nC4 \nD4 ", "V1 C D !!"},
      {"O sets octaves up to 9, and < comes down from them", "V1 O9 < C\n", "V1 O8 C4 ",
       "V1 O8 C !!"},
      {"a transposition within the octave a note is written in", "@p = { O7 C }\nV1 @p+1\n",
       "V1 \nO7 C#4 ", "V1 O7 C# !!"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion e = Expand(kMark + c.rich);
    ASSERT_EQ(Describe(e.diagnostics), "");
    EXPECT_EQ(e.text, kHead + c.expanded + "\n!!\n");
    Compiled rich = CompileRich(kMark + c.rich);
    Compiled reference = CompileText(c.classic);
    ASSERT_EQ(reference.status, 0) << reference.errors;
    EXPECT_EQ(rich.status, 0) << rich.errors;
    EXPECT_EQ(rich.words, reference.words);
  }
}

// Nested tuplets against an oracle that restates the rule on purpose: each
// note's exact start is the rational arithmetic of the nesting, rounded once to
// the nearest unit (half-way to the later), and a note lasts to the next start.
namespace nested {

using Wide = __int128;
struct Fraction {
  Wide n, d;  // reduced, d > 0
};
Wide Gcd(Wide a, Wide b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a < 0 ? -a : a;
}
Fraction Make(Wide n, Wide d) {
  Wide g = Gcd(n, d);
  return {n / g, d / g};
}
Fraction Add(Fraction a, Fraction b) {
  return Make(a.n * b.d + b.n * a.d, a.d * b.d);
}
// a + (b - a) * part / whole
Fraction Between(Fraction a, Fraction b, int part, int whole) {
  Fraction span = Make(b.n * a.d - a.n * b.d, a.d * b.d);
  return Add(a, Make(span.n * part, span.d * whole));
}
long Nearest(Fraction f) {
  return long((2 * f.n + f.d) / (2 * f.d));
}

struct Node {
  int n = 4;  // the written length
  int dots = 0;
  std::vector<Node> inside;  // empty: a note
};

int WrittenUnits(const Node& node) {
  int units = compiler::NoteDuration(int16_t(node.n));
  for (int d = 0; d < node.dots; ++d) units += units / 2;
  return units;
}

struct Note {
  std::string name;
  Fraction from, to;
  std::size_t column;
};

// Writes `node` as text, its notes lasting exactly [from, to).
void Layout(const Node& node, Fraction from, Fraction to, std::string& text,
            std::vector<Note>& notes) {
  std::string length = std::to_string(node.n) + std::string(std::size_t(node.dots), '.') + " ";
  if (node.inside.empty()) {
    std::string name(1, "CDEFGABP"[notes.size() % 8]);
    notes.push_back({name, from, to, text.size() + 1});
    text += name + length;
    return;
  }
  int whole = 0;
  for (const Node& child : node.inside) whole += WrittenUnits(child);
  text += "{ ";
  int part = 0;
  for (const Node& child : node.inside) {
    Fraction a = Between(from, to, part, whole);
    part += WrittenUnits(child);
    Layout(child, a, Between(from, to, part, whole), text, notes);
  }
  text += "}" + length;
}

// The notes of an expansion of one voice in octave 3: name and units, the
// pieces of a long note joined.
std::vector<std::pair<std::string, long>> ExpandedNotes(const std::string& text) {
  std::vector<std::pair<std::string, long>> notes;
  std::istringstream words(text.substr(kHead.size()));
  for (std::string word; words >> word;) {
    std::size_t digits = word.find_first_of("0123456789");
    if (word == "V1" || word == "!!" || digits == std::string::npos) continue;
    std::size_t dots = word.find('.');
    Node piece;
    piece.n = std::stoi(word.substr(digits, dots - digits));
    piece.dots = dots == std::string::npos ? 0 : int(word.size() - dots);
    std::string name = word.substr(0, digits);
    if (!notes.empty() && notes.back().first == name) {
      notes.back().second += WrittenUnits(piece);
    } else {
      notes.push_back({name, WrittenUnits(piece)});
    }
  }
  return notes;
}

Node Leaf(int n, int dots = 0) {
  return Node{n, dots, {}};
}
Node Tuplet(int n, int dots, std::vector<Node> inside) {
  return Node{n, dots, std::move(inside)};
}

Node RandomTuplet(std::mt19937& random, int depth) {
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const int lengths[] = {1, 2, 3, 4, 6, 8, 12, 16, 32};
  Node node{lengths[pick(8)], pick(3) == 0 ? 1 : 0, {}};
  for (int i = 0, count = 1 + pick(4); i < count; ++i) {
    if (depth < 4 && pick(3) == 0) {
      node.inside.push_back(RandomTuplet(random, depth + 1));
    } else {
      node.inside.push_back(Leaf(lengths[pick(9)], pick(4) == 0 ? 1 : 0));
    }
  }
  return node;
}

}  // namespace nested

TEST(SongLang, NestedTupletsStartAtTheUnitNearestTheirExactTime) {
  using namespace nested;
  std::vector<Node> tuplets = {
      // {{C D E}4}2., {{B P8}8}2., {C {D2 E}4}4, {C {D2 E}16}8
      Tuplet(2, 1, {Tuplet(4, 0, {Leaf(4), Leaf(4), Leaf(4)})}),
      Tuplet(2, 1, {Tuplet(8, 0, {Leaf(4), Leaf(8)})}),
      Tuplet(4, 0, {Leaf(4), Tuplet(4, 0, {Leaf(2), Leaf(4)})}),
      Tuplet(8, 0, {Leaf(4), Tuplet(16, 0, {Leaf(2), Leaf(4)})}),
  };
  std::mt19937 random(29);
  for (int round = 0; round < 400; ++round) tuplets.push_back(RandomTuplet(random, 1));
  int refused = 0;
  for (const Node& tuplet : tuplets) {
    // A note before the tuplet puts its start off the whole beat.
    std::string text = "V1 ";
    std::vector<Note> notes;
    Layout(Leaf(8, 1), {0, 1}, {12, 1}, text, notes);
    Layout(tuplet, {12, 1}, {12 + WrittenUnits(tuplet), 1}, text, notes);
    SCOPED_TRACE(text);
    std::vector<std::pair<std::string, long>> want;
    const Note* silent = nullptr;
    for (const Note& note : notes) {
      long units = Nearest(note.to) - Nearest(note.from);
      if (units < 1 && silent == nullptr) silent = &note;
      want.push_back({note.name, units});
    }
    Expansion e = Expand(kMark + text);
    if (silent != nullptr) {
      // Refused, and the first note of no unit named at its place.
      ++refused;
      ASSERT_TRUE(songlang::HasError(e.diagnostics));
      EXPECT_EQ(e.diagnostics[0].code, "tuplet");
      EXPECT_EQ(e.diagnostics[0].place.line, 2u);
      EXPECT_EQ(e.diagnostics[0].place.column, silent->column) << e.diagnostics[0].message;
      continue;
    }
    ASSERT_EQ(Describe(e.diagnostics), "");
    EXPECT_EQ(ExpandedNotes(e.text), want) << e.text;
  }
  // The random tuplets reach both outcomes.
  EXPECT_GT(refused, 10);
  EXPECT_LT(refused, int(tuplets.size()) - 100);
}

struct ReportCase {
  const char* name;
  std::string rich;  // after the mark, whose line is 1
  std::string want;  // "line:column code" of the first report
};

TEST(SongLang, ErrorsNameTheUsersLineAndColumn) {
  const ReportCase cases[] = {
      {"unknown letter", "V1 C X", "2:6 unknown"},
      {"length 0", "V1 C0", "2:5 length"},
      {"length of no time", "V1 C128", "2:5 length"},
      {"default length 0", "V1 L0", "2:4 length"},
      {"octave 0", "V1 O0", "2:4 octave"},
      {"voice 4", "V4", "2:1 voice"},
      {"gate 9", "V1 Q9", "2:4 gate"},
      {"tempo without beats", "T V1", "2:1 tempo"},
      {"tempo out of reach", "T1/64", "2:1 tempo"},
      {"bad time signature", "M3/5", "2:1 time-signature"},
      {"key without sign", "SF", "2:1 key"},
      {"key with no letter", "S#FX", "2:4 key"},
      {"unclosed repeat", "V1 [C D", "2:4 bracket"},
      {"stray closing", "V1 C ]", "2:6 unknown"},
      {"crossed brackets", "V1 [C }", "2:7 bracket"},
      {"two slashes", "V1 [C / D / E]", "2:11 repeat"},
      {"repeat count 0", "V1 [C]0", "2:6 repeat-count"},
      {"undefined phrase", "V1 @x", "2:4 phrase"},
      {"phrase uses itself", "@a = { C @a }", "2:10 phrase-recursion"},
      {"phrase defined twice", "@a = { C }\n@a = { D }", "3:1 phrase"},
      {"phrase defined in a repeat", "V1 [@a = { C }]", "2:5 phrase"},
      {"voice inside a repeat", "V1 [V2 C]", "2:5 voice"},
      {"empty tuplet", "V1 {}4", "2:4 tuplet"},
      {"tuplet too crowded: the first note of no unit is named", "V1 {C C C C C C C C C}64",
       "2:5 tuplet"},
      {"number too large", "V1 C123456", "2:5 number"},
      {"a note of a tuplet of few notes that rounds to no unit", "V1 {C32 D1 E1}4", "2:5 tuplet"},
      {"a rest of no unit inside a nested tuplet", "V1 {C1 {D P64}4}16", "2:11 tuplet"},
      {"an accidental after a rest", "V1 R#4", "2:5 unknown"},
      {"a flat after a rest", "V1 P -4", "2:6 unknown"},
      {"'/' before ':' in a repeat", "V1 [C / D : E]", "2:11 repeat"},
      {"'<' below octave 1", "V1 O1 C <C", "2:9 octave"},
      {"'>' above octave 6", "V1 O6 B > C", "2:9 octave"},
      {"'>' from an octave O set above 6", "V1 O7 > C", "2:7 octave"},
      {"a transposition above octave 6, at the use", "@p = { O6 B }\nV1 C @p+1", "3:6 octave"},
      {"a transposition below octave 1", "@p = { O1 C }\nV1 @p-1", "3:4 octave"},
      {"the innermost use that transposes is named", "@a = { O6 B }\n@b = { C @a+2 }\nV1 @b",
       "3:10 octave"},
      {"on a later line, after a message with a line break", "$a\nb$\nV1 C Y", "4:6 unknown"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion e = Expand(kMark + c.rich);
    ASSERT_FALSE(e.diagnostics.empty());
    const auto& d = e.diagnostics[0];
    EXPECT_EQ(d.severity, songlang::Severity::kError);
    EXPECT_EQ(std::to_string(d.place.line) + ":" + std::to_string(d.place.column) + " " + d.code,
              c.want)
        << d.message;
    Compiled run = CompileRich(kMark + c.rich);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("song.sng:" + c.want.substr(0, c.want.find(' ')) + ": error: "),
              std::string::npos)
        << run.errors;
  }
}

TEST(SongLang, LimitsStopRunawayExpansion) {
  // A million notes and more, by repeats inside repeats.
  Expansion big = Expand(kMark + "V1 [[[[C]100]100]100]2");
  ASSERT_TRUE(songlang::HasError(big.diagnostics));
  EXPECT_EQ(big.diagnostics[0].code, "too-long");
  std::string deep = "V1 ";
  for (int i = 0; i < 40; ++i) deep += "[";
  deep += "C";
  for (int i = 0; i < 40; ++i) deep += "]1";
  Expansion nested = Expand(kMark + deep);
  ASSERT_TRUE(songlang::HasError(nested.diagnostics));
  EXPECT_EQ(nested.diagnostics[0].code, "nesting");
  EXPECT_EQ(nested.diagnostics[0].place.column, 4u + songlang::kMaxNesting);
  // Repeats of nothing, or of what is no note, are bounded as well.
  for (const char* text :
       {"V1 [[[[ ]9999]9999]9999]9999", "V1 [[[K]999]999]999", "V1 [[[$x$]999]999]999"}) {
    Expansion e = Expand(kMark + text);
    ASSERT_TRUE(songlang::HasError(e.diagnostics)) << text;
    EXPECT_EQ(e.diagnostics[0].code, "too-long") << text;
  }
  // Tuplets nested so that a unit would be split too finely for exact times:
  // refused, not timed wrongly.
  std::string fine = "{C D}1";
  for (int i = 0; i < 20; ++i) fine = "{" + fine + " E64}1";
  Expansion split = Expand(kMark + "V1 " + fine);
  ASSERT_TRUE(songlang::HasError(split.diagnostics));
  EXPECT_EQ(split.diagnostics[0].code, "tuplet");
  EXPECT_NE(split.diagnostics[0].message.find("cannot be timed exactly"), std::string::npos)
      << split.diagnostics[0].message;
  // Phrases that use each other: caught where the circle closes.
  Expansion circle = Expand(kMark + "@a = { C @b }\n@b = { D @a }\nV1 @a");
  ASSERT_TRUE(songlang::HasError(circle.diagnostics));
  EXPECT_EQ(circle.diagnostics[0].place.line, 3u);
  EXPECT_EQ(circle.diagnostics[0].place.column, 10u);
  EXPECT_EQ(circle.diagnostics[0].code, "phrase-recursion");
}

TEST(SongLang, WarningsForBarsTempoAndTuplets) {
  Expansion bars = Expand(kMark + "M3/4\nV1 C C C | C C | C C C |\nV2 M2/4 C C | C C |");
  ASSERT_EQ(bars.diagnostics.size(), 1u) << Describe(bars.diagnostics);
  EXPECT_EQ(bars.diagnostics[0].severity, songlang::Severity::kWarning);
  EXPECT_EQ(bars.diagnostics[0].code, "bar-check");
  EXPECT_EQ(bars.diagnostics[0].place.line, 3u);
  EXPECT_EQ(bars.diagnostics[0].place.column, 16u);
  EXPECT_NE(bars.diagnostics[0].message.find("voice 1, bar 2"), std::string::npos)
      << bars.diagnostics[0].message;
  EXPECT_FALSE(songlang::HasError(bars.diagnostics));

  // Without --warnings nothing is said of rounding; with it, the tempo
  // farthest off once (when off by more than 0.1%) and the largest tuplet
  // error once. 120 and 100 beats play 0.009% and 0.015% off: no news.
  EXPECT_EQ(Describe(Expand(kMark + "T120 V1 {C D E}4").diagnostics), "");
  EXPECT_EQ(Describe(Expand(kMark + "T120 V1 C T100 D", true).diagnostics), "");
  Expansion w = Expand(kMark + "T600 V1 {C D E}4 T1000 C T600 D", true);
  EXPECT_EQ(Describe(w.diagnostics),
            "2:18 tempo-rounding: 1000 beats a minute (beat a quarter) plays as tempo count 165, "
            "1002.273 beats a minute: +0.227%\n"
            "2:14 tuplet-timing: tuplets: a note starts up to 0.33 units from its exact time "
            "(here the most)\n");
  // Another pass rate gives other counts: 8000 passes a second, 60 a minute.
  EXPECT_EQ(Expand(kMark + "T60 V1 C", false, 8000).text, kHead + "T524 V1 C4 \n!!\n");
}

TEST(SongLang, TheMarkAndClassicTextsPassThrough) {
  EXPECT_TRUE(songlang::HasMark("! tarv 2 !"));
  EXPECT_TRUE(songlang::HasMark("! tarv 2 !\r\nV1"));
  EXPECT_FALSE(songlang::HasMark("! tarv 2 ! V1 C"));
  EXPECT_FALSE(songlang::HasMark(" ! tarv 2 !\n"));
  EXPECT_FALSE(songlang::HasMark("! TARV 2 !\n"));
  EXPECT_FALSE(songlang::HasMark("!tarv 2!\n"));
  const std::string classic = "V1 C [D] @x {E}4 T120\n";
  Expansion e = Expand(classic);
  EXPECT_EQ(e.text, classic);
  EXPECT_TRUE(e.map.empty());
  EXPECT_TRUE(e.diagnostics.empty());
  // No bundled song carries the mark by accident... unless converted on purpose.
  for (const auto& entry : std::filesystem::directory_iterator(TARV_SOURCE_DIR "/songs")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    if (songlang::HasMark(bytes)) {
      EXPECT_EQ(bytes.compare(0, kMark.size(), kMark), 0) << entry.path();
    }
  }
}

// Errors the classic compiler finds in the expansion, and its warnings, come
// back with the user's line and column.
TEST(SongLang, ClassicReportsAreMappedBack) {
  Compiled top = CompileRich(kMark + "! a comment !\n\n  C4 V1 C");
  EXPECT_EQ(top.status, 1);
  EXPECT_NE(top.errors.find("song.sng:4:3: error: 'C' needs a voice: no voice is selected\n"),
            std::string::npos)
      << top.errors;
  Compiled none = CompileRich(kMark + "L8\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.errors.find("error: the text ends before any voice section"), std::string::npos)
      << none.errors;

  // Through the one compile call: a warning and an error of the classic
  // compile at the user's places, each with a note on where it stands in the
  // expansion.
  compile::CompileOptions options;
  options.name = "s.sng";
  options.warnings = compile::WarningLevel::kAll;
  compile::SongCompile warned = compile::CompileSong(kMark + "$two\nlines$\nV1 O8\n   C4", options);
  ASSERT_EQ(warned.diagnostics.size(), 1u);
  EXPECT_EQ(warned.diagnostics[0].place.line, 5u);
  EXPECT_EQ(warned.diagnostics[0].place.column, 4u);
  EXPECT_EQ(warned.diagnostics[0].message.rfind("pitch 12480 of voice 1 does not fit 13 bits", 0),
            0u);
  compile::SongCompile bad = compile::CompileSong(kMark + "$two\nlines$\n  C4 V1 C", options);
  ASSERT_EQ(bad.status, 1);
  ASSERT_EQ(bad.diagnostics.size(), 1u);
  EXPECT_EQ(bad.diagnostics[0].code, "unknown-command");
  EXPECT_EQ(bad.diagnostics[0].place.line, 4u);
  EXPECT_EQ(bad.diagnostics[0].place.column, 3u);
  ASSERT_FALSE(bad.diagnostics[0].notes.empty());
  EXPECT_NE(bad.diagnostics[0].notes.back().message.find("of the expanded text"),
            std::string::npos);
}

// Any bytes after the mark: a report or an expansion, never a crash or a hang;
// an expansion always compiles.
TEST(SongLang, RandomBytesAfterTheMark) {
  std::mt19937 random(1913);
  const std::string alphabet = "CDEFGABPRcq#+-=.^&0123456789 \n[]{}:/@=+-|<>OLQTMSVK!*$?xZ\x80";
  for (int round = 0; round < 2000; ++round) {
    std::string text = kMark + (round % 2 ? "@a = { C D }\nV1 " : "");
    for (int i = 0, n = 1 + int(random() % 60); i < n; ++i) {
      text += alphabet[random() % alphabet.size()];
    }
    Expansion e = Expand(text, true);
    if (songlang::HasError(e.diagnostics)) continue;
    Compiled run = CompileText(e.text);
    EXPECT_TRUE(run.status == 0 || run.errors.find("Unknown command") != std::string::npos)
        << text << "\n"
        << run.errors;
  }
}

// Random rich texts of repeats, endings and phrases, next to the classic text
// they mean written out by this test's own plain expansion: the same words.
// And every expansion, compiled as a classic text, gives the words of the
// direct compile.
TEST(SongLang, RandomTextsExpandToTheirWords) {
  std::mt19937 random(1919);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const char* notes[] = {"C", "D#8", "E16", "F.", "G2", "A-", "B8.", "P8", "R"};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<std::string, std::string>> phrases;  // rich name, classic body
    std::string rich = kMark;
    int nphrases = pick(3);
    for (int p = 0; p < nphrases; ++p) {
      std::string body;
      for (int i = 0, n = 1 + pick(4); i < n; ++i) body += std::string(notes[pick(9)]) + " ";
      std::string name = "p" + std::to_string(p);
      rich += "@" + name + " = { " + body + "}\n";
      phrases.push_back({name, body});
    }
    // A sequence in both forms, repeats nesting to `depth`.
    std::function<void(int, std::string&, std::string&)> sequence = [&](int depth, std::string& r,
                                                                        std::string& c) {
      for (int i = 0, n = 1 + pick(4); i < n; ++i) {
        int kind = pick(depth > 0 ? 5 : 3);
        if (kind <= 1 || (kind == 2 && phrases.empty())) {
          std::string note = notes[pick(9)];
          r += note + " ";
          c += note + " ";
        } else if (kind == 2) {
          const auto& ph = phrases[std::size_t(pick(int(phrases.size())))];
          r += "@" + ph.first + " ";
          c += ph.second;
        } else {
          std::string body_r, body_c, end_r, end_c, last_r, last_c;
          sequence(depth - 1, body_r, body_c);
          bool ending = pick(2) == 0, last = pick(2) == 0;
          if (ending) sequence(depth - 1, end_r, end_c);
          if (last) sequence(depth - 1, last_r, last_c);
          int count = 1 + pick(3);
          r += "[ " + body_r + (ending ? ": " + end_r : "") + (last ? "/ " + last_r : "") + "]" +
               std::to_string(count) + " ";
          for (int pass = 1; pass <= count; ++pass) {
            c += body_c;
            if (pass < count) c += end_c;
            if (pass == count) c += last_c;
          }
        }
      }
    };
    std::string classic;
    for (int v = 1; v <= 3; ++v) {
      if (pick(4) == 0) continue;
      std::string head = "V" + std::to_string(v) + " O" + std::to_string(2 + pick(3)) + " L" +
                         std::to_string(1 << pick(4)) + " ";
      rich += head;
      classic += head;
      sequence(3, rich, classic);
      rich += "\n";
    }
    rich += "V1 ! end !\n";
    classic += "V1 ! end !\n";
    SCOPED_TRACE(rich);
    Expansion e = Expand(rich);
    ASSERT_EQ(Describe(e.diagnostics), "");
    Compiled direct = CompileRich(rich);
    Compiled expanded = CompileText(e.text);
    Compiled reference = CompileText(classic);
    ASSERT_EQ(direct.status, 0) << direct.errors;
    EXPECT_EQ(direct.words, expanded.words);
    EXPECT_EQ(direct.words, reference.words) << "expansion:\n"
                                             << e.text << "\nclassic:\n"
                                             << classic;
  }
}

// Random rich texts with every other feature: the expansion compiles, by the
// classic rules alone, to the words of the direct compile, and each voice lasts
// what its written lengths say (tuplets and gates move no bar line).
TEST(SongLang, RandomTextsWithEveryFeatureAddUp) {
  std::mt19937 random(20261213);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const char* pieces[] = {"C", "D#", "E=", "A-", "B", "P", "R", "F^8", "G&", "<C>", ">C<"};
  for (int round = 0; round < 200; ++round) {
    std::string rich = kMark + "T" + std::to_string(40 + pick(200)) + " S" +
                       (pick(2) ? "#FC" : "-BEA") + "\n@ph = { C D }\n";
    for (int v = 1; v <= 3; ++v) {
      rich += "V" + std::to_string(v) + " O" + std::to_string(2 + pick(3)) + " L4 Q" +
              std::to_string(1 + pick(8)) + " ";
      for (int bar = 0; bar < 4; ++bar) {
        // Each bar a whole note: a triplet of halves, or four quarters.
        if (pick(3) == 0) {
          rich += "{";
          for (int i = 0; i < 3; ++i) rich += std::string(pieces[pick(7)]) + "2 ";
          rich += "}1 ";
        } else if (pick(4) == 0) {
          rich += "[@ph" + std::string(pick(2) ? "+3" : "") + "]2 ";
        } else {
          for (int i = 0; i < 4; ++i) {
            std::string p = pieces[pick(11)];
            rich += p == "F^8" ? "F8^8 " : p + " ";
          }
        }
        rich += pick(5) == 0 ? "T" + std::to_string(60 + pick(100)) + " " : "";
      }
      rich += "\n";
    }
    rich += "! end !\n";
    SCOPED_TRACE(rich);
    Expansion e = Expand(rich);
    ASSERT_EQ(Describe(e.diagnostics), "");
    Compiled direct = CompileRich(rich);
    Compiled expanded = CompileText(e.text);
    ASSERT_EQ(direct.status, 0) << direct.errors;
    EXPECT_EQ(direct.words, expanded.words);
    // Without its map the expansion is the same text (the compile makes the
    // map only after a report).
    ExpandOptions unmapped;
    unmapped.source_map = false;
    Expansion bare = ExpandSong(rich, unmapped);
    EXPECT_EQ(bare.text, e.text);
    EXPECT_TRUE(bare.map.empty());
    // Every place of the map starts a command or a line of the expansion, also
    // after the tempo changes' words have been put in.
    for (const songlang::SourceSpot& spot : e.map) {
      ASSERT_LT(spot.expanded_offset, e.text.size());
      ASSERT_NE(e.text[spot.expanded_offset], ' ') << "at " << spot.expanded_offset;
      ASSERT_TRUE(spot.expanded_offset == 0 || e.text[spot.expanded_offset - 1] == ' ' ||
                  e.text[spot.expanded_offset - 1] == '\n')
          << "at " << spot.expanded_offset;
    }
    // Each voice's steps add to 4 whole notes: with all voices present the
    // song lasts 256 units, counted from its Duration words.
    long units = 0;
    for (uint16_t w : direct.words) {
      if ((w & 0xE000) == 0x2000) units += w & 0x1FFF;
    }
    EXPECT_EQ(units, 256);
  }
}

// TarvComp itself: a marked song compiles, --expand writes its classic text,
// --rate sets the pass rate, and reports take the gcc form.
TEST(SongLangProgram, CompilesExpandsAndReports) {
  tarvtest::TempDir dir;
  dir.Write("tune.sng", kMark + "T60\nV1 [C D]2 X\n");
  dir.Write("good.sng", kMark + "T60\nV1 [C D]2\n");
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), TARVCOMP_PATH);
    testproc::Command command;
    command.args = args;
    command.folder = dir.path.string();
    return testproc::RunProgram(command);
  };
  auto bad = run({"tune"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("tune.sng:3:11: error: 'X' is no command"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("\nV1 [C D]2 X\n          ^\n"), std::string::npos) << bad.err;

  auto expand = run({"--expand", "good"});
  EXPECT_EQ(expand.status, 0) << expand.err;
  EXPECT_EQ(expand.out, kHead + "T5828 \nV1 C4 D4 C4 D4 \n!!\n");
  auto slow = run({"--rate", "22050", "--expand", "good.sng"});
  EXPECT_EQ(slow.out, kHead + "T4450 \nV1 C4 D4 C4 D4 \n!!\n");
  EXPECT_EQ(run({"--rate=0", "--expand", "good.sng"}).status, 1);
  EXPECT_EQ(run({"--expand"}).status, 1);

  auto compiled = run({"good"});
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  dir.Write("classic.sng", "T5828 V1 C D C D !!");
  EXPECT_EQ(run({"classic"}).status, 0);
  EXPECT_EQ(testproc::ReadWholeFile(dir.path / "good.trv"),
            testproc::ReadWholeFile(dir.path / "classic.trv"));
  // A classic text comes out of --expand as it is.
  EXPECT_EQ(run({"--expand", "classic.sng"}).out, "T5828 V1 C D C D !!");
}

// Reports in the compiler's forms: --diagnostics=json gives one JSON object a
// line, --diagnostics=gcc the gcc form; both with places (columns in
// characters) in the text the user wrote, for the expander's own reports and
// for the classic compiler's on the expansion.
TEST(SongLangProgram, DiagnosticsInTheCompilersForms) {
  struct Row {
    const char* name;
    std::string text;  // after the mark
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string kUnknownX =
      R"j("severity":"error","code":"unknown","message":"'X' is no command of the song )j"
      R"j(language (words belong in comments)","notes":[]})j";
  const Row rows[] = {
      {"an expander error, json",
       "T60\nV1 [C D]2 X\n",
       {"--diagnostics=json"},
       1,
       R"j({"file":"s.sng","line":3,"column":11,"end_column":12,)j" + kUnknownX + "\n"},
      {"the same, gcc",
       "T60\nV1 [C D]2 X\n",
       {"--diagnostics", "gcc"},
       1,
       "s.sng:3:11: error: 'X' is no command of the song language (words belong in comments)\n"
       "V1 [C D]2 X\n          ^\n"},
      {"columns count characters",
       "$\xc3\xa9$ V1 C X\n",
       {"--diagnostics=json"},
       1,
       R"j({"file":"s.sng","line":2,"column":10,"end_column":11,)j" + kUnknownX + "\n"},
      {"--expand takes the form too",
       "V1 C X\n",
       {"--expand", "--diagnostics=json"},
       1,
       R"j({"file":"s.sng","line":2,"column":6,"end_column":7,)j" + kUnknownX + "\n"},
      {"a classic error on the expansion, json",
       "! a comment !\n\n  C4 V1 C",
       {"--diagnostics=json"},
       1,
       R"j({"file":"s.sng","line":4,"column":3,"end_column":4,"severity":"error",)j"
       R"j("code":"unknown-command","message":"'C' needs a voice: no voice is selected",)j"
       R"j("notes":[{"line":4,"column":3,"end_column":4,"message":"notes, rests, < and > come )j"
       R"j(after V1, V2 or V3; prose goes in a comment"},{"line":4,"column":3,"end_column":4,)j"
       R"j("message":"found at line 2, column 1 of the expanded text (TarvComp --expand shows )j"
       R"j(it)"}]})j"
       "\n"},
      {"a classic warning on the expansion, gcc",
       "V1 O8\n   C4 R",
       {"--warnings", "--diagnostics=gcc"},
       0,
       "s.sng:3:4: warning: pitch 12480 of voice 1 does not fit 13 bits; it reads as a voice 2 "
       "word with increment 4288; voice 1 keeps the pitch it had before\n   C4 R\n   ^\n"
       "s.sng:3:4: note: found at line 3, column 4 of the expanded text (TarvComp --expand "
       "shows it)\n"},
      {"a bar check, json",
       "M3/4\nV1 C C C | C C | C C C |\n",
       {"--diagnostics=json"},
       0,
       R"j({"file":"s.sng","line":3,"column":16,"end_column":17,"severity":"warning",)j"
       R"j("code":"bar-check","message":"voice 1, bar 2 is short by 16 units (bars of 48 )j"
       R"j(units; this one has 32)","notes":[]})j"
       "\n"},
      {"the default: the gcc form",
       "M3/4\nV1 C C C | C C | C C C |\n",
       {},
       0,
       "s.sng:3:16: warning: voice 1, bar 2 is short by 16 units (bars of 48 units; this one has "
       "32)\nV1 C C C | C C | C C C |\n               ^\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tarvtest::TempDir dir;
    dir.Write("s.sng", kMark + row.text);
    testproc::Command command;
    command.args = {TARVCOMP_PATH};
    command.args.insert(command.args.end(), row.args.begin(), row.args.end());
    command.args.push_back("s.sng");
    command.folder = dir.path.string();
    auto run = testproc::RunProgram(command);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.err, row.err);
  }
}

// The converted bundled songs compile to the words of their classic originals,
// kept in tests/data/classic_songs.
TEST(SongLang, ConvertedSongsKeepTheirWords) {
  const char* converted[] = {"frere_jacques", "yankee_doodle"};
  for (const char* name : converted) {
    SCOPED_TRACE(name);
    auto read = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    std::string rich = read(std::string(TARV_SOURCE_DIR "/songs/") + name + ".sng");
    std::string classic = read(std::string(TARV_TEST_DATA "/classic_songs/") + name + ".sng");
    ASSERT_TRUE(songlang::HasMark(rich));
    ASSERT_FALSE(classic.empty());
    Expansion e = Expand(rich);
    ASSERT_FALSE(songlang::HasError(e.diagnostics)) << Describe(e.diagnostics);
    EXPECT_EQ(Describe(e.diagnostics), "");
    Compiled got = CompileRich(rich);
    Compiled want = CompileText(classic);
    ASSERT_EQ(got.status, 0) << got.errors;
    EXPECT_EQ(got.words, want.words);
    EXPECT_EQ(got.console, want.console);
  }
}

}  // namespace

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fenced blocks of a document, in order.
std::vector<std::string> CodeBlocks(const std::string& doc) {
  std::vector<std::string> blocks;
  std::size_t at = 0;
  for (;;) {
    std::size_t open = doc.find("```", at);
    if (open == std::string::npos) return blocks;
    std::size_t body = doc.find('\n', open) + 1;
    std::size_t close = doc.find("```", body);
    if (close == std::string::npos) return blocks;
    blocks.push_back(doc.substr(body, close - body));
    at = close + 3;
  }
}

// Every song of docs/language2.md compiles as written; its rewritten tutorial
// song compiles to the words of the tutorial's song in docs/language.md.
TEST(SongLangDocs, ExamplesRunAsWritten) {
  std::string doc = ReadText(TARV_SOURCE_DIR "/docs/language2.md");
  int songs = 0;
  std::string tutorial;
  for (const std::string& block : CodeBlocks(doc)) {
    // Songs: the mark and a voice (the block that shows the mark alone is none).
    if (!songlang::HasMark(block) || block.find("V1") == std::string::npos) continue;
    ++songs;
    SCOPED_TRACE(block);
    Expansion e = Expand(block);
    EXPECT_EQ(Describe(e.diagnostics), "");
    Compiled run = CompileText(block);
    EXPECT_EQ(run.status, 0) << run.errors;
    if (block.find("@alto") != std::string::npos) tutorial = block;
  }
  EXPECT_GE(songs, 5);
  std::string classic;
  for (const std::string& block : CodeBlocks(ReadText(TARV_SOURCE_DIR "/docs/language.md"))) {
    if (block.find("K T64 ") != std::string::npos) classic = block;
  }
  ASSERT_FALSE(tutorial.empty());
  ASSERT_FALSE(classic.empty());
  Compiled rich = CompileText(tutorial);
  Compiled want = CompileText(classic);
  ASSERT_EQ(want.status, 0);
  EXPECT_EQ(rich.words, want.words);
  EXPECT_EQ(rich.console, want.console);
  // The repeat example says what it expands to.
  EXPECT_EQ(Expand(kMark + "V1 [C D E F : G2 / C2]2\n").text,
            kHead + "V1 C4 D4 E4 F4 G2 C4 D4 E4 F4 C2 \n!!\n");
}

}  // namespace
