/*
 * Measures how fast this machine plays: CheckSpeed repeats TimeTestSong, which builds the test
 * song with WriteTestSong in a malloc'd buffer sized by TestSongWords, plays it between two
 * time-of-day readings and frees it, and ElapsedHundredths turns the two readings into hundredths.
 * The timings are summed, averaged and divided into kTempoNumerator.
 */
#include "tarvfunc/check_speed.h"

#include <cstdio>
#include <cstdlib>

#include "pcio/pcio.h"
#include "tarvfunc/tarv_synth.h"

namespace tarvfunc {
namespace {

// With an average of 256 hundredths the tempo count is 20480 / 256 = 80.
constexpr uint16_t kTempoNumerator = 20480;
constexpr int16_t kDurationForZero = 16;

// Hundredths from `start` to `stop`, borrowing field by field; a negative hour
// difference means the run passed midnight. The sum is kept to its low 16 bits.
constexpr uint16_t ElapsedHundredths(pcio::TimeOfDay start, pcio::TimeOfDay stop) {
  int32_t h = int16_t(stop.hundredths) - int16_t(start.hundredths);
  int32_t s = int16_t(stop.second) - int16_t(start.second);
  int32_t m = int16_t(stop.minute) - int16_t(start.minute);
  int32_t hours = int16_t(stop.hour) - int16_t(start.hour);
  // Borrows run from hundredths up to hours: 23:59:59.90 to 0:00:00.40 gives h = 50, s = 0, m = 0
  // and hours = -24, which the wrap below turns to 0, so 50.
  if (h < 0) {
    s -= 1;
    h += 100;
  }
  if (s < 0) {
    m -= 1;
    s += 60;
  }
  if (m < 0) {
    hours -= 1;
    m += 60;
  }
  if (hours < 0) hours += 24;
  return uint16_t(100 * s + 6000 * m + 360000 * hours + h);
}
static_assert(ElapsedHundredths({10, 59, 59, 90}, {11, 0, 0, 40}) == 50);
static_assert(ElapsedHundredths({10, 0, 0, 0}, {10, 0, 1, 25}) == 125);
static_assert(ElapsedHundredths({23, 59, 59, 90}, {0, 0, 0, 40}) == 50);
static_assert(ElapsedHundredths({10, 0, 0, 0}, {11, 0, 0, 0}) == 32320);  // 360000 in 16 bits

}  // namespace

// Word 0 is left for the tempo, so notes start at word 1 and End lands at 1 + 4 x notes, the last
// of TestSongWords(notes); with notes of 0 or less only End at word 1 and the tempo are written.
void WriteTestSong(song::SongWord* words, int16_t notes, uint16_t tempo, uint16_t duration) {
  std::size_t at = 1;
  for (int16_t i = 0; i < notes; ++i) {
    words[at++] = song::kVoice1Base;
    words[at++] = song::kVoice2Base;
    words[at++] = song::kVoice3Base;
    words[at++] = song::MakeWord(song::SongWordKind::kDuration, duration);
  }
  words[at] = song::kEndWord;
  words[0] = tempo;
}

int32_t TimeTestSong(int16_t notes, int16_t tempo, int16_t duration) {
  std::size_t count = TestSongWords(notes);
  auto* words = static_cast<song::SongWord*>(std::malloc(count * sizeof(song::SongWord)));
  if (words == nullptr) {
    std::printf("Error allocating memory.\r\n");
    return -1;
  }
  WriteTestSong(words, notes, uint16_t(tempo), uint16_t(duration));
  pcio::TimeOfDay start = pcio::GetTimeOfDay();
  PlayTarvBuffer({words, count});
  pcio::TimeOfDay stop = pcio::GetTimeOfDay();
  std::free(words);
  return ElapsedHundredths(start, stop);
}

uint16_t CheckSpeed(int16_t runs, int16_t notes, int16_t tempo, int16_t duration) {
  if (duration == 0) duration = kDurationForZero;
  uint16_t sum = 0;
  uint16_t timed = 0;
  for (int32_t run = 1; run <= runs; ++run) {
    int32_t elapsed = TimeTestSong(notes, tempo, duration);
    if (elapsed < 0) continue;
    // The sum wraps at 16 bits, as each timing does.
    sum = uint16_t(sum + elapsed);
    ++timed;
  }
  if (timed == 0) return song::kDefaultTempoCount;
  uint16_t average = uint16_t(sum / timed);
  // Keeps the division below from being by zero.
  if (average == 0) average = 1;
  return uint16_t(kTempoNumerator / average);
}

}  // namespace tarvfunc
