/*
 * Checks the song reader by turning every visitor call into a token and comparing each case's
 * whole reading as one string. ReadSong takes the buffer's first word as the tempo count, so the
 * first song word is at position 1; ReadWords is given the tempo count and counts positions from
 * its first word. A Note that returns true ends the reading with no End call, and a visitor that
 * defines only Note still reads the song.
 */
#include "song/song_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using song::SongWord;

// Writes every call of the reader as a short token, so a case's whole reading
// is one string: N<inc1>,<inc2>,<inc3>:<units>*<tempo>=<passes>@<at> for a note,
// T<before>><after>@<at> for a tempo change, M<value>@<at> for a marker,
// E@<at> at an End word and O@<at> when the words ran out.
struct Recorder : song::SongVisitor {
  std::string calls;
  // Zero is never reached, because `notes` is at least 1 when it is compared.
  std::size_t stop_after_notes = 0;  // 0: never stop
  std::size_t notes = 0;

  // One space between tokens and none before the first, so a reading with no calls stays empty.
  void Add(const std::string& token) { calls += (calls.empty() ? "" : " ") + token; }
  bool Note(const song::SongState& s, uint32_t units, uint64_t passes, std::size_t at) {
    Add("N" + std::to_string(s.increment[0]) + "," + std::to_string(s.increment[1]) + "," +
        std::to_string(s.increment[2]) + ":" + std::to_string(units) + "*" +
        std::to_string(s.tempo) + "=" + std::to_string(passes) + "@" + std::to_string(at));
    // Pre-incremented, so with stop_after_notes 2 the second note returns true and ends the
    // reading.
    return ++notes == stop_after_notes;
  }
  // The first argument is not recorded; the tempo after the change is read from the state.
  void TempoChange(uint16_t, uint16_t before, const song::SongState& s, std::size_t at) {
    Add("T" + std::to_string(before) + ">" + std::to_string(s.tempo) + "@" + std::to_string(at));
  }
  void Marker(uint16_t value, const song::SongState&, std::size_t at) {
    Add("M" + std::to_string(value) + "@" + std::to_string(at));
  }
  void End(std::size_t at, bool end_word) { Add((end_word ? "E@" : "O@") + std::to_string(at)); }
};

std::string Read(const std::vector<SongWord>& words) {
  Recorder r;
  song::ReadSong({words.data(), words.size()}, r);
  return r.calls;
}

TEST(SongReader, ReadsEachWordAsThePlayerDoes) {
  struct Case {
    const char* what;
    std::vector<SongWord> words;  // words[0] is the tempo count
    const char* calls;
  };
  // Tempo words wrap at 16 bits: 50 minus 0x064 (100) gives 65486, 100 minus 0xFFF (4095) gives
  // 61541, and 65500 plus 0x064 gives 65600, which wraps to 64.
  const Case cases[] = {
      {"three voices and a note",
       {1024, 0x8064, 0xA0C8, 0xC12C, 0x2002, 0x0000},
       "N100,200,300:2*1024=2048@4 E@5"},
      {"voices start silent and keep their increments",
       {7, 0x2001, 0xA005, 0x2003, 0x8009, 0x2001, 0},
       "N0,0,0:1*7=7@1 N0,5,0:3*7=21@3 N9,5,0:1*7=7@5 E@6"},
      {"kind 7 sets voice 3 as kind 6 does",
       {10, 0xC005, 0xE123, 0x2001, 0xFFFF, 0x2001, 0},
       "N0,0,291:1*10=10@3 N0,0,8191:1*10=10@5 E@6"},
      {"markers pass anywhere, their values ignored",
       {10, 0x6000, 0x8001, 0x7FFF, 0x2001, 0x6001, 0},
       "M0@1 M8191@3 N1,0,0:1*10=10@4 M1@5 E@6"},
      {"a Duration of 0 runs 65536 units", {10, 0x2000, 0}, "N0,0,0:65536*10=655360@1 E@2"},
      {"a tempo count of 0 runs 65536 passes a unit", {0, 0x2008, 0}, "N0,0,0:8*0=524288@1 E@2"},
      {"subtracting wraps below 0",
       {50, 0x4064, 0x2001, 0},
       "T50>65486@1 N0,0,0:1*65486=65486@2 E@3"},
      {"the largest subtraction", {100, 0x4FFF, 0}, "T100>61541@1 E@2"},
      {"above 4095 adds the low 12 bits and wraps above 65535",
       {65500, 0x5064, 0x2001, 0},
       "T65500>64@1 N0,0,0:1*64=64@2 E@3"},
      {"0x1000 adds nothing, 0x0000 subtracts nothing",
       {924, 0x5000, 0x4000, 0x5FFF, 0},
       "T924>924@1 T924>924@2 T924>5019@3 E@4"},
      {"running out of words ends the song", {10, 0x8001, 0x2001}, "N1,0,0:1*10=10@2 O@3"},
      {"nothing is read after the End word",
       {10, 0x2001, 0x0000, 0x8001, 0x2001, 0x4001},
       "N0,0,0:1*10=10@1 E@2"},
      {"any word up to 0x1FFF is an End word", {10, 0x1FFF, 0x2001}, "E@1"},
      {"0x0001 ends too", {10, 0x8003, 0x0001, 0x2001}, "E@2"},
      {"a buffer of the tempo count alone", {10}, "O@1"},
      {"an empty buffer", {}, "O@0"},
  };
  // The case's description goes into the failure message to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.words), c.calls) << c.what;
  }
}

TEST(SongReader, ANoteThatAsksToStopEndsTheReading) {
  const std::vector<SongWord> words = {10, 0x8001, 0x2001, 0x6000, 0x2002, 0x2003, 0};
  Recorder r;
  r.stop_after_notes = 2;
  song::ReadSong({words.data(), words.size()}, r);
  // The marker at 3 is still recorded, but the note at 5 and the End word at 6 are never reached.
  EXPECT_EQ(r.calls, "N1,0,0:1*10=10@2 M0@3 N1,0,0:2*10=20@4");  // no End call
}

TEST(SongReader, ReadsAFilesWordsFromAGivenTempoCount) {
  // A file holds no tempo count: positions count from its first word.
  const std::vector<SongWord> words = {0x4064, 0x8001, 0x2002, 0x6000};
  Recorder r;
  // 1024 minus 0x064 is 924, so the 2-unit note runs 1848 passes.
  song::ReadWords(words.data(), words.size(), 1024, r);
  EXPECT_EQ(r.calls, "T1024>924@0 N1,0,0:2*924=1848@2 M0@3 O@4");
}

TEST(SongReader, AVisitorNeedsOnlyTheCallsItUses) {
  struct Units : song::SongVisitor {
    uint64_t units = 0;
    bool Note(const song::SongState&, uint32_t n, uint64_t, std::size_t) {
      units += n;
      return false;
    }
  };
  // Only the Duration words reach Note: 0x2000 counts 65536 units and 0x2003 three, and 0x2005
  // comes after the End word, so it is never read.
  const std::vector<SongWord> words = {10, 0x4001, 0x6000, 0x2000, 0x2003, 0x0000, 0x2005};
  Units u;
  song::ReadSong({words.data(), words.size()}, u);
  EXPECT_EQ(u.units, 65536u + 3u);
}

}  // namespace
