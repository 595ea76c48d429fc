// TarvRun --watch on a pseudo-terminal with SDL's disk device: saves by write
// and by rename replayed from the marker before the change, a broken save that
// leaves the old version playing with its reports shown, the keys, and the
// terminal as found after q.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

// Three sections of eight quarter notes, 2.97 s each at tempo count 1024, a
// marker at the start of each.
std::string Song(const std::string& third) {
  return "V1 L4 O4 K C C C C C C C C K D D D D D D D D K " + third + "\nV2 L1 R R R R R R\n";
}
const std::string kThird = "E E E E E E E E";
const std::string kChangedThird = "F F E E E E E E";

// Where the section after marker K starts, as the position line shows it.
const char* kMarkerTimes[] = {"0:00.0", "0:02.9", "0:05.9"};

class PlayerWatch : public ::testing::Test {
 public:
  void SetUp() override {
    dir_.Write("song.sng", Song(kThird));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", dir_.File("device.raw").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    testproc::ClosePtyJob(job_);
  }
  bool Start(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {TARVRUN_PATH, "--watch"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir_.File("song.sng"));
    return testproc::StartPtyJob(job_, args);
  }
  // Waits for `text` to show after what the screen held at `from`.
  bool ShowsAfter(std::size_t from, const std::string& text, int ms = 5000) {
    return testproc::WaitFor(job_, ms,
                             [&] { return job_.screen.find(text, from) != std::string::npos; });
  }
  void SaveByWrite(const std::string& text) { dir_.Write("song.sng", text); }
  void SaveByRename(const std::string& text) {
    dir_.Write(".song.sng.new", text);
    std::filesystem::rename(dir_.File(".song.sng.new"), dir_.File("song.sng"));
  }
  void QuitAndCheckTerminal() {
    testproc::Type(job_, "q");
    EXPECT_EQ(testproc::WaitForEnd(job_), 0);
    EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job_.slave), job_.found));
  }

  tarvtest::TempDir dir_;
  testproc::PtyJob job_;
};

TEST_F(PlayerWatch, SavesReplayFromTheMarkerBeforeTheChange) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(ShowsAfter(0, "playing  0:00")) << job_.screen;
  struct Save {
    const char* how;
    void (PlayerWatch::*save)(const std::string&);
    std::string third;
  };
  const Save saves[] = {{"write", &PlayerWatch::SaveByWrite, kChangedThird},
                        {"rename", &PlayerWatch::SaveByRename, kThird}};
  for (const Save& s : saves) {
    SCOPED_TRACE(s.how);
    // Back to the start, so the replay from K3 is no part of the playing on.
    testproc::Type(job_, "\x1b[H");
    ASSERT_TRUE(ShowsAfter(job_.screen.size(), "playing  0:00.")) << job_.screen;
    const std::size_t from = job_.screen.size();
    (this->*s.save)(Song(s.third));
    ASSERT_TRUE(ShowsAfter(from, "K3/3  ")) << job_.screen.substr(from);
    // The first position after the save is the third marker's, or just after it.
    const std::size_t k3 = job_.screen.find("K3/3  ", from);
    const std::size_t line = job_.screen.rfind("playing  ", k3);
    ASSERT_NE(line, std::string::npos);
    const std::string shown = job_.screen.substr(line + 9, 6);  // m:ss.s
    const double seconds = std::stod(shown.substr(2));
    EXPECT_TRUE(shown[0] == '0' && seconds >= 5.9 && seconds < 6.5) << shown;
  }
  QuitAndCheckTerminal();
}

// Without inotify the file is looked at every 50 ms: a save by rename is seen too.
TEST_F(PlayerWatch, PollingSeesSaves) {
  ASSERT_TRUE(Start({"--poll"}));
  ASSERT_TRUE(ShowsAfter(0, "playing  0:00")) << job_.screen;
  const std::size_t from = job_.screen.size();
  SaveByRename(Song(kChangedThird));
  ASSERT_TRUE(ShowsAfter(from, "K3/3  ")) << job_.screen.substr(from);
  QuitAndCheckTerminal();
}

