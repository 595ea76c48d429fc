// The warnings of the one compile, as data: each mistake that costs music is
// told with its code, severity and place where the composer made it, in both
// languages, at the level every report with places has by default (the
// losses); texts written as meant give none, even with every warning asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/compile_song.h"
#include "compiler/diagnostics.h"

namespace {

const std::string kMark = "! tarv 2 !\n";

compile::SongCompile Compile(const std::string& text, compile::WarningLevel level) {
  compile::CompileOptions options;
  options.name = "song.sng";
  options.warnings = level;
  return compile::CompileSong(text, options);
}

std::string PlaceText(const compiler::TextPlace& p) {
  return std::to_string(p.line) + ":" + std::to_string(p.column);
}

std::string Describe(const std::vector<compiler::Diagnostic>& ds) {
  std::string out;
  for (const compiler::Diagnostic& d : ds) {
    out += PlaceText(d.place) + " " + compiler::SeverityName(d.severity) + " " + d.code + ": " +
           d.message + "\n";
  }
  return out;
}

struct MistakeRow {
  const char* name;
  std::string text;
  compile::WarningLevel level;
  const char* code;
  compiler::Severity severity;
  const char* place;       // line:column of the diagnostic
  const char* note_place;  // of its first note, "" for none looked at
  const char* says;        // in its message
};

constexpr auto kLosses = compile::WarningLevel::kLosses;
constexpr auto kAll = compile::WarningLevel::kAll;
constexpr auto kWarning = compiler::Severity::kWarning;
constexpr auto kNote = compiler::Severity::kNote;
constexpr auto kError = compiler::Severity::kError;

TEST(CompileWarnings, EachMistakeAtItsPlace) {
  const MistakeRow rows[] = {
      // The classic language.
      {"open title comment swallows the song", "! Title: my first song\nV1 O3 C D E F\nV2 O2 C1\n",
       kLosses, "unclosed-comment", kWarning, "1:1", "3:8", "never closed"},
      {"open comment before a voice", "V1 C4 D4 ! harmony\nV2 C4 D4\n", kLosses, "unclosed-comment",
       kWarning, "1:10", "2:8", "is skipped"},
      {"open message", "V1 C4 $hi\n", kLosses, "unclosed-message", kWarning, "1:7", "1:9",
       "shown as the message"},
      {"dropped last note", "V1 C4 D", kLosses, "dropped-note", kWarning, "1:7", "", "dropped"},
      {"a voice with no notes", "V1 C4 V2 !x! V3 C4 !!", kLosses, "empty-voice", kWarning, "1:7",
       "", "voice 2 has no notes"},
      {"unknown letter", "V1 C4 X D4 !!", kLosses, "unknown-letter", kWarning, "1:7", "",
       "'X' is not a command"},
      {"flat written as a note", "V1 Bb4 C4 !!", kLosses, "flat-as-note", kWarning, "1:4", "",
       "\"Bb\" is read as two notes"},
      {"unequal voices", "V1 C4 D4 E4\nV2 C2 !end!\n", kLosses, "unequal-voices", kWarning, "2:4",
       "2:4", "voices of unequal length"},
      {"repeated pitch, with every warning", "V1 C4 C4 !!", kAll, "repeated-pitch", kNote, "1:7",
       "1:4", "repeats the pitch"},
      // The richer language.
      {"marked: open comment before a voice", kMark + "V1 O4 C D E F\nV2 O2 C1 ! bass\nV3 C1\n",
       kLosses, "unclosed-comment", kWarning, "3:10", "4:5", "is skipped"},
      {"marked: open message", kMark + "V1 C $hello\n", kLosses, "unclosed-message", kWarning,
       "2:6", "2:11", "shown as the message"},
      {"marked: open title comment", kMark + "! Title: x\nV1 O4 C D E F\n", kLosses,
       "unclosed-comment", kWarning, "2:1", "3:13", "never closed"},
      {"marked: what the open title comment leaves, placed at it",
       kMark + "! Title: x\nV1 O4 C D E F\n", kLosses, "unknown-command", kError, "2:1", "",
       "before any voice"},
      {"marked: Eb", kMark + "V1 O4 L4 Eb D C D |\n", kLosses, "flat-as-note", kWarning, "2:10",
       "2:10", "'b' is no flat"},
      {"marked: a bar too long", kMark + "M4/4\nV1 O4 L4 C D E F | G A B >C D | <B A G F | E1 |\n",
       kLosses, "bar-check", kWarning, "3:31", "", "bar 2 is too long by 16 units"},
      {"marked: a bar short", kMark + "M3/4\nV1 C C C | C C | C C C |\n", kLosses, "bar-check",
       kWarning, "3:16", "", "bar 2 is short by 16 units"},
      {"marked: two bars, the second short", kMark + "M4/4\nV1 C D E F G A B | C D E F G A B C |\n",
       kLosses, "bar-check", kWarning, "3:18", "3:18", "bar 2 is short by 16 units"},
      {"marked: an empty voice section", kMark + "V1 C4 V2 ! none ! V3 C4\n", kLosses,
       "empty-voice", kWarning, "2:7", "", "voice 2 has no notes"},
      {"marked: dropped letters are errors, not losses", kMark + "V1 C X\n", kLosses, "unknown",
       kError, "2:6", "", ""},
      {"marked: a real repeat", kMark + "V1 C C D\n", kAll, "repeated-pitch", kNote, "2:6", "2:4",
       "repeats the pitch"},
      {"marked: a tempo far off, the worst once", kMark + "T600 V1 C T1000 D T600 E\n", kAll,
       "tempo-rounding", kWarning, "2:11", "", "+0.227%"},
  };
  for (const MistakeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const compile::SongCompile song = Compile(row.text, row.level);
    int found = 0;
    for (const compiler::Diagnostic& d : song.diagnostics) {
      if (d.code != row.code) continue;
      ++found;
      EXPECT_EQ(d.severity, row.severity);
      EXPECT_EQ(PlaceText(d.place), row.place) << d.message;
      EXPECT_NE(d.message.find(row.says), std::string::npos) << d.message;
      if (*row.note_place != '\0') {
        ASSERT_FALSE(d.notes.empty());
        EXPECT_EQ(PlaceText(d.notes[0].place), row.note_place) << d.notes[0].message;
      }
    }
    EXPECT_EQ(found, 1) << Describe(song.diagnostics);
    // Nothing is told without being asked, but errors and the richer
    // language's own checks.
    if (row.severity != kError) {
      const compile::SongCompile quiet = Compile(row.text, compile::WarningLevel::kNone);
      for (const compiler::Diagnostic& d : quiet.diagnostics) {
        if (!song.marked) ADD_FAILURE() << "classic text told at level none: " << d.code;
        EXPECT_NE(d.code, "repeated-pitch");
        EXPECT_NE(d.code, "tempo-rounding");
      }
    }
  }
}

// Texts written as meant: no warning, no note, even with every warning asked.
TEST(CompileWarnings, NoFalseAlarms) {
  const std::string rows[] = {
      "V1 C4 D4 E4 F4 !!",
      "V1 C4 R4 C4 !end!\nV2 C2 R4 !!",
      "V1 C4 V2 T4000 V3 E4 !!",  // a voice of tempo changes only, of equal length
      kMark + "V1 C D E F\n",
      kMark + "T120 V1 C D T100 E F\n",  // tempos played within 0.1%
      kMark + "T123.047 V1 C D\n",       // a tempo no count plays exactly
      kMark + "V1 Q7 C C C C\n",         // a gate parts repeated notes
      kMark + "V1 C4^8^16. D\n",         // a tie is one note, in pieces
      kMark + "V1 A2& A E\n",            // joined on purpose
      kMark + "V1 S-BE B E\n",           // flats by the key signature
      kMark + "V1 E- b\n",               // a small b after a flat is a note
      kMark + "M3/4\nV1 Q7 C C D | E2. | F E D | C2. |\n",
      kMark + "M4/4\nV1 C1 D1 | E1 |\n",              // two bars before one line
      kMark + "M4/4\nV1 | C D E F | | G A B >C |\n",  // a line after a line
      kMark + "! a closed comment ! V1 C D $ a message $\n",
  };
  for (const std::string& text : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Describe(Compile(text, kAll).diagnostics), "");
  }
}

// The losses are shown at their level; the rest of --warnings is not.
TEST(CompileWarnings, LevelsChooseWhatIsTold) {
  const std::string text = "V1 O8 C4 C4 X D4\nV2 C4 !!";  // pitches that overflow (O8 holds in V2
                                                          // too), a repeat, a letter
  auto codes = [&](compile::WarningLevel level) {
    std::string out;
    for (const compiler::Diagnostic& d : Compile(text, level).diagnostics) out += d.code + " ";
    return out;
  };
  EXPECT_EQ(codes(compile::WarningLevel::kNone), "");
  EXPECT_EQ(codes(kLosses), "unknown-letter unequal-voices ");
  EXPECT_EQ(codes(kAll),
            "pitch-overflow pitch-overflow unknown-letter pitch-overflow pitch-overflow "
            "repeated-pitch unequal-voices ");
}

}  // namespace
