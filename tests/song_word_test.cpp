#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "song/command_line.h"
#include "song/song_word.h"

namespace {

using song::SongWordKind;

TEST(SongWord, SplitsEveryKindAndValue) {
  struct Case {
    song::SongWord word;
    SongWordKind kind;
    uint16_t value;
  };
  const Case cases[] = {
      {0x0000, SongWordKind::kEnd, 0},           {0x1FFF, SongWordKind::kEnd, 0x1FFF},
      {0x2008, SongWordKind::kDuration, 8},      {0x4064, SongWordKind::kTempoChange, 100},
      {0x6000, SongWordKind::kMarker, 0},        {0x830C, SongWordKind::kVoice1, 0x30C},
      {0xA186, SongWordKind::kVoice2, 0x186},    {0xC0C3, SongWordKind::kVoice3, 0xC3},
      {0xE123, SongWordKind::kVoice3Alias, 0x123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(song::WordKind(c.word), c.kind) << std::hex << c.word;
    EXPECT_EQ(song::WordValue(c.word), c.value) << std::hex << c.word;
    if (c.kind != SongWordKind::kVoice3Alias) {
      EXPECT_EQ(song::MakeWord(c.kind, c.value), c.word) << std::hex << c.word;
    }
  }
}

TEST(SongWord, MakeWordKeepsTheKindWhenTheValueIsTooWide) {
  EXPECT_EQ(song::MakeWord(SongWordKind::kVoice1, 0x30C0), 0x90C0);
}

TEST(SongWord, FileOrderIsLowByteFirst) {
  unsigned char bytes[2];
  song::StoreWordLE(0x4064, bytes);
  EXPECT_EQ(bytes[0], 0x64);
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(song::LoadWordLE(bytes), 0x4064);
}

// Runs TakeLongOptions over a command line given as one vector.
struct Parsed {
  bool ok;
  std::vector<std::string> positional;
  std::vector<song::LongOption> options;
  std::string error;
};
Parsed Take(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = int(args.size());
  Parsed p;
  p.ok = song::TakeLongOptions(argc, argv.data(), {"output", "rate"}, p.options, p.error);
  for (int i = 0; i < argc; ++i) p.positional.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return p;
}

TEST(CommandLine, TakesLongOptionsOutAndKeepsThePositionalOrder) {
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
  Parsed p = Take({"TarvRun", "song", "-5", "/c", "-", "--", "--output"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.positional,
            (std::vector<std::string>{"TarvRun", "song", "-5", "/c", "-", "--output"}));
  EXPECT_TRUE(p.options.empty());
}

TEST(CommandLine, MissingValueIsAnError) {
  Parsed p = Take({"TarvRun", "song", "--output"});
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.error.find("--output"), std::string::npos);
}

}  // namespace
