/*
 * Loads Tarv song files into a buffer and plays that buffer on a FakePc. Word 0 of the buffer is
 * the tempo count given by the caller, and the file's bytes follow, taken two at a time as
 * little-endian words, with any odd last byte dropped. Load failures write one "PlayTarv:" line to
 * stderr, return -1, sound nothing and read no key. The four file calls differ in whether they
 * repeat the song and whether a waiting key ends them. Keys scripted at given passes show where
 * each call stops and which keys stay queued.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pcio/fake_pc.h"
#include "tarvfunc/tarv_file.h"
#include "tarvfunc/tarv_synth.h"
#include "tests/temp_dir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Words = std::vector<uint16_t>;

// Copies the count words so a whole buffer can be compared against an expected vector in one
// check.
Words BufferWords(const song::SongBuffer& b) {
  return Words(b.words, b.words + b.count);
}

// Lists the length in passes of each note the fake PC recorded, in playing order.
std::vector<uint64_t> NotePasses(const pcio::FakePc& pc) {
  std::vector<uint64_t> out;
  for (const auto& n : pc.notes) out.push_back(n.passes);
  return out;
}

TEST(TarvFileLoad, KeepsWholeWordsAfterTheTempoCount) {
  struct Case {
    const char* name;
    std::string bytes;
    Words expected;  // word 0 is the tempo count 0x1234
  };
  // Bytes 08 20 become word 0x2008. With five bytes the lone 0x77 is dropped, and 65533 bytes is
  // the largest size tested that still loads.
  const Case cases[] = {
      {"OneWord", std::string("\x08\x20", 2), {0x1234, 0x2008}},
      {"FiveBytesLastUnread", std::string("\x08\x20\x00\xC1\x77", 5), {0x1234, 0x2008, 0xC100}},
      {"SevenBytesThreeWords",
       std::string("\x01\x80\x02\x20\x00\x00\x99", 7),
       {0x1234, 0x8001, 0x2002, 0x0000}},
      {"OneByteShortOfTooLarge", std::string(65533, '\x11'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    std::string path = dir.Write("song.trv", c.bytes);
    CaptureStderr();
    const tarvfunc::OwnedSong owned(tarvfunc::LoadTarvFile(path.c_str(), 0x1234));
    const song::SongBuffer& b = owned.buffer();
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_NE(b.words, nullptr);
    // An empty expected vector marks the 65533-byte case, which is checked by its count and end
    // words instead of in full.
    if (c.expected.empty()) {
      // 65533 bytes hold 32766 whole words, and the tempo word makes 32767.
      ASSERT_EQ(b.count, 1u + 65533 / 2);
      EXPECT_EQ(b.words[0], 0x1234);
      EXPECT_EQ(b.words[b.count - 1], 0x1111);
    } else {
      EXPECT_EQ(BufferWords(b), c.expected);
    }
  }
}

TEST(TarvFileLoad, FailuresAreReportedOnceAndPlayNothing) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: nothing is written
    std::string bytes;
    const char* message;
  };
  // An empty file fails on its length, a single byte fails the read, and 65534 bytes or more is
  // too large. Directory writes inside a directory named song.trv, so opening the path finds a
  // directory and fails on its length.
  const Case cases[] = {
      {"Missing", nullptr, "", "\r\nPlayTarv: Error opening file.\r\n"},
      {"Empty", "song.trv", "", "\r\nPlayTarv: Error determining file length.\r\n"},
      {"OneByte", "song.trv", "\x20", "\r\nPlayTarv: Error reading entire file.\r\n"},
      {"TooLarge", "song.trv", std::string(65534, '\x20'), "\r\nPlayTarv: File too large.\r\n"},
      {"FarTooLarge", "song.trv", std::string(200000, '\x20'), "\r\nPlayTarv: File too large.\r\n"},
      {"Directory", "song.trv/inside", "x", "\r\nPlayTarv: Error determining file length.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    if (c.file) dir.Write(c.file, c.bytes);
    // The same path is used whether or not a file was written there.
    std::string path = (dir.path / "song.trv").string();
    pcio::FakePc pc;
    pc.Install();
    // This key must still be queued afterwards, which shows the failure returns before the
    // keyboard is read.
    pc.AddKey('k');
    CaptureStderr();
    EXPECT_EQ(tarvfunc::PlayTarvFileKey(path.c_str(), 10), -1);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_TRUE(pc.notes.empty());
    EXPECT_EQ(pc.keys.size(), 1u) << "a failed load must leave the keyboard alone";
  }
}

TEST(TarvFileLoad, LoopLoadErrorsCarryThePlayPrefix) {
  tarvtest::TempDir dir;
  std::string path = (dir.path / "absent.trv").string();
  // The loop calls also report load errors under the PlayTarv prefix, not LoopTarv.
  for (auto call : {tarvfunc::LoopTarvFile, tarvfunc::LoopTarvFileKey, tarvfunc::PlayTarvFile}) {
    CaptureStderr();
    EXPECT_EQ(call(path.c_str(), 10), -1);
    EXPECT_EQ(GetCapturedStderr(), "\r\nPlayTarv: Error opening file.\r\n");
  }
}

TEST(TarvFileLoad, ReportersWriteTheMessageOfEachCode) {
  const std::pair<int, const char*> cases[] = {
      {1, "Error opening file."},      {2, "Error determining file length."},
      {3, "Error allocating memory."}, {4, "Error reading entire file."},
      {5, "File too large."},          {0, "Unknown error."},
      {-1, "Unknown error."},          {6, "Unknown error."},
  };
  // Codes 1 to 5 each have a message, while 0, negatives and anything above 5 fall to "Unknown
  // error." Each reporter writes its own prefix between CR LF pairs.
  for (const auto& [code, message] : cases) {
    CaptureStderr();
    tarvfunc::PlayTarvError(code);
    tarvfunc::LoopTarvError(code);
    EXPECT_EQ(GetCapturedStderr(), std::string("\r\nPlayTarv: ") + message + "\r\n" +
                                       "\r\nLoopTarv: " + message + "\r\n");
  }
}

// A stream that ends before the length it was said to have: only the words read
// are kept, and playing stops where they stop.
TEST(TarvFileLoad, ShortReadKeepsOnlyTheWordsRead) {
  // The literal holds a seventh NUL byte, but the stream is opened on six bytes only.
  char bytes[] = "\x01\x80\x03\x20\x02\x20";  // Voice1 1, Duration 3, Duration 2
  std::FILE* f = fmemopen(bytes, 6, "rb");
  ASSERT_NE(f, nullptr);
  // The stream is said to hold 40 bytes but yields six, which makes three words after tempo 7.
  const tarvfunc::OwnedSong owned(tarvfunc::LoadTarvStream(f, 40, 7));
  const song::SongBuffer& b = owned.buffer();
  std::fclose(f);
  ASSERT_NE(b.words, nullptr);
  EXPECT_EQ(BufferWords(b), (Words{7, 0x8001, 0x2003, 0x2002}));

  pcio::FakePc pc;
  pc.Install();
  tarvfunc::PlayTarvBuffer(b);
  // The voice word sounds nothing, and the two durations give 7 × 3 = 21 and 7 × 2 = 14 passes.
  EXPECT_EQ(NotePasses(pc), (std::vector<uint64_t>{21, 14}));

  // One byte cannot make a word, so this load fails with a null buffer.
  std::FILE* empty = fmemopen(bytes, 1, "rb");
  ASSERT_NE(empty, nullptr);
  CaptureStderr();
  EXPECT_EQ(tarvfunc::LoadTarvStream(empty, 40, 7).words, nullptr);
  EXPECT_EQ(GetCapturedStderr(), "\r\nPlayTarv: Error reading entire file.\r\n");
  std::fclose(empty);
}

enum Call { kPlay, kPlayKey, kLoop, kLoopKey };

// Maps a Call to its file entry point; the final return is reached only for a value outside the
// enum.
int16_t CallOf(Call call, const char* path, uint16_t tempo) {
  switch (call) {
    case kPlay:
      return tarvfunc::PlayTarvFile(path, tempo);
    case kPlayKey:
      return tarvfunc::PlayTarvFileKey(path, tempo);
    case kLoop:
      return tarvfunc::LoopTarvFile(path, tempo);
    case kLoopKey:
      return tarvfunc::LoopTarvFileKey(path, tempo);
  }
  return 0;
}

// Tempo 10: notes of 10, 20 and 30 passes, 60 passes a playing.
const Words kThreeNotes = {0x8100, 0x2001, 0xA200, 0x2002, 0x2003, 0};
// Tempo 10, then 5 after the change: 15 passes a playing when each starts afresh.
const Words kTempoChange = {0x2001, 0x4005, 0x2001, 0};

TEST(TarvFilePlay, KeysEndTheCallsWhereTheyShould) {
  struct Key {
    int code;
    uint64_t at_pass;
  };
  struct Case {
    const char* name;
    Call call;
    Words song;
    std::vector<Key> keys;
    int16_t result;
    std::vector<uint64_t> notes;
    std::vector<int> keys_left;
  };
  // At tempo 10, kThreeNotes spans passes 0–10, 10–30 and 30–60, so a key at pass 15 lands in the
  // second note, which finishes before PlayKey returns the key. A leading 0 code is consumed, 0 is
  // returned and its scan code is left queued. Loop finishes the whole playing a key arrives in,
  // so pass 75 gives six notes; LoopKey stops after the note holding pass 75 (70–90). A
  // kTempoChange playing lasts 15 passes, so pass 20 falls in the second playing, which restarts
  // at tempo 10.
  const Case cases[] = {
      {"PlayNoKey", kPlay, kThreeNotes, {}, 0, {10, 20, 30}, {}},
      {"PlayLeavesKeyWaiting", kPlay, kThreeNotes, {{'k', 5}}, 0, {10, 20, 30}, {'k'}},
      {"PlayKeyNoKey", kPlayKey, kThreeNotes, {}, 0, {10, 20, 30}, {}},
      {"PlayKeyStopsAfterItsNote", kPlayKey, kThreeNotes, {{'k', 15}}, 'k', {10, 20}, {}},
      {"PlayKeyWaitingFromStartPlaysOneNote", kPlayKey, kThreeNotes, {{'k', 0}}, 'k', {10}, {}},
      {"PlayKeyExtendedLeavesScanCode",
       kPlayKey,
       kThreeNotes,
       {{0, 5}, {0x3B, 5}},
       0,
       {10},
       {0x3B}},
      {"PlayKeyHighCode", kPlayKey, kThreeNotes, {{0xFF, 0}}, 0xFF, {10}, {}},
      {"LoopKeyWaitingPlaysNothing", kLoop, kThreeNotes, {{'k', 0}}, 'k', {}, {}},
      {"LoopKeyKeyWaitingPlaysNothing", kLoopKey, kThreeNotes, {{'k', 0}}, 'k', {}, {}},
      {"LoopEndsAfterWholePlaying",
       kLoop,
       kThreeNotes,
       {{'k', 75}},
       'k',
       {10, 20, 30, 10, 20, 30},
       {}},
      {"LoopKeyEndsAfterItsNote",
       kLoopKey,
       kThreeNotes,
       {{'k', 75}},
       'k',
       {10, 20, 30, 10, 20},
       {}},
      {"LoopRestartsTempo", kLoop, kTempoChange, {{'k', 20}}, 'k', {10, 5, 10, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    std::string path = dir.Write("song.trv", tarvtest::SongBytes(c.song));
    pcio::FakePc pc;
    pc.Install();
    for (const Key& k : c.keys) pc.AddKey(k.code, k.at_pass);
    EXPECT_EQ(CallOf(c.call, path.c_str(), 10), c.result);
    EXPECT_EQ(NotePasses(pc), c.notes);
    std::vector<int> left;
    for (const auto& k : pc.keys) left.push_back(k.code);
    EXPECT_EQ(left, c.keys_left);
    // No call may leave interrupts masked, whether it ends on a key or at the song's end.
    EXPECT_FALSE(pc.masked);
  }
}

// Input that has ended reads as no key: a call that finds "a key" there returns
// 0 instead of a code, and the loops do not spin on it.
TEST(TarvFilePlay, EndedInputCountsAsNoKey) {
  tarvtest::TempDir dir;
  std::string path = dir.Write("song.trv", tarvtest::SongBytes(kThreeNotes));
  for (Call call : {kPlayKey, kLoop, kLoopKey}) {
    pcio::FakePc pc;
    pc.Install();
    // The keyboard always says a key is ready, but each read returns kNoMoreInput.
    pcio::InstallKeyboard(
        {nullptr, [](void*) { return true; }, [](void*) { return pcio::kNoMoreInput; }});
    EXPECT_EQ(CallOf(call, path.c_str(), 10), 0) << call;
    // PlayKey checks for a key only after a note, so one note sounds; the loops check before
    // playing and sound none.
    EXPECT_EQ(pc.notes.size(), call == kPlayKey ? 1u : 0u) << call;
  }
}

}  // namespace
