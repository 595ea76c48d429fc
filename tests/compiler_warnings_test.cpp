// TarvComp --warnings: song texts in, warning lines out, and the compiled file
// the same byte for byte as without the option.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "tarvcomp/tarvcomp_command.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

using namespace std::string_literals;
using compiler_test::Compiled;
using compiler_test::MemoryStream;

std::string Warning(int line, const std::string& text) {
  return "TarvComp: warning: line " + std::to_string(line) + ": " + text + "\n";
}

// Compiles a song text held in memory, read `block` bytes at a time (0: a
// whole buffer), with or without warnings.
Compiled CompileWith(const std::string& text, bool warnings, std::size_t block) {
  return compiler_test::CompileStream(compiler_test::TextStreamOf(text), 390, block, warnings);
}

struct Run {
  int status;
  std::string console;
  std::string errors;
  std::string trv;  // the compiled file's bytes
};

// Runs the compiler's command line on files in `dir`: the song text `text`,
// compiled to out.trv, with `options` after the file names.
Run RunOnFiles(const tarvtest::TempDir& dir, const std::string& text,
               std::vector<std::string> options) {
  std::vector<std::string> args = {"TarvComp", dir.Write("song.sng", text),
                                   (dir.path / "out.trv").string()};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  MemoryStream console, errors;
  Run run;
  run.status =
      tarvcomp::RunTarvComp(static_cast<int>(args.size()), argv.data(), console.file, errors.file);
  run.console = console.Close();
  run.errors = errors.Close();
  run.trv = testproc::ReadWholeFile(dir.path / "out.trv");
  return run;
}

struct WarningCase {
  const char* name;
  std::string text;
  std::string warnings;  // all of the error output with --warnings
  int status = 0;
};

// With warnings the error output is `c.warnings`; without, it is that less the
// warning lines. The compiled file, the console text and the status are the
// same either way, whether the text is read a buffer or a few bytes at a time.
void ExpectWarnings(const WarningCase& c) {
  SCOPED_TRACE(c.name);
  std::string plain_errors;
  std::istringstream lines(c.warnings);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TarvComp: warning: ", 0) != 0) plain_errors += line + "\n";
  }
  Compiled plain = CompileWith(c.text, false, 0);
  EXPECT_EQ(plain.errors, plain_errors);
  EXPECT_EQ(plain.status, c.status);
  for (std::size_t block : {0, 1, 3}) {
    SCOPED_TRACE("read size " + std::to_string(block));
    Compiled warned = CompileWith(c.text, true, block);
    EXPECT_EQ(warned.errors, c.warnings);
    EXPECT_EQ(warned.words, plain.words);
    EXPECT_EQ(warned.console, plain.console);
    EXPECT_EQ(warned.status, c.status);
  }

  tarvtest::TempDir dir;
  Run without = RunOnFiles(dir, c.text, {});
  Run with = RunOnFiles(dir, c.text, {"--warnings"});
  EXPECT_EQ(with.errors, c.warnings);
  EXPECT_EQ(with.trv, without.trv);
  EXPECT_EQ(with.console, without.console);
  EXPECT_EQ(with.status, c.status);
  EXPECT_EQ(without.status, c.status);
}

