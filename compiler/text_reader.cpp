#include "compiler/text_reader.h"

#include <cstdio>

#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/warnings.h"

namespace compiler {

int TakeCountedCharSlow() {
  int c = RefillSongText(TextFile);
  if (c == '\n') {
    ++LineNumber;
  } else if (c == kEndOfText && TextFile.failed) {
    ReportError(kReadingText, LineNumber, static_cast<int64_t>(ReadingOffset()));
  }
  return c;
}

int NextCommandCharSlow(void (*skipped)(int c, uint64_t at)) {
  for (;;) {
    int c = TakeCountedChar();
    if (IsCommandChar(c)) return c;
    if (c == kEndOfText) {
      AtEndOfText = 1;
      return kEndOfText;
    }
    if (skipped != nullptr) skipped(c, ReadingOffset() - 1);
  }
}

int ReadNumberSlow() {
  int value = 0;
  int digits = 0;
  int c;
  do {
    c = TakeCountedChar();
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
    ++digits;
  } while (digits < 4);
  // A fourth digit ends the loop taken; so does white space. Anything else
  // belongs to the next reader.
  if (c != kEndOfText && !IsDigit(c) && !IsWhiteSpace(c)) PushBackChar(c);
  return value;
}

// comment: ch ... ch, where the closing ch is found among the command characters
void SkipComment(int ch) {
  const uint64_t open = ReadingOffset() - 1;
  int c;
  do {
    c = NextCommandChar();
  } while (c != ch && c != kEndOfText);
  if (!KeepsPlaces() || Run().stopped) return;
  if (c == kEndOfText) {
    WarnUnclosed(open, ch, false);
  } else {
    Run().last_comment_end = ReadingOffset();
  }
}

// message: ch ... ch, copied byte for byte, on a fresh line
void EchoMessage(int ch) {
  const uint64_t open = ReadingOffset() - 1;
  std::fputc('\n', Run().console);
  for (;;) {
    int c = TakeByte(TextFile);
    if (c == kEndOfText && KeepsPlaces() && !Run().stopped && !TextFile.failed) {
      WarnUnclosed(open, ch, true);
    }
    if (c == ch || c == kEndOfText) return;
    if (c == '\n') ++Run().message_lines;
    std::fputc(c, Run().console);
  }
}

bool ReadCommentOrMessage(int ch) {
  switch (ch) {
    case '!':
    case '*':
      SkipComment(ch);
      return true;
    case '$':
    case '?':
      EchoMessage(ch);
      return true;
    default:
      return false;
  }
}

}  // namespace compiler
