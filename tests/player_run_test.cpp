// TarvRun run as a program: its texts, file naming, load errors and exit status.
// Every run writes its sound to a file and reads its keys from a pipe.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "song/file_names.h"
#include "tests/audio_measure.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

using Outcome = testproc::Finished;

// Runs TarvRun in `dir` with `args`, the bytes of `keys` waiting on its standard
// input and the input closed after them.
Outcome RunTarvRun(const tarvtest::TempDir& dir, std::vector<std::string> args,
                   const std::string& keys = "") {
  args.insert(args.begin(), TARVRUN_PATH);
  testproc::Command command;
  command.args = std::move(args);
  command.input = keys;
  command.folder = dir.path.string();
  command.time_limit_ms = 60000;
  Outcome outcome = testproc::RunProgram(std::move(command));
  if (outcome.status == testproc::kTimedOut) ADD_FAILURE() << "TarvRun did not end in time";
  return outcome;
}

// Plays a note, then ends: the first note's end is where a waiting key is seen.
const std::string kSong = tarvtest::SongBytes(std::vector<uint16_t>{0x8100, 0x2001, 0x2002, 0});

// Written out here, apart from the program's copy, so a slip in either shows.
constexpr char kUsage[] =
    "Usage: TarvRun <trvfile> [tval,/c,/s]\n"
    "\n"
    "where:\n"
    "   <trvfile> = the name of the file to play.\n"
    "   [..]      = optional:\n"
    "        tval =    starting tempo value, 1 (fast) - 65535 (slow)\n"
    "        /C   =    check for processor speed, set tempo accordingly\n"
    "        /S   =    same as /C, except supresses screen output\n";

std::vector<std::string> WithOutput(std::vector<std::string> args) {
  args.insert(args.begin(), {"--output", "out.wav"});
  return args;
}

TEST(PlayerRun, TextsAndTheirStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact, unless `out_starts` is set
    bool out_starts;
    bool one_error_line;
  };
  const Case cases[] = {
      {"NoArguments", {}, 1, kUsage, false, false},
      {"OptionsButNoSong", {"--output", "out.wav"}, 1, kUsage, false, false},
      {"Version", {"--version"}, 0, "TarvRun 1.10\n", false, false},
      {"Help", {"--help"}, 0, "Usage: TarvRun [options] <trvfile>", true, false},
      {"UnknownOption", {"--loud", "song"}, 2, "", false, true},
      {"BadRate", {"--rate", "0", "song"}, 2, "", false, true},
      {"MissingValue", {"song", "--output"}, 2, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    dir.Write("song.trv", kSong);
    Outcome o = RunTarvRun(dir, c.args);
    EXPECT_EQ(o.status, c.status);
    if (c.out_starts) {
      EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
    } else {
      EXPECT_EQ(o.out, c.out);
    }
    if (c.one_error_line) {
      ASSERT_FALSE(o.err.empty());
      EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    } else {
      EXPECT_EQ(o.err, "");
    }
  }
}

// Every program takes pass rates from 1 up. Far below the sample rate a pass
// spans many samples: the sound lasts the song's passes and the tail's, at any rate.
TEST(PlayerRun, LowPassRatesRenderTheSongsLength) {
  for (int rate : {1, 7, 43, 44, 999}) {
    SCOPED_TRACE(rate);
    tarvtest::TempDir dir;
    dir.Write("song.trv", kSong);
    Outcome o = RunTarvRun(dir, WithOutput({"--rate", std::to_string(rate), "song", "1"}));
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<float> sound;
    int sample_rate = 0;
    ASSERT_TRUE(audio_measure::ReadSound(dir.File("out.wav"), sound, sample_rate));
    // Three units of one pass each, then a tenth of a second of held line, whole passes.
    const double passes = 3 + std::ceil(0.1 * rate);
    EXPECT_NEAR(double(sound.size()) / sample_rate, passes / rate, 0.001 * passes / rate + 0.001);
  }
}

// The README's sound examples, as written there: each writes what it says.
TEST(PlayerRun, ReadmeSoundExamples) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> files;
    int sample_rate;
  };
  const Case cases[] = {
      {{"--output", "song.wav", "song"}, {"song.wav"}, 44100},
      {{"--output", "song.wav", "--tone=ideal", "song"}, {"song.wav"}, 44100},
      {{"--output", "song.wav", "--stems", "song"},
       {"song.wav", "song-1.wav", "song-2.wav", "song-3.wav"},
       44100},
      {{"--output", "song.wav", "--sample-rate", "96000", "--filter=speaker", "song"},
       {"song.wav"},
       96000},
  };
  for (const Case& c : cases) {
    tarvtest::TempDir dir;
    dir.Write("song.trv", kSong);
    Outcome o = RunTarvRun(dir, c.args);
    SCOPED_TRACE(c.args[2]);
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* file : c.files) {
      std::vector<float> sound;
      int sample_rate = 0;
      ASSERT_TRUE(audio_measure::ReadSound(dir.File(file), sound, sample_rate)) << file;
      EXPECT_EQ(sample_rate, c.sample_rate) << file;
      // The song plays voice 1 alone: its stem carries the sound, the others are silent.
      const bool sounds = std::string(file) == "song.wav" || std::string(file) == "song-1.wav";
      EXPECT_EQ(audio_measure::PeakAbs(sound.data(), sound.size()) > 0.05, sounds) << file;
    }
  }
}

