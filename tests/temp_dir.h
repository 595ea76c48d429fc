// A fresh directory for one test, removed with everything in it afterwards, and
// a way to put files of given bytes into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvtest {

struct TempDir {
  std::filesystem::path path;

  TempDir() {
    std::string pattern = testing::TempDir() + "tarv_XXXXXX";
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << "cannot make " << pattern;
    path = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of `name` inside the directory.
  std::string File(const std::string& name) const { return (path / name).string(); }

  // Writes `bytes` to `name` inside the directory, making directories on the way.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
};

// The bytes of a song file holding `words`, low byte first.
template <typename Words>
std::string SongBytes(const Words& words) {
  std::string out;
  for (uint16_t w : words) {
    out += char(w & 0xFF);
    out += char(w >> 8);
  }
  return out;
}

}  // namespace tarvtest
