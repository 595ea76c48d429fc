/*
 * Tests for the song dump: one word at a time through the play state, whole word lists turned into
 * a per-voice timeline, compiled song files read from disk, and pitch names for increments. Each
 * word's top three bits pick its kind and the low 13 bits are its value. A duration word advances
 * units and passes by its value times the current tempo, so tempo words change how many passes
 * later units take. The timeline tests check that start and length in units and passes agree with
 * this rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dump/pitch_name.h"
#include "dump/song_timeline.h"
#include "dump_test_util.h"

namespace {

using dump::BuildTimeline;
using dump::SongTimeline;
using song::SongWord;

TEST(DumpPlayWord, TempoChangesFollowThePlayersRule) {
  struct Case {
    uint16_t tempo;
    SongWord word;
    uint16_t after;
  };
  // Tempo words (kind 2) with a value up to 4095 subtract it; larger values add their low 12 bits,
  // all wrapping at 16 bits. For example, 0x5064 has value 0x1064 > 4095, so 65500 + 0x064 = 65600
  // wraps to 64, and 0x4FFF gives 100 - 4095 = 61541.
  const Case cases[] = {
      {1024, 0x4064, 924}, {50, 0x4064, 65486}, {65500, 0x5064, 64},  {924, 0x4000, 924},
      {924, 0x5000, 924},  {0, 0x5064, 100},    {100, 0x4FFF, 61541}, {1, 0x5FFF, 4096},
  };
  for (const Case& c : cases) {
    dump::PlayState state = dump::StartPlaying(c.tempo);
    dump::PlayWord(state, c.word);
    EXPECT_EQ(state.tempo, c.after) << c.tempo << " " << std::hex << c.word;
  }
}

TEST(DumpPlayWord, VoiceWordsDurationsAndEnds) {
  dump::PlayState state = dump::StartPlaying(0);
  dump::PlayWord(state, 0xE123);  // kind 7 is voice 3
  dump::PlayWord(state, 0x8005);
  dump::PlayWord(state, 0x6007);  // a marker changes nothing
  EXPECT_EQ(state.increment[0], 5);
  EXPECT_EQ(state.increment[1], 0);
  EXPECT_EQ(state.increment[2], 0x123);
  // The tempo is 0 here and counts as 65536, so 1 unit is 65536 passes; the tempo word after it
  // leaves units and passes unchanged.
  dump::PlayWord(state, 0x2001);  // 1 unit of 65536 passes
  dump::PlayWord(state, 0x4000 | 65535 % 4096);
  EXPECT_EQ(state.units, 1u);
  EXPECT_EQ(state.passes, 65536u);
  dump::PlayState zero = dump::StartPlaying(1);
  dump::PlayWord(zero, 0x2000);  // value 0: 65536 units
  EXPECT_EQ(zero.units, 65536u);
  EXPECT_EQ(zero.passes, 65536u);
  dump::PlayWord(zero, 0x1FFF);  // any word up to 0x1FFF ends the song
  EXPECT_TRUE(zero.ended);
  // After the end word, further durations add nothing.
  dump::PlayWord(zero, 0x2005);
  EXPECT_EQ(zero.units, 65536u);
}

TEST(DumpTimeline, JoinsHeldIncrementsAndSplitsOnChangesAndRests) {
  // Voice 1: 100 for 2 + 3 units (one note), then 200; voice 2: 300, rest, 300;
  // voice 3 silent; a marker and a tempo change inside voice 1's held note.
  const std::vector<SongWord> words = {
      0x8064, 0xA12C, 0xC000, 0x2002, 0x6000, 0x4064, 0x8064, 0xA000,
      0xC000, 0x2003, 0x80C8, 0xA12C, 0xE000, 0x2004, 0x0000, 0x8001,
  };
  // Voice 1 keeps 100 across both durations, so it is one note of 2 + 3 units. Voice 2 goes 300,
  // then 0 (a rest), then 300, giving two notes. Voice 3 is always 0, so it has no notes. Word
  // 0x8001 after the end word at index 14 is never read.
  const SongTimeline line = BuildTimeline(words, 1024);
  ASSERT_EQ(line.voices[0].size(), 2u);
  EXPECT_EQ(line.voices[0][0].increment, 100);
  EXPECT_EQ(line.voices[0][0].start_units, 0u);
  EXPECT_EQ(line.voices[0][0].units, 5u);
  // The tempo word sits between the two durations, so the first 2 units use 1024 passes each and
  // the next 3 use 924.
  EXPECT_EQ(line.voices[0][0].passes, 2u * 1024 + 3u * 924);
  EXPECT_EQ(line.voices[0][1].start_units, 5u);
  EXPECT_EQ(line.voices[0][1].start_passes, 2u * 1024 + 3u * 924);
  ASSERT_EQ(line.voices[1].size(), 2u);
  EXPECT_EQ(line.voices[1][1].start_units, 5u);
  EXPECT_TRUE(line.voices[2].empty());
  ASSERT_EQ(line.markers.size(), 1u);
  EXPECT_EQ(line.markers[0].units, 2u);
  ASSERT_EQ(line.tempo_changes.size(), 1u);
  EXPECT_EQ(line.tempo_changes[0].tempo_after, 924);
  EXPECT_EQ(line.duration_words, 3u);
  EXPECT_TRUE(line.has_end);
  EXPECT_EQ(line.end_index, 14u);
  EXPECT_EQ(line.total_units, 9u);
}

TEST(DumpTimeline, ASongWithoutEndStopsAtItsLastWord) {
  // With no end word, end_index is the word count and the one held note lasts 1 + 2 units.
  const SongTimeline line = BuildTimeline({0x8010, 0x2001, 0x2002}, 10);
  EXPECT_FALSE(line.has_end);
  EXPECT_EQ(line.end_index, 3u);
  EXPECT_EQ(line.total_units, 3u);
  ASSERT_EQ(line.voices[0].size(), 1u);
  EXPECT_EQ(line.voices[0][0].units, 3u);
  EXPECT_EQ(BuildTimeline({}, 10).total_units, 0u);
}

class DumpReadSongFile : public dump_test::ScratchTest {};

TEST_F(DumpReadSongFile, ReadsLowByteFirstAndIgnoresAnOddLastByte) {
  {
    std::ofstream out(Path("seven.trv"), std::ios::binary);
    // Three little-endian words, 0x830C, 0x2008 and 0, plus a seventh byte that is dropped.
    out.write("\x0c\x83\x08\x20\x00\x00\x7f", 7);
  }
  dump::SongFile file;
  std::string error;
  ASSERT_TRUE(dump::ReadSongFile(Path("seven.trv"), file, error)) << error;
  EXPECT_EQ(file.words, (std::vector<SongWord>{0x830C, 0x2008, 0x0000}));
  EXPECT_EQ(file.bytes, 7u);
  EXPECT_TRUE(file.odd_byte);
  EXPECT_FALSE(dump::ReadSongFile(Path("missing.trv"), file, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(dump::ReadSongFile(dir_, file, error));  // a folder
}

TEST(DumpPitchName, NamesTheNearestNoteAndTheDeviation) {
  struct Case {
    uint16_t increment;
    uint32_t rate;
    const char* name;
    long cents;
  };
  // The frequency is increment × rate / 65536; for example, 1024 × 28160 / 65536 = 440 Hz.
  const Case cases[] = {
      {656, 44100, "A4", 6},     // 441.4 Hz
      {390, 44100, "C4", 5},     // the compiler's C of octave 3
      {700, 44100, "A#4", 18},   //
      {8191, 44100, "F8", -24},  // the highest increment
      {1, 44100, "F-5", -23},    // 0.67 Hz, far below MIDI note 0
      {1024, 28160, "A4", 0},    // exactly 440 Hz
      {390, 1000, "G-2", -50},   // below MIDI note 0
  };
  for (const Case& c : cases) {
    const dump::NotePitch p = dump::PitchOfIncrement(c.increment, c.rate);
    EXPECT_EQ(dump::NoteName(p.nearest), c.name) << c.increment << " at " << c.rate;
    EXPECT_EQ(std::lround(p.cents), c.cents) << c.increment << " at " << c.rate;
    EXPECT_LE(std::fabs(p.cents), 50.0);
  }
  // Note numbers follow MIDI, with 60 named C4; negative numbers are still named.
  EXPECT_EQ(dump::NoteName(60), "C4");
  EXPECT_EQ(dump::NoteName(0), "C-1");
  EXPECT_EQ(dump::NoteName(-1), "B-2");
  EXPECT_EQ(dump::NoteName(127), "G9");
  EXPECT_EQ(dump::DescribePitch(1024, 28160), "A4 +0 cents (440.0 Hz)");
}

}  // namespace
