// TarvComp --diagnostics and --info: song texts in; the classic report, the
// gcc form and the JSON form out, with the status; the compiled file the same
// byte for byte whatever is asked for; and the in-memory compile agreeing
// with the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compile/compile_song.h"
#include "compiler/diagnostics.h"
#include "compiler_test_support.h"
#include "tarvcomp/tarvcomp_command.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

using compiler_test::MemoryStream;

// The one compile call on a text in memory, with --warnings unless told not.
compile::SongCompile CompileInMemory(std::string_view text, const std::string& name,
                                     bool warnings = true) {
  // Only the name and the warning level are set, and the rest keep their defaults. The name given
  // here is what every diagnostic carries as its file, which is why the golden JSON rows, compiled
  // as "song.sng", show "file":"song.sng".
  compile::CompileOptions options;
  options.name = name;
  // warnings=true asks for kAll, the level that also tells notes such as repeated-pitch, matching
  // the golden rows run with --warnings. false asks for kNone, under which a classic text gives no
  // diagnostics at all (see the end of CompileTextAgreesWithTheCommandLine).
  options.warnings = warnings ? compile::WarningLevel::kAll : compile::WarningLevel::kNone;
  return compile::CompileSong(text, options);
}

// What one in-process run of the command line leaves behind: the status it returned, everything it
// wrote to its console and error streams, and the compiled file if a regular out.trv was made.
struct ProgramRun {
  int status;
  std::string console;
  std::string errors;  // the folder of the files taken out of the names
  std::string trv;     // the compiled file's bytes
};

// Runs the compiler's command line: `args` after the program name, each
// "@" in them standing for the folder of `dir`.
ProgramRun RunCompilerIn(const tarvtest::TempDir& dir, std::vector<std::string> args) {
  // The folder ends in '/', so "@song.sng" becomes a full path. The very same string is erased
  // again from the error text below, which leaves bare names such as song.sng:1:1 that the tables
  // can state.
  const std::string folder = dir.path.string() + "/";
  // The program name goes first, as a C main would receive it, so the argc passed on counts it and
  // the song text is argv[1].
  args.insert(args.begin(), "TarvComp");
  for (std::string& a : args) {
    // Every '@' in an argument is replaced, not only a leading one, so "@none/out.trv" also
    // becomes a path inside the temporary folder.
    for (std::size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, folder);
  }
  // argv points into the strings held by args, which are not touched again until RunTarvComp
  // returns. The trailing nullptr gives argv[argc] == nullptr, as main's arguments have.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Console and errors each go to a MemoryStream file. Close hands back everything written there
  // as a string, so the test sees exactly what the program wrote.
  MemoryStream console, errors;
  ProgramRun run;
  // The program's entry point runs in this process with the two streams as its outputs, so each
  // option is tested without starting the built program.
  run.status =
      tarvcomp::RunTarvComp(static_cast<int>(args.size()), argv.data(), console.file, errors.file);
  run.console = console.Close();
  run.errors = errors.Close();
  // Every occurrence of the folder is removed, not just the first: a report such as "compiled file
  // is the song text" may name a path more than once.
  for (std::size_t at; (at = run.errors.find(folder)) != std::string::npos;) {
    run.errors.erase(at, folder.size());
  }
  std::error_code ec;
  // The error_code overload keeps is_regular_file from throwing. If out.trv is absent, or is not a
  // regular file, trv stays empty.
  if (std::filesystem::is_regular_file(dir.path / "out.trv", ec)) {
    run.trv = testproc::ReadWholeFile(dir.path / "out.trv");
    // out.trv is removed after reading so that the next run in the same folder cannot pass by
    // leaving the older file in place; a run that writes nothing then shows an empty trv.
    std::filesystem::remove(dir.path / "out.trv");
  }
  return run;
}

// One song text with the status it must end with and the exact error-stream text the command line
// writes in each of the three report forms.
struct GoldenRow {
  const char* name;
  std::string text;
  int status;
  std::string classic;  // with --warnings and no --diagnostics
  std::string gcc;      // with --warnings --diagnostics=gcc
  std::string json;     // with --warnings --diagnostics=json
};

