// End-to-end runs of the built TarvComp in a directory of its own: command
// lines, file naming, the pitch option, console text, error reports and status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The banner leads standard output of each compile run; the usage error and the --help and
// --version output are expected without it.
const std::string kBanner = "Tarv Music Compiler (TarvComp.EXE) 1.10\n\n";

using tarvtest::TempDir;

// Binary mode keeps "\r\n" and NUL bytes as given, and the unnamed stream is closed at the end of
// the statement, so the whole file is on disk before the compiler starts.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using RunResult = testproc::Finished;

// Runs TarvComp in `dir` with the arguments, under a time limit, and when
// `memory_kib` is not 0 with that much address space.
RunResult RunTarvComp(const fs::path& dir, std::vector<std::string> args, long memory_kib = 0) {
  // The program's path goes in front as the first argument, so callers pass only what follows the
  // program name.
  args.insert(args.begin(), TARVCOMP_PATH);
  testproc::Command command;
  command.args = std::move(args);
  command.folder = dir.string();
  // The limit is given in bytes: 16000 KiB becomes 16,384,000. The cast comes before the multiply,
  // so the product is formed in 64 bits, and the default 0 stays 0.
  command.memory_limit = uint64_t(memory_kib) * 1024;
  return testproc::RunProgram(std::move(command));
}

// The expected standard output up to the compile itself is the banner and then both file names,
// each line ended by CRLF and the second indented by a tab; for example, Announce("tune.sng",
// "tune.trv").
std::string Announce(const std::string& text, const std::string& trv) {
  return kBanner + " Compiling textfile: " + text + "\r\n\tto tarvfile: " + trv + "\r\n";
}

// "V1 C4" compiled: the C of octave 3 is the pitch base itself.
std::string CompiledC4(uint16_t pitch_base) {
  // Voice 1 carries the C, and voices 2 and 3 (0xA000, 0xC000) stay silent. 0x2010 is a step of 16
  // units, the length of a quarter note, and the 0 word ends the song.
  uint16_t words[] = {static_cast<uint16_t>(0x8000 | pitch_base), 0xA000, 0xC000, 0x2010, 0};
  std::string bytes;
  // Each word is stored low byte first: with the base 390 the first word 0x8186 becomes the bytes
  // 0x86, 0x81, and the whole song is 10 bytes.
  for (uint16_t w : words) {
    bytes += static_cast<char>(w & 0xFF);
    bytes += static_cast<char>(w >> 8);
  }
  return bytes;
}

// One command line and what it must lead to: the text file read, the compiled file written, and
// the pitch base found in the first word.
struct ArgumentCase {
  std::vector<std::string> args;
  std::string text;  // the song text read
  std::string trv;   // the compiled file written
  uint16_t pitch_base;
};

// Only c.text is written, so the run can succeed only if the compiler derived that very name. The
// compiled file is then checked byte for byte against "V1 C4" at the expected base.
void ExpectArgumentCase(const ArgumentCase& c, const fs::path& dir) {
  std::string line;
  for (const std::string& a : c.args) line += " " + a;
  SCOPED_TRACE("arguments:" + line);
  WriteFile(dir / c.text, "V1 C4|");
  RunResult run = RunTarvComp(dir, c.args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, Announce(c.text, c.trv));
  EXPECT_EQ(testproc::ReadWholeFile(dir / c.trv), CompiledC4(c.pitch_base));
}

TEST(CompilerDriver, NamesFilesAndTakesThePitchOption) {
  // A name with no '.' gets ".sng" for the text, and the compiled name is the text name cut at its
  // first '.' plus ".trv". A second name keeps a '.' of its own. A last argument starting with '/'
  // sets the base from its leading digits, modulo 65536 (70000 gives 4464), and no digits give 0.
  // A '/' argument followed by another leaves 390. A backslash is no folder mark, so
  // "..\\tunes\\jig" is cut at its first character to ".trv".
  const ArgumentCase cases[] = {
      {{"tune"}, "tune.sng", "tune.trv", 390},
      {{"tune.txt"}, "tune.txt", "tune.trv", 390},
      {{"my.tune.txt"}, "my.tune.txt", "my.trv", 390},
      {{"tune", "out"}, "tune.sng", "out.trv", 390},
      {{"tune", "out.bin"}, "tune.sng", "out.bin", 390},
      {{"tune", "/400"}, "tune.sng", "tune.trv", 400},
      {{"tune", "out", "/400"}, "tune.sng", "out.trv", 400},
      {{"tune", "/400", "x"}, "tune.sng", "tune.trv", 390},
      {{"tune", "/x"}, "tune.sng", "tune.trv", 0},
      {{"tune", "/"}, "tune.sng", "tune.trv", 0},
      {{"tune", "/70000"}, "tune.sng", "tune.trv", 4464},
      {{"tune", "/400abc"}, "tune.sng", "tune.trv", 400},
      {{"tune", "out", "ignored", "/12"}, "tune.sng", "out.trv", 12},
      {{"..\\tunes\\jig"}, "..\\tunes\\jig", ".trv", 390},
  };
  // A fresh directory per case keeps files from one case from being found by the next.
  for (const ArgumentCase& c : cases) {
    TempDir dir;
    ExpectArgumentCase(c, dir.path);
  }
}

