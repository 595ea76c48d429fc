/*
 * Tests the player's argument reading against tables of inputs. ParseTempoCount turns text into a
 * 16-bit tempo count, ReadPlayerArgs uses the second element to choose between usage, a tempo and
 * measurement, and TakeExtensionOptions removes the double-dash options from argc and argv,
 * leaving the elements the other readers see.
 */
#include "player/player_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only leading digits count, and the number wraps at 65536. For example "70000" gives 70000 −
// 65536 = 4464, "300x" gives 300, and "1 2" gives 1.
TEST(PlayerArgs, TempoValueIsTheLeadingDigitsModulo65536) {
  const std::pair<const char*, uint16_t> cases[] = {
      {"1", 1},      {"65535", 65535},
      {"65536", 0},  {"70000", 4464},
      {"300x", 300}, {"007", 7},
      {"0", 0},      {"12/s", 12},
      {"1 2", 1},    {"123456789012345678901234567890", 2770},  // the number modulo 65536
  };
  for (const auto& [text, tempo] : cases) EXPECT_EQ(player::ParseTempoCount(text), tempo) << text;
}

// With no song, the result is usage. Text starting with a digit is a tempo, and with no second
// element the tempo is 1024. "/s", "/S", "/cs", "slow" and "fast" measure silently. Any other text
// measures and announces, including "/c", "-5", "+20" and the empty string.
TEST(PlayerArgs, SecondElementChoosesTempoOrMeasurement) {
  struct Case {
    std::vector<const char*> argv;
    bool usage;
    uint16_t tempo;
    bool measure;
    bool announce;
  };
  const Case cases[] = {
      {{"TarvRun"}, true, 0, false, false},
      {{"TarvRun", "song"}, false, 1024, false, false},
      {{"TarvRun", "song", "300x"}, false, 300, false, false},
      {{"TarvRun", "song", "65536"}, false, 0, false, false},
      {{"TarvRun", "song", "2000", "/c"}, false, 2000, false, false},  // later elements ignored
      {{"TarvRun", "song", "/s"}, false, 1024, true, false},
      {{"TarvRun", "song", "/S"}, false, 1024, true, false},
      {{"TarvRun", "song", "/cs"}, false, 1024, true, false},
      {{"TarvRun", "song", "slow"}, false, 1024, true, false},
      {{"TarvRun", "song", "fast"}, false, 1024, true, false},
      {{"TarvRun", "song", "/c"}, false, 1024, true, true},
      {{"TarvRun", "song", "/x"}, false, 1024, true, true},
      {{"TarvRun", "song", "-5"}, false, 1024, true, true},
      {{"TarvRun", "song", "+20"}, false, 1024, true, true},
      {{"TarvRun", "song", ""}, false, 1024, true, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const char* a : c.argv) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    player::PlayerArgs args = player::ReadPlayerArgs(int(c.argv.size()), c.argv.data());
    EXPECT_EQ(args.usage, c.usage);
    // A usage result has no song or mode to check.
    if (c.usage) continue;
    EXPECT_STREQ(args.song, "song");
    EXPECT_EQ(args.measure, c.measure);
    EXPECT_EQ(args.announce, c.announce);
    // The tempo is checked only when not measuring, because these rows give no expectation for it
    // in measure mode.
    if (!c.measure) {
      EXPECT_EQ(args.tempo, c.tempo);
    }
  }
}

// "--" ends the options, so a later "--x" stays. A single-dash "-5" is not taken. A missing value,
// a rate of 0 or 100000001, an unknown filter, and a value given to --help or --version all fail
// with a one-line error.
TEST(PlayerArgs, ExtensionOptionsAreTakenOutFirst) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::vector<std::string> left;  // when ok
  };
  const Case cases[] = {
      {{"TarvRun", "--output", "a.wav", "song", "/s"}, true, {"TarvRun", "song", "/s"}},
      {{"TarvRun", "song", "--rate=8000", "300"}, true, {"TarvRun", "song", "300"}},
      {{"TarvRun", "--filter=speaker", "--sample-rate", "48000", "song"},
       true,
       {"TarvRun", "song"}},
      {{"TarvRun", "--", "song", "--x"}, true, {"TarvRun", "song", "--x"}},
      {{"TarvRun", "song", "-5"}, true, {"TarvRun", "song", "-5"}},
      {{"TarvRun", "--bogus", "song"}, false, {}},
      {{"TarvRun", "song", "--output"}, false, {}},
      {{"TarvRun", "--rate", "1", "song"}, true, {"TarvRun", "song"}},
      {{"TarvRun", "--rate", "0", "song"}, false, {}},
      {{"TarvRun", "--rate", "100000001", "song"}, false, {}},
      {{"TarvRun", "--filter=loud", "song"}, false, {}},
      {{"TarvRun", "--help=yes"}, false, {}},
      {{"TarvRun", "--version=2"}, false, {}},
  };
  for (const Case& c : cases) {
    // The strings are copied into writable storage because the function takes char* and rewrites
    // argc and argv. The trailing null matches a real argv.
    std::vector<std::string> storage = c.argv;
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = int(storage.size());
    SCOPED_TRACE(c.argv[1]);
    player::ExtensionOptions options;
    std::string error;
    EXPECT_EQ(player::TakeExtensionOptions(argc, argv.data(), options, error), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos);
      continue;
    }
    // Only the first argc elements are compared, since argc now counts what was left.
    EXPECT_EQ(std::vector<std::string>(argv.data(), argv.data() + argc), c.left);
  }

  // Every option in one call leaves just the program name, and each one sets its own field. Note
  // that --rate fills pass_rate.
  std::string a0 = "TarvRun", a1 = "--output", a2 = "x.wav", a3 = "--filter=speaker", a4 = "--rate",
              a5 = "8000", a6 = "--help", a7 = "--version";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(),
                  a5.data(), a6.data(), a7.data(), nullptr};
  int argc = 8;
  player::ExtensionOptions options;
  std::string error;
  ASSERT_TRUE(player::TakeExtensionOptions(argc, argv, options, error)) << error;
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(options.platform.output, "x.wav");
  EXPECT_TRUE(options.platform.speaker_filter);
  EXPECT_EQ(options.platform.pass_rate, 8000u);
  EXPECT_TRUE(options.help);
  EXPECT_TRUE(options.version);
}

}  // namespace
