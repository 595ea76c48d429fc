// Note lengths: the units a written length n with its dots lasts, and the
// plainest way to write a number of units as one length. How a longer time is
// cut into several lengths is the writer's (the expander's, the importer's).
#pragma once

#include <cstdint>

namespace song {

// Units of a whole note (length 1); a quarter (length 4) is 16.
constexpr int kWholeUnits = 64;

// The units of length n (n >= 1): 64 / n to the nearest whole unit, an exact
// half going down. From 128 on this is 0, a note of no time.
constexpr int LengthUnits(int n) {
  return kWholeUnits / n + (2 * (kWholeUnits % n) > n ? 1 : 0);
}

// The units of length n with `dots` dots: each dot adds half the units so far,
// rounded down.
constexpr int DottedUnits(int n, int dots) {
  int units = LengthUnits(n);
  for (int d = 0; d < dots; ++d) units += units / 2;
  return units;
}

// One written length: n and its dots. n == 0: none.
struct Spelling {
  int n = 0;
  int dots = 0;
};

// Which spelling of a number of units is plainest, when several give it: the
// fewest dots first and then a power of two, or a power of two first and then
// the fewest dots. The smaller n comes next either way.
enum class SpellingTaste : uint8_t { kFewestDots, kPowerOfTwo };

constexpr bool IsPowerOfTwo(int n) {
  return n > 0 && (n & (n - 1)) == 0;
}

// The plainest length for each number of units 1 to kMaxUnits (`of[0]` and the
// units no length gives hold n == 0).
template <int kMaxUnits>
struct SpellingTable {
  Spelling of[kMaxUnits + 1];
};

// The table of the lengths 1 to `max_n` with 0 to `max_dots` dots, the plainest
// by `taste` where several give the same units.
template <int kMaxUnits>
constexpr SpellingTable<kMaxUnits> MakeSpellingTable(int max_n, int max_dots, SpellingTaste taste) {
  SpellingTable<kMaxUnits> t{};
  long best[kMaxUnits + 1] = {};
  for (int dots = 0; dots <= max_dots; ++dots) {
    for (int n = 1; n <= max_n; ++n) {
      const int u = DottedUnits(n, dots);
      const long odd = IsPowerOfTwo(n) ? 0 : 1;
      const long rank = taste == SpellingTaste::kFewestDots ? dots * 2 + odd : odd * 1000 + dots;
      const long score = rank * 1000 + n;
      if (u >= 1 && u <= kMaxUnits && (t.of[u].n == 0 || score < best[u])) {
        t.of[u] = {n, dots};
        best[u] = score;
      }
    }
  }
  return t;
}

static_assert(LengthUnits(1) == 64 && LengthUnits(3) == 21 && LengthUnits(12) == 5);
static_assert(LengthUnits(11) == 6 && LengthUnits(127) == 1 && LengthUnits(128) == 0);
static_assert(DottedUnits(4, 1) == 24 && DottedUnits(3, 2) == 46 && DottedUnits(1, 3) == 216);
static_assert(IsPowerOfTwo(1) && IsPowerOfTwo(64) && !IsPowerOfTwo(12) && !IsPowerOfTwo(0));
// Three units: length 19 plainly, or a dotted 32nd with a power of two first.
static_assert(MakeSpellingTable<96>(127, 3, SpellingTaste::kFewestDots).of[3].n == 19);
static_assert(MakeSpellingTable<96>(64, 2, SpellingTaste::kPowerOfTwo).of[3].n == 32 &&
              MakeSpellingTable<96>(64, 2, SpellingTaste::kPowerOfTwo).of[3].dots == 1);
static_assert(MakeSpellingTable<96>(127, 3, SpellingTaste::kFewestDots).of[24].n == 4 &&
              MakeSpellingTable<96>(127, 3, SpellingTaste::kFewestDots).of[24].dots == 1);
static_assert(MakeSpellingTable<96>(64, 2, SpellingTaste::kPowerOfTwo).of[22].n == 0);

}  // namespace song
