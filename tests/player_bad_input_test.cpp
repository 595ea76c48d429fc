// TarvRun run on song files and outputs that no one should give it: each row is
// one run of the built program, its sound written to a file, its keys from a
// pipe that holds none, under a time limit. (A missing file, an empty one, one
// of a single byte and the sizes at the limit are in player_run_test.)
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/line_renderer.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<uint16_t>;

std::string Bytes(const Words& words, const std::string& odd_byte = "") {
  return tarvtest::SongBytes(words) + odd_byte;
}

enum class Place {
  kFile,       // song.trv holds `bytes`
  kDirectory,  // song.trv is a directory
};
enum class Output {
  kWav,           // out.wav, made by the run
  kMissingDir,    // nodir/out.wav
  kIsADirectory,  // out.wav is a directory
};

struct BadSong {
  const char* name;
  Place place;
  std::string bytes;
  const char* tempo;  // the second argument, or null for none (1024)
  Output output;
  int status;
  std::string err;  // exact ('@' for the song's path); for status 2 only that it is one line
  uint64_t passes;  // what the sound file holds, when status is 0
};

TEST(PlayerBadInput, EachRunEndsWithItsAnswer) {
  const std::string kNoLength = "\r\nPlayTarv: Error determining file length.\r\n";
  const BadSong cases[] = {
      {"ADirectory", Place::kDirectory, "", nullptr, Output::kWav, 255,
       kNoLength + "TarvRun: cannot play @: Is a directory\n", 0},
      {"TwoBytes", Place::kFile, Bytes({0x2001}), nullptr, Output::kWav, 0, "", 1024},
      {"ThreeBytes", Place::kFile, Bytes({0x2001}, "\x99"), nullptr, Output::kWav, 0, "", 1024},
      {"FiveBytes", Place::kFile, Bytes({0x8100, 0x2002}, "\x77"), nullptr, Output::kWav, 0, "",
       2048},
      {"NoEndWord", Place::kFile, Bytes({0x8100, 0x2001, 0xA200, 0x2002}), nullptr, Output::kWav, 0,
       "", 3072},
      // All Voice3 words (top bits 111): no Duration, so nothing sounds.
      {"NothingBut0xFFFF", Place::kFile, std::string(65532, '\xFF'), "1", Output::kWav, 0, "", 0},
      {"0xFFFFAndAnOddByte", Place::kFile, std::string(65533, '\xFF'), "1", Output::kWav, 0, "", 0},
      // 32766 Duration words of 32 units at tempo count 1.
      {"LargestFileOfNotes", Place::kFile, std::string(65533, '\x20'), "1", Output::kWav, 0, "",
       32766 * 32},
      {"OutputInAMissingDirectory", Place::kFile, Bytes({0x2001, 0}), nullptr, Output::kMissingDir,
       2, "", 0},
      {"OutputIsADirectory", Place::kFile, Bytes({0x2001, 0}), nullptr, Output::kIsADirectory, 2,
       "", 0},
  };
  for (const BadSong& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    fs::path song = dir.path / "song.trv";
    if (c.place == Place::kDirectory) {
      fs::create_directory(song);
    } else {
      dir.Write("song.trv", c.bytes);
    }
    fs::path out = dir.path / "out.wav";
    if (c.output == Output::kMissingDir) out = dir.path / "nodir" / "out.wav";
    if (c.output == Output::kIsADirectory) fs::create_directory(out);

    std::vector<std::string> args = {TARVRUN_PATH, "--output", out.string(), song.string()};
    if (c.tempo) args.push_back(c.tempo);
    testproc::Finished run = testproc::RunWithInput(args, "", 60000);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.status == 2) {
      EXPECT_TRUE(!run.err.empty() && run.err.find('\n') == run.err.size() - 1) << run.err;
      EXPECT_NE(run.err.find(out.string()), std::string::npos) << run.err;
    } else {
      std::string err = c.err;  // '@' stands for the song's path
      if (const std::size_t at = err.find('@'); at != std::string::npos) {
        err.replace(at, 1, song.string());
      }
      EXPECT_EQ(run.err, err);
    }
    if (c.status != 0) continue;

    // Passes and samples come at the same rate, 44100 a second, and the held
    // line's tail follows the song.
    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    double expected = double(c.passes) + platform::kTailSeconds * 44100;
    EXPECT_NEAR(double(info.frames), expected, 0.001 * expected + 64);
  }
}

}  // namespace