// The name rules look at the file's own name, the last part of its path: a "."
// in a folder's name is no extension, and the compiled song goes beside its text.
TEST(CompilerDriver, NamesByTheFilesOwnName) {
  // The last case shows the cut at the first '.' of the file's own name: "a.b.sng" compiles to
  // "a.trv".
  const ArgumentCase cases[] = {
      {{"../mine/song.sng"}, "../mine/song.sng", "../mine/song.trv", 390},
      {{"../mine/song"}, "../mine/song.sng", "../mine/song.trv", 390},
      {{"../my.d/song"}, "../my.d/song.sng", "../my.d/song.trv", 390},
      {{"./tune"}, "./tune.sng", "./tune.trv", 390},
      {{"tune", "../my.d/out"}, "tune.sng", "../my.d/out.trv", 390},
      {{"../my.d/a.b.sng"}, "../my.d/a.b.sng", "../my.d/a.trv", 390},
  };
  for (const ArgumentCase& c : cases) {
    TempDir dir;
    // The run happens in "work", so "../mine" and "../my.d" reach its sibling folders, and "my.d"
    // puts a '.' in a folder's name.
    for (const char* folder : {"work", "mine", "my.d"}) fs::create_directory(dir.path / folder);
    ExpectArgumentCase(c, dir.path / "work");
  }
}

// A compiled song named by a link goes where the link leads; the link stays.
TEST(CompilerDriver, ALinkAsTheCompiledSongStaysALink) {
  TempDir dir;
  WriteFile(dir.path / "tune.sng", "V1 C4|");
  fs::create_directory(dir.path / "real");
  WriteFile(dir.path / "real/out.trv", "old");
  // The link's target is relative, so it resolves from the link's own folder to real/out.trv,
  // which holds "old" beforehand.
  fs::create_symlink("real/out.trv", dir.path / "link.trv");
  RunResult run = RunTarvComp(dir.path, {"tune", "link.trv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.trv"));
  // The old content is replaced with the compiled song at the default base 390.
  EXPECT_EQ(testproc::ReadWholeFile(dir.path / "real/out.trv"), CompiledC4(390));
}

// An absolute path starts with '/' like the pitch option. These cases show such names read as file
// names, while a last "/400" still sets the base.
TEST(CompilerDriver, AbsolutePathsAreNoPitchOption) {
  TempDir dir;
  std::string d = dir.path.string();
  if (d.find('.') != std::string::npos) GTEST_SKIP() << "temporary directory holds a '.'";
  const ArgumentCase cases[] = {
      {{d + "/tune"}, d + "/tune.sng", d + "/tune.trv", 390},
      {{"tune", d + "/out"}, "tune.sng", d + "/out.trv", 390},
      {{"tune", d + "/out", "/400"}, "tune.sng", d + "/out.trv", 400},
  };
  // For the absolute text name, dir / c.text yields that absolute path itself, so the song is
  // written where the compiler looks for it.
  for (const ArgumentCase& c : cases) ExpectArgumentCase(c, dir.path);
}

TEST(CompilerDriver, NamesOfAnyLength) {
  TempDir dir;
  std::string name(200, 'n');
  // The name is 200 characters, so the text and compiled names are 204 each.
  ExpectArgumentCase({{name}, name + ".sng", name + ".trv", 390}, dir.path);
}

// With no arguments the run stops before the banner, leaving standard output empty and the status
// 1.
TEST(CompilerDriver, UsageBeforeAnything) {
  TempDir dir;
  RunResult run = RunTarvComp(dir.path, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, " TarvComp: Error - Usage: TARVCOMP <textfile> [<trvfile>]\r\n");
}