// One row for every error found in a text and every warning.
const GoldenRow kGolden[] = {
    {"unknown command", "C4 D4\n", 1,
     " TarvComp: Error - Unknown command or No voice selected in textfile, line: 1.\r\n",
     "song.sng:1:1: error: 'C' needs a voice: no voice is selected\n"
     "C4 D4\n"
     "^\n"
     "song.sng:1:1: note: notes, rests, < and > come after V1, V2 or V3; prose goes in a comment\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":1,\"end_column\":2,\"severity\":\"error\","
     "\"code\":\"unknown-command\",\"message\":\"'C' needs a voice: no voice is "
     "selected\",\"notes\":[{\"line\":1,\"column\":1,\"end_column\":2,\"message\":\"notes, rests, "
     "< and > come after V1, V2 or V3; prose goes in a comment\"}]}\n"},
    {"text ends before a voice", "! only a comment !\n", 1,
     " TarvComp: Error - Unknown command or No voice selected in textfile, line: 2.\r\n",
     "song.sng:1:18: error: the text ends before any voice section\n"
     "! only a comment !\n"
     "                 ^\n"
     "song.sng:1:18: note: notes and rests are written in a voice section: V1, V2 or V3\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":18,\"end_column\":19,\"severity\":\"error\","
     "\"code\":\"unknown-command\",\"message\":\"the text ends before any voice "
     "section\",\"notes\":[{\"line\":1,\"column\":18,\"end_column\":19,\"message\":\"notes and "
     "rests are written in a voice section: V1, V2 or V3\"}]}\n"},
    {"default length", "V1 L0 C4\n", 1,
     " TarvComp: Error - Illegal default note length in textfile, line: 1.\r\n",
     "song.sng:1:4: error: illegal default note length\n"
     "V1 L0 C4\n"
     "   ^~\n"
     "song.sng:1:4: note: L needs a number from 1 right after it, as in L8\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":4,\"end_column\":6,\"severity\":\"error\","
     "\"code\":\"default-length\",\"message\":\"illegal default note "
     "length\",\"notes\":[{\"line\":1,\"column\":4,\"end_column\":6,\"message\":\"L needs a number "
     "from 1 right after it, as in L8\"}]}\n"},
    {"voice reference", "V4 C4\n", 1,
     " TarvComp: Error - Illegal voice reference in textfile, line: 1.\r\n",
     "song.sng:1:1: error: illegal voice reference\n"
     "V4 C4\n"
     "^~\n"
     "song.sng:1:1: note: V needs 1, 2 or 3 right after it\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":1,\"end_column\":3,\"severity\":\"error\","
     "\"code\":\"voice-reference\",\"message\":\"illegal voice "
     "reference\",\"notes\":[{\"line\":1,\"column\":1,\"end_column\":3,\"message\":\"V needs 1, 2 "
     "or 3 right after it\"}]}\n"},
    {"octave", "V1 O C4\n", 1, " TarvComp: Error - Illegal octave value in textfile, line: 1.\r\n",
     "song.sng:1:4: error: illegal octave value\n"
     "V1 O C4\n"
     "   ^\n"
     "song.sng:1:4: note: O needs a number from 1 right after it, as in O4\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":4,\"end_column\":5,\"severity\":\"error\","
     "\"code\":\"octave\",\"message\":\"illegal octave "
     "value\",\"notes\":[{\"line\":1,\"column\":4,\"end_column\":5,\"message\":\"O needs a number "
     "from 1 right after it, as in O4\"}]}\n"},
    {"tempo value after a closed comment",
     "! Hello: a first song. Comments run from ! to the next ! !\n"
     "V1 C4\n",
     1, " TarvComp: Error - Illegal tempo change value in textfile, line: 1.\r\n",
     "song.sng:1:44: error: illegal tempo change value\n"
     "! Hello: a first song. Comments run from ! to the next ! !\n"
     "                                           ^~\n"
     "song.sng:1:44: note: the comment closed at column 42, so \"to\" is read as T and o\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":44,\"end_column\":46,\"severity\":\"error\","
     "\"code\":\"tempo-value\",\"message\":\"illegal tempo change "
     "value\",\"notes\":[{\"line\":1,\"column\":44,\"end_column\":46,\"message\":\"the comment "
     "closed at column 42, so \\\"to\\\" is read as T and o\"}]}\n"},
    {"note length",
     "V1 C4\n"
     "D0 E4\n",
     1, " TarvComp: Error - Illegal note length in textfile, line: 2.\r\n",
     "song.sng:2:1: error: illegal note length\n"
     "D0 E4\n"
     "^~\n"
     "song.sng:2:1: note: a length of 0 is no note; lengths run from 1 (a whole note) up\n",
     "{\"file\":\"song.sng\",\"line\":2,\"column\":1,\"end_column\":3,\"severity\":\"error\","
     "\"code\":\"note-length\",\"message\":\"illegal note "
     "length\",\"notes\":[{\"line\":2,\"column\":1,\"end_column\":3,\"message\":\"a length of 0 is "
     "no note; lengths run from 1 (a whole note) up\"}]}\n"},
    {"lines of messages count",
     "$two\n"
     "lines$\n"
     "V1 O0 C4\n",
     1, " TarvComp: Error - Illegal octave value in textfile, line: 2.\r\n",
     "song.sng:3:4: error: illegal octave value\n"
     "V1 O0 C4\n"
     "   ^~\n"
     "song.sng:3:4: note: O needs a number from 1 right after it, as in O4\n",
     "{\"file\":\"song.sng\",\"line\":3,\"column\":4,\"end_column\":6,\"severity\":\"error\","
     "\"code\":\"octave\",\"message\":\"illegal octave "
     "value\",\"notes\":[{\"line\":3,\"column\":4,\"end_column\":6,\"message\":\"O needs a number "
     "from 1 right after it, as in O4\"}]}\n"},
    {"pitch does not fit", "V1 O8 C4 !end!\n", 0,
     "TarvComp: warning: line 1: pitch 12480 of voice 1 does not fit 13 bits; it reads as a voice "
     "2 word with increment 4288; voice 1 keeps the pitch it had before\n",
     "song.sng:1:7: warning: pitch 12480 of voice 1 does not fit 13 bits; it reads as a voice 2 "
     "word with increment 4288; voice 1 keeps the pitch it had before\n"
     "V1 O8 C4 !end!\n"
     "      ^\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":7,\"end_column\":8,\"severity\":\"warning\","
     "\"code\":\"pitch-overflow\",\"message\":\"pitch 12480 of voice 1 does not fit 13 bits; it "
     "reads as a voice 2 word with increment 4288; voice 1 keeps the pitch it had "
     "before\",\"notes\":[]}\n"},
    {"tempo read as a marker", "T9000 V1 C4 !end!\n", 0,
     "TarvComp: warning: line 1: tempo change 9000 does not fit 13 bits; it reads as a Marker, and "
     "the tempo does not change\n",
     "song.sng:1:1: warning: tempo change 9000 does not fit 13 bits; it reads as a Marker, and the "
     "tempo does not change\n"
     "T9000 V1 C4 !end!\n"
     "^~~~~\n"
     "song.sng:1:1: note: the tempo stays at 161 beats a minute (tempo count 1024, a beat of L4, "
     "44,100 passes a second); T4096 to T8191 slow down, T1 to T4095 speed up\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":1,\"end_column\":6,\"severity\":\"warning\","
     "\"code\":\"tempo-marker\",\"message\":\"tempo change 9000 does not fit 13 bits; it reads as "
     "a Marker, and the tempo does not "
     "change\",\"notes\":[{\"line\":1,\"column\":1,\"end_column\":6,\"message\":\"the tempo stays "
     "at 161 beats a minute (tempo count 1024, a beat of L4, 44,100 passes a second); T4096 to "
     "T8191 slow down, T1 to T4095 speed up\"}]}\n"},
    {"note of 0 units", "V1 L200 C !end!\n", 0,
     "TarvComp: warning: line 1: note of voice 1 lasts 0 units (a length of 128 or more); it plays "
     "as 65536 units\n",
     "song.sng:1:9: warning: note of voice 1 lasts 0 units (a length of 128 or more); it plays as "
     "65536 units\n"
     "V1 L200 C !end!\n"
     "        ^\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":9,\"end_column\":10,\"severity\":\"warning\","
     "\"code\":\"step-overflow\",\"message\":\"note of voice 1 lasts 0 units (a length of 128 or "
     "more); it plays as 65536 units\",\"notes\":[]}\n"},
    {"letter skipped in a voice", "V1 C4 H4 D4 !end!\n", 0,
     "TarvComp: warning: line 1: 'H' is not a command; it is skipped\n",
     "song.sng:1:7: warning: 'H' is not a command; it is skipped\n"
     "V1 C4 H4 D4 !end!\n"
     "      ^\n"
     "song.sng:1:7: note: notes are A to G, rests P and R; words belong in a comment\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":7,\"end_column\":8,\"severity\":\"warning\","
     "\"code\":\"unknown-letter\",\"message\":\"'H' is not a command; it is "
     "skipped\",\"notes\":[{\"line\":1,\"column\":7,\"end_column\":8,\"message\":\"notes are A to "
     "G, rests P and R; words belong in a comment\"}]}\n"},
    {"flat written as a note", "V1 Eb4 !end!\n", 0,
     "TarvComp: warning: line 1: \"Eb\" is read as two notes, E and B; 'b' is no flat\n",
     "song.sng:1:4: warning: \"Eb\" is read as two notes, E and B; 'b' is no flat\n"
     "V1 Eb4 !end!\n"
     "   ^~\n"
     "song.sng:1:4: note: write a flat with '-': E- (the same as D#)\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":4,\"end_column\":6,\"severity\":\"warning\","
     "\"code\":\"flat-as-note\",\"message\":\"\\\"Eb\\\" is read as two notes, E and B; 'b' is no "
     "flat\",\"notes\":[{\"line\":1,\"column\":4,\"end_column\":6,\"message\":\"write a flat with "
     "'-': E- (the same as D#)\"}]}\n"},
    {"comment runs to the end", "V1 C4 !end\n", 0,
     "TarvComp: warning: line 1: this comment opened with '!' is never closed; everything after "
     "it is skipped\n",
     "song.sng:1:7: warning: this comment opened with '!' is never closed; everything after it is "
     "skipped\n"
     "V1 C4 !end\n"
     "      ^\n"
     "song.sng:1:10: note: the text ends here, inside the comment\n"
     "V1 C4 !end\n"
     "         ^\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":7,\"end_column\":8,\"severity\":\"warning\","
     "\"code\":\"unclosed-comment\",\"message\":\"this comment opened with '!' is never closed; "
     "everything after it is skipped\",\"notes\":[{\"line\":1,\"column\":10,\"end_column\":11,"
     "\"message\":\"the text ends here, inside the comment\"}]}\n"},
    {"comment at the top runs to the end",
     "*open\n"
     "V1 C4\n",
     0,
     "TarvComp: warning: line 1: this comment opened with '*' is never closed; everything after "
     "it is skipped\n",
     "song.sng:1:1: warning: this comment opened with '*' is never closed; everything after it is "
     "skipped\n"
     "*open\n"
     "^\n"
     "song.sng:2:5: note: the text ends here, inside the comment\n"
     "V1 C4\n"
     "    ^\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":1,\"end_column\":2,\"severity\":\"warning\","
     "\"code\":\"unclosed-comment\",\"message\":\"this comment opened with '*' is never closed; "
     "everything after it is skipped\",\"notes\":[{\"line\":2,\"column\":5,\"end_column\":6,"
     "\"message\":\"the text ends here, inside the comment\"}]}\n"},
    {"message runs to the end", "V1 C4 $hi\n", 0,
     "TarvComp: warning: line 1: this message opened with '$' is never closed; everything after "
     "it is shown as the message\n",
     "song.sng:1:7: warning: this message opened with '$' is never closed; everything after it is "
     "shown as the message\n"
     "V1 C4 $hi\n"
     "      ^\n"
     "song.sng:1:9: note: the text ends here, inside the message\n"
     "V1 C4 $hi\n"
     "        ^\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":7,\"end_column\":8,\"severity\":\"warning\","
     "\"code\":\"unclosed-message\",\"message\":\"this message opened with '$' is never closed; "
     "everything after it is shown as the message\",\"notes\":[{\"line\":1,\"column\":9,"
     "\"end_column\":10,\"message\":\"the text ends here, inside the message\"}]}\n"},
    {"last note dropped", "V1 C4 D", 0,
     "TarvComp: warning: line 1: the last note of voice 1 is dropped: the text ends right after "
     "it\n",
     "song.sng:1:7: warning: the last note of voice 1 is dropped: the text ends right after it\n"
     "V1 C4 D\n"
     "      ^\n"
     "song.sng:1:7: note: give it a length (C4) or put a comment after it (C !end!)\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":7,\"end_column\":8,\"severity\":\"warning\","
     "\"code\":\"dropped-note\",\"message\":\"the last note of voice 1 is dropped: the text ends "
     "right after it\",\"notes\":[{\"line\":1,\"column\":7,\"end_column\":8,\"message\":\"give it "
     "a length (C4) or put a comment after it (C !end!)\"}]}\n"},
    {"voices of unequal length",
     "V1 C4 D4 E4\n"
     "V2 C2 !end!\n",
     0,
     "TarvComp: warning: line 2: voices of unequal length: voice 1 48 units (1.11 s), voice 2 32 "
     "units (0.74 s)\n",
     "song.sng:2:4: warning: voices of unequal length: voice 1 48 units (1.11 s), voice 2 32 units "
     "(0.74 s)\n"
     "V2 C2 !end!\n"
     "   ^\n"
     "song.sng:2:4: note: voice 2 ends here, 16 units (0.37 s) before the song; it is silent after "
     "it\n",
     "{\"file\":\"song.sng\",\"line\":2,\"column\":4,\"end_column\":5,\"severity\":\"warning\","
     "\"code\":\"unequal-voices\",\"message\":\"voices of unequal length: voice 1 48 units (1.11 "
     "s), voice 2 32 units (0.74 "
     "s)\",\"notes\":[{\"line\":2,\"column\":4,\"end_column\":5,\"message\":\"voice 2 ends here, "
     "16 units (0.37 s) before the song; it is silent after it\"}]}\n"},
    {"same pitch twice", "V1 C4 C4 R4 C4 !end!\n", 0, "",
     "song.sng:1:7: note: this note of voice 1 repeats the pitch before it and sounds as one held "
     "note with it (1 such note in voice 1)\n"
     "V1 C4 C4 R4 C4 !end!\n"
     "      ^\n"
     "song.sng:1:4: note: to hear two notes, shorten this one and put a short rest after it: C8 C8 "
     "becomes C16 R16 C8\n"
     "V1 C4 C4 R4 C4 !end!\n"
     "   ^\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":7,\"end_column\":8,\"severity\":\"note\","
     "\"code\":\"repeated-pitch\",\"message\":\"this note of voice 1 repeats the pitch before it "
     "and sounds as one held note with it (1 such note in voice "
     "1)\",\"notes\":[{\"line\":1,\"column\":4,\"end_column\":5,\"message\":\"to hear two notes, "
     "shorten this one and put a short rest after it: C8 C8 becomes C16 R16 C8\"}]}\n"},
    {"columns count characters", "! café ♫ !\tV1 O0\n", 1,
     " TarvComp: Error - Illegal octave value in textfile, line: 2.\r\n",
     "song.sng:1:15: error: illegal octave value\n"
     "! café ♫ !\tV1 O0\n"
     "          \t   ^~\n"
     "song.sng:1:15: note: O needs a number from 1 right after it, as in O4\n",
     "{\"file\":\"song.sng\",\"line\":1,\"column\":15,\"end_column\":17,\"severity\":\"error\","
     "\"code\":\"octave\",\"message\":\"illegal octave "
     "value\",\"notes\":[{\"line\":1,\"column\":15,\"end_column\":17,\"message\":\"O needs a "
     "number from 1 right after it, as in O4\"}]}\n"},
};

