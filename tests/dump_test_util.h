// Helpers shared by the song inspector's tests: a scratch folder, song files
// written from words, and a run of the built TarvDump with its output caught.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/song_word.h"

namespace dump_test {

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs TarvDump with `args` (already quoted for the shell) in `dir`, with a time limit.
inline RunResult RunDump(const std::string& dir, const std::string& args) {
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  const std::string command = "cd '" + dir + "' && timeout 60 '" TARVDUMP_PATH "' " + args + " >'" +
                              out + "' 2>'" + err + "'";
  RunResult r;
  const int raw = std::system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFileText(out);
  r.err = ReadFileText(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// A fresh scratch folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "tarvdump-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace dump_test
