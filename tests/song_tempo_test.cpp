#include "song/tempo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "song/note_length.h"
#include "song/song_word.h"

namespace {

// Every tempo count's beats a minute turns back into that count: the two ways
// are one rule, at the standard rate and at a slow and a fast one.
TEST(Tempo, BeatsAMinuteTurnBackIntoEveryCount) {
  for (uint32_t rate : {song::kStandardPassRate, 8000u, 1000000u}) {
    for (int beat : {song::kQuarterUnits, song::kWholeUnits, 5}) {
      int wrong = 0;
      for (uint32_t count = 1; count <= 65535; ++count) {
        const double bpm = song::BeatsPerMinute(uint16_t(count), rate, beat);
        const long back = song::NearestTempoCount(song::ExactTempoCount(bpm, rate, beat));
        if (back != long(count) && ++wrong < 5) ADD_FAILURE() << count << " at " << rate;
      }
      EXPECT_EQ(wrong, 0) << "rate " << rate << ", beat " << beat;
    }
  }
}

// The steps between any two counts, played as the player plays them, reach
// the second count: from the start count and from both ends of the range.
TEST(Tempo, TempoStepsReachEveryCount) {
  for (uint16_t from : {song::kDefaultTempoCount, uint16_t(1), uint16_t(65535)}) {
    for (uint32_t to = 1; to <= 65535; ++to) {
      uint16_t count = from;
      int words = 0;
      song::ForEachTempoStep(int(to) - int(from), [&](uint16_t value) {
        EXPECT_TRUE(song::WordKind(song::MakeWord(song::SongWordKind::kTempoChange, value)) ==
                    song::SongWordKind::kTempoChange);
        EXPECT_EQ(song::WordValue(value), value) << "a step wider than 13 bits";
        count = song::ApplyTempoChange(count, value);
        ++words;
      });
      ASSERT_EQ(count, to) << "from " << from;
      ASSERT_LE(words, song::kMaxTempoSteps);
    }
  }
}

// Each table's spelling of a number of units gives those units, and no
// plainer length of the same units is left out.
TEST(NoteLength, SpellingsGiveTheirUnitsAndArePlainest) {
  constexpr auto exact = song::MakeSpellingTable<216>(127, 3, song::SpellingTaste::kFewestDots);
  constexpr auto readable = song::MakeSpellingTable<96>(64, 2, song::SpellingTaste::kPowerOfTwo);
  for (int u = 1; u <= 216; ++u) {
    const song::Spelling s = exact.of[u];
    if (s.n == 0) continue;
    EXPECT_EQ(song::DottedUnits(s.n, s.dots), u);
    for (int n = 1; n <= 127; ++n) {
      for (int dots = 0; dots < s.dots; ++dots) {
        EXPECT_NE(song::DottedUnits(n, dots), u) << u << " has a spelling with fewer dots";
      }
    }
  }
  for (int u = 1; u <= 96; ++u) {
    const song::Spelling s = readable.of[u];
    if (s.n == 0) continue;
    EXPECT_EQ(song::DottedUnits(s.n, s.dots), u);
    if (!song::IsPowerOfTwo(s.n)) {
      for (int n = 1; n <= 64; n *= 2) {
        for (int dots = 0; dots <= 2; ++dots) {
          EXPECT_NE(song::DottedUnits(n, dots), u) << u << " has a power of two";
        }
      }
    }
  }
}

}  // namespace
