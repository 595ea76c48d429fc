// Reading the song text a character at a time: the command characters, white
// space, numbers, comments and console messages, the line count and the end of
// the text; and, for the interpreter's fast note scan, a run of buffered bytes
// to look at before taking them. The interpreter reads through these alone. Letters are tested
// without regard to case. Characters are ints: a byte 0-255 (NUL is an ordinary
// character that no set holds) or kEndOfText.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/song_files.h"
#include "song/constexpr_text.h"

namespace compiler {

namespace char_class {
constexpr uint8_t kCommand = 1 << 0;  // "LVOKCDEFGABPRT><*!$?", either case
constexpr uint8_t kNote = 1 << 1;     // "CDEFGABPR", either case
constexpr uint8_t kWhite = 1 << 2;    // blank, tab, LF, VT, FF, CR
constexpr uint8_t kDigit = 1 << 3;
constexpr uint8_t kSharp = 1 << 4;  // "#+"
constexpr uint8_t kFlat = 1 << 5;   // "-"
constexpr uint8_t kDot = 1 << 6;    // "."
constexpr uint8_t kNewline = 1 << 7;
}  // namespace char_class

constexpr char kCommandChars[] = "LVOKCDEFGABPRT><*!$?";
constexpr char kNoteChars[] = "CDEFGABPR";

constexpr int FoldCase(int c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

constexpr uint8_t ClassOf(int c) {
  using namespace char_class;
  uint8_t bits = 0;
  if (c != 0 && song::CharInSet(kCommandChars, FoldCase(c))) bits |= kCommand;
  if (c != 0 && song::CharInSet(kNoteChars, FoldCase(c))) bits |= kNote;
  if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kWhite;
  if (c >= '0' && c <= '9') bits |= kDigit;
  if (c == '#' || c == '+') bits |= kSharp;
  if (c == '-') bits |= kFlat;
  if (c == '.') bits |= kDot;
  if (c == '\n') bits |= kNewline;
  return bits;
}

inline constexpr song::ByteClasses kCharClass = song::MakeByteClasses(ClassOf);

constexpr bool HasClass(int c, uint8_t bits) {
  return static_cast<unsigned>(c) < 256 && (kCharClass.bits[c] & bits) != 0;
}
constexpr bool IsCommandChar(int c) {
  return HasClass(c, char_class::kCommand);
}
constexpr bool IsNoteChar(int c) {
  return HasClass(c, char_class::kNote);
}
constexpr bool IsWhiteSpace(int c) {
  return HasClass(c, char_class::kWhite);
}
constexpr bool IsDigit(int c) {
  return HasClass(c, char_class::kDigit);
}
constexpr bool IsSharp(int c) {
  return HasClass(c, char_class::kSharp);
}
constexpr bool IsFlat(int c) {
  return HasClass(c, char_class::kFlat);
}
constexpr bool IsDot(int c) {
  return HasClass(c, char_class::kDot);
}

static_assert(IsCommandChar('v') && IsCommandChar('?') && !IsCommandChar('H'));
static_assert(!IsCommandChar(0) && !IsNoteChar(0) && !IsCommandChar(kEndOfText));
static_assert(IsNoteChar('r') && !IsNoteChar('T') && !IsCommandChar(0xE3));
static_assert(IsWhiteSpace('\r') && IsWhiteSpace('\v') && !IsWhiteSpace(0));

// Skips every character that is no command character and gives the next one as
// read (a lower-case letter stays lower-case); kEndOfText, with AtEndOfText set,
// when the text ends first. Counts the newlines it takes.
inline int NextCommandChar();

// Skips white space and gives the next other character, which is taken too;
// kEndOfText, with AtEndOfText set, when the text ends first. Counts newlines.
inline int SkipWhiteSpace();

// Reads up to four digits that stand right at the reading point and gives their
// value, 0 when no digit stands there. A white-space character after them is
// taken too (and a newline counted); any other character is given back. Leaves
// AtEndOfText alone.
inline int ReadNumber();

// Skips a comment whose opening `ch` has been taken: every character up to and
// including the next command character `ch`, or to the end of the text (which
// then sets AtEndOfText, and is warned about). Counts newlines. Run().last_comment_end
// is set after a closed comment when places are kept.
void SkipComment(int ch);

// comment: '!' ... '!' | '*' ... '*'
// message: '$' ... '$' | '?' ... '?'
// Reads the comment or message that `ch`, just taken, opens, as SkipComment or
// EchoMessage; false, with nothing read, when `ch` opens neither.
bool ReadCommentOrMessage(int ch);

// Shows a message whose opening `ch` has been taken: writes a newline to
// Run().console, then every byte of the text up to the next `ch` (taken, not
// shown) or the end of the text. Counts no newline in LineNumber (only in
// Run().message_lines) and never sets AtEndOfText; a failed read ends the message and
// is reported by the next reader. A message the text ends in is warned about.
void EchoMessage(int ch);

// Gives `c` back to the text, to be read next; kEndOfText gives nothing back.
// At most one character at a time.
inline void PushBackChar(int c);

// The bytes at hand from the reading point on, to be looked at in place: from
// `begin` up to `end`, empty when the buffered text has run out (the next take
// then reads on). Nothing is taken until TakeTextRun says how much.
struct TextRun {
  const unsigned char* begin;
  const unsigned char* end;
};
inline TextRun PeekTextRun();

// The offset in the text of the byte at `p`, a byte of the buffered text (or
// just past it), and of the reading point. Valid until the run is stopped.
inline uint64_t OffsetOf(const unsigned char* p);
inline uint64_t ReadingOffset();

// Takes the first `n` bytes of the run PeekTextRun gave, with no read between,
// as the counting readers would: `newlines` is how many of them are newlines.
inline void TakeTextRun(std::ptrdiff_t n, uint32_t newlines);

// The readers run once or more per character of the text; their definitions
// follow here so that they are inlined into the interpreter.

// Refills the text buffer and takes a character as TakeCountedChar does.
int TakeCountedCharSlow();

// The step the counting readers share: one character, a newline counted. A
// failed read is reported as error 4 and reads as the end of the text.
inline int TakeCountedChar() {
  TextStream& text = TextFile;
  if (text.next == text.limit) return TakeCountedCharSlow();
  int c = *text.next++;
  if (c == '\n') ++LineNumber;
  return c;
}

// NextCommandChar once the buffered text has run out, one character at a time.
// `skipped`, when given, hears of each character passed over, with its offset.
int NextCommandCharSlow(void (*skipped)(int c, uint64_t at) = nullptr);

inline int NextCommandChar() {
  TextStream& text = TextFile;
  unsigned char* at = text.next;
  uint32_t newlines = 0;
  while (at != text.limit) {
    int c = *at++;
    if (IsCommandChar(c)) {
      text.next = at;
      LineNumber += newlines;
      return c;
    }
    newlines += static_cast<uint32_t>(c == '\n');
  }
  text.next = at;
  LineNumber += newlines;
  return NextCommandCharSlow();
}

inline int SkipWhiteSpace() {
  for (;;) {
    int c = TakeCountedChar();
    if (!IsWhiteSpace(c)) {
      if (c == kEndOfText) AtEndOfText = 1;
      return c;
    }
  }
}

// What ReadNumber makes of the bytes at `p`, found without a branch (how many
// digits a number has cannot be guessed from the one before): its value, the
// bytes it takes (the digits, and after fewer than four a white-space
// character), and whether that character is a newline. Reads p[0] to p[4]
// only, so five bytes must be at hand.
struct NumberScan {
  int value;
  int taken;
  int newlines;
};
constexpr NumberScan ScanNumber(const unsigned char* p) {
  int d0 = IsDigit(p[0]);
  int d1 = d0 & IsDigit(p[1]);
  int d2 = d1 & IsDigit(p[2]);
  int d3 = d2 & IsDigit(p[3]);
  int value = d0 * (p[0] - '0');
  value = value * (1 + 9 * d1) + d1 * (p[1] - '0');
  value = value * (1 + 9 * d2) + d2 * (p[2] - '0');
  value = value * (1 + 9 * d3) + d3 * (p[3] - '0');
  int digits = d0 + d1 + d2 + d3;
  int after = p[digits];  // p[4] after four digits, and then not taken
  int take = static_cast<int>(digits < 4) & static_cast<int>(IsWhiteSpace(after));
  return NumberScan{value, digits + take, take & static_cast<int>(after == '\n')};
}

constexpr bool ScansAs(const char (&text)[6], NumberScan want) {
  unsigned char bytes[5] = {};
  for (int i = 0; i < 5; ++i) bytes[i] = static_cast<unsigned char>(text[i]);
  NumberScan got = ScanNumber(bytes);
  return got.value == want.value && got.taken == want.taken && got.newlines == want.newlines;
}
static_assert(ScansAs("12345", {1234, 4, 0}) && ScansAs("8\nxyz", {8, 2, 1}));
static_assert(ScansAs("0x   ", {0, 1, 0}) && ScansAs(" 4   ", {0, 1, 0}));
static_assert(ScansAs("x1   ", {0, 0, 0}) && ScansAs("07.  ", {7, 2, 0}));
static_assert(ScansAs("999\t ", {999, 4, 0}) && ScansAs("0000 ", {0, 4, 0}));

// ReadNumber one character at a time, near the end of the buffered text.
int ReadNumberSlow();

// number: up to four digits, right after the command letter
inline int ReadNumber() {
  TextStream& text = TextFile;
  if (text.limit - text.next < 5) return ReadNumberSlow();
  NumberScan scan = ScanNumber(text.next);
  text.next += scan.taken;
  LineNumber += static_cast<uint32_t>(scan.newlines);
  return scan.value;
}

inline void PushBackChar(int c) {
  PushBackByte(TextFile, c);
}

inline TextRun PeekTextRun() {
  return TextRun{TextFile.next, TextFile.limit};
}

inline uint64_t OffsetOf(const unsigned char* p) {
  return TextFile.base + static_cast<uint64_t>(p - TextFile.buffer);
}

inline uint64_t ReadingOffset() {
  return OffsetOf(TextFile.next);
}

inline void TakeTextRun(std::ptrdiff_t n, uint32_t newlines) {
  TextFile.next += n;
  LineNumber += newlines;
}

}  // namespace compiler
