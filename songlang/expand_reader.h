// Reading the richer language's text in memory for the expander: the named
// character classes, the primitives every command reader goes through (peek,
// skip blanks, accept a character right here or after blanks, take a run of a
// class), digits read into a number, and the line and column of a byte.
// Reports nothing itself: the expander decides what a missing character means
// and says so. A text is read in ranges [at, end): the same text is read again
// for each repeat pass and each use of a phrase.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "song/constexpr_text.h"

namespace songlang {

namespace expand_class {
constexpr uint8_t kBlank = 1 << 0;   // blank, tab, LF, VT, FF, CR, and ','
constexpr uint8_t kDigit = 1 << 1;   // 0-9
constexpr uint8_t kName = 1 << 2;    // letters, digits, '_': phrase names, key letters
constexpr uint8_t kNote = 1 << 3;    // "CDEFGABPR", either case: a note or rest starts
constexpr uint8_t kSign = 1 << 4;    // "#+-=": an accidental after a note letter
constexpr uint8_t kQuoted = 1 << 5;  // "!*$?": a comment or message up to the same one
}  // namespace expand_class

constexpr char kExpandNoteChars[] = "CDEFGABPRcdefgabpr";
constexpr char kExpandSignChars[] = "#+-=";
constexpr char kExpandQuoteChars[] = "!*$?";

constexpr uint8_t ExpandClassOf(int c) {
  using namespace expand_class;
  uint8_t bits = 0;
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == ',') bits |= kBlank;
  if (c >= '0' && c <= '9') bits |= kDigit;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
    bits |= kName;
  }
  if (c != 0 && song::CharInSet(kExpandNoteChars, c)) bits |= kNote;
  if (c != 0 && song::CharInSet(kExpandSignChars, c)) bits |= kSign;
  if (c != 0 && song::CharInSet(kExpandQuoteChars, c)) bits |= kQuoted;
  return bits;
}

inline constexpr song::ByteClasses kExpandClass = song::MakeByteClasses(ExpandClassOf);

// True when `c` is in any of the classes `bits`.
constexpr bool InClass(char c, uint8_t bits) {
  return (kExpandClass.bits[static_cast<unsigned char>(c)] & bits) != 0;
}
constexpr bool IsBlank(char c) {
  return InClass(c, expand_class::kBlank);
}
constexpr bool IsDigit(char c) {
  return InClass(c, expand_class::kDigit);
}
constexpr bool IsNameChar(char c) {
  return InClass(c, expand_class::kName);
}
// A letter in upper case; any other character as it is.
constexpr char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

static_assert(IsBlank(',') && IsBlank('\v') && !IsBlank('\0') && !IsBlank('_'));
static_assert(IsNameChar('_') && IsNameChar('z') && IsNameChar('7') && !IsNameChar('-'));
static_assert(InClass('r', expand_class::kNote) && !InClass('T', expand_class::kNote));
static_assert(InClass('=', expand_class::kSign) && InClass('?', expand_class::kQuoted));
static_assert(!InClass(char(0xE9), 0xFF) && Upper('q') == 'Q' && Upper('#') == '#');

// The character at `at`, or '\0' at or past `end`.
constexpr char PeekAt(std::string_view src, std::size_t at, std::size_t end) {
  return at < end ? src[at] : '\0';
}

// The first place from `at` on that holds no blank, or `end`.
constexpr std::size_t SkipBlanks(std::string_view src, std::size_t at, std::size_t end) {
  while (at < end && IsBlank(src[at])) ++at;
  return at;
}

// The first place from `at` on that holds no character of the classes `bits`.
constexpr std::size_t SkipClass(std::string_view src, std::size_t at, std::size_t end,
                                uint8_t bits) {
  while (at < end && InClass(src[at], bits)) ++at;
  return at;
}

// Takes `c` when it stands right at `at`: true, with `at` past it.
constexpr bool Accept(std::string_view src, std::size_t& at, std::size_t end, char c) {
  if (at >= end || src[at] != c) return false;
  ++at;
  return true;
}

// Takes `c` when only blanks stand before it: true, with `at` past it; false
// with `at` unchanged, the blanks left for the next reader.
constexpr bool AcceptAfterBlanks(std::string_view src, std::size_t& at, std::size_t end, char c) {
  std::size_t next = SkipBlanks(src, at, end);
  if (next >= end || src[next] != c) return false;
  at = next + 1;
  return true;
}

// The value of the digits at `at`, which are taken; a value above `most` is
// given as most + 1 (the digits are taken all the same). -1, with nothing
// taken, when no digit stands at `at`.
constexpr long TakeDigits(std::string_view src, std::size_t& at, std::size_t end, long most) {
  if (at >= end || !IsDigit(src[at])) return -1;
  long value = 0;
  while (at < end && IsDigit(src[at])) {
    value = std::min<long>(value * 10 + (src[at] - '0'), most + 1);
    ++at;
  }
  return value;
}

// Where `at` stands after AcceptAfterBlanks(text, at, c) from 0, or npos when
// it gives false, for the worked cases below.
constexpr std::size_t AcceptedAt(std::string_view text, char c) {
  std::size_t at = 0;
  return AcceptAfterBlanks(text, at, text.size(), c) ? at : std::string_view::npos;
}
constexpr long DigitsOf(std::string_view text, long most) {
  std::size_t at = 0;
  return TakeDigits(text, at, text.size(), most);
}
static_assert(AcceptedAt(" ,\t^4", '^') == 4 && AcceptedAt("^", '^') == 1);
static_assert(AcceptedAt(" x^", '^') == std::string_view::npos &&
              AcceptedAt("", '.') == std::string_view::npos);
static_assert(DigitsOf("120.5", 99999) == 120 && DigitsOf("x1", 99999) == -1);
static_assert(DigitsOf("123456789012345678901234567890", 99999) == 100000);

// Where each line of a text starts, for the line and column of a byte.
struct LineIndex {
  std::vector<std::size_t> starts;  // starts[0] == 0
  std::size_t hint = 1;             // the line found last
};

// The lines of `text`.
inline LineIndex IndexLines(std::string_view text) {
  LineIndex lines;
  lines.starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') lines.starts.push_back(i + 1);
  }
  return lines;
}

// A line and column from 1.
struct Pos {
  uint32_t line = 1;
  uint32_t column = 1;
};

// The line and column of byte `at`. Bytes are asked for mostly in the order of
// the text, or again on the line of before: that line is tried first.
inline Pos PosOf(LineIndex& lines, std::size_t at) {
  const std::vector<std::size_t>& starts = lines.starts;
  std::size_t line = lines.hint;
  if (!(starts[line - 1] <= at && (line == starts.size() || at < starts[line]))) {
    auto it = std::upper_bound(starts.begin(), starts.end(), at);
    line = static_cast<std::size_t>(it - starts.begin());
    lines.hint = line;
  }
  return Pos{uint32_t(line), uint32_t(at - starts[line - 1] + 1)};
}

}  // namespace songlang