// Each row is run five times in one folder: plain, --warnings in the classic, gcc and json forms,
// and --info with gcc. Only the error text may differ between forms; status and compiled bytes
// must equal the plain run.
TEST(CompilerDiagnostics, GoldenTable) {
  for (const GoldenRow& row : kGolden) {
    SCOPED_TRACE(row.name);
    // A fresh TempDir for each row keeps one row's song.sng and out.trv from reaching the next.
    tarvtest::TempDir dir;
    dir.Write("song.sng", row.text);
    // The plain run is the reference: its compiled bytes and console are what every other run must
    // reproduce.
    ProgramRun plain = RunCompilerIn(dir, {"@song.sng", "@out.trv"});
    ProgramRun classic = RunCompilerIn(dir, {"@song.sng", "@out.trv", "--warnings"});
    ProgramRun gcc =
        RunCompilerIn(dir, {"@song.sng", "@out.trv", "--warnings", "--diagnostics=gcc"});
    // The json run spells the option as two words and puts it before --warnings, while the gcc run
    // uses "=" after it, so both spellings and both orders are covered.
    ProgramRun json =
        RunCompilerIn(dir, {"@song.sng", "@out.trv", "--diagnostics", "json", "--warnings"});
    // --info with gcc but without --warnings. Its error text is not compared here, only its status
    // and compiled bytes in the loop below.
    ProgramRun info = RunCompilerIn(dir, {"@song.sng", "@out.trv", "--info", "--diagnostics=gcc"});
    EXPECT_EQ(classic.errors, row.classic);
    EXPECT_EQ(gcc.errors, row.gcc);
    EXPECT_EQ(json.errors, row.json);
    // The classic report is the same with and without --warnings.
    EXPECT_EQ(plain.errors, row.status != 0 ? row.classic : "");
    // Failing rows are included: whatever a failed run leaves as out.trv must also be the same in
    // every form.
    for (const ProgramRun* run : {&plain, &classic, &gcc, &json, &info}) {
      EXPECT_EQ(run->status, row.status);
      EXPECT_EQ(run->trv, plain.trv);
    }
    // The gcc and json forms must leave standard output exactly as the plain run wrote it. The
    // info console is checked in the Info test, since --info appends to it.
    EXPECT_EQ(gcc.console, plain.console);
    EXPECT_EQ(json.console, plain.console);
  }
}