namespace {

// A sound file read back: frames, or -1 when it is no sound file; `whole` when
// its header counts every byte that follows it.
struct SoundFile {
  int64_t frames = -1;
  bool whole = false;
};

SoundFile ReadSoundFile(const fs::path& path) {
  SoundFile s;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return s;
  sf_close(f);
  s.frames = info.frames;
  std::error_code ec;
  s.whole = fs::file_size(path, ec) == uint64_t(44 + 2 * info.frames);
  return s;
}

enum class Keep {
  kAsItWas,  // keep.wav still holds "old"
  kWhole,    // keep.wav is a sound file with its header finished
};

// Runs through the shell, for what only a shell sets up: a closed or broken
// standard stream, a file-size limit.
struct BadStream {
  const char* name;
  const char* script;  // run by bash in the test's folder, TarvRun as $RUN
  int status;
  const char* err;  // a part of standard error
  Keep keep;
};

TEST(PlayerBadInput, OutputsAreLeftAsTheyWereOrWrittenWhole) {
  const BadStream cases[] = {
      // Nothing is opened before the song is loaded.
      {"ASongThatDoesNotLoad", "$RUN --output keep.wav nosuch.trv", 255,
       "PlayTarv: Error opening file.", Keep::kAsItWas},
      {"ASongThatDoesNotLoadWithoutADevice", "SDL_AUDIODRIVER=none $RUN nosuch", 255,
       "PlayTarv: Error opening file.", Keep::kAsItWas},
      // The device opens at the first sound: without one, a song that loads ends there.
      {"ASongThatPlaysWithoutADevice", "SDL_AUDIODRIVER=none $RUN song.trv", 2,
       "cannot open a sound device", Keep::kAsItWas},
      // The sound file is not standard output, with descriptor 1 closed.
      {"StandardOutputClosed", "exec >&-; $RUN --output keep.wav song.trv /c", 0, "", Keep::kWhole},
      {"StandardOutputAndErrorClosed", "exec >&- 2>&-; $RUN --output keep.wav song.trv /c", 0, "",
       Keep::kWhole},
      // The pipe is closed before the console line goes to it: no SIGPIPE.
      {"StandardOutputABrokenPipe",
       "{ sleep 0.3; $RUN --output keep.wav song.trv /c; echo $? >st; } | true; exit $(cat st)", 0,
       "cannot write to standard output", Keep::kWhole},
      // 64 KiB of a 320 KiB sound: no SIGXFSZ, the header finished all the same.
      {"TheFileSizeLimit", "ulimit -f 64; $RUN --output keep.wav song.trv 10000", 2, "keep.wav",
       Keep::kWhole},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    dir.Write("song.trv", Bytes({0x828F, 0x2010, 0}));
    dir.Write("keep.wav", "old");
    testproc::Command command;
    command.args = {"bash", "-c", c.script};
    command.folder = dir.path.string();
    command.env = {std::string("RUN=") + TARVRUN_PATH};
    testproc::Finished run = testproc::RunProgram(command);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.err[0] == '\0') {
      EXPECT_EQ(run.err, "");  // nothing to say is nothing said
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    const fs::path keep = dir.path / "keep.wav";
    if (c.keep == Keep::kAsItWas) {
      EXPECT_EQ(testproc::ReadWholeFile(keep), "old");
      continue;
    }
    const SoundFile sound = ReadSoundFile(keep);
    EXPECT_GT(sound.frames, 0);
    EXPECT_TRUE(sound.whole);
    EXPECT_EQ(testproc::ReadWholeFile(keep).find("Checking"), std::string::npos);
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path)) {
      EXPECT_TRUE(e.path().filename() == "song.trv" || e.path().filename() == "keep.wav" ||
                  e.path().filename() == "st")
          << e.path() << " was left";
    }
  }
}

}  // namespace
