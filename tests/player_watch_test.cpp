// TarvRun --watch on a pseudo-terminal with SDL's disk device: saves by write
// and by rename replayed from the marker before the change, a broken save that
// leaves the old version playing with its reports shown, the keys, and the
// terminal as found after q.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// A save that is far too large to read whole (a link to /dev/zero renamed over
// the song), under a limit on memory that a read of it without a cap would
// break: refused with its reason, the last version plays on, and q ends as ever
// with the terminal as found. Under a tighter limit the read itself runs out of
// memory, which is said the same way.
TEST_F(PlayerWatch, AHugeSaveIsRefusedUnderAMemoryLimit) {
  if (!testproc::kMemoryLimits) GTEST_SKIP() << "no memory limit under the address sanitizer";
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit to set the limit";
  struct Case {
    const char* limit;  // prlimit --as
    const char* says;
  };
  const Case cases[] = {{"400000000", "larger than a song text TarvRun reads (64 MiB at most"},
                        {"150000000", "no memory for the whole text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    dir_.Write("song.sng", Song(kThird));
    ASSERT_TRUE(testproc::StartPtyJob(job_, {"/usr/bin/prlimit", std::string("--as=") + c.limit,
                                             TARVRUN_PATH, "--watch", dir_.File("song.sng")}));
    ASSERT_TRUE(ShowsAfter(0, "playing  0:00")) << job_.screen;
    const std::size_t from = job_.screen.size();
    std::filesystem::create_symlink("/dev/zero", dir_.File(".song.new"));
    std::filesystem::rename(dir_.File(".song.new"), dir_.File("song.sng"));
    ASSERT_TRUE(ShowsAfter(from, c.says, 30000)) << job_.screen.substr(from);
    ASSERT_TRUE(ShowsAfter(from, "broken save  ")) << job_.screen.substr(from);
    QuitAndCheckTerminal();
    testproc::ClosePtyJob(job_);
    job_ = testproc::PtyJob{};
    std::filesystem::remove(dir_.File("song.sng"));
  }
}

// --watch --output: the sound file is written at the start and again after each good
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

// --watch --output on a small song: what a user does to it while it writes, and
// what is left. Only a whole file ever takes the sound file's name: a key does
// not cut a render short, a stop leaves the last whole file, and nothing else is
// left in the folder.
class PlayerWatchOutput : public PlayerWatch {
 public:
  // A song whose render takes long enough for a progress bar at 10 M passes a
  // second: three voices of 2 x `notes` whole notes at tempo count 64,560.
  static std::string LongSong(int notes) {
    std::string v1 = "V1 O4 L1", v2 = "V2 O3 L1", v3 = "V3 O2 L1";
    for (int i = 0; i < notes; ++i) {
      v1 += " C E";
      v2 += " G D";
      v3 += " C G";
    }
    return "T2000\n" + v1 + "\n" + v2 + "\n" + v3 + "\n";
  }
  static constexpr const char* kRate = "10000000";
  static constexpr int kLongNotes = 130;

  std::string Out() const { return dir_.File("out.wav"); }
  bool StartWriting() { return Start({"--rate", kRate, "--output", Out()}); }
  // Waits for the bar of a render begun after screen offset `from`.
  bool RenderingAfter(std::size_t from) {
    return ShowsAfter(from, "Writing " + Out() + " [", 30000);
  }
  // The bytes TarvRun writes for `text` in its plain mode, with no key.
  std::string PlainRender(const std::string& text) {
    tarvtest::TempDir plain;
    plain.Write("song.sng", text);
    testproc::Command command;
    command.args = {TARVRUN_PATH, "--rate", kRate, "--output", "out.wav", "song.sng"};
    command.folder = plain.path.string();
    command.files = {"out.wav"};
    command.time_limit_ms = 60000;
    testproc::Finished run = testproc::RunProgram(command);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.files["out.wav"];
  }
  // The folder holds the song and the sound file only: no temporary file.
  void ExpectNothingElse() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path)) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"out.wav", "song.sng"}));
  }
};

// A key typed while the file is written (Enter, a letter: any key) does not cut
// it short: the file is the plain mode's render of the same song.
TEST_F(PlayerWatchOutput, AKeyWhileRenderingLeavesTheFileWhole) {
  const std::string song = LongSong(kLongNotes);
  dir_.Write("song.sng", song);
  ASSERT_TRUE(StartWriting());
  ASSERT_TRUE(RenderingAfter(0)) << job_.screen;
  testproc::Type(job_, "x\r");
  ASSERT_TRUE(ShowsAfter(0, "TarvRun: wrote", 60000)) << job_.screen;
  // Compared whole, not shown: a diff of megabytes is no help.
  const std::string written = testproc::ReadWholeFile(Out()), plain = PlainRender(song);
  EXPECT_TRUE(written == plain) << written.size() << " bytes written, " << plain.size()
                                << " in the plain mode";
  ExpectNothingElse();
  kill(job_.program, SIGINT);
  EXPECT_EQ(testproc::WaitForEnd(job_), 128 + SIGINT);
  EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job_.slave), job_.found));
}