TEST(CompilerWarnings, Pitches) {
  const std::string kOwn = " does not fit 13 bits; it reads as a voice ";
  const WarningCase cases[] = {
      {"octave 7 up to E fits", "V1 O7 C D E !end!", ""},
      // F of octave 7 is 521 << 4 = 8336 = 0x2090: 0x8000 | 0x2090 is a voice 2 word.
      {"first note that does not fit", "V1 O7 E\nF !end!",
       Warning(2, "pitch 8336 of voice 1" + kOwn +
                      "2 word with increment 144; voice 1 keeps the pitch it had before")},
      {"voice 1 read as voice 2", "V1 O8 C4 !end!",
       Warning(1, "pitch 12480 of voice 1" + kOwn +
                      "2 word with increment 4288; voice 1 keeps the pitch it had before")},
      // B of octave 8 is 736 << 5 = 0x5C00: bit 14 alone gives 0xDC00.
      {"voice 1 read as voice 3", "V1 O8 B4 !end!",
       Warning(1, "pitch 23552 of voice 1" + kOwn +
                      "3 word with increment 7168; voice 1 keeps the pitch it had before")},
      // C of octave 11 keeps only bit 15 of its top bits: 0x8600.
      {"voice 1 stays voice 1 with another increment", "V1 O11 C4 !end!",
       Warning(1, "pitch 34304 of voice 1" + kOwn + "1 word with increment 1536")},
      {"voice 2 stays voice 2", "V2 O8 C4 !end!",
       Warning(1, "pitch 12480 of voice 2" + kOwn + "2 word with increment 4288")},
      {"voice 2 read as voice 3", "V2 O8 B4 !end!",
       Warning(1, "pitch 23552 of voice 2" + kOwn +
                      "3 word with increment 7168; voice 2 keeps the pitch it had before")},
      // 0xC000 | 0x6180 is 0xE180, the kind that reads as voice 3.
      {"voice 3 stays voice 3", "V3 O9 C4 !end!",
       Warning(1, "pitch 24960 of voice 3" + kOwn + "3 word with increment 384")},
      {"one warning per note, not per piece", "V1 O8 C1\nV2 O3 C4 C4 C4 C4 !end!",
       Warning(1, "pitch 12480 of voice 1" + kOwn +
                      "2 word with increment 4288; voice 1 keeps the pitch it had before")},
      {"sharps, flats and rests", "V1 O8\n\nC# R C- !end!",
       Warning(3, "pitch 13216 of voice 1" + kOwn +
                      "2 word with increment 5024; voice 1 keeps the pitch it had before") +
           Warning(3, "pitch 23552 of voice 1" + kOwn +
                          "3 word with increment 7168; voice 1 keeps the pitch it had before")},
      // Newlines inside a message are not counted by error reports, but a
      // warning names the line an editor shows.
      {"line ends inside a message count", "$one\ntwo\nthree$\nV1 O8 C4 !end!",
       Warning(4, "pitch 12480 of voice 1" + kOwn +
                      "2 word with increment 4288; voice 1 keeps the pitch it had before")},
      {"the note's own line, not the one its length ends on", "V1 O8 C\n\n4 !end!",
       Warning(1, "pitch 12480 of voice 1" + kOwn +
                      "2 word with increment 4288; voice 1 keeps the pitch it had before")},
      {"warnings come before an error", "V1 O8 C4\nO0",
       Warning(1, "pitch 12480 of voice 1" + kOwn +
                      "2 word with increment 4288; voice 1 keeps the pitch it had before") +
           " TarvComp: Error - Illegal octave value in textfile, line: 2.\r\n",
       1},
  };
  for (const WarningCase& c : cases) ExpectWarnings(c);
}

TEST(CompilerWarnings, TempoChanges) {
  // 4096 to 8191 slow the song down, as the language means them to: no warning.
  const std::string kMarker =
      " does not fit 13 bits; it reads as a Marker, and the tempo does not change";
  const WarningCase cases[] = {
      {"speeding up fits", "T4095 V1 C4 T1 C4 !end!", ""},
      {"slowing down is no mistake", "T4096 T4196\nT8191 V1 C4 T4450 C4 !end!", ""},
      {"top level", "T4096 T4196\nT8191 T8192\nT9999 V1 C4 !end!",
       Warning(2, "tempo change 8192" + kMarker) + Warning(3, "tempo change 9999" + kMarker)},
      // The newline after the number is read with it; the T is still on line 1.
      {"line of the T, not of what ends its number", "T9000\nV1 C4 !end!",
       Warning(1, "tempo change 9000" + kMarker)},
      {"in voices", "V1 C4\nT5000 C4 V3 T9000 !end!",
       Warning(2, "tempo change 9000 of voice 3" + kMarker)},
      {"ignored tempo changes in a voice warn of nothing", "V1 T0 C4 T 9000 !end!", ""},
  };
  for (const WarningCase& c : cases) ExpectWarnings(c);
}