TEST(PlayerRun, HelpListsTheExtensionOptions) {
  tarvtest::TempDir dir;
  Outcome o = RunTarvRun(dir, {"--help"});
  for (const char* option : {"--output", "--rate", "--sample-rate", "--filter=speaker",
                             "--tone=ideal", "--stems", "--bits", "--dither"}) {
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
  }
}

// ".trv" is added when the file's own name, the last part of the path, holds no
// "."; a "." in a folder's name ("d.dir/", "./") does not count.
TEST(PlayerRun, SongNamesGetTrvOnlyWithoutADotInTheirOwnName) {
  struct Case {
    const char* file;  // the one file present
    const char* name;  // as given to TarvRun
    bool found;
  };
  const Case cases[] = {
      {"SONG.trv", "SONG", true},
      {"SONG", "SONG", false},  // SONG.trv is looked for
      {"SONG.X", "SONG.X", true},
      {"SONG.X.trv", "SONG.X", false},
      {"SONG.", "SONG.", true},
      {"SONG..trv", "SONG.", false},
      {"d.dir/SONG", "d.dir/SONG", false},
      {"d.dir/SONG.trv", "d.dir/SONG", true},
      {"SONG.trv", "./SONG", true},
      {"SONG", "./SONG", false},
      {"dir/SONG.trv", "dir/SONG", true},
      {"dir/SONG.trv", "dir/../dir/SONG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " named " + c.name);
    tarvtest::TempDir dir;
    dir.Write(c.file, kSong);
    Outcome o = RunTarvRun(dir, WithOutput({c.name}));
    EXPECT_EQ(o.status, c.found ? 0 : 255);
    EXPECT_EQ(o.err, c.found ? ""
                             : "\r\nPlayTarv: Error opening file.\r\nTarvRun: cannot play " +
                                   song::WithDefaultExtension(c.name, song::kCompiledExtension) +
                                   ": No such file or directory\n");
    EXPECT_EQ(o.out, "");
  }
}

TEST(PlayerRun, LoadErrorsEndWith255) {
  struct Case {
    const char* name;
    bool present;
    std::string bytes;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"Missing", false, "", 255,
       "\r\nPlayTarv: Error opening file.\r\n"
       "TarvRun: cannot play song.trv: No such file or directory\n"},
      {"Empty", true, "", 255,
       "\r\nPlayTarv: Error determining file length.\r\n"
       "TarvRun: cannot play song.trv: the file is empty\n"},
      {"OneByte", true, "\x20", 255,
       "\r\nPlayTarv: Error reading entire file.\r\n"
       "TarvRun: cannot play song.trv: one byte holds no word\n"},
      {"TooLarge", true, std::string(65534, '\0'), 255,
       "\r\nPlayTarv: File too large.\r\n"
       "TarvRun: cannot play song.trv: larger than a compiled song can be\n"},
      {"LargestThatFits", true, std::string(65533, '\0'), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    if (c.present) dir.Write("song.trv", c.bytes);
    Outcome o = RunTarvRun(dir, WithOutput({"song"}));
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST(PlayerRun, KeyEndingTheSongIsTheStatus) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"q", 'q'},
      {"Q", 'Q'},
      {std::string("\0;", 2), 0},  // an extended key: its code 0, scan code left unread
      {"\xFE", 0xFE},
  };
  for (const auto& [keys, status] : cases) {
    SCOPED_TRACE(int(keys.empty() ? -1 : (unsigned char)keys[0]));
    tarvtest::TempDir dir;
    dir.Write("song.trv", kSong);
    Outcome o = RunTarvRun(dir, WithOutput({"song"}), keys);
    EXPECT_EQ(o.status, status);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
}

TEST(PlayerRun, MeasuringSaysSoUnlessAskedToBeSilent) {
  const std::pair<const char*, bool> cases[] = {
      {"/s", false},   {"/S", false},    {"/cs", false}, {"slow", false}, {"fast", false},
      {"/c", true},    {"/C", true},     {"/x", true},   {"-5", true},    {"+20", true},
      {"300x", false}, {"65536", false}, {"007", false},
  };
  for (const auto& [element, announced] : cases) {
    SCOPED_TRACE(element);
    tarvtest::TempDir dir;
    dir.Write("song.trv", kSong);
    Outcome o = RunTarvRun(dir, WithOutput({"song", element}));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, announced ? "TARVRUN.EXE: Checking for processor speed...\n" : "");
    EXPECT_EQ(o.err, "");
  }
}

TEST(PlayerRun, SoundFileThatCannotBeWrittenIsNoSuccess) {
  tarvtest::TempDir dir;
  dir.Write("song.trv", kSong);
  std::filesystem::create_symlink("/dev/full", dir.path / "full.wav");
  Outcome o = RunTarvRun(dir, {"--output", "full.wav", "song"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("full.wav"), std::string::npos) << o.err;
}

TEST(PlayerRun, SoundFileThatIsTheSongIsRefused) {
  for (const char* output : {"song.wav", "./song.wav", "link.wav"}) {
    SCOPED_TRACE(output);
    tarvtest::TempDir dir;
    dir.Write("song.wav", kSong);
    std::filesystem::create_symlink("song.wav", dir.path / "link.wav");
    Outcome o = RunTarvRun(dir, {"--output", output, "song.wav"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("is the song itself"), std::string::npos) << o.err;
    EXPECT_EQ(testproc::ReadWholeFile(dir.path / "song.wav"), kSong);
  }
}

}  // namespace
