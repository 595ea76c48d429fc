#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/text_reader.h"
#include "compiler_test_support.h"

namespace {

using compiler::AtEndOfText;
using compiler::kEndOfText;
using compiler::LineNumber;
using compiler::NextCommandChar;
using compiler::ReadNumber;
using compiler::SkipWhiteSpace;
using compiler_test::MemoryStream;

// Every case runs with the text read a whole buffer at a time and a few bytes
// at a time, so that the readers also meet the end of the buffered text
// between any two characters.
class TextReader : public testing::TestWithParam<std::size_t> {
 protected:
  void Start(std::string_view text) {
    hand_.Start(compiler_test::TextStreamOf(text), GetParam(), console_.file);
  }
  std::string Console() { return console_.Close(); }
  std::string Errors() { return hand_.Reports(); }

  MemoryStream console_;
  compiler_test::HandRun hand_;
};

TEST_P(TextReader, NumbersFollowTheirLetterDirectly) {
  Start("L 4");
  EXPECT_EQ(NextCommandChar(), 'L');
  EXPECT_EQ(ReadNumber(), 0);        // the blank stands where the digits must be
  EXPECT_EQ(SkipWhiteSpace(), '4');  // and has been taken

  Start("L12345 ");
  EXPECT_EQ(NextCommandChar(), 'L');
  EXPECT_EQ(ReadNumber(), 1234);
  EXPECT_EQ(SkipWhiteSpace(), '5');  // the fifth digit stays for the next reader

  Start("O4C");
  EXPECT_EQ(NextCommandChar(), 'O');
  EXPECT_EQ(ReadNumber(), 4);
  EXPECT_EQ(NextCommandChar(), 'C');  // given back

  Start("V0012x");
  EXPECT_EQ(NextCommandChar(), 'V');
  EXPECT_EQ(ReadNumber(), 12);
  EXPECT_EQ(SkipWhiteSpace(), 'x');
}

TEST_P(TextReader, WhiteSpaceAfterANumberIsTakenAndCounted) {
  Start("T120\nX");
  EXPECT_EQ(NextCommandChar(), 'T');
  EXPECT_EQ(ReadNumber(), 120);
  EXPECT_EQ(LineNumber, 2u);
  EXPECT_EQ(SkipWhiteSpace(), 'X');
  EXPECT_EQ(LineNumber, 2u);

  // A carriage return is white space like any other; the line feed after it
  // is what counts the line.
  Start("T120\r\nL");
  EXPECT_EQ(NextCommandChar(), 'T');
  EXPECT_EQ(ReadNumber(), 120);
  EXPECT_EQ(LineNumber, 1u);
  EXPECT_EQ(NextCommandChar(), 'L');
  EXPECT_EQ(LineNumber, 2u);
}

TEST_P(TextReader, OnlyTheCommandReadersSetTheEnd) {
  Start("L8");
  EXPECT_EQ(NextCommandChar(), 'L');
  EXPECT_EQ(ReadNumber(), 8);
  EXPECT_EQ(AtEndOfText, 0);
  EXPECT_EQ(NextCommandChar(), kEndOfText);
  EXPECT_NE(AtEndOfText, 0);

  Start("c \n\t ");
  EXPECT_EQ(NextCommandChar(), 'c');  // as read, not folded
  EXPECT_EQ(SkipWhiteSpace(), kEndOfText);
  EXPECT_NE(AtEndOfText, 0);
  EXPECT_EQ(LineNumber, 2u);
}

TEST_P(TextReader, SkipsEverythingThatIsNoCommand) {
  Start("12 ,|Hx\x80\xff\t\n\n\r\nk");
  EXPECT_EQ(NextCommandChar(), 'k');
  EXPECT_EQ(LineNumber, 4u);
}

TEST_P(TextReader, CommentsEndOnlyAtTheirOwnCharacter) {
  Start("! V1 $ * \n!C");
  EXPECT_EQ(NextCommandChar(), '!');
  compiler::SkipComment('!');
  EXPECT_EQ(NextCommandChar(), 'C');
  EXPECT_EQ(LineNumber, 2u);

  Start("* ! *D");
  EXPECT_EQ(NextCommandChar(), '*');
  compiler::SkipComment('*');
  EXPECT_EQ(NextCommandChar(), 'D');

  Start("! never closed\n\n");
  EXPECT_EQ(NextCommandChar(), '!');
  compiler::SkipComment('!');
  EXPECT_NE(AtEndOfText, 0);
  EXPECT_EQ(LineNumber, 3u);
}

TEST_P(TextReader, MessagesAreCopiedOnAFreshLine) {
  Start("$Hello$C");
  EXPECT_EQ(NextCommandChar(), '$');
  compiler::EchoMessage('$');
  EXPECT_EQ(NextCommandChar(), 'C');
  EXPECT_EQ(Console(), "\nHello");
}

TEST_P(TextReader, NewlinesInAMessageAreNotCounted) {
  Start("?two\r\nlines?\nL");
  EXPECT_EQ(NextCommandChar(), '?');
  compiler::EchoMessage('?');
  EXPECT_EQ(NextCommandChar(), 'L');
  EXPECT_EQ(LineNumber, 2u);  // the text's line 3
  EXPECT_EQ(Console(), "\ntwo\r\nlines");
}

TEST_P(TextReader, AnUnclosedMessageCopiesTheRestOfTheText) {
  Start("$abc\ndef");
  EXPECT_EQ(NextCommandChar(), '$');
  compiler::EchoMessage('$');
  EXPECT_EQ(AtEndOfText, 0);
  EXPECT_EQ(NextCommandChar(), kEndOfText);
  EXPECT_NE(AtEndOfText, 0);
  EXPECT_EQ(Console(), "\nabc\ndef");
}

TEST_P(TextReader, ANulByteIsAnOrdinaryCharacter) {
  using namespace std::string_literals;
  Start("\0C"s);
  EXPECT_EQ(NextCommandChar(), 'C');

  Start("\0"s);
  EXPECT_EQ(SkipWhiteSpace(), 0);  // a character, not the end
  EXPECT_EQ(AtEndOfText, 0);
  EXPECT_EQ(SkipWhiteSpace(), kEndOfText);

  Start("$a\0b$"s);
  EXPECT_EQ(NextCommandChar(), '$');
  compiler::EchoMessage('$');
  EXPECT_EQ(Console(), "\na\0b"s);
}

TEST_P(TextReader, ARunLookedAtInPlaceIsTakenOnlyAsFarAsAsked) {
  const std::string rest = "\nx\ny L8";
  Start("K" + rest);
  EXPECT_EQ(NextCommandChar(), 'K');
  compiler::TextRun run = compiler::PeekTextRun();
  EXPECT_EQ(compiler::PeekTextRun().begin, run.begin);  // looking takes nothing
  std::string seen(run.begin, run.end);
  EXPECT_EQ(seen, rest.substr(0, seen.size()));  // the bytes that follow, as they stand
  if (GetParam() == 0) {
    EXPECT_EQ(seen, rest);  // all of them, with a whole buffer
  }
  // Take up to "y", with the newlines among them; the readers go on from there.
  std::string taken = seen.substr(0, 4);
  compiler::TakeTextRun(static_cast<std::ptrdiff_t>(taken.size()),
                        static_cast<uint32_t>(std::count(taken.begin(), taken.end(), '\n')));
  EXPECT_EQ(NextCommandChar(), 'L');
  EXPECT_EQ(ReadNumber(), 8);
  EXPECT_EQ(LineNumber, 3u);
  EXPECT_EQ(NextCommandChar(), kEndOfText);
}

TEST_P(TextReader, AFailedReadIsReportedWithItsLine) {
  // Reading a directory fails, though opening it succeeds.
  std::FILE* dir = std::fopen(std::filesystem::temp_directory_path().c_str(), "r");
  ASSERT_NE(dir, nullptr);
  hand_.Start(dir, GetParam(), console_.file);
  EXPECT_EQ(NextCommandChar(), kEndOfText);
  EXPECT_TRUE(compiler::Run().stopped);
  EXPECT_EQ(Errors(), " TarvComp: Error reading textfile, line: 1.\r\n");
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, TextReader, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("WholeBuffer")
                                                  : "Bytes" + std::to_string(info.param);
                         });

TEST(CharacterSets, FoldLettersOnly) {
  for (int c = 0; c < 256; ++c) {
    bool command = c != 0 && std::string_view("LVOKCDEFGABPRT><*!$?")
                                     .find(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c)) !=
                                 std::string_view::npos;
    EXPECT_EQ(compiler::IsCommandChar(c), command) << c;
  }
  EXPECT_TRUE(compiler::IsNoteChar('p'));
  EXPECT_FALSE(compiler::IsNoteChar('K'));
  EXPECT_TRUE(compiler::IsSharp('+') && compiler::IsSharp('#') && compiler::IsFlat('-'));
  EXPECT_FALSE(compiler::IsDot(kEndOfText) || compiler::IsWhiteSpace(kEndOfText));
}

}  // namespace