// The in-memory compile gives what the command line writes: the same
// diagnostics, status and words.
TEST(CompilerDiagnostics, CompileTextAgreesWithTheCommandLine) {
  // The in-memory JSON is rebuilt one diagnostic per line with JsonDiagnostic and compared to the
  // json column the command line wrote. The two paths are thus held to one table rather than to
  // each other's quirks.
  for (const GoldenRow& row : kGolden) {
    SCOPED_TRACE(row.name);
    // The default warnings=true gives kAll, the level of the --warnings used for the json column.
    compile::SongCompile got = CompileInMemory(row.text, "song.sng");
    std::string json;
    for (const compiler::Diagnostic& d : got.diagnostics)
      json += compiler::JsonDiagnostic(d) + "\n";
    EXPECT_EQ(json, row.json);
    EXPECT_EQ(got.status, row.status);
    tarvtest::TempDir dir;
    dir.Write("song.sng", row.text);
    // One plain run is enough for the words: GoldenTable already requires every form to write the
    // same bytes.
    ProgramRun plain = RunCompilerIn(dir, {"@song.sng", "@out.trv"});
    // Failing rows have no words worth comparing; their status was checked above.
    if (row.status == 0) {
      EXPECT_EQ(got.words, compiler_test::WordsOf(plain.trv));
    }
  }
  // "V1 C4 H D" holds an unknown letter and a last note that is dropped, both told as warnings in
  // the golden rows. At kNone it still compiles with status 0 and tells nothing.
  compile::SongCompile quiet = CompileInMemory("V1 C4 H D", "x.sng", false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.diagnostics.empty());
}

