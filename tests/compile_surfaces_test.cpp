// Every surface asks the one compile and says the same facts in the same words:
// TarvComp, TarvRun on a song text and the compile call the studio's module
// makes give the same diagnostics at the same places; the programs open and
// write the files their names lead to; TarvComp --info and TarvDump --summary
// tell the same length, note names and markers.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "compile/compile_song.h"
#include "compiler/diagnostics.h"
#include "song/song_word.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

testproc::Finished RunIn(const tarvtest::TempDir& dir, std::vector<std::string> args) {
  testproc::Command command;
  command.args = std::move(args);
  command.folder = dir.path.string();
  command.env = {"SDL_AUDIODRIVER=dummy"};
  return testproc::RunProgram(std::move(command));
}

// The diagnostics the compile call gives for `text`, one JSON object a line,
// as the studio's module compiles it (with every warning).
std::string InMemory(const std::string& text) {
  compile::CompileOptions options;
  options.name = "song.sng";
  options.warnings = compile::WarningLevel::kAll;
  std::string json;
  for (const compiler::Diagnostic& d : compile::CompileSong(text, options).diagnostics) {
    json += compiler::JsonDiagnostic(d) + "\n";
  }
  return json;
}

struct DiagnosticRow {
  const char* name;
  std::string text;
  const char* place;  // "line:column" of the first diagnostic, in the text as written
  const char* code;
};

TEST(CompileSurfaces, TheSameDiagnosticsEverywhere) {
  const std::string mark = "! tarv 2 !\n";
  const DiagnosticRow rows[] = {
      {"classic error", "V1 C4\nV4 C\n", "2:1", "voice-reference"},
      {"classic warning", "V1 O8 C4 R\n", "1:7", "pitch-overflow"},
      {"classic error after a closed comment", "! one ! two V1 C\n", "1:9", "tempo-value"},
      {"columns count characters", "$\xc3\xa9$ V1 C X R\n", "1:10", "unknown-letter"},
      {"marked: the expander's error", mark + "V1 O0 C\n", "2:4", "octave"},
      {"marked: a classic error in the expansion", mark + "! c !\n\n  C4 V1 C", "4:3",
       "unknown-command"},
      {"marked: a classic warning in the expansion", mark + "V1 O8\n   C4 R", "3:4",
       "pitch-overflow"},
      {"marked: a bar check", mark + "M3/4\nV1 C C C | C C | C C C |\n", "3:16", "bar-check"},
  };
  for (const DiagnosticRow& row : rows) {
    SCOPED_TRACE(row.name);
    tarvtest::TempDir dir;
    dir.Write("song.sng", row.text);
    const testproc::Finished comp =
        RunIn(dir, {TARVCOMP_PATH, "--warnings", "--diagnostics=json", "song.sng"});
    const testproc::Finished run = RunIn(dir, {TARVRUN_PATH, "--warnings", "--diagnostics=json",
                                               "--output", "song.wav", "song.sng"});
    const std::string memory = InMemory(row.text);
    ASSERT_FALSE(comp.err.empty());
    EXPECT_EQ(run.err, comp.err);
    EXPECT_EQ(memory, comp.err);
    const std::string place = std::string(row.place);
    const std::string head = "{\"file\":\"song.sng\",\"line\":" + place.substr(0, place.find(':')) +
                             ",\"column\":" + place.substr(place.find(':') + 1) + ",";
    EXPECT_EQ(comp.err.rfind(head, 0), 0u) << comp.err;
    EXPECT_NE(comp.err.find(std::string("\"code\":\"") + row.code + "\""), std::string::npos)
        << comp.err;
  }
}