// Stopped while a save is written again: the program ends with the signal, the
// file written before stays as it was, and no temporary file is left.
TEST_F(PlayerWatchOutput, AStopMidRenderKeepsTheLastWholeFile) {
  struct Case {
    const char* name;
    const char* typed;  // the key that sends it, or null to send it with kill
    int signal;
  };
  const Case cases[] = {
      {"CtrlC", "\x03", SIGINT}, {"Term", nullptr, SIGTERM}, {"CtrlBackslash", "\x1c", SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("song.sng", Song(kThird));
    std::filesystem::remove(Out());
    ASSERT_TRUE(StartWriting());
    ASSERT_TRUE(ShowsAfter(0, "TarvRun: wrote")) << job_.screen;
    const std::string first = testproc::ReadWholeFile(Out());
    ASSERT_FALSE(first.empty());
    const std::size_t from = job_.screen.size();
    SaveByRename(LongSong(kLongNotes));
    ASSERT_TRUE(RenderingAfter(from)) << job_.screen.substr(from);
    if (c.typed) {
      testproc::Type(job_, c.typed);
    } else {
      kill(job_.program, c.signal);
    }
    EXPECT_EQ(testproc::WaitForEnd(job_), 128 + c.signal);
    EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job_.slave), job_.found));
    const std::string last = testproc::ReadWholeFile(Out());
    EXPECT_TRUE(last == first) << "the last whole file was replaced: " << last.size()
                               << " bytes, not " << first.size();
    ExpectNothingElse();
    testproc::ClosePtyJob(job_);
    job_ = testproc::PtyJob{};
  }
}

// The CPU time `pid` has used, in clock ticks; 0 when it cannot be read.
uint64_t CpuTicks(pid_t pid) {
  const std::string stat = testproc::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  uint64_t ticks = 0;
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i == 11 || i == 12) ticks += std::stoull(field);  // utime, stime
  }
  return ticks;
}

// Saves the watch must not lose: the song's folder removed and made again, a
// song that is a link into another folder, and a save made while the kernel's
// queue of events overflows (20,000 files written during a render). After each
// the file is written again, and holds the new song.
TEST_F(PlayerWatchOutput, SavesAreSeenAfterTheWatchIsShaken) {
  enum class How { kFolderMadeAgain, kLinkedSong, kQueueOverflow };
  struct Case {
    const char* name;
    How how;
  };
  const Case cases[] = {{"FolderMadeAgain", How::kFolderMadeAgain},
                        {"LinkedSong", How::kLinkedSong},
                        {"QueueOverflow", How::kQueueOverflow}};
  const std::string saved = Song(kThird + " E E E E E E E E");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    std::string song = dir.Write("s/song.sng", Song(kThird));
    std::string real = song;
    if (c.how == How::kLinkedSong) {
      real = dir.Write("elsewhere/real.sng", Song(kThird));
      std::filesystem::remove(song);
      std::filesystem::create_symlink("../elsewhere/real.sng", song);
    }
    if (c.how == How::kQueueOverflow) dir.Write("s/song.sng", LongSong(kLongNotes));
    const std::string out = dir.File("out.wav");
    ASSERT_TRUE(testproc::StartPtyJob(
        job_, {TARVRUN_PATH, "--watch", "--rate", kRate, "--output", out, song}));
    if (c.how == How::kQueueOverflow) {
      ASSERT_TRUE(ShowsAfter(0, "Writing " + out + " [", 30000)) << job_.screen;
      for (int i = 0; i < 20000; ++i) dir.Write("s/f" + std::to_string(i), "");
    } else {
      ASSERT_TRUE(ShowsAfter(0, "TarvRun: wrote")) << job_.screen;
    }
    if (c.how == How::kFolderMadeAgain) {
      std::filesystem::remove_all(dir.path / "s");
      dir.Write("s/song.sng", saved);
    } else {
      const std::filesystem::path folder = std::filesystem::path(real).parent_path();
      dir.Write((folder / ".new").lexically_relative(dir.path).string(), saved);
      std::filesystem::rename(folder / ".new", real);
    }
    const std::string expected = PlainRender(saved);
    std::error_code ec;
    EXPECT_TRUE(testproc::WaitFor(job_, 60000, [&] {
      return std::filesystem::file_size(out, ec) == expected.size() &&
             testproc::ReadWholeFile(out) == expected;
    })) << "the file does not hold the saved song";
    // Written once at the start and once for the save, and said each time.
    EXPECT_TRUE(ShowsAfter(job_.screen.find("TarvRun: wrote") + 1, "TarvRun: wrote"))
        << job_.screen;
    kill(job_.program, SIGTERM);
    EXPECT_EQ(testproc::WaitForEnd(job_), 128 + SIGTERM);
    testproc::ClosePtyJob(job_);
    job_ = testproc::PtyJob{};
  }
}

