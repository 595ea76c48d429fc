// Output files written whole or not at all: what is at the final name before
// Commit, after Commit and after Abandon, for the kinds of name a user may give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "outfile/outfile.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// How many entries `dir` holds: a temporary file left behind shows as one more.
std::size_t Entries(const fs::path& dir) {
  return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

bool Write(outfile::OutFile& out, const std::string& bytes) {
  std::string error;
  return outfile::WriteBytes(out, bytes.data(), bytes.size(), error);
}

TEST(OutFile, TheOldFileStaysUntilTheNewOneIsWhole) {
  tarvtest::TempDir dir;
  const std::string path = dir.Write("song.trv", "old");
  chmod(path.c_str(), 0640);
  outfile::OutFile out;
  std::string error;
  ASSERT_TRUE(outfile::Open(path, out, error)) << error;
  ASSERT_TRUE(Write(out, "new bytes"));
  EXPECT_EQ(testproc::ReadWholeFile(path), "old") << "replaced before Commit";
  ASSERT_TRUE(outfile::Commit(out, error)) << error;
  EXPECT_EQ(testproc::ReadWholeFile(path), "new bytes");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Entries(dir.path), 1u);

  ASSERT_TRUE(outfile::Open(path, out, error)) << error;
  ASSERT_TRUE(Write(out, "half"));
  outfile::Abandon(out);
  EXPECT_EQ(testproc::ReadWholeFile(path), "new bytes");
  EXPECT_EQ(Entries(dir.path), 1u) << "the temporary file was left";
}

TEST(OutFile, TwoWritersOfOneNameNeverMix) {
  tarvtest::TempDir dir;
  const std::string path = dir.File("song.trv");
  outfile::OutFile a, b;
  std::string error;
  ASSERT_TRUE(outfile::Open(path, a, error) && outfile::Open(path, b, error)) << error;
  ASSERT_TRUE(Write(a, std::string(100000, 'a')) && Write(b, std::string(10, 'b')));
  ASSERT_TRUE(outfile::Commit(b, error) && outfile::Commit(a, error)) << error;
  EXPECT_EQ(testproc::ReadWholeFile(path), std::string(100000, 'a'));
}

TEST(OutFile, ALinkStaysALinkAndItsFileIsReplaced) {
  tarvtest::TempDir dir;
  dir.Write("real/song.trv", "old");
  fs::create_symlink("real/song.trv", dir.path / "link.trv");
  fs::create_symlink("link.trv", dir.path / "link2.trv");  // a link to a link
  const std::string path = dir.File("link2.trv");
  outfile::OutFile out;
  std::string error;
  ASSERT_TRUE(outfile::Open(path, out, error)) << error;
  ASSERT_TRUE(Write(out, "new"));
  ASSERT_TRUE(outfile::Commit(out, error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.trv"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "link2.trv"));
  EXPECT_EQ(testproc::ReadWholeFile(dir.path / "real/song.trv"), "new");
  EXPECT_EQ(Entries(dir.path / "real"), 1u);
}

TEST(OutFile, DevicesAndFifosAreWrittenInPlace) {
  tarvtest::TempDir dir;
  const std::string fifo = dir.File("pipe.mid");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader must hold the FIFO open, or opening it for writing waits for one.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {std::string("/dev/null"), fifo}) {
    SCOPED_TRACE(path);
    outfile::OutFile out;
    std::string error;
    ASSERT_TRUE(outfile::Open(path, out, error)) << error;
    EXPECT_TRUE(out.temp.empty()) << "would rename over " << path;
    ASSERT_TRUE(Write(out, "bytes"));
    ASSERT_TRUE(outfile::Commit(out, error)) << error;
  }
  char got[8] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 5);
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutFile, TheLongestNameAFolderTakesCanBeWritten) {
  tarvtest::TempDir dir;
  const std::string name = std::string(NAME_MAX - 4, 'x') + ".trv";
  outfile::OutFile out;
  std::string error;
  ASSERT_TRUE(outfile::Open(dir.File(name), out, error)) << error;
  ASSERT_TRUE(Write(out, "song"));
  ASSERT_TRUE(outfile::Commit(out, error)) << error;
  EXPECT_EQ(testproc::ReadWholeFile(dir.File(name)), "song");
}

TEST(OutFile, WhatCannotBeOpenedSaysWhy) {
  tarvtest::TempDir dir;
  fs::create_directory(dir.path / "dir.trv");
  fs::create_symlink("loop.trv", dir.path / "loop.trv");
  struct Case {
    std::string path;
    const char* cause;
  } cases[] = {
      {dir.File("nodir/x.trv"), "No such file or directory"},
      {dir.File("dir.trv"), "Is a directory"},
      {dir.File("loop.trv"), "Too many levels of symbolic links"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    outfile::OutFile out;
    std::string error;
    EXPECT_FALSE(outfile::Open(c.path, out, error));
    EXPECT_EQ(error, c.cause);
  }
}

TEST(OutFile, PendingFilesAreRemovedForASignal) {
  tarvtest::TempDir dir;
  dir.Write("song.trv", "old");
  outfile::OutFile out;
  std::string error;
  ASSERT_TRUE(outfile::Open(dir.File("song.trv"), out, error)) << error;
  EXPECT_EQ(Entries(dir.path), 2u);
  outfile::RemovePendingFiles();
  EXPECT_EQ(Entries(dir.path), 1u);
  EXPECT_EQ(testproc::ReadWholeFile(dir.File("song.trv")), "old");
  outfile::Abandon(out);
}

// A program with no stop path of its own (RemoveOnSignals), stopped while its file
// is half written by the signals a user sends from a terminal: it ends with the
// signal, the old file stays and no temporary file is left.
TEST(OutFile, ASignalFromTheTerminalLeavesTheOldFile) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {
      {"CtrlC", SIGINT}, {"Term", SIGTERM}, {"HangUp", SIGHUP}, {"CtrlBackslash", SIGQUIT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    dir.Write("song.trv", "old");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      testproc::ResetForExec();  // the dispositions a program starts with
      outfile::RemoveOnSignals();
      outfile::OutFile out;
      std::string error;
      if (!outfile::Open(dir.File("song.trv"), out, error) || !Write(out, "half")) _exit(3);
      raise(c.signal);
      _exit(4);  // the signal did not end it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(testproc::EncodeStatus(status), 128 + c.signal);
    EXPECT_EQ(Entries(dir.path), 1u) << "a temporary file was left";
    EXPECT_EQ(testproc::ReadWholeFile(dir.File("song.trv")), "old");
  }
}

}  // namespace