// The losses are told by default in every form with places; the classic
// report keeps to --warnings, and what is no loss (a repeated pitch) waits for it.
TEST(CompileSurfaces, LossesAreToldByDefaultWithPlaces) {
  const std::string text = "V1 C4 C4 D4 ! open\nV2 C4\n";
  struct Row {
    std::vector<std::string> args;
    const char* err;  // what standard error starts with
    bool repeat;      // the repeated pitch is told
  };
  const Row rows[] = {
      {{TARVCOMP_PATH, "song.sng"}, "", false},
      {{TARVCOMP_PATH, "--diagnostics=gcc", "song.sng"},
       "song.sng:1:13: warning: this comment opened with '!' is never closed",
       false},
      {{TARVCOMP_PATH, "--diagnostics=json", "song.sng"},
       "{\"file\":\"song.sng\",\"line\":1,\"column\":13,",
       false},
      {{TARVCOMP_PATH, "--warnings", "song.sng"},
       "TarvComp: warning: line 1: this comment opened with '!'",
       false},
      {{TARVCOMP_PATH, "--warnings", "--diagnostics=json", "song.sng"}, "{", true},
      {{TARVRUN_PATH, "--output", "song.wav", "song.sng"},
       "song.sng:1:13: warning: this comment opened with '!' is never closed",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    tarvtest::TempDir dir;
    dir.Write("song.sng", text);
    const testproc::Finished run = RunIn(dir, row.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
    if (*row.err == '\0') {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(run.err.find("repeated-pitch") != std::string::npos, row.repeat) << run.err;
  }
}

// Programs, their arguments, and the file each opens and writes, on a folder
// with sub.d/x.sng: a "." in a folder's name is no extension for anyone.
TEST(CompileSurfaces, TheFilesNamesLeadTo) {
  const std::string midi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) +
                           std::string("MTrk\0\0\0\x0c", 8) +
                           std::string("\0\x90\x3c\x40\x60\x80\x3c\x40\0\xff\x2f\0", 12);
  struct FileRow {
    std::vector<std::string> args;
    const char* writes;  // the file that appears, "" for none
    const char* says;    // in its output, "" for nothing asked
  };
  const FileRow rows[] = {
      {{TARVCOMP_PATH, "sub.d/x"}, "sub.d/x.trv", " Compiling textfile: sub.d/x.sng\r\n"},
      {{TARVCOMP_PATH, "sub.d/x", "sub.d/y"}, "sub.d/y.trv", "\tto tarvfile: sub.d/y.trv\r\n"},
      {{TARVCOMP_PATH, "sub.d/x.sng", "/400"}, "sub.d/x.trv", ""},
      {{TARVCOMP_PATH, "--expand", "sub.d/x"}, "", "V1 C4 D4 K E4\n"},
      {{TARVCOMP_PATH, "--info", "sub.d/x"}, "sub.d/x.trv", "K1 at 32 units"},
      {{TARVRUN_PATH, "--output", "a.wav", "sub.d/x"}, "a.wav", ""},
      {{TARVRUN_PATH, "--output", "b.wav", "sub.d/x.sng"}, "b.wav", ""},
      {{TARVDUMP_PATH, "--midi", "c.mid", "sub.d/x.trv"}, "c.mid", ""},
      {{TARVIMPORT_PATH, "sub.d/t.mid"}, "sub.d/t.sng", ""},
  };
  for (const FileRow& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += fs::path(a).filename().string() + " ";
    SCOPED_TRACE(line);
    tarvtest::TempDir dir;
    dir.Write("sub.d/x.sng", "V1 C4 D4 K E4\n");
    dir.Write("sub.d/t.mid", midi);
    ASSERT_EQ(RunIn(dir, {TARVCOMP_PATH, "sub.d/x"}).status, 0);
    fs::rename(dir.path / "sub.d/x.trv", dir.path / "sub.d/x.trv.kept");
    // TarvRun and TarvDump read the compiled song; the compiler's rows make it.
    if (row.args[0] != TARVCOMP_PATH) {
      fs::rename(dir.path / "sub.d/x.trv.kept", dir.path / "sub.d/x.trv");
    }
    const testproc::Finished got = RunIn(dir, row.args);
    EXPECT_EQ(got.status, 0) << got.err;
    if (row.writes[0] != '\0') {
      EXPECT_TRUE(fs::exists(dir.path / row.writes));
    }
    EXPECT_FALSE(fs::exists(dir.path / "sub.trv"));
    EXPECT_FALSE(fs::exists(dir.path / "sub.d.trv"));
    EXPECT_NE(got.out.find(row.says), std::string::npos) << got.out;
  }
}

// The facts a summary line tells, in the words both programs use.
struct Told {
  std::string length;                // "N units (S s)"
  std::vector<std::string> ranges;   // a voice's lowest and highest note name, or "silent"
  std::vector<std::string> markers;  // "K1 at N units (S s)"
};

Told FromInfo(const std::string& out) {
  Told t;
  std::smatch m;
  std::regex_search(out, m, std::regex("Song: (\\d+ units? \\([\\d.]+ s\\))"));
  t.length = m[1];
  const std::regex voice("  voice \\d: (\\S+)(?: to (\\S+))?\n");
  for (auto i = std::sregex_iterator(out.begin(), out.end(), voice); i != std::sregex_iterator();
       ++i) {
    t.ranges.push_back((*i)[1].str() + ((*i)[2].matched ? "-" + (*i)[2].str() : ""));
  }
  const std::regex marker("  (K\\d+ at \\d+ units? \\([\\d.]+ s\\))\n");
  for (auto i = std::sregex_iterator(out.begin(), out.end(), marker); i != std::sregex_iterator();
       ++i) {
    t.markers.push_back((*i)[1]);
  }
  return t;
}

Told FromSummary(const std::string& out) {
  Told t;
  std::smatch m;
  std::regex_search(out, m, std::regex("  length: (\\d+ units? \\([\\d.]+ s\\))"));
  t.length = m[1];
  const std::regex voice(
      "  voice \\d: (silent|(\\S+) [^\\[]*\\[\\d+\\](?: to (\\S+) [^\\[]*\\[\\d+\\])?)\n");
  for (auto i = std::sregex_iterator(out.begin(), out.end(), voice); i != std::sregex_iterator();
       ++i) {
    if ((*i)[1] == "silent") {
      t.ranges.push_back("silent");
    } else {
      t.ranges.push_back((*i)[2].str() + ((*i)[3].matched ? "-" + (*i)[3].str() : ""));
    }
  }
  const std::regex marker("    (K\\d+) at offset \\w+ at (\\d+ units? \\([\\d.]+ s\\))\n");
  for (auto i = std::sregex_iterator(out.begin(), out.end(), marker); i != std::sregex_iterator();
       ++i) {
    t.markers.push_back((*i)[1].str() + " at " + (*i)[2].str());
  }
  return t;
}

TEST(CompileSurfaces, InfoAndDumpTellTheSameSong) {
  std::vector<fs::path> songs;
  for (const auto& entry : fs::directory_iterator(fs::path(TARV_SOURCE_DIR) / "songs")) {
    if (entry.path().extension() == ".sng") songs.push_back(entry.path());
  }
  ASSERT_FALSE(songs.empty());
  tarvtest::TempDir dir;
  // Tempo changes at the top and in a voice, and markers on both sides of them.
  songs.push_back(dir.Write("tempo.sng", "T120 K\nV1 O3 C4 D4 K E4 G4\nV2 O2 L2 C T4196 G K C\n"));
  for (const fs::path& song : songs) {
    SCOPED_TRACE(song.filename().string());
    fs::copy_file(song, dir.path / "s.sng", fs::copy_options::overwrite_existing);
    const testproc::Finished info = RunIn(dir, {TARVCOMP_PATH, "--info", "s.sng"});
    ASSERT_EQ(info.status, 0) << info.err;
    const testproc::Finished dump = RunIn(dir, {TARVDUMP_PATH, "--summary", "s.trv"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const Told a = FromInfo(info.out), b = FromSummary(dump.out);
    EXPECT_FALSE(a.length.empty()) << info.out;
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.ranges.size(), 3u) << info.out;
    EXPECT_EQ(a.ranges, b.ranges) << info.out << dump.out;
    EXPECT_EQ(a.markers, b.markers) << info.out << dump.out;
  }
}

// The song with T120 at the top plays as long as its words say: the tempo
// change counts for its length, as the player counts it.
TEST(CompileSurfaces, InfoHonoursTheTempoWords) {
  compile::CompileOptions options;
  options.name = "t.sng";
  const compile::SongCompile song = compile::CompileSong("T120 K\nV1 O3 C1 K C1\n", options);
  ASSERT_EQ(song.status, 0);
  // T120 takes 120 off the starting count: 904 passes a unit for 128 units.
  EXPECT_EQ(song.facts.units, 128u);
  EXPECT_EQ(song.facts.passes, 128u * 904u);
  ASSERT_EQ(song.facts.markers.size(), 2u);
  EXPECT_EQ(song.facts.markers[1].number, 2u);
  EXPECT_EQ(song.facts.markers[1].units, 64u);
  EXPECT_EQ(song.facts.voices[0].notes, 1u);  // one pitch held on: one note by the words
}

}  // namespace

namespace {

// The text each note of the map covers, by voice, in word order.
std::vector<std::string> NoteTexts(const std::string& text, int voice) {
  compile::CompileOptions options;
  options.name = "n.sng";
  options.note_map = true;
  const compile::SongCompile song = compile::CompileSong(text, options);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  lines.push_back(text.substr(start));
  std::vector<std::string> out;
  for (const compile::NoteSpan& n : song.notes) {
    if (n.voice != voice) continue;
    EXPECT_EQ(song::WordKind(song.words[n.word]), song::SongWordKind::kDuration);
    const std::string& line = lines[n.place.line - 1];  // ASCII: columns are bytes
    out.push_back(line.substr(n.place.column - 1, n.place.end_column - n.place.column));
  }
  return out;
}

TEST(CompileSurfaces, TheNoteMapPointsAtTheTextThatSounds) {
  // A note sounds in every Duration word it lasts through: D8. spans two here.
  EXPECT_EQ(NoteTexts("V1 C4 D8. R16\nV2 L8 E F G A !end!\n", 0),
            (std::vector<std::string>{"C4", "C4", "D8.", "D8."}));
  EXPECT_EQ(NoteTexts("V1 C4 D8. R16\nV2 L8 E F G A !end!\n", 1),
            (std::vector<std::string>{"E", "F", "G", "A", "A"}));
  // Through the expansion: a repeat's passes point at the notes written once.
  EXPECT_EQ(NoteTexts("! tarv 2 !\nV1 O4 L4 [C D]2\n", 0),
            (std::vector<std::string>{"C", "D", "C", "D"}));
  EXPECT_EQ(NoteTexts("V1 C4 X\n", 0), (std::vector<std::string>{"C4"}));
}

}  // namespace

namespace {

// What a compile gives that TarvComp shows, in one string: the status, the
// song's messages, the words of a whole song and the diagnostics.
std::string Shown(int status, const std::string& console, const std::vector<uint16_t>& words,
                  const std::string& json) {
  std::string all = std::to_string(status) + "|" + console + "|";
  for (uint16_t w : words) all += std::to_string(w) + ",";
  return all + "|" + json;
}

std::string Shown(const compile::SongCompile& song) {
  std::string json;
  for (const compiler::Diagnostic& d : song.diagnostics) json += compiler::JsonDiagnostic(d) + "\n";
  return Shown(song.status, song.console, song.status == 0 ? song.words : std::vector<uint16_t>{},
               json);
}

// Many compiles in one process, as the studio and an editor's server make them,
// give what each gives in a process of its own: nothing of one run is left for
// the next, after an error, a warning flood, a message or a marked text alike.
TEST(CompileSurfaces, CompilesInARowAreIndependent) {
  const std::vector<std::string> texts = {
      "$hello$ V1 O2 L8 C D E F !end!\n", "V1 C4 H H H H\nV2 O9 C\n",
      "V1 C4 ! open comment\n",           "L0 V1 C\n",
      "! tarv 2 !\nV1 [C D]2 | E\n",      "! tarv 2 !\n  C4 V1 C",
      "T4450 K V1 C D E F !end!\n",
  };
  std::vector<std::string> alone;
  for (const std::string& t : texts) {
    tarvtest::TempDir dir;
    dir.Write("row.sng", t);
    const testproc::Finished run =
        RunIn(dir, {TARVCOMP_PATH, "--warnings", "--diagnostics=json", "row.sng"});
    const std::string trv = testproc::ReadWholeFile(dir.path / "row.trv");
    std::vector<uint16_t> words;
    for (std::size_t i = 0; i + 1 < trv.size(); i += 2) {
      words.push_back(uint16_t(uint8_t(trv[i]) | uint8_t(trv[i + 1]) << 8));
    }
    const std::string announced = "\tto tarvfile: row.trv\r\n";
    alone.push_back(Shown(run.status, run.out.substr(run.out.find(announced) + announced.size()),
                          words, run.err));
  }
  compile::CompileOptions options;
  options.name = "row.sng";
  options.warnings = compile::WarningLevel::kAll;
  options.note_map = true;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::size_t i = round == 0 ? k : texts.size() - 1 - k;
      EXPECT_EQ(Shown(compile::CompileSong(texts[i], options)), alone[i]) << texts[i];
    }
  }
}

}  // namespace

namespace {

// The facts asked for and not written are no success.
TEST(CompileSurfaces, InfoThatCannotBeWrittenFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  tarvtest::TempDir dir;
  dir.Write("s.sng", "V1 C4 D4\n");
  testproc::Command command;
  command.args = {TARVCOMP_PATH, "--info", "s.sng"};
  command.folder = dir.path.string();
  command.stdout_file = "/dev/full";
  const testproc::Finished run = testproc::RunProgram(std::move(command));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("TarvComp: cannot write the song's facts: No space left on device"),
            std::string::npos)
      << run.err;
}

}  // namespace
