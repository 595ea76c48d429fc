/*
 * Plays song buffers word by word on a FakePc. It checks how many passes each note lasts, the
 * per-pass voice levels and port bytes, and how often key status is asked. Word 0 is the tempo
 * count. In these tests, 0x8000–0xFFFF sets a voice increment, 0x2xxx sounds a note of duration ×
 * tempo passes, 0x4xxx lowers the tempo and 0x5xxx raises it. Words 0x6000–0x7FFF are skipped as
 * markers, and anything below 0x2000 ends the song. A parameterized table also checks that
 * SongPasses sums what playing sounds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pcio/fake_pc.h"
#include "tarvfunc/tarv_synth.h"

namespace {

using Words = std::vector<uint16_t>;

// Keeps a fake PC together with a way to read back the passes of each note it logged.
struct Played {
  pcio::FakePc pc;
  std::vector<uint64_t> note_passes() const {
    std::vector<uint64_t> out;
    for (const auto& n : pc.notes) out.push_back(n.passes);
    return out;
  }
};

// Plays `words` (word 0 the tempo count) on a fresh fake PC, with `key` waiting
// from the start when it is not negative.
void PlayOn(Played& p, const Words& words, bool stop_on_key, int key = -1) {
  p.pc.Install();
  if (key >= 0) p.pc.AddKey(key);
  // The buffer points at the caller's vector, so the words must outlive the call.
  song::SongBuffer buffer{words.data(), words.size()};
  if (stop_on_key) {
    tarvfunc::PlayTarvBufferKey(buffer);
  } else {
    tarvfunc::PlayTarvBuffer(buffer);
  }
  // Both play variants must unmask interrupts before returning.
  EXPECT_FALSE(p.pc.masked) << "interrupts left masked";
}

// status_checks counts how many times the keyboard status was asked.
struct Case {
  const char* name;
  Words words;
  bool stop_on_key;
  int key;
  std::vector<uint64_t> notes;  // passes of each note, in order
  int status_checks;
};

// What each buffer must sound, counted in passes per note.
const Case kCases[] = {
    {"TempoTenTwoUnits", {10, 0x8000, 0xA000, 0xC000, 0x2002, 0}, false, -1, {20}, 0},
    {"TempoZeroIs65536", {0, 0x2001, 0}, false, -1, {65536}, 0},
    {"DurationZeroIs65536Units", {1, 0x2000, 0}, false, -1, {65536}, 0},
    {"SubtractWrapsBelowZero", {50, 0x2001, 0x4064, 0x2001, 0}, false, -1, {50, 65486}, 0},
    {"AddWrapsAboveTop", {65500, 0x2001, 0x5064, 0x2001, 0}, false, -1, {65500, 64}, 0},
    {"TempoChangesOfZeroChangeNothing", {7, 0x4000, 0x5000, 0x2001, 0}, false, -1, {7}, 0},
    {"TempoChangeTakesEffectFromNextNote", {10, 0x2001, 0x4002, 0x2001, 0}, false, -1, {10, 8}, 0},
    {"MarkersAreSkippedAnywhere",
     {4, 0x6000, 0xA001, 0x7FFF, 0x2001, 0x6123, 0},
     false,
     -1,
     {4},
     0},
    {"AnyWordBelow2000Ends", {4, 0x2001, 0x0001, 0x2001, 0}, false, -1, {4}, 0},
    {"NoEndWordStopsAtTheLastWord", {4, 0x2001, 0x2002}, false, -1, {4, 8}, 0},
    {"EmptyBufferPlaysNothing", {}, false, -1, {}, 0},
    {"TempoWordOnlyPlaysNothing", {4}, false, -1, {}, 0},
    {"NoDurationNoSoundNoKeyCheck", {4, 0x8123, 0x4001, 0}, true, 'x', {}, 0},
    {"KeyWaitingStopsAfterFirstNote", {3, 0x8100, 0x2001, 0x8200, 0x2002, 0}, true, 'x', {3}, 1},
    {"NoKeyChecksAfterEveryNote", {3, 0x2001, 0x2002, 0}, true, -1, {3, 6}, 2},
    {"PlainVariantNeverAsks", {3, 0x2001, 0x2002, 0}, false, 'x', {3, 6}, 0},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class SynthCase : public testing::TestWithParam<Case> {};

// Tempo 0 and duration 0 each count as 65536. 50 − 0x64 wraps to 65486, and 65500 + 0x64 wraps to
// 64. A tempo change applies from the next note, giving 10 then 8. The key variant checks status
// once after each sounded note, so a waiting key stops play after the first note, and a song with
// no durations checks nothing.
TEST_P(SynthCase, SoundsTheNotesItShould) {
  const Case& c = GetParam();
  Played p;
  PlayOn(p, c.words, c.stop_on_key, c.key);
  EXPECT_EQ(p.note_passes(), c.notes);
  EXPECT_EQ(p.pc.status_checks, c.status_checks);
  // The totals match only when no key cuts the playing short.
  if (!c.stop_on_key || c.key < 0) {
    // Counting a song reads it as playing does.
    uint64_t total = 0;
    for (uint64_t n : c.notes) total += n;
    EXPECT_EQ(tarvfunc::SongPasses({c.words.data(), c.words.size()}), total);
  }
  // Neither variant reads the key, so it stays queued.
  if (c.key >= 0) {
    EXPECT_EQ(p.pc.keys.size(), 1u) << "the key must stay waiting";
  }
}

// Names each instance after its case so that a failure shows which buffer it came from.
INSTANTIATE_TEST_SUITE_P(Buffers, SynthCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Increment 0 never sets a voice high, and index 19 is the last of the 2 × 10 passes.
TEST(Synth, SilentVoicesWriteOnlyLowLevels) {
  Played p;
  PlayOn(p, {10, 0x8000, 0xA000, 0xC000, 0x2002, 0}, false);
  ASSERT_EQ(p.pc.runs.size(), 1u);
  EXPECT_EQ(p.pc.runs[0].levels, 0);
  uint8_t bytes[3];
  p.pc.PortBytesAt(19, bytes);
  EXPECT_EQ(bytes[0], pcio::kPortLow);
  EXPECT_EQ(bytes[1], pcio::kPortLow);
  EXPECT_EQ(bytes[2], pcio::kPortLow);
}

// 8191 × 4 = 32764 is still under 32768 and 8191 × 5 = 40955 is over it, so index 4 (pass 5) is
// the first high one, as 8 × 4096 = 32768 makes pass 8 high below.
TEST(Synth, Increment8191FirstSoundsHighInTheFifthPass) {
  Played p;
  PlayOn(p, {1, 0xDFFF, 0x2008, 0}, false);  // 0xDFFF: voice 3, 8191
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(p.pc.LevelsAt(i), 0) << "pass " << i + 1;
  EXPECT_EQ(p.pc.LevelsAt(4), pcio::kVoice3High);
  uint8_t bytes[3];
  p.pc.PortBytesAt(4, bytes);
  EXPECT_EQ(bytes[0], pcio::kPortHigh);
  EXPECT_EQ(bytes[1], pcio::kPortLow);
  EXPECT_EQ(bytes[2], pcio::kPortLow);
  for (const auto& run : p.pc.runs) {
    EXPECT_EQ(run.levels & (pcio::kVoice1High | pcio::kVoice2High), 0);
  }
}

// Words 0x9000, 0xB000, 0xD000 and 0xF000 carry increment 0x1000 for voices 1, 2, 3 and 3. Index 7
// is pass 8, and index 15 is pass 16, where 16 × 4096 wraps to 0.
TEST(Synth, EachVoiceWordSetsItsOwnVoiceAndKind7IsVoice3) {
  // Increment 0x1000 turns a voice high in passes 8 to 15 of every 16.
  struct Case {
    uint16_t word;
    pcio::PassLevels bit;
  };
  for (Case c : {Case{0x9000, pcio::kVoice1High}, Case{0xB000, pcio::kVoice2High},
                 Case{0xD000, pcio::kVoice3High}, Case{0xF000, pcio::kVoice3High}}) {
    Played p;
    PlayOn(p, {16, c.word, 0x2001, 0}, false);
    EXPECT_EQ(p.pc.LevelsAt(6), 0) << std::hex << c.word;
    EXPECT_EQ(p.pc.LevelsAt(7), c.bit) << std::hex << c.word;
    EXPECT_EQ(p.pc.LevelsAt(15), 0) << std::hex << c.word;
  }
}

// The second note repeats the first note's 12-pass pattern, so the voice 1 increment is kept while
// its phase starts again from zero.
TEST(Synth, IncrementsCarryOverButAccumulatorsRestartEachNote) {
  Played p;
  // Voice 1 at 0x1000 for 12 passes, then a second note of 12 passes.
  PlayOn(p, {12, 0x9000, 0x2001, 0x2001, 0}, false);
  ASSERT_EQ(p.pc.notes.size(), 2u);
  for (uint64_t i = 0; i < 12; ++i) {
    EXPECT_EQ(p.pc.LevelsAt(i), p.pc.LevelsAt(12 + i)) << "pass " << i;
  }
  EXPECT_EQ(p.pc.LevelsAt(12 + 7), pcio::kVoice1High);
}

// Tempo 4 with duration 4 makes 16 passes, and index 7 is high even though units end at passes 4
// and 8.
TEST(Synth, AccumulatorsRunOnAcrossUnits) {
  Played p;
  // Units of 4 passes: a voice of period 16 passes must not restart every unit.
  PlayOn(p, {4, 0x9000, 0x2004, 0}, false);
  EXPECT_EQ(p.pc.LevelsAt(3), 0);
  EXPECT_EQ(p.pc.LevelsAt(7), pcio::kVoice1High);
  EXPECT_EQ(p.pc.LevelsAt(15), 0);
}

// The second playing starts again from tempo 10, so 0x4002 gives 8 both times, not 8 then 6.
TEST(Synth, EachPlayingStartsFromTheBufferTempo) {
  Words words{10, 0x4002, 0x2001, 0};
  Played p;
  PlayOn(p, words, false);
  song::SongBuffer buffer{words.data(), words.size()};
  tarvfunc::PlayTarvBuffer(buffer);
  EXPECT_EQ(p.note_passes(), (std::vector<uint64_t>{8, 8}));
}

// At tempo 4 the second note covers passes 4 to 8, so pass 5 falls in it, that note finishes, and
// the key stays queued.
TEST(Synth, KeyArrivingDuringANoteStopsAfterThatNote) {
  Played p;
  p.pc.Install();
  p.pc.AddKey('q', 5);  // arrives during the second note
  Words words{4, 0x2001, 0x2001, 0x2001, 0x2001, 0};
  tarvfunc::PlayTarvBufferKey({words.data(), words.size()});
  EXPECT_EQ(p.note_passes(), (std::vector<uint64_t>{4, 4}));
  EXPECT_EQ(p.pc.keys.size(), 1u);
}

// Tempo 0 and duration 0 each mean 65536, so the note lasts 2^32 passes.
TEST(Synth, LongestNoteStreamsThroughInBlocks) {
  // 65536 x 65536 passes: counted, never held.
  struct Counter {
    uint64_t passes = 0;
    uint64_t high = 0;
  } counter;
  pcio::InstallSpeaker({&counter, [](void*) {},
                        [](void* self, const pcio::PassLevels* levels, std::size_t n) {
                          auto& c = *static_cast<Counter*>(self);
                          c.passes += n;
                          c.high += levels[0];
                        },
                        [](void*) {}, nullptr});
  Words words{0, 0x2000, 0};
  tarvfunc::PlayTarvBuffer({words.data(), words.size()});
  EXPECT_EQ(counter.passes, uint64_t(1) << 32);
  EXPECT_EQ(counter.high, 0u);
}

}  // namespace
