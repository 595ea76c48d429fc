// Helpers shared by the song inspector's tests: a scratch folder, song files
// written from words, and a run of the built TarvDump through the test harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "song/song_word.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace dump_test {

using testproc::ReadWholeFile;

inline void WriteSong(const std::string& path, const std::vector<song::SongWord>& words) {
  std::ofstream out(path, std::ios::binary);
  for (song::SongWord w : words) {
    unsigned char b[2];
    song::StoreWordLE(w, b);
    out.write(reinterpret_cast<const char*>(b), 2);
  }
}

// A sung scale of three voices that runs for about `seconds` at tempo count 1024
// and 44100 passes per second: eighth notes on voice 1, a held chord note on
// voice 2, a bass on voice 3, a marker every 64 notes and a few tempo changes.
inline std::vector<song::SongWord> LongSong(double seconds) {
  constexpr uint16_t kScale[] = {390, 438, 492, 521, 584, 656, 736};
  std::vector<song::SongWord> words;
  double t = 0;
  uint16_t tempo = 1024;
  for (int step = 0; t < seconds; ++step) {
    if (step > 0 && step % 64 == 0) words.push_back(0x6000);
    if (step == 100) {
      words.push_back(0x4064);
      tempo = uint16_t(tempo - 100);
    }
    const int degree = (step * 3) % 14;
    words.push_back(uint16_t(0x8000 | (kScale[degree % 7] << (1 + degree / 7))));
    words.push_back(uint16_t(0xA000 | kScale[(step / 8) % 7]));
    words.push_back(uint16_t(0xC000 | kScale[(step / 16) % 7] / 2));
    words.push_back(0x2008);
    t += 8.0 * tempo / 44100;
  }
  words.push_back(0x0000);
  return words;
}

using RunResult = testproc::Finished;

// Runs TarvDump in `dir` with `args`, words separated by spaces, with a time limit.
inline RunResult RunDump(const std::string& dir, const std::string& args) {
  testproc::Command command;
  command.args = {TARVDUMP_PATH};
  std::istringstream words(args);
  for (std::string word; words >> word;) command.args.push_back(word);
  command.folder = dir;
  command.time_limit_ms = 60000;
  return testproc::RunProgram(std::move(command));
}

// A fresh scratch folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.File(name); }
  tarvtest::TempDir scratch_;
  const std::string dir_ = scratch_.path.string();
};

}  // namespace dump_test
