#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/key_decoder.h"

namespace {

using platform::KeyDecoder;
using Codes = std::vector<int>;

// Bytes that come together at one moment of the fake clock.
struct Burst {
  std::string bytes;
  uint64_t at_ms;
};

struct Decoded {
  KeyDecoder decoder;
  Codes codes;

  void Feed(const std::string& bytes, uint64_t at_ms) {
    for (char c : bytes) {
      platform::DecodedKeys out;
      platform::DecodeKeyByte(decoder, uint8_t(c), at_ms, out);
      Take(out);
    }
  }
  void WaitUntil(uint64_t ms) {
    platform::DecodedKeys out;
    platform::DecodeKeyWait(decoder, ms, out);
    Take(out);
  }
  void Take(const platform::DecodedKeys& out) {
    ASSERT_LE(out.count, 2);
    for (int i = 0; i < out.count; ++i) codes.push_back(out.codes[i]);
  }
};

// Feeds the bursts and then lets the clock run well past every wait.
Codes Decode(const std::vector<Burst>& bursts) {
  Decoded d;
  uint64_t last = 0;
  for (const Burst& b : bursts) {
    d.Feed(b.bytes, b.at_ms);
    last = b.at_ms;
  }
  d.WaitUntil(last + 1000);
  EXPECT_FALSE(platform::KeyDecoderHolding(d.decoder));
  return d.codes;
}

struct SequenceCase {
  const char* bytes;
  int scan;
};

// What xterm, rxvt and the Linux console send for the keys without a character.
const SequenceCase kSequences[] = {
    {"\x1b[A", 72},
    {"\x1b[B", 80},
    {"\x1b[C", 77},
    {"\x1b[D", 75},
    {"\x1b[H", 71},
    {"\x1b[F", 79},
    {"\x1bOA", 72},
    {"\x1bOB", 80},
    {"\x1bOC", 77},
    {"\x1bOD", 75},
    {"\x1bOH", 71},
    {"\x1bOF", 79},
    {"\x1b[1~", 71},
    {"\x1b[2~", 82},
    {"\x1b[3~", 83},
    {"\x1b[4~", 79},
    {"\x1b[5~", 73},
    {"\x1b[6~", 81},
    {"\x1b[7~", 71},
    {"\x1b[8~", 79},
    {"\x1bOP", 59},
    {"\x1bOQ", 60},
    {"\x1bOR", 61},
    {"\x1bOS", 62},
    {"\x1b[P", 59},
    {"\x1b[11~", 59},
    {"\x1b[12~", 60},
    {"\x1b[13~", 61},
    {"\x1b[14~", 62},
    {"\x1b[15~", 63},
    {"\x1b[17~", 64},
    {"\x1b[18~", 65},
    {"\x1b[19~", 66},
    {"\x1b[20~", 67},
    {"\x1b[21~", 68},
    {"\x1b[23~", 133},
    {"\x1b[24~", 134},
    {"\x1b[[A", 59},
    {"\x1b[[B", 60},
    {"\x1b[[C", 61},
    {"\x1b[[D", 62},
    {"\x1b[[E", 63},
    // With modifiers the key is still the key.
    {"\x1b[1;5A", 72},
    {"\x1b[1;2P", 59},
    {"\x1b[5;3~", 73},
    {"\x1b[24;2~", 134},
    {"\x1bO2Q", 60},
    {"\x1b[2$", 82},
    {"\x1b[11^", 59},
};

TEST(KeyDecoder, EachSequenceGivesZeroThenItsScanCodeAndLosesNothingAfter) {
  for (const SequenceCase& c : kSequences) {
    SCOPED_TRACE(std::string(c.bytes + 1));
    EXPECT_EQ(Decode({{c.bytes, 0}}), (Codes{0, c.scan}));
    // A key typed right behind it, in the same read, is its own key.
    EXPECT_EQ(Decode({{std::string(c.bytes) + "x", 0}}), (Codes{0, c.scan, 'x'}));
    // Byte by byte within the wait is the same sequence.
    Decoded d;
    uint64_t t = 0;
    for (const char* p = c.bytes; *p; ++p)
      d.Feed(std::string(1, *p), t += platform::kEscapeWaitMs - 1);
    EXPECT_EQ(d.codes, (Codes{0, c.scan}));
  }
}

TEST(KeyDecoder, LoneEscIsEscOnceTheWaitHasPassed) {
  Decoded d;
  d.Feed("\x1b", 100);
  EXPECT_TRUE(platform::KeyDecoderHolding(d.decoder));
  EXPECT_EQ(platform::KeyDecoderDeadline(d.decoder), 100 + platform::kEscapeWaitMs);
  d.WaitUntil(100 + platform::kEscapeWaitMs - 1);
  EXPECT_TRUE(d.codes.empty());
  d.WaitUntil(100 + platform::kEscapeWaitMs);
  EXPECT_EQ(d.codes, (Codes{27}));
  EXPECT_FALSE(platform::KeyDecoderHolding(d.decoder));
}

struct TimedCase {
  const char* name;
  std::vector<Burst> bursts;
  Codes codes;
};

const TimedCase kTimedCases[] = {
    // An Esc and a key typed later are two keys; so is a key that comes with the
    // Esc but cannot start a sequence.
    {"EscThenKeyLater", {{"\x1b", 0}, {"a", 200}}, {27, 'a'}},
    {"EscThenBracketLater", {{"\x1b", 0}, {"[A", 200}}, {27, '[', 'A'}},
    {"EscWithPlainKey",
     {{"\x1b"
       "a",
       0}},
     {27, 'a'}},
    {"TwoEscs", {{"\x1b\x1b", 0}}, {27, 27}},
    {"EscBeforeSequence", {{"\x1b\x1b[A", 0}}, {27, 0, 72}},
    {"EscCrLf", {{"\x1b\r\n", 0}}, {27, 13, 10}},
    // A sequence cut off by the wait is dropped; what comes after is kept.
    {"CsiCutOff", {{"\x1b[", 0}, {"q", 100}}, {'q'}},
    {"CsiNumberCutOff", {{"\x1b[1", 0}, {"~", 100}}, {'~'}},
    {"Ss3CutOff", {{"\x1bO", 0}, {"P", 100}}, {'P'}},
    {"LinuxCutOff", {{"\x1b[[", 0}, {"A", 100}}, {'A'}},
    // A byte that cannot continue a sequence drops it and is a key itself.
    {"ControlInsideCsi", {{"\x1b[1\x03q", 0}}, {3, 'q'}},
    {"EscInsideCsiStartsAgain", {{"\x1b[1\x1b[B", 0}}, {0, 80}},
    {"NewlineAfterSs3", {{"\x1bO\n", 0}}, {10}},
    {"HighByteInsideCsi", {{"\x1b[\xc3q", 0}}, {0xC3, 'q'}},
    // Whole sequences of keys we have no code for give nothing.
    {"PasteBrackets", {{"\x1b[200~hi\x1b[201~", 0}}, {'h', 'i'}},
    {"KeypadFive", {{"\x1b[E\x1b[G", 0}}, {}},
    {"PrivateReply", {{"\x1b[?1;2cz", 0}}, {'z'}},
    {"UnknownNumber", {{"\x1b[99~z", 0}}, {'z'}},
    {"LetterWithNumber", {{"\x1b[2Az", 0}}, {'z'}},
    {"Intermediate", {{"\x1b[1 qz", 0}}, {'z'}},
    {"UnknownSs3", {{"\x1bOxz", 0}}, {'z'}},
    {"UnknownLinux", {{"\x1b[[Zz", 0}}, {'z'}},
    // Bytes above 127 are plain keys; 0x9B is not a sequence here.
    {"HighBytes",
     {{"\x9b"
       "A\xff",
       0}},
     {0x9B, 'A', 0xFF}},
    {"NulIsAKey", {{std::string(1, '\0') + "H", 0}}, {0, 'H'}},
};

TEST(KeyDecoder, TimedCases) {
  for (const TimedCase& c : kTimedCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.bursts), c.codes);
  }
}