TEST(CompilerDriver, MissingTextCreatesNoCompiledFile) {
  TempDir dir;
  // The text name is announced before the open fails, so only its line follows the banner and the
  // compiled name is never printed.
  RunResult run = RunTarvComp(dir.path, {"nosuch"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + " Compiling textfile: nosuch.sng\r\n");
  EXPECT_EQ(run.err, " TarvComp: Error opening textfile.\r\n");
  EXPECT_FALSE(fs::exists(dir.path / "nosuch.trv"));
}

TEST(CompilerDriver, CompiledFileThatCannotBeCreated) {
  TempDir dir;
  WriteFile(dir.path / "tune.sng", "V1 C4|");
  // No "nodir" folder exists, so the compiled file cannot be created; both names are still
  // announced first.
  RunResult run = RunTarvComp(dir.path, {"tune", "nodir/out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Announce("tune.sng", "nodir/out.trv"));
  EXPECT_EQ(run.err, " TarvComp: Error creating trvfile.\r\n");
}

TEST(CompilerDriver, NeverWritesOverTheSongText) {
  TempDir dir;
  const std::string text = "V1 C4|";
  WriteFile(dir.path / "tune.sng", text);
  fs::create_symlink("tune.sng", dir.path / "link.trv");
  fs::create_hard_link(dir.path / "tune.sng", dir.path / "hard.trv");
  // Each name reaches the song text itself: the same name, a symbolic link to it, a hard link to
  // it, and a path through ".". Every one must be refused and the text kept byte for byte.
  for (const char* trv : {"tune.sng", "link.trv", "hard.trv", "./tune.sng"}) {
    SCOPED_TRACE(trv);
    RunResult run = RunTarvComp(dir.path, {"tune.sng", trv});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, " TarvComp: Error creating trvfile.\r\n");
    EXPECT_EQ(testproc::ReadWholeFile(dir.path / "tune.sng"), text);
  }
}

TEST(CompilerDriver, AFullDiskIsAWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  WriteFile(dir.path / "tune.sng", "V1 C4|");
  // /dev/full lets the file be opened, but each write fails with no space left, so the error comes
  // at writing, not at creating.
  fs::create_symlink("/dev/full", dir.path / "full.trv");
  RunResult run = RunTarvComp(dir.path, {"tune", "full.trv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, " TarvComp: Error writing trvfile.\r\n");
}

// A failed compile leaves no compiled song behind, not even the words written
// before the error: a partial file would play, list and satisfy make as a whole
// one. A compiled song that was there stays as it was, and no temporary remains.
TEST(CompilerDriver, ErrorsInTheTextLeaveTheOldFileAsItWas) {
  for (const bool old_file : {false, true}) {
    SCOPED_TRACE(old_file ? "over an old file" : "no old file");
    TempDir dir;
    WriteFile(dir.path / "tune.sng", "T100 K\nV1 C4\nO0 C\n");
    if (old_file) WriteFile(dir.path / "tune.trv", "old");
    RunResult run = RunTarvComp(dir.path, {"tune"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Announce("tune.sng", "tune.trv"));
    EXPECT_EQ(run.err, " TarvComp: Error - Illegal octave value in textfile, line: 3.\r\n");
    EXPECT_EQ(fs::exists(dir.path / "tune.trv"), old_file);
    if (old_file) {
      EXPECT_EQ(testproc::ReadWholeFile(dir.path / "tune.trv"), "old");
    }
    // One entry for the text alone, or two with the old compiled file; anything more would be a
    // leftover temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
              old_file ? 2 : 1);
  }
}

TEST(CompilerDriver, RunningOutOfMemoryIsReported) {
#if defined(TARV_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  std::string text = "V1 ";
  // Each note is 4 characters, so the text is 12,000,003 bytes.
  for (int i = 0; i < 3000000; ++i) text += "C64 ";  // 18 MB of events
  WriteFile(dir.path / "big.sng", text);
  // The compile gets 16000 KiB, 16,384,000 bytes, of address space, which it must run out of.
  RunResult run = RunTarvComp(dir.path, {"big"}, 16000);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, " TarvComp: Error allocating necessary memory.\r\n");
}

TEST(CompilerDriver, AFailedReadIsReported) {
  TempDir dir;
  fs::create_directory(dir.path / "dir.sng");
  RunResult run = RunTarvComp(dir.path, {"dir.sng"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, " TarvComp: Error reading textfile, line: 1.\r\n");
}

TEST(CompilerDriver, MessagesFollowTheAnnouncements) {
  TempDir dir;
  // The '$' message stands outside a voice and the '?' one inside. Each is printed after the
  // announcement with a newline before it and none after.
  WriteFile(dir.path / "tune.sng", "$Hello$ V1 C4 ?bye?|");
  RunResult run = RunTarvComp(dir.path, {"tune"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Announce("tune.sng", "tune.trv") + "\nHello\nbye");
}

TEST(CompilerDriver, LongOptions) {
  TempDir dir;
  WriteFile(dir.path / "tune.sng", "V1 C4|");

  RunResult help = RunTarvComp(dir.path, {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind at position 0 matches only at the start, so this checks that the help text begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: TarvComp <textfile> [<trvfile>] [/<pitch>]\n", 0), 0u);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_EQ(help.err, "");

  // --version prints its line and ends the run, so "tune" is never compiled.
  RunResult version = RunTarvComp(dir.path, {"--version", "tune"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "TarvComp 1.10\n");
  EXPECT_FALSE(fs::exists(dir.path / "tune.trv"));

  // Each bad option comes after a valid name and must still stop the run before anything is
  // printed on standard output or compiled.
  for (auto [bad, said] : {std::pair{"--bogus", "unknown option --bogus (see --help)"},
                           std::pair{"--help=x", "option --help takes no value"}}) {
    RunResult run = RunTarvComp(dir.path, {"tune", bad});
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    // The only newline must be the last character, so the error is a single line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir.path / "tune.trv"));

  // After "--" every argument is positional again.
  WriteFile(dir.path / "--odd.sng", "V1 C4|");
  // Without "--" the argument would be read as an unknown option.
  RunResult odd = RunTarvComp(dir.path, {"--", "--odd"});
  EXPECT_EQ(odd.status, 0) << odd.err;
  EXPECT_TRUE(fs::exists(dir.path / "--odd.trv"));
}

}  // namespace