TEST_F(PlayerWatch, ABrokenSaveKeepsTheOldVersionAndShowsWhy) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(ShowsAfter(0, "playing  0:00")) << job_.screen;
  std::size_t from = job_.screen.size();
  SaveByRename("V1 C\nV4 C\n");
  ASSERT_TRUE(ShowsAfter(from, "Illegal voice reference in textfile, line: 2.")) << job_.screen;
  ASSERT_TRUE(ShowsAfter(from, "broken save  0:0")) << job_.screen;
  // Still playing the three sections.
  ASSERT_TRUE(ShowsAfter(from, "/3  tempo")) << job_.screen.substr(from);
  from = job_.screen.size();
  SaveByWrite(Song(kChangedThird));
  ASSERT_TRUE(ShowsAfter(from, "K3/3  ")) << job_.screen.substr(from);
  const std::size_t k3 = job_.screen.find("K3/3  ", from);
  // The note on the broken save is gone with the good one.
  EXPECT_NE(job_.screen.rfind("playing  ", k3), std::string::npos);
  EXPECT_LT(job_.screen.rfind("broken save", k3), job_.screen.rfind("playing  ", k3));
  QuitAndCheckTerminal();
}

TEST_F(PlayerWatch, KeysPauseAndMove) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(ShowsAfter(0, "playing  0:00")) << job_.screen;
  struct Step {
    const char* keys;
    std::string shows;
  };
  const Step steps[] = {
      {" ", "paused  "},
      {"\x1b[C", std::string("paused  ") + kMarkerTimes[1]},
      {"\x1b[C", std::string("paused  ") + kMarkerTimes[2]},
      {"\x1b[D", std::string("paused  ") + kMarkerTimes[1]},
      {"\x1b[H", "paused  0:00.0"},
      {" ", "playing  0:00"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.shows);
    const std::size_t from = job_.screen.size();
    testproc::Type(job_, s.keys);
    EXPECT_TRUE(ShowsAfter(from, s.shows)) << job_.screen.substr(from);
  }
  // Esc quits as q does.
  testproc::Type(job_, "\x1b");
  EXPECT_EQ(testproc::WaitForEnd(job_), 0);
  EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job_.slave), job_.found));
}

// --output: the sound file is written at the start and again after each good
// save; a song that does not compile at first is refused like any other.
TEST_F(PlayerWatch, WithOutputTheFileIsRewritten) {
  ASSERT_TRUE(Start({"--output", dir_.File("out.wav")}));
  ASSERT_TRUE(ShowsAfter(0, "TarvRun: wrote")) << job_.screen;
  const auto first = std::filesystem::file_size(dir_.File("out.wav"));
  const std::size_t from = job_.screen.size();
  SaveByRename(Song(kThird + " E E E E E E E E"));
  ASSERT_TRUE(ShowsAfter(from, "TarvRun: wrote")) << job_.screen;
  EXPECT_GT(std::filesystem::file_size(dir_.File("out.wav")), first);
  kill(job_.program, SIGINT);
  testproc::WaitForEnd(job_);
  EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job_.slave), job_.found));
}

TEST(PlayerWatchStart, RefusedSongs) {
  tarvtest::TempDir dir;
  dir.Write("bad.sng", "V4 C\n");
  dir.Write("song.trv", std::string("\x01\x20\x00\x00", 4));
  struct Case {
    const char* name;
    int status;
  };
  for (const Case& c : {Case{"bad.sng", 255}, Case{"song.trv", 2}}) {
    SCOPED_TRACE(c.name);
    testproc::Command command;
    command.args = {TARVRUN_PATH, "--watch", "--output", "o.wav", c.name};
    command.folder = dir.path.string();
    EXPECT_EQ(testproc::RunProgram(command).status, c.status);
    EXPECT_FALSE(std::filesystem::exists(dir.File("o.wav")));
  }
}

}  // namespace
