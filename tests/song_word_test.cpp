/*
 * Checks that a 16-bit song word splits into a kind, taken from its top three bits, and a 13-bit
 * value below them, that MakeWord joins the two back, and that words are stored low byte first.
 */
#include "song/song_word.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using song::SongWordKind;

TEST(SongWord, SplitsEveryKindAndValue) {
  struct Case {
    song::SongWord word;
    SongWordKind kind;
    uint16_t value;
  };
  // 0x1FFF, the widest 13-bit value, still reads as kEnd, because only the top three bits choose
  // the kind.
  const Case cases[] = {
      {0x0000, SongWordKind::kEnd, 0},
      {0x1FFF, SongWordKind::kEnd, 0x1FFF},
      {0x2008, SongWordKind::kDuration, 8},
      {0x4064, SongWordKind::kTempoChange, 100},
      {0x6000, SongWordKind::kMarker, 0},
      {0x830C, SongWordKind::kVoice1, 0x30C},
      {0xA186, SongWordKind::kVoice2, 0x186},
      {0xC0C3, SongWordKind::kVoice3, 0xC3},
      {0xE123, SongWordKind::kVoice3Alias, 0x123},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(song::WordKind(c.word), c.kind) << std::hex << c.word;
    EXPECT_EQ(song::WordValue(c.word), c.value) << std::hex << c.word;
    // The alias kind is only split, never rebuilt, in this test.
    if (c.kind != SongWordKind::kVoice3Alias) {
      EXPECT_EQ(song::MakeWord(c.kind, c.value), c.word) << std::hex << c.word;
    }
  }
}

TEST(SongWord, MakeWordKeepsTheKindWhenTheValueIsTooWide) {
  // 0x30C0 loses its bits above 13, leaving 0x10C0, which joins kVoice1's 0x8000 to give 0x90C0.
  EXPECT_EQ(song::MakeWord(SongWordKind::kVoice1, 0x30C0), 0x90C0);
}

TEST(SongWord, FileOrderIsLowByteFirst) {
  unsigned char bytes[2];
  song::StoreWordLE(0x4064, bytes);
  EXPECT_EQ(bytes[0], 0x64);
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(song::LoadWordLE(bytes), 0x4064);
}

}  // namespace