// A save whose compile takes long is stopped at once by q (while playing), by
// Ctrl-C or by SIGTERM, the terminal given back. Two kinds of long compile: a
// text of the richer language whose expansion costs minutes, seen under way by
// the CPU time it takes (or by its end, should it ever be quick); and a FIFO
// renamed over the song, whose writer opens it and never closes it, so the
// text never ends, seen under way once the FIFO has its reader.
TEST_F(PlayerWatchOutput, ALongCompileIsStopped) {
  std::string costly = "! tarv 2 !\nV1 [[" + std::string(4000, ' ') + "]100]99000 C\n";
  struct Case {
    const char* name;
    bool output;        // --output, else played (paused)
    bool fifo;          // the FIFO, else the costly text
    const char* typed;  // the key that stops it, or null to send `signal` with kill
    int signal;
    int status;
  };
  const Case cases[] = {
      {"QWhileExpanding", false, false, "q", 0, 0},
      {"CtrlCWhileExpanding", false, false, "\x03", SIGINT, 128 + SIGINT},
      {"TermWhileExpandingToAFile", true, false, nullptr, SIGTERM, 128 + SIGTERM},
      {"CtrlCWhileExpandingToAFile", true, false, "\x03", SIGINT, 128 + SIGINT},
      {"QWhileReadingAFifo", false, true, "q", 0, 0},
      {"TermWhileReadingAFifoToAFile", true, true, nullptr, SIGTERM, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("song.sng", Song(kThird));
    if (c.output) {
      ASSERT_TRUE(StartWriting());
      ASSERT_TRUE(ShowsAfter(0, "TarvRun: wrote")) << job_.screen;
    } else {
      ASSERT_TRUE(Start());
      ASSERT_TRUE(ShowsAfter(0, "playing  0:00")) << job_.screen;
      testproc::Type(job_, " ");
      ASSERT_TRUE(ShowsAfter(0, "paused  ")) << job_.screen;
    }
    const std::size_t from = job_.screen.size();
    int writer = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(dir_.File(".song.fifo").c_str(), 0600), 0);
      std::filesystem::rename(dir_.File(".song.fifo"), dir_.File("song.sng"));
      // A FIFO opens for writing without waiting only once it has its reader.
      EXPECT_TRUE(testproc::WaitFor(job_, 10000, [&] {
        writer = open(dir_.File("song.sng").c_str(), O_WRONLY | O_NONBLOCK);
        return writer >= 0;
      })) << "the song was never read";
    } else {
      const uint64_t before = CpuTicks(job_.program);
      SaveByRename(costly);
      const long half_second = sysconf(_SC_CLK_TCK) / 2;
      EXPECT_TRUE(testproc::WaitFor(job_, 20000, [&] {
        return CpuTicks(job_.program) > before + uint64_t(half_second) ||
               job_.screen.find(c.output ? "TarvRun: wrote" : "playing", from) != std::string::npos;
      })) << "the compile was never seen under way";
    }
    if (c.typed) {
      testproc::Type(job_, c.typed);
    } else {
      kill(job_.program, c.signal);
    }
    EXPECT_EQ(testproc::WaitForEnd(job_), c.status) << job_.screen.substr(from);
    EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job_.slave), job_.found));
    if (writer >= 0) close(writer);
    testproc::ClosePtyJob(job_);
    job_ = testproc::PtyJob{};
    std::filesystem::remove(dir_.File("song.sng"));
  }
}

// A --from or --to that leaves nothing to play is refused before anything is
// written, with the plain mode's status and words.
TEST(PlayerWatchStart, BadSpansAreRefusedAsInThePlainMode) {
  tarvtest::TempDir dir;
  dir.Write("song.sng", "V1 O3 L4 C D E F K G2 R\nV2 O2 L2 C G C1 R\nV3 O1 L1 C C R\n");
  const std::vector<std::vector<std::string>> spans = {
      {"--from", "K5"}, {"--from", "99"}, {"--from", "2", "--to", "1"}, {"--to", "K3"}};
  for (const auto& span : spans) {
    SCOPED_TRACE(span[0] + " " + span[1]);
    testproc::Finished said[2];
    for (int watch = 0; watch < 2; ++watch) {
      testproc::Command command;
      command.args = {TARVRUN_PATH};
      if (watch) command.args.push_back("--watch");
      command.args.insert(command.args.end(), {"--output", "o.wav"});
      command.args.insert(command.args.end(), span.begin(), span.end());
      command.args.push_back("song.sng");
      command.folder = dir.path.string();
      said[watch] = testproc::RunProgram(command);
      EXPECT_EQ(said[watch].status, 2) << said[watch].err;
      EXPECT_FALSE(std::filesystem::exists(dir.File("o.wav")));
    }
    EXPECT_EQ(said[1].err, said[0].err);
    EXPECT_NE(said[0].err.find("TarvRun: --"), std::string::npos) << said[0].err;
  }
}

}  // namespace