TEST(KeyDecoder, OverlongSequenceEndsAndKeysAfterItCome) {
  std::string seq = "\x1b[" + std::string(100, '1');
  Decoded d;
  d.Feed(seq, 0);
  d.Feed("z", 500);
  EXPECT_FALSE(platform::KeyDecoderHolding(d.decoder));
  ASSERT_FALSE(d.codes.empty());
  EXPECT_EQ(d.codes.back(), 'z');
}

TEST(KeyDecoder, EndOfInputSettlesAtOnce) {
  for (const char* held : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO"}) {
    Decoded d;
    d.Feed(held, 0);
    platform::DecodedKeys out;
    platform::FinishKeyDecoder(d.decoder, out);
    d.Take(out);
    EXPECT_FALSE(platform::KeyDecoderHolding(d.decoder));
    EXPECT_EQ(d.codes, std::string(held) == "\x1b" ? Codes{27} : Codes{}) << held + 1;
  }
}

// Whatever bytes come, the decoder never holds past its wait, and a key typed
// after a pause is always read as itself.
TEST(KeyDecoder, RandomBytesNeverHangOrSwallowTheNextKey) {
  std::mt19937 rng(1234);
  const std::string alphabet = "\x1b\x1b\x1b[[OO0123456789;:~$^@ABCDEFHPQRS?<\x03\r\x7f\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    Decoded d;
    uint64_t t = 0;
    int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) {
      uint8_t byte = (rng() % 4 == 0) ? uint8_t(rng()) : uint8_t(alphabet[rng() % alphabet.size()]);
      t += rng() % 40;
      d.Feed(std::string(1, char(byte)), t);
      if (::testing::Test::HasFatalFailure()) return;
    }
    d.WaitUntil(t + platform::kEscapeWaitMs);
    ASSERT_FALSE(platform::KeyDecoderHolding(d.decoder)) << "round " << round;
    d.codes.clear();
    d.Feed("q", t + 1000);
    ASSERT_EQ(d.codes, (Codes{'q'})) << "round " << round;
  }
}

}  // namespace