TEST(CompilerWarnings, NoteSteps) {
  const std::string kFit = " does not fit 13 bits; it reads as ";
  const std::string kZero = " lasts 0 units (a length of 128 or more); it plays as 65536 units";
  const WarningCase cases[] = {
      {"eleven dots fit", "V1 C1........... !end!", ""},
      // Twelve dots: 8295 units, whose Duration word 0x2067 holds 103.
      {"a Duration of fewer units", "V1 C1............ !end!",
       Warning(1, "stretch of 8295 units ending the note of voice 1" + kFit +
                      "a Duration of 103 units")},
      // The quarter note ends first; what is left of the long note is 8279.
      {"the last piece of a note", "V1 C1............\nV2 C4 !end!",
       Warning(1, "stretch of 8279 units ending the note of voice 1" + kFit +
                      "a Duration of 87 units")},
      // 64 + 32 + 7 units of rests leave 8192, whose word is 0x2000.
      {"a Duration of 0 units", "V1 C1............\nV2 R1 R2 R9 !end!",
       Warning(1, "stretch of 8192 units ending the note of voice 1" + kFit +
                      "a Duration of 0 units, which plays as 65536 units")},
      {"two notes end together", "V1 C1............\nV2 R1............ !end!",
       Warning(1, "stretch of 8295 units ending the note of voice 1" + kFit +
                      "a Duration of 103 units") +
           Warning(2, "stretch of 8295 units ending the rest of voice 2" + kFit +
                          "a Duration of 103 units")},
      // Fourteen dots: 18663 units, word 0x68E7.
      {"a Marker", "V3 C1.............. !end!",
       Warning(1, "stretch of 18663 units ending the note of voice 3" + kFit +
                      "a Marker, and the stretch is not played")},
      // Sixteen dots wrap to -23545 (word 0xA407); the quarter note of voice 2
      // is then left with 16 + 23545 units (word 0x7C09).
      {"a negative step", "V1 C1................\nV2 C4 !end!",
       Warning(1, "stretch of -23545 units ending the note of voice 1" + kFit +
                      "a voice 2 word with increment 1031, and the stretch is not played") +
           Warning(2, "stretch of 23561 units ending the note of voice 2" + kFit +
                          "a Marker, and the stretch is not played")},
      {"note of 0 units", "V1 C4\nC128 D4 V2 E2 !end!", Warning(2, "note of voice 1" + kZero)},
      {"rest of 0 units, dotted", "V2 R9999. !end!", Warning(1, "rest of voice 2" + kZero)},
      // No length of 0 is accepted (C0 and L0 are errors), but a default length
      // of 128 or more makes every note without a length last 0 units.
      {"default length of 128 or more", "L200\nV1 C\nD8 E !end!",
       Warning(2, "note of voice 1" + kZero) + Warning(3, "note of voice 1" + kZero)},
      {"lines after a message", "V1 C4 $a\nb$\nC128 !end!", Warning(3, "note of voice 1" + kZero),
       0},
  };
  for (const WarningCase& c : cases) ExpectWarnings(c);
}

// Warnings from the reading and from the merger in one song: those of the
// reading come in the order of the text, then those of the merger in the
// order of the song's time.
TEST(CompilerWarnings, AllKindsInOneSong) {
  ExpectWarnings({"all kinds",
                  "T4608\n"
                  "V1 O8 C4 O3 C1............\n"
                  "V2 L200 C T9999 !end!",
                  // T4608 slows the song down, as meant: no warning.
                  Warning(2,
                          "pitch 12480 of voice 1 does not fit 13 bits; it reads as a voice "
                          "2 word with increment 4288; voice 1 keeps the pitch it had "
                          "before") +
                      Warning(3,
                              "tempo change 9999 of voice 2 does not fit 13 bits; it reads as a "
                              "Marker, and the tempo does not change") +
                      Warning(3,
                              "note of voice 2 lasts 0 units (a length of 128 or more); it "
                              "plays as 65536 units") +
                      Warning(2,
                              "stretch of 8295 units ending the note of voice 1 does not fit "
                              "13 bits; it reads as a Duration of 103 units")});
}

// The built program: the option is in its help, takes no value, and leaves the
// exit status alone.
TEST(CompilerWarnings, TheProgram) {
  tarvtest::TempDir dir;
  dir.Write("tune.sng", "V1 O8 C4 !end!");
  testproc::Finished last;
  auto run = [&](const std::vector<std::string>& args) {
    testproc::Command command;
    command.args = {TARVCOMP_PATH};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.folder = dir.path.string();
    last = testproc::RunProgram(std::move(command));
    return last.status;
  };
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(last.out.find("  --warnings  "), std::string::npos);

  EXPECT_EQ(run({"--warnings", "tune"}), 0);
  EXPECT_EQ(last.err,
            Warning(1,
                    "pitch 12480 of voice 1 does not fit 13 bits; it reads as a voice 2 word "
                    "with increment 4288; voice 1 keeps the pitch it had before"));
  std::string warned = testproc::ReadWholeFile(dir.path / "tune.trv");
  EXPECT_EQ(run({"tune"}), 0);
  EXPECT_EQ(last.err, "");
  EXPECT_EQ(testproc::ReadWholeFile(dir.path / "tune.trv"), warned);

  EXPECT_EQ(run({"tune", "--warnings=yes"}), 1);
  EXPECT_EQ(last.err, "TarvComp: option --warnings takes no value\n");
}

}  // namespace