// Files that fail: the classic report next to the new forms, with the name
// and the system's reason.
TEST(CompilerDiagnostics, FilesThatFail) {
  // One folder serves every case. It holds a readable song.sng, a directory with a song's name so
  // that reading it fails, and full.trv linked to /dev/full, where writes fail with no space left
  // on the device.
  tarvtest::TempDir dir;
  dir.Write("song.sng", "V1 C4 !end!\n");
  std::filesystem::create_directory(dir.path / "folder.sng");
  std::filesystem::create_symlink("/dev/full", dir.path / "full.trv");
  // Each case gives the arguments before any --diagnostics flag, with the exact error text
  // expected in each form.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string classic;
    std::string gcc;
    std::string json;
  } cases[] = {
      {"no song text",
       {},
       " TarvComp: Error - Usage: TARVCOMP <textfile> [<trvfile>]\r\n",
       "TarvComp: error: no song text named; usage: TarvComp <textfile> [<trvfile>] [/<pitch>]\n",
       "{\"file\":\"\",\"line\":0,\"column\":0,\"end_column\":0,\"severity\":\"error\",\"code\":"
       "\"usage\",\"message\":\"no song text named; usage: TarvComp <textfile> [<trvfile>] "
       "[/<pitch>]\",\"notes\":[]}\n"},
      {"song text missing",
       {"@missing.sng"},
       " TarvComp: Error opening textfile.\r\n",
       "missing.sng: error: cannot open the song text: No such file or directory\n",
       "{\"file\":\"missing.sng\",\"line\":0,\"column\":0,\"end_column\":0,\"severity\":\"error\","
       "\"code\":\"open-text\",\"message\":\"cannot open the song text: No such file or "
       "directory\",\"notes\":[]}\n"},
      {"compiled file in a missing folder",
       {"@song.sng", "@none/out.trv"},
       " TarvComp: Error creating trvfile.\r\n",
       "none/out.trv: error: cannot create the compiled file: No such file or directory\n",
       "{\"file\":\"none/out.trv\",\"line\":0,\"column\":0,\"end_column\":0,\"severity\":"
       "\"error\",\"code\":\"create-trv\",\"message\":\"cannot create the compiled file: No "
       "such file or directory\",\"notes\":[]}\n"},
      {"compiled file is the song text",
       {"@song.sng", "@song.sng"},
       " TarvComp: Error creating trvfile.\r\n",
       "song.sng: error: cannot create the compiled file: it is the song text itself\n",
       "{\"file\":\"song.sng\",\"line\":0,\"column\":0,\"end_column\":0,\"severity\":\"error\","
       "\"code\":\"create-trv\",\"message\":\"cannot create the compiled file: it is the song "
       "text itself\",\"notes\":[]}\n"},
      {"song text that cannot be read",
       {"@folder.sng", "@out.trv"},
       " TarvComp: Error reading textfile, line: 1.\r\n",
       "folder.sng:1:1: error: cannot read the song text: Is a directory\n",
       "{\"file\":\"folder.sng\",\"line\":1,\"column\":1,\"end_column\":2,\"severity\":\"error\","
       "\"code\":\"read-text\",\"message\":\"cannot read the song text: Is a directory\","
       "\"notes\":[]}\n"},
      {"full disk",
       {"@song.sng", "@full.trv"},
       " TarvComp: Error writing trvfile.\r\n",
       "full.trv: error: cannot write the compiled file: No space left on device\n",
       "{\"file\":\"full.trv\",\"line\":0,\"column\":0,\"end_column\":0,\"severity\":\"error\","
       "\"code\":\"write-trv\",\"message\":\"cannot write the compiled file: No space left on "
       "device\",\"notes\":[]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The form flag is appended after the case's own arguments. For "no song text" the program
    // therefore sees only the flag, and must still report that no text was named rather than take
    // the flag for a file name.
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), extra.begin(), extra.end());
      return RunCompilerIn(dir, args);
    };
    // The classic run adds no flag, so it is also the plain run for these cases.
    ProgramRun classic = with({});
    ProgramRun gcc = with({"--diagnostics=gcc"});
    ProgramRun json = with({"--diagnostics=json"});
    EXPECT_EQ(classic.errors, c.classic);
    EXPECT_EQ(gcc.errors, c.gcc);
    EXPECT_EQ(json.errors, c.json);
    // Every failing file ends with status 1, whichever form the report takes.
    EXPECT_EQ(classic.status, 1);
    EXPECT_EQ(gcc.status, 1);
    EXPECT_EQ(json.status, 1);
  }
  // An unknown form is refused with status 1 and one plain line naming the accepted forms, not a
  // report in any of the three forms.
  ProgramRun bad = RunCompilerIn(dir, {"@song.sng", "--diagnostics=xml"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.errors, "TarvComp: --diagnostics takes gcc or json, not \"xml\"\n");
}

