// The standard machine and the rules of tempo: the passes a second and the tempo
// count a player starts from, a tempo count to and from beats a minute, and the
// TempoChange words that take one tempo count to another. What a TempoChange
// word does is song_word.h's; where the words are written is the caller's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "song/song_word.h"

namespace song {

// The standard machine: the passes a second songs are timed for when no --rate
// is given (increment 655 then sounds near 440 Hz).
constexpr uint32_t kStandardPassRate = 44100;

// The tempo count a player starts from when it is neither given one nor measures
// one, and what a song's time is told in when nothing else is said.
constexpr uint16_t kDefaultTempoCount = 1024;

// A quarter note's units: the beat of beats a minute when no other is named.
constexpr int kQuarterUnits = 16;

// The beats a minute a tempo count of `count` plays at `pass_rate` passes a
// second, a beat lasting `beat_units` units. Count 0 runs 65536 passes (CountOf).
constexpr double BeatsPerMinute(uint16_t count, uint32_t pass_rate,
                                int beat_units = kQuarterUnits) {
  return 60.0 * double(pass_rate) / (double(beat_units) * double(CountOf(count)));
}

// The tempo count, not yet rounded, that plays `bpm` beats of `beat_units` units
// a minute at `pass_rate`; 0 when `bpm` is not above 0.
constexpr double ExactTempoCount(double bpm, uint32_t pass_rate, int beat_units) {
  return bpm > 0 ? 60.0 * double(pass_rate) / (bpm * double(beat_units)) : 0;
}

// The tempo count, not yet rounded, of a beat of `beat_units` units that lasts
// `beat_seconds` at `pass_rate`.
constexpr double ExactTempoCountOfBeat(double beat_seconds, uint32_t pass_rate, int beat_units) {
  return beat_seconds * double(pass_rate) / double(beat_units);
}

// The tempo count nearest `exact` (halves away from 0). Only 1 to 65535 can be
// played (IsPlayableTempoCount); any other value is given as it is, to be told.
inline long NearestTempoCount(double exact) {
  return std::lround(exact);
}
constexpr bool IsPlayableTempoCount(long count) {
  return count >= 1 && count <= 65535;
}

// The seconds `units` units last at a tempo count of `count` (0 runs 65536) and
// `pass_rate` passes a second.
constexpr double UnitSeconds(double units, uint16_t count, uint32_t pass_rate) {
  return units * double(CountOf(count)) / double(pass_rate);
}

// Beats a minute written as `whole` '.' `decimals` (digits only, perhaps none),
// as the song language reads them: each digit adds digit x 10^-k in turn.
constexpr double DecimalBeats(uint32_t whole, std::string_view decimals) {
  double bpm = whole;
  double scale = 0.1;
  for (char c : decimals) {
    bpm += (c - '0') * scale;
    scale /= 10;
  }
  return bpm;
}

// The largest change of tempo count one TempoChange word makes, either way.
constexpr int kMaxTempoStep = kTempoChangeThreshold;

// The TempoChange value that adds `step` (1 to 4095) to the tempo count, or
// subtracts -step (-4095 to -1).
constexpr uint16_t TempoStepValue(int step) {
  return step > 0 ? uint16_t(kTempoChangeThreshold + 1 + step) : uint16_t(-step);
}

// Calls put(value) with the value of each TempoChange word that changes a tempo
// count by `delta`, in order: steps of kMaxTempoStep either way, the rest last.
// No word for 0.
template <typename Put>
constexpr void ForEachTempoStep(int delta, Put&& put) {
  while (delta != 0) {
    const int step = std::clamp(delta, -kMaxTempoStep, kMaxTempoStep);
    put(TempoStepValue(step));
    delta -= step;
  }
}

// How many words ForEachTempoStep gives for `delta`.
constexpr int TempoStepCount(int delta) {
  const int size = delta < 0 ? -delta : delta;
  return (size + kMaxTempoStep - 1) / kMaxTempoStep;
}

// The most TempoChange words one change of count takes: 1 to 65535 or back.
constexpr int kMaxTempoSteps = TempoStepCount(65535 - 1);

// True when the words ForEachTempoStep gives for to - from take a player's
// tempo count from `from` to `to`, and are TempoStepCount of them.
constexpr bool TempoStepsReach(uint16_t from, uint16_t to) {
  uint16_t count = from;
  int words = 0;
  ForEachTempoStep(int(to) - int(from), [&](uint16_t value) {
    count = ApplyTempoChange(count, value);
    ++words;
  });
  return count == to && words == TempoStepCount(int(to) - int(from));
}

static_assert(BeatsPerMinute(kDefaultTempoCount, kStandardPassRate) > 161.49 &&
              BeatsPerMinute(kDefaultTempoCount, kStandardPassRate) < 161.52);
static_assert(BeatsPerMinute(0, 65536 * 16, 16) == 60.0 && BeatsPerMinute(1, 1, 60) == 1.0);
static_assert(ExactTempoCount(120, kStandardPassRate, 16) == 1378.125);
static_assert(ExactTempoCount(0, kStandardPassRate, 16) == 0 &&
              ExactTempoCount(-5, kStandardPassRate, 16) == 0);
static_assert(ExactTempoCountOfBeat(0.5, kStandardPassRate, 16) == 1378.125);
static_assert(IsPlayableTempoCount(1) && IsPlayableTempoCount(65535) && !IsPlayableTempoCount(0) &&
              !IsPlayableTempoCount(65536));
static_assert(UnitSeconds(441, 100, 44100) == 1.0 && UnitSeconds(1, 0, 65536) == 1.0);
static_assert(DecimalBeats(120, "") == 120.0 && DecimalBeats(97, "5") == 97.5);
static_assert(DecimalBeats(0, "25") == 0.1 * 2 + 0.01 * 5);
static_assert(TempoStepValue(1) == 0x1001 && TempoStepValue(4095) == 0x1FFF &&
              TempoStepValue(-1) == 1 && TempoStepValue(-4095) == 4095);
static_assert(TempoStepCount(0) == 0 && TempoStepCount(4095) == 1 && TempoStepCount(-4096) == 2);
static_assert(kMaxTempoSteps == 17);
static_assert(TempoStepsReach(1024, 1378) && TempoStepsReach(1024, 1) &&
              TempoStepsReach(1, 65535) && TempoStepsReach(65535, 1) &&
              TempoStepsReach(1024, 1024));

}  // namespace song
