// TarvRun stopped by a signal in the middle of a note, on a terminal: it must
// give the terminal back as it found it, end with that signal, and leave a
// sound file that holds what was rendered up to then, with a header that says so.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

uint32_t Le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The size the WAV file's "data" chunk header gives, and where its data starts;
// false when the file has no such chunk or its RIFF size is not the file's.
bool DataChunk(const std::string& wav, uint64_t& data_size, uint64_t& data_at) {
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  if (Le32(wav, 4) != wav.size() - 8) return false;
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = Le32(wav, at + 4);
    if (wav.compare(at, 4, "data") == 0) {
      data_size = size;
      data_at = at + 8;
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes in `folder`'s files but the song: the sound file being written.
uint64_t WrittenSoFar(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".trv") bytes += e.file_size(ec);
  }
  return bytes;
}

// One note of 65536 units at tempo count 0 (65536 passes a unit): 4.3 G passes,
// hours of rendering at 1000 passes a second, so the signal always comes mid-note.
const std::string kEndlessNote = tarvtest::SongBytes(std::vector<uint16_t>{0x828F, 0x2000, 0});

TEST(PlayerSignals, StopMidNoteGivesTheTerminalBackAndFinishesTheFile) {
  struct Case {
    const char* name;
    const char* typed;  // the key that sends it, or null to send it with kill
    int signal;
    const char* rate;
    bool bar;  // wait for the progress bar, which shows after half a second
  };
  const Case cases[] = {
      {"CtrlC", "\x03", SIGINT, "1000", false},
      {"Term", nullptr, SIGTERM, "1000", false},
      {"HangUp", nullptr, SIGHUP, "1000", false},
      {"CtrlBackslash", "\x1c", SIGQUIT, "1000", false},
      // Every other catchable signal whose default action ends a program.
      {"Alarm", nullptr, SIGALRM, "1000", false},
      {"User1", nullptr, SIGUSR1, "1000", false},
      {"User2", nullptr, SIGUSR2, "1000", false},
      {"CpuLimit", nullptr, SIGXCPU, "1000", false},
      {"VirtualTimer", nullptr, SIGVTALRM, "1000", false},
      {"ProfilingTimer", nullptr, SIGPROF, "1000", false},
      // At this rate the note takes several seconds to render, in a small file.
      {"CtrlCWithTheProgressBarShown", "\x03", SIGINT, "100000000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    std::string song = dir.Write("long.trv", kEndlessNote);
    fs::path wav = dir.path / "out.wav";
    testproc::PtyJob job;
    ASSERT_TRUE(testproc::StartPtyJob(
        job, {TARVRUN_PATH, "--rate", c.rate, "--output", wav.string(), song, "0"}));

    // Rendering is under way once the file (under its temporary name until it
    // is finished) has grown past its first megabyte, or the bar is drawn.
    const std::string kBar = "Writing " + wav.string() + " [";
    bool rendering = testproc::WaitFor(job, 20000, [&] {
      if (c.bar) return job.screen.find(kBar) != std::string::npos;
      return WrittenSoFar(dir.path) > (1u << 20);
    });
    EXPECT_TRUE(rendering) << job.screen;
    EXPECT_FALSE(testproc::SettingsOf(job.slave).c_lflag & ICANON) << "keys not taken yet";
    if (c.typed) {
      testproc::Type(job, c.typed);
    } else {
      kill(job.program, c.signal);
    }
    EXPECT_EQ(testproc::WaitForEnd(job, 30000), 128 + c.signal) << job.screen;
    EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
    testproc::ClosePtyJob(job);
    if (c.bar) {
      // The bar's last word is how far the song got, not that it was written whole.
      size_t last = job.screen.rfind(kBar);
      ASSERT_NE(last, std::string::npos) << job.screen;
      std::string final_bar = job.screen.substr(last);
      EXPECT_NE(final_bar.find("%\r\n"), std::string::npos) << final_bar;
      EXPECT_EQ(final_bar.find("100%"), std::string::npos) << final_bar;
    }

    std::string bytes = ReadAll(wav);
    uint64_t data_size = 0, data_at = 0;
    ASSERT_TRUE(DataChunk(bytes, data_size, data_at)) << "the header was not finished";
    EXPECT_EQ(data_at + data_size, bytes.size()) << "the data chunk's size is not the data's";
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.channels, 1);
    EXPECT_GT(info.frames, 0);
    EXPECT_EQ(uint64_t(info.frames) * 2, data_size);
  }
}

// A Ctrl-C in the first milliseconds, before or while the terminal is put in
// key mode: the terminal is given back every time.
TEST(PlayerSignals, AStopAtStartUpGivesTheTerminalBack) {
  tarvtest::TempDir dir;
  std::string song = dir.Write("long.trv", kEndlessNote);
  for (int delay_us = 0; delay_us < 20000; delay_us += 1000) {
    SCOPED_TRACE(delay_us);
    testproc::PtyJob job;
    ASSERT_TRUE(testproc::StartPtyJob(
        job, {TARVRUN_PATH, "--rate", "1000", "--output", dir.File("out.wav"), song, "0"}));
    usleep(useconds_t(delay_us));
    kill(job.program, SIGINT);
    EXPECT_EQ(testproc::WaitForEnd(job, 30000), 128 + SIGINT) << job.screen;
    EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
    testproc::ClosePtyJob(job);
  }
}

// Started in the background of its terminal (`TarvRun ... &`): it renders the
// whole song without touching the terminal, and says that keys wait.
TEST(PlayerSignals, ABackgroundJobRendersWithoutTheTerminal) {
  tarvtest::TempDir dir;
  std::string song =
      dir.Write("short.trv", tarvtest::SongBytes(std::vector<uint16_t>{0x828F, 0x2010, 0}));
  fs::path wav = dir.path / "bg.wav";
  testproc::PtyJob job;
  ASSERT_TRUE(testproc::StartPtyJob(job, {TARVRUN_PATH, "--output", wav.string(), song}, false));
  EXPECT_EQ(testproc::WaitForEnd(job, 30000), 0) << job.screen;
  EXPECT_NE(job.screen.find("In the background"), std::string::npos) << job.screen;
  EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
  testproc::ClosePtyJob(job);
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  sf_close(f);
  EXPECT_GT(info.frames, 16 * 1024);  // the note of 16 units at tempo count 1024
}

}  // namespace