// --info must change nothing but the console: same status 0, same bytes, and the plain console
// followed by the summary.
TEST(CompilerDiagnostics, Info) {
  tarvtest::TempDir dir;
  // T4450 before any voice and T4196 in voice 2 are the two tempo changes, and each K is a marker.
  // Voice 1 has four L4 notes of 16 units each, and voice 2, at L2, two notes of 32, so both
  // voices last 64 units.
  dir.Write("song.sng",
            "T4450 K\n"
            "V1 O3 C4 D4 K E4 G4\n"
            "V2 O2 L2 C T4196 G !end!\n");
  // The plain run gives the console that the --info console must begin with, and the bytes it must
  // match.
  ProgramRun plain = RunCompilerIn(dir, {"@song.sng", "@out.trv"});
  ProgramRun info = RunCompilerIn(dir, {"@song.sng", "@out.trv", "--info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.trv, plain.trv);
  // Traced: T4450 is 354 above 4096, so tempo count 1024 becomes 1378, and T4196 at 32 units adds
  // 100 to give 1478. At 1378, 32 units take 1.000 s, so a 16-unit beat is 0.5 s (120 a minute).
  // At 1478 the last 32 take 1.000 × 1478 / 1378, about 1.072 s, which makes 2.072 s in all and
  // about 112 beats a minute. Notes are named one octave above their O value: O3 C shows as C4.
  EXPECT_EQ(info.console,
            plain.console +
                "Song: 64 units (2.072 s) from tempo count 1024 at 44100 passes per second\n"
                "Notes: 6 (voice 1: 4, voice 2: 2, voice 3: 0)\n"
                "  voice 1: C4 to G4\n"
                "  voice 2: C3 to G3\n"
                "  voice 3: silent\n"
                "Tempo changes: 2\n"
                "  at 0 units (0.000 s): tempo count 1024 to 1378, 120 beats a minute (a beat of "
                "16 units)\n"
                "  at 32 units (1.000 s): tempo count 1378 to 1478, 112 beats a minute (a beat "
                "of 16 units)\n"
                "Markers: 2\n"
                "  K1 at 0 units (0.000 s)\n"
                "  K2 at 32 units (1.000 s)\n");
  // Nothing is told of a song that does not compile.
  dir.Write("bad.sng", "V1 C0\n");
  // C0 is an illegal note length, so the run fails with status 1 and no summary line reaches the
  // console.
  ProgramRun bad = RunCompilerIn(dir, {"@bad.sng", "@out.trv", "--info"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.console.find("Song:"), std::string::npos);
}

// The writers on their own: places counted in characters, tabs kept under the
// caret, colour only when asked for, JSON escapes.
TEST(CompilerDiagnostics, Writers) {
  using compiler::PlaceOf;
  // Byte by byte: c, a and f are 0-2, é is 3-4, the space 5, ♫ 6-8, the space 9, x 10, then \r\n
  // at 11-12, the tab 13, y 14, z 15 and the final newline 16.
  const std::string text = "caf\xC3\xA9 \xE2\x99\xAB x\r\n\tyz\n";
  // Offsets are byte ranges with the end excluded. The x is the eighth character (c, a, f, é,
  // space, ♫, space, x), so its column is 8 although its byte offset is 10.
  compiler::TextPlace p = PlaceOf(text, 10, 11);  // the x
  EXPECT_EQ(p.line, 1u);
  EXPECT_EQ(p.column, 8u);
  EXPECT_EQ(p.end_column, 9u);
  p = PlaceOf(text, 14, 16);  // "yz" after the tab on line 2
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(p.column, 2u);
  EXPECT_EQ(p.end_column, 4u);
  p = PlaceOf(text, 10, 40);  // held to its line
  EXPECT_EQ(p.end_column, 9u);
  EXPECT_EQ(compiler::SourceLine(text, 1), "caf\xC3\xA9 \xE2\x99\xAB x");
  EXPECT_EQ(compiler::SourceLine(text, 4), "");

  // The message holds a quote, the control byte 0x01 and a lone 0xFF byte. The gcc writer passes
  // all three through as they are, while JSON escapes the quote and 0x01 and turns 0xFF into
  // U+FFFD.
  compiler::Diagnostic d;
  d.file = "a.sng";
  d.place = PlaceOf(text, 14, 16);
  d.severity = compiler::Severity::kWarning;
  d.code = "x";
  d.message = "say \"hi\"\x01 \xFF";
  MemoryStream plain, colour;
  // The shown source line keeps its tab and the caret line copies it, so the ^~ under yz lines up
  // at any tab width. The two-character span gives a caret and one tilde.
  compiler::WriteGccDiagnostic(plain.file, d, text, false);
  compiler::WriteGccDiagnostic(colour.file, d, text, true);
  EXPECT_EQ(plain.Close(), "a.sng:2:2: warning: say \"hi\"\x01 \xFF\n\tyz\n\t^~\n");
  std::string coloured = colour.Close();
  // With colour on, the severity word and the caret marks are each wrapped in the bold magenta
  // escape and a reset. Only these two spans are checked, not the whole coloured output.
  EXPECT_NE(coloured.find("\033[1;35mwarning:\033[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\033[1;35m^~\033[0m"), std::string::npos);
  EXPECT_EQ(compiler::JsonDiagnostic(d),
            "{\"file\":\"a.sng\",\"line\":2,\"column\":2,\"end_column\":4,\"severity\":"
            "\"warning\",\"code\":\"x\",\"message\":\"say \\\"hi\\\"\\u0001 \xEF\xBF\xBD\","
            "\"notes\":[]}");
}

// JSON strings: escapes, well-formed UTF-8 kept, every byte of a malformed
// sequence (overlong, surrogate, past U+10FFFF, cut short, stray) one U+FFFD,
// so that any message makes valid JSON.
TEST(CompilerDiagnostics, JsonStringsAreValid) {
  // The UTF-8 bytes of U+FFFD, the replacement character, which each malformed byte becomes.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string message, json;
  } rows[] = {
      {"tab\tquote\"back\\", "tab\\tquote\\\"back\\\\"},
      {"\x7F\x1F", "\\u007f\\u001f"},
      {"caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x99\xAB \xF0\x9F\x8E\xB5"},
      {"\xFF\x80\x80", r + r + r},
      {"\xC0\xAF", r + r},                  // overlong "/"
      {"\xE0\x80\xAF", r + r + r},          // overlong "/"
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xE2\x99", r + r},                  // cut short
  };
  // Each message is put in an otherwise empty Diagnostic, and only the text between "message":"
  // and ","notes" is compared. The search cannot stop early, because every quote inside the
  // message is written escaped.
  for (const auto& row : rows) {
    compiler::Diagnostic d;
    d.message = row.message;
    const std::string json = compiler::JsonDiagnostic(d);
    const std::string key = "\"message\":\"";
    const std::size_t at = json.find(key) + key.size();
    EXPECT_EQ(json.substr(at, json.find("\",\"notes\"") - at), row.json) << row.json;
  }
}

// A flood of one warning is cut at kMaxWarningsOfACode and counted; a long
// line is shown as a window around the place.
TEST(CompilerDiagnostics, FloodsAndLongLines) {
  // 150 letters H, each followed by a rest, make 150 unknown-letter warnings and nothing else,
  // since the only note is the first C4.
  std::string text = "V1 C4";
  for (int i = 0; i < 150; ++i) text += " H R4";
  text += " !end!\n";
  compile::SongCompile got = CompileInMemory(text, "flood.sng");
  // 101 is the 100 warnings kept plus one counting the 50 cut, so the first 100 of the code are
  // shown. The ASSERT also keeps the indexes 99 and 100 below in range.
  ASSERT_EQ(got.diagnostics.size(), 101u);
  EXPECT_EQ(got.diagnostics[99].code, "unknown-letter");
  // The last entry is a counter, not the 101st warning: its message gives how many were cut and of
  // which code.
  EXPECT_EQ(got.diagnostics[100].message,
            "50 more warnings of this kind (unknown-letter) were not shown");

  compiler::Diagnostic d;
  d.file = "long.sng";
  // A line of 2001 characters with H at byte offset 1000, which is column 1001, and no line break.
  std::string line = std::string(1000, 'x') + "H" + std::string(1000, 'y');
  d.place = compiler::PlaceOf(line, 1000, 1001);
  d.message = "m";
  MemoryStream out;
  compiler::WriteGccDiagnostic(out.file, d, line, false);
  // The line is shown as a window of 240 characters: 80 before H, H itself and 159 after it, with
  // "..." at both ends. The caret line has 83 spaces, 3 for the leading "..." and 80 for the x's,
  // so the single ^ falls under H.
  EXPECT_EQ(out.Close(), "long.sng:1:1001: error: m\n..." + std::string(80, 'x') + "H" +
                             std::string(159, 'y') + "...\n" + std::string(83, ' ') + "^\n");
}

}  // namespace
