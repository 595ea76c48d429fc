/*
 * Checks the speed test, which plays a generated song several times and times each run with two
 * time-of-day readings. It then turns the average time into a tempo count. The FakePc's
 * clock_script supplies the readings in order, two per run, and must be used up. Its note log
 * shows how many notes sounded and for how long.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pcio/fake_pc.h"
#include "tarvfunc/check_speed.h"

namespace {

using Words = std::vector<uint16_t>;

pcio::TimeOfDay At(int h, int m, int s, int hundredths) {
  return {uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(hundredths)};
}

// The time `hundredths` after 10:00:00.00.
pcio::TimeOfDay After10(uint32_t hundredths) {
  // For example, 8950 hundredths gives 10:01:29.50.
  return At(10 + hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60,
            hundredths % 100);
}

// The song is one tempo word, then four words per note (three silent voice words and a duration),
// then an end word. So 10 notes need 42 words, and zero or negative counts still need 2.
TEST(SpeedCheck, TestSongOfThePlayer) {
  Words words(tarvfunc::TestSongWords(10));
  ASSERT_EQ(words.size(), 42u);
  tarvfunc::WriteTestSong(words.data(), 10, 100, 8);
  Words expected = {100};
  for (int i = 0; i < 10; ++i) expected.insert(expected.end(), {0x8000, 0xA000, 0xC000, 0x2008});
  expected.push_back(0);
  EXPECT_EQ(words, expected);

  Words none(tarvfunc::TestSongWords(0));
  ASSERT_EQ(none.size(), 2u);
  tarvfunc::WriteTestSong(none.data(), 0, 77, 8);
  EXPECT_EQ(none, (Words{77, 0}));
  EXPECT_EQ(tarvfunc::TestSongWords(-5), 2u);
}

TEST(SpeedCheck, TimedRunBorrowsAcrossFields) {
  struct Case {
    const char* name;
    pcio::TimeOfDay start, stop;
    int32_t elapsed;
  };
  // An hour is 360000 hundredths, which kept to 16 bits is 360000 − 327680 = 32320. Crossing
  // midnight still gives the 50 hundredths that passed.
  const Case cases[] = {
      {"Hundredths", At(10, 0, 0, 0), At(10, 0, 1, 25), 125},
      {"BorrowAcrossTheHour", At(10, 59, 59, 90), At(11, 0, 0, 40), 50},
      {"AcrossMidnight", At(23, 59, 59, 90), At(0, 0, 0, 40), 50},
      {"MinutesAndSeconds", At(10, 1, 30, 50), At(10, 3, 0, 0), 8950},
      {"AnHourKeptTo16Bits", At(10, 0, 0, 0), At(11, 0, 0, 0), 32320},
      {"NoTimePassed", At(10, 0, 0, 0), At(10, 0, 0, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pcio::FakePc pc;
    pc.Install();
    pc.clock_script = {c.start, c.stop};
    // Three notes at tempo 100 and duration 8 are timed between the two scripted readings.
    EXPECT_EQ(tarvfunc::TimeTestSong(3, 100, 8), c.elapsed);
    EXPECT_TRUE(pc.clock_script.empty());
    // The song sounds between the two readings: 3 silent notes of 8 x 100 passes.
    ASSERT_EQ(pc.notes.size(), 3u);
    for (const auto& n : pc.notes) EXPECT_EQ(n.passes, 800u);
    ASSERT_EQ(pc.runs.size(), 3u);
    for (const auto& r : pc.runs) EXPECT_EQ(r.levels, 0);
  }
}

TEST(SpeedCheck, AverageBecomesTempoCount) {
  struct Case {
    const char* name;
    int16_t runs;
    std::vector<uint32_t> elapsed;  // per run; the last one repeats
    uint16_t tempo;
  };
  // The tempo is 20480 divided by the average, so 20480 / 20 = 1024 and 20480 / 6553 = 3. Averages
  // are whole numbers: 205 / 10 drops its remainder, and an average below 1 is raised to 1. A zero
  // or negative run count keeps 1024.
  const Case cases[] = {
      {"Average1", 10, {1}, 20480},
      {"Average20IsTheDefault", 10, {20}, 1024},
      {"Average100", 10, {100}, 204},
      {"Average6553", 10, {6553}, 3},
      {"RemainderDropped", 10, {21, 21, 21, 21, 21, 20}, 1024},  // 205 / 10 = 20
      {"AverageZeroCountsAsOne", 10, {0}, 20480},
      {"BelowOneAverageCountsAsOne", 10, {0, 0, 0, 5, 0}, 20480},
      {"NoRunsKeepsTheDefault", 0, {}, 1024},
      {"NegativeRunsKeepsTheDefault", -3, {}, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pcio::FakePc pc;
    pc.Install();
    for (int run = 0; run < c.runs; ++run) {
      // Runs past the end of the list repeat its last time.
      uint32_t e = c.elapsed[std::min<size_t>(run, c.elapsed.size() - 1)];
      pc.clock_script.push_back(After10(0));
      pc.clock_script.push_back(After10(e));
    }
    EXPECT_EQ(tarvfunc::CheckSpeed(c.runs, 1, 1, 1), c.tempo);
    EXPECT_TRUE(pc.clock_script.empty());
    EXPECT_EQ(pc.notes.size(), size_t(std::max<int>(c.runs, 0)));
  }
}

TEST(SpeedCheck, PlaysItsRunsOfTheTestSong) {
  pcio::FakePc pc;
  pc.Install();
  // Ten runs of ten notes each, every note 8 × 100 = 800 passes.
  tarvfunc::CheckSpeed(10, 10, 100, 8);
  ASSERT_EQ(pc.notes.size(), 100u);
  EXPECT_EQ(pc.total_passes, 80000u);

  // A duration of 0 stands for 16 units (Duration word 0x2010).
  pcio::FakePc zero;
  zero.Install();
  tarvfunc::CheckSpeed(2, 3, 5, 0);
  ASSERT_EQ(zero.notes.size(), 6u);
  for (const auto& n : zero.notes) EXPECT_EQ(n.passes, 16u * 5);

  // Zero notes play nothing, but the runs are still timed.
  pcio::FakePc empty;
  empty.Install();
  empty.clock_script = {After10(0), After10(4), After10(0), After10(4)};
  // Each run takes 4 hundredths, so the tempo is 20480 / 4 = 5120.
  EXPECT_EQ(tarvfunc::CheckSpeed(2, 0, 5, 8), 20480 / 4);
  EXPECT_TRUE(empty.notes.empty());
}

}  // namespace
