/*
 * Tests the cli helpers: TakeLongOptions, which takes "--name" and "--name=value" options out of
 * argc/argv and keeps the rest in order, ParseNumber's decimal range checks, the lookup of help
 * and version by name, WriteText on a full device, and SameFile/IsOpenFile identity through links.
 * Take builds a null-ended argv over its own strings so the parser can rewrite it in place, then
 * reads back the argc entries left.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "tests/temp_dir.h"

namespace {

// Runs TakeLongOptions over a command line given as one vector.
struct Parsed {
  bool ok;
  std::vector<std::string> positional;
  std::vector<cli::LongOption> options;
  std::string error;
};
// The argv pointers point into the strings of args, so args must outlive argv. TakeLongOptions
// lowers argc to the count of positional arguments it kept; the check below shows that argv stays
// null-ended just after them.
Parsed Take(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = int(args.size());
  Parsed p;
  // Only "output" and "rate" are named here. Yet "--help" still comes back as an option with no
  // value, so a name outside this list is taken as an option without a value.
  p.ok = cli::TakeLongOptions(argc, argv.data(), {"output", "rate"}, p.options, p.error);
  for (int i = 0; i < argc; ++i) p.positional.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return p;
}

TEST(CommandLine, TakesLongOptionsOutAndKeepsThePositionalOrder) {
  // Seven arguments come apart as options output=x.wav, rate=8000 and help (no value), and three
  // positional arguments: TarvRun, song and /s.
  Parsed p = Take({"TarvRun", "--output", "x.wav", "song", "--rate=8000", "/s", "--help"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.positional, (std::vector<std::string>{"TarvRun", "song", "/s"}));
  ASSERT_EQ(p.options.size(), 3u);
  EXPECT_EQ(p.options[0].name, "output");
  EXPECT_EQ(p.options[0].value, "x.wav");
  EXPECT_EQ(p.options[1].name, "rate");
  EXPECT_EQ(p.options[1].value, "8000");
  EXPECT_EQ(p.options[2].name, "help");
  EXPECT_FALSE(p.options[2].has_value);
}

TEST(CommandLine, SingleDashAndSlashArgumentsStayPositional) {
  // The "--" is dropped and ends option taking, so the "--output" after it stays positional and
  // needs no value.
  Parsed p = Take({"TarvRun", "song", "-5", "/c", "-", "--", "--output"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.positional,
            (std::vector<std::string>{"TarvRun", "song", "-5", "/c", "-", "--output"}));
  EXPECT_TRUE(p.options.empty());
}

TEST(CommandLine, MissingValueIsAnError) {
  // A trailing "--output" has no value to take, so parsing fails and the error names the option.
  Parsed p = Take({"TarvRun", "song", "--output"});
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.error.find("--output"), std::string::npos);
}

TEST(CommandLine, NumbersAreWholeDecimalsInsideTheirRange) {
  struct Case {
    const char* text;
    cli::NumberRange range;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"1", cli::kPassRateRange, true, 1},
      {"44100", cli::kPassRateRange, true, 44100},
      {"100000000", cli::kPassRateRange, true, 100000000},
      {"0", cli::kPassRateRange, false, 0},
      {"100000001", cli::kPassRateRange, false, 0},
      {"99999999999", cli::kPassRateRange, false, 0},  // more than ten digits
      {"4294967296", cli::kPassRateRange, false, 0},   // beyond 32 bits
      {"0000044100", cli::kPassRateRange, true, 44100},
      {"", cli::kPassRateRange, false, 0},
      {"+5", cli::kPassRateRange, false, 0},
      {"-5", cli::kPassRateRange, false, 0},
      {" 5", cli::kPassRateRange, false, 0},
      {"5x", cli::kPassRateRange, false, 0},
      {"0", cli::kTempoCountRange, true, 0},
      {"65535", cli::kTempoCountRange, true, 65535},
      {"65536", cli::kTempoCountRange, false, 0},
      {"44100", cli::kSampleRateRange, true, 44100},
      {"192001", cli::kSampleRateRange, false, 0},
      {"7999", cli::kSampleRateRange, false, 0},
      {"8000", cli::kSampleRateRange, true, 8000},
  };
  for (const Case& c : cases) {
    // The value starts at 7 so that each failed case can show it was left untouched.
    uint32_t value = 7;
    EXPECT_EQ(cli::ParseNumber(c.text, c.range, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 7u) << '"' << c.text << '"';
  }
}

TEST(CommandLine, HelpAndVersionAreFoundByName) {
  EXPECT_EQ(cli::FindStandardOption({"help", "", false}), cli::StandardOption::kHelp);
  // "version" is found even when it is given a value. TakesNoValue turns that case into the
  // message shown.
  EXPECT_EQ(cli::FindStandardOption({"version", "2", true}), cli::StandardOption::kVersion);
  EXPECT_EQ(cli::FindStandardOption({"helper", "", false}), cli::StandardOption::kNone);
  EXPECT_EQ(cli::TakesNoValue({"help", "x", true}), "option --help takes no value");
}

TEST(CommandLine, WriteTextReportsAFullDisk) {
  // Every write to /dev/full fails with no space, so WriteText must report the failure, not just
  // the buffered write.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(cli::WriteText(full, "text\n"));
  std::fclose(full);
}

TEST(CommandLine, SameFileSeesThroughLinksAndOtherSpellings) {
  tarvtest::TempDir dir;
  const std::string song = dir.Write("song.trv", "ab");
  const std::string other = dir.Write("other.trv", "ab");
  ASSERT_EQ(symlink(song.c_str(), dir.File("link.trv").c_str()), 0);
  ASSERT_EQ(link(song.c_str(), dir.File("hard.trv").c_str()), 0);
  EXPECT_TRUE(cli::SameFile(song, song));
  EXPECT_TRUE(cli::SameFile(song, dir.File("link.trv")));
  EXPECT_TRUE(cli::SameFile(song, dir.File("hard.trv")));
  EXPECT_TRUE(cli::SameFile(song, dir.File("./song.trv")));
  EXPECT_FALSE(cli::SameFile(song, other));
  // A path with no file is not the same as itself, so SameFile needs existing files and does not
  // compare spellings. An empty path also fails.
  EXPECT_FALSE(cli::SameFile(dir.File("none.trv"), dir.File("none.trv")));  // no file yet
  EXPECT_FALSE(cli::SameFile("", song));

  // The descriptor is opened through the symlink, yet it matches song.
  const int fd = open(dir.File("link.trv").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(cli::IsOpenFile(song, fd));
  EXPECT_FALSE(cli::IsOpenFile(other, fd));
  EXPECT_FALSE(cli::IsOpenFile(dir.File("none.trv"), fd));
  close(fd);
}

}  // namespace
