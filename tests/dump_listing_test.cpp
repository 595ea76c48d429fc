#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dump_test_util.h"

namespace {

using dump_test::ReadWholeFile;
using dump_test::RunDump;

const std::string kDataDir = TARV_TEST_DATA "/dump";

// Listings of hand-made songs, compared with the expected text byte for byte.
// TARVDUMP_UPDATE_GOLDEN=1 writes the expected files anew from what TarvDump prints.
TEST(DumpListing, MatchesTheExpectedListings) {
  struct Case {
    const char* args;
    const char* expected;
  };
  const Case cases[] = {
      {"example.trv", "example.txt"},  // the compiler's worked example
      {"--summary example.trv", "example_summary.txt"},
      // kind 7, a marker with a value, a slowing change that wraps from 0, a Duration
      // of value 0, an End of 0x0001 and words after it
      {"oddities.trv --tempo 0 --rate 1000", "oddities.txt"},
      // no End word, an odd last byte, a tempo change below 0, the largest increment
      {"--tempo=50 --rate 8000 no_end.trv", "no_end.txt"},
  };
  const bool update = std::getenv("TARVDUMP_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    const dump_test::RunResult r = RunDump(kDataDir, c.args);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.args;
    const std::string path = kDataDir + "/" + c.expected;
    if (update) std::ofstream(path, std::ios::binary) << r.out;
    EXPECT_EQ(r.out, ReadWholeFile(path)) << c.args;
  }
}

class DumpCommandLine : public dump_test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    std::filesystem::copy_file(kDataDir + "/example.trv", Path("song.trv"));
  }
};

TEST_F(DumpCommandLine, RefusesBadArgumentsWithAReason) {
  struct Case {
    const char* args;
    const char* err;  // the start of what goes to stderr
  };
  const Case cases[] = {
      {"", "Usage: TarvDump [options] song.trv\n"},
      {"song.trv song.trv", "Usage: TarvDump [options] song.trv\n"},
      {"--tempo 65536 song.trv", "TarvDump: --tempo wants a tempo count from 0 to 65535"},
      {"--tempo -1 song.trv", "TarvDump: --tempo wants"},
      {"--tempo=12x song.trv", "TarvDump: --tempo wants"},
      {"--rate 0 song.trv", "TarvDump: --rate wants passes per second"},
      {"--rate 100000001 song.trv", "TarvDump: --rate wants"},
      {"song.trv --tempo", "TarvDump: option --tempo needs a value"},
      {"--loud song.trv", "TarvDump: unknown option --loud"},
      {"--list=yes song.trv", "TarvDump: option --list takes no value"},
      {"missing.trv", "TarvDump: cannot read missing.trv: No such file or directory"},
      {"--picture song.jpg song.trv", "TarvDump: cannot tell the picture's format from song.jpg"},
      {"--picture= song.trv", "TarvDump: --picture wants a file name"},
      {"--midi song.trv song.trv", "TarvDump: will not write over the song itself"},
      {"--midi ./song.trv song.trv", "TarvDump: will not write over the song itself"},
      {"--midi out.svg --picture out.svg song.trv", "TarvDump: --picture and --midi name"},
      {"--midi no/such/dir/out.mid song.trv", "TarvDump: cannot write no/such/dir/out.mid"},
      {"--picture no/such/dir/out.png song.trv", "TarvDump: cannot write no/such/dir/out.png"},
  };
  const std::string song = ReadWholeFile(Path("song.trv"));
  for (const Case& c : cases) {
    const dump_test::RunResult r = RunDump(dir_, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args << "\n" << r.err;
    EXPECT_EQ(ReadWholeFile(Path("song.trv")), song) << c.args;
  }
  // Nothing half-written is left behind.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.exists();
  EXPECT_EQ(files, 1u);
}

TEST_F(DumpCommandLine, HelpVersionAndWhereTheListingGoes) {
  dump_test::RunResult r = RunDump(dir_, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "TarvDump 1.10\n");
  r = RunDump(dir_, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("A4 = 440 Hz"), std::string::npos);
  EXPECT_NE(r.out.find("scientific octave numbers"), std::string::npos);
  EXPECT_NE(r.out.find("--picture FILE"), std::string::npos);

  // With a file to write, the listing is printed only when asked for.
  r = RunDump(dir_, "--midi out.mid song.trv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = RunDump(dir_, "--list --midi out.mid song.trv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ReadWholeFile(kDataDir + "/example.txt").replace(0, 11, "song.trv"));

  // A listing that cannot be written is a failure.
  testproc::Command full;
  full.args = {TARVDUMP_PATH, "song.trv"};
  full.folder = dir_;
  full.stdout_file = "/dev/full";
  full.time_limit_ms = 60000;
  r = testproc::RunProgram(std::move(full));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the listing"), std::string::npos);
}

}  // namespace
