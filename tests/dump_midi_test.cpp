/*
 * Checks the MIDI export by turning song words into a timeline, exporting it at a pass rate, and
 * reading the bytes back with a strict Standard MIDI File reader. Export runs BuildTimeline, then
 * BuildMidi, then ParseMidi, so every test first fails on any malformed chunk, unpaired note or
 * stray byte before comparing tracks. Tempo events from all tracks go into one tick-keyed map that
 * Seconds walks to turn ticks into time, which lets the timing test compare against pass counts
 * divided by the rate. The last test feeds the program's exported file to timidity and looks for
 * complaints.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dump/midi_export.h"
#include "dump/pitch_name.h"
#include "dump/song_timeline.h"
#include "dump_test_util.h"

namespace {

using song::SongWord;

// A small Standard MIDI File reader: enough of the format to check what the
// export writes, and strict about the chunk layout.
struct MidiNote {
  // Each note pairs a note-on with the next note-off (or note-on of velocity 0) for the same
  // channel and key.
  int channel, key;
  uint64_t on, off;  // ticks
};
struct MidiMeta {
  int type;
  uint64_t tick;
  std::string data;
};
struct MidiTrack {
  std::vector<MidiNote> notes;
  // The value is rebuilt from two 7-bit data bytes, low byte first, so 8192 is an unbent note.
  std::vector<std::pair<uint64_t, int>> bends;  // tick, 0-16383
  std::vector<std::vector<int>> controls;       // channel, number, value
  std::vector<int> programs;
  std::vector<MidiMeta> metas;
  uint64_t end = 0;  // tick of End of Track
};
struct MidiFile {
  int format = -1, division = 0;
  std::vector<MidiTrack> tracks;
  // A tempo event at the same tick as an earlier one replaces it in the map.
  std::map<uint64_t, uint32_t> tempos;  // tick -> microseconds per quarter note

  // Seconds at a tick, by the tempo map.
  double Seconds(uint64_t tick) const {
    // Sums each stretch between tempo changes as ticks × microseconds per quarter / division,
    // starting from 500000 µs before the first change; with division 16 and no changes, tick 8
    // gives 8 × 500000 / 16 / 1e6 = 0.25 s.
    double s = 0;
    uint64_t at = 0;
    uint32_t tempo = 500000;
    for (const auto& [t, us] : tempos) {
      // A change exactly at `tick` does not affect the time up to it, so it stops the walk.
      if (t >= tick) break;
      s += double(t - at) * tempo / division / 1e6;
      at = t;
      tempo = us;
    }
    return s + double(tick - at) * tempo / division / 1e6;
  }
};

// Returns false with the reason in `why` at the first thing it does not expect; each return uses
// the comma operator to set `why` and then yield false.
bool ParseMidi(const std::vector<uint8_t>& b, MidiFile& f, std::string& why) {
  std::size_t p = 0;
  auto need = [&](std::size_t n) { return p + n <= b.size(); };
  auto u32 = [&] {
    uint32_t v = uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | b[p + 2] << 8 | b[p + 3];
    p += 4;
    return v;
  };
  auto u16 = [&] {
    int v = b[p] << 8 | b[p + 1];
    p += 2;
    return v;
  };
  // The header is 14 bytes: "MThd", a length that must be 6, then format, track count and division
  // as 16-bit big-endian values.
  if (!need(14) || std::string(b.begin(), b.begin() + 4) != "MThd") return why = "no MThd", false;
  p = 4;
  if (u32() != 6) return why = "header length", false;
  f.format = u16();
  const int count = u16();
  f.division = u16();
  for (int t = 0; t < count; ++t) {
    if (!need(8) || std::string(b.begin() + p, b.begin() + p + 4) != "MTrk") {
      return why = "no MTrk", false;
    }
    p += 4;
    const uint32_t length = u32();
    // The track's stated length bounds every event read in it, and the track must finish exactly
    // there.
    const std::size_t end = p + length;
    if (end > b.size()) return why = "track past the end", false;
    MidiTrack track;
    uint64_t tick = 0;
    int status = 0;
    // Notes still sounding, keyed so one map covers all 16 channels; the value keeps the on tick.
    std::map<int, std::pair<uint64_t, int>> sounding;  // channel*128+key -> on tick
    bool ended = false;
    while (p < end && !ended) {
      uint32_t delta = 0;
      // A delta is a variable-length number of 7 bits per byte, high bit meaning more follow;
      // bytes 0x81 0x00 give 128, and a fifth byte is rejected.
      for (int i = 0;; ++i) {
        if (i == 4 || p >= end) return why = "bad delta", false;
        delta = delta << 7 | (b[p] & 0x7F);
        if (!(b[p++] & 0x80)) break;
      }
      tick += delta;
      // Running status: a data byte here reuses the previous status byte.
      if (b[p] & 0x80) status = b[p++];
      const int ch = status & 0x0F;
      switch (status & 0xF0) {
        case 0x80:
        case 0x90: {
          const int key = b[p], vel = b[p + 1];
          p += 2;
          const int id = ch * 128 + key;
          if ((status & 0xF0) == 0x90 && vel > 0) {
            // A second note-on for a key already sounding on that channel is refused, so
            // overlapping notes fail.
            if (sounding.count(id)) return why = "note on twice", false;
            sounding[id] = {tick, key};
          } else {
            auto it = sounding.find(id);
            if (it == sounding.end()) return why = "note off without on", false;
            track.notes.push_back({ch, key, it->second.first, tick});
            sounding.erase(it);
          }
          break;
        }
        case 0xB0:
          track.controls.push_back({ch, b[p], b[p + 1]});
          p += 2;
          break;
        case 0xC0:
          track.programs.push_back(b[p++]);
          break;
        case 0xE0:
          track.bends.push_back({tick, b[p] | b[p + 1] << 7});
          p += 2;
          break;
        case 0xF0: {
          // Among 0xF0 statuses only meta events (0xFF) are read.
          if (status != 0xFF) return why = "sysex", false;
          const int type = b[p++];
          const std::size_t len = b[p++];  // the export writes no text of 128 bytes or more
          MidiMeta meta{type, tick, std::string(b.begin() + p, b.begin() + p + len)};
          p += len;
          // End of Track (0x2F) stops the track; Set Tempo (0x51) must carry three big-endian
          // bytes of microseconds per quarter note.
          if (type == 0x2F) {
            ended = true;
            track.end = tick;
          } else if (type == 0x51) {
            if (len != 3) return why = "tempo length", false;
            f.tempos[tick] =
                uint8_t(meta.data[0]) << 16 | uint8_t(meta.data[1]) << 8 | uint8_t(meta.data[2]);
          }
          track.metas.push_back(meta);
          break;
        }
        default:
          return why = "unexpected status", false;
      }
    }
    if (!ended || p != end) return why = "track does not end with End of Track", false;
    if (!sounding.empty()) return why = "a note is never released", false;
    f.tracks.push_back(track);
  }
  // The file must end right after its last declared track.
  if (p != b.size()) return why = "bytes after the last track", false;
  return true;
}

// Parse failure is recorded as a non-fatal test failure and the partly filled file is returned;
// `out`, when given, receives the export so callers can read notes_left_out.
MidiFile Export(const std::vector<SongWord>& words, uint16_t tempo, uint32_t rate,
                dump::MidiExport* out = nullptr) {
  const dump::MidiExport midi = dump::BuildMidi(dump::BuildTimeline(words, tempo), rate);
  if (out) *out = midi;
  MidiFile f;
  std::string why;
  EXPECT_TRUE(ParseMidi(midi.bytes, f, why)) << why;
  return f;
}

const std::vector<SongWord> kExample = {0x4064, 0x830C, 0xA186, 0xC0C3, 0x2008,
                                        0x6000, 0x8000, 0xA186, 0xC000, 0x2008,
                                        0x8000, 0xA186, 0xC000, 0x2010, 0x0000};

TEST(DumpMidi, ExportsTheExampleAsATempoTrackAndThreeVoices) {
  const MidiFile f = Export(kExample, 1024, 44100);
  EXPECT_EQ(f.format, 1);
  EXPECT_EQ(f.division, 16);  // a quarter note is 16 units
  ASSERT_EQ(f.tracks.size(), 4u);
  // 16 units of 1024 passes, then of 924, at 44100 passes per second.
  EXPECT_EQ(f.tempos, (std::map<uint64_t, uint32_t>{{0, 335238}}));
  // The first track carries the tempo and the marker but no notes.
  const MidiTrack& conductor = f.tracks[0];
  EXPECT_TRUE(conductor.notes.empty());
  bool marker = false;
  for (const MidiMeta& m : conductor.metas) {
    if (m.type == 0x06) {
      EXPECT_EQ(m.tick, 8u);
      EXPECT_EQ(m.data, "marker 1");
      marker = true;
    }
  }
  EXPECT_TRUE(marker);
  struct Want {
    int key;
    uint64_t on, off;
  };
  // Voice 2's C4 is written in three Duration words and held as one note.
  const Want want[3] = {{72, 0, 8}, {60, 0, 32}, {48, 0, 8}};
  // Voice v is written to track v + 1 on channel v.
  for (int v = 0; v < 3; ++v) {
    const MidiTrack& t = f.tracks[v + 1];
    ASSERT_EQ(t.notes.size(), 1u) << "voice " << v + 1;
    EXPECT_EQ(t.notes[0].channel, v);
    EXPECT_EQ(t.notes[0].key, want[v].key);
    EXPECT_EQ(t.notes[0].on, want[v].on);
    EXPECT_EQ(t.notes[0].off, want[v].off);
    EXPECT_EQ(t.end, 32u);
    // +5.4 cents is bent: 8192 + 5.35 / 200 x 8192.
    ASSERT_EQ(t.bends.size(), 1u);
    EXPECT_NEAR(t.bends[0].second, 8411, 2);
    // RPN 0 sets the bend range to 2 semitones before anything sounds.
    const std::vector<std::vector<int>> rpn = {{v, 101, 0}, {v, 100, 0},   {v, 6, 2},
                                               {v, 38, 0},  {v, 101, 127}, {v, 100, 127}};
    EXPECT_EQ(t.controls, rpn);
    EXPECT_EQ(t.programs, std::vector<int>{dump::kSquareLeadProgram});
  }
}

TEST(DumpMidi, BendsOnlyNotesThatAreOffTheirKey) {
  // At 28160 passes per second 1024 is A4 exactly; 1100 is A#4 +24 cents, 1027
  // is A4 +5.1 cents and 1026 A4 +3.4 cents.
  const MidiFile f = Export(
      {0x8400, 0x2004, 0x844C, 0x2004, 0x8400, 0x2004, 0x8403, 0x2004, 0x8402, 0x2004, 0x0000},
      1024, 28160);
  const MidiTrack& t = f.tracks[1];
  ASSERT_EQ(t.notes.size(), 5u);
  EXPECT_EQ(t.notes[0].key, 69);
  EXPECT_EQ(t.notes[1].key, 70);
  EXPECT_EQ(t.notes[2].key, 69);
  // A bend is sent only when the needed bend changes: 24 cents gives 24 / 200 × 8192 ≈ 979, the
  // in-tune A4 at tick 8 returns to centre, 5.1 cents gives about 209, and 3.4 cents is left
  // unbent, so tick 16 goes back to 8192.
  const std::vector<std::pair<uint64_t, int>> bends = {
      {4, 8192 + 979}, {8, 8192}, {12, 8192 + 209}, {16, 8192}};
  ASSERT_EQ(t.bends.size(), bends.size());
  for (std::size_t i = 0; i < bends.size(); ++i) {
    EXPECT_EQ(t.bends[i].first, bends[i].first);
    EXPECT_NEAR(t.bends[i].second, bends[i].second, 2);
  }
}

TEST(DumpMidi, RestsEndNotesAndHeldPitchesJoin) {
  // Voice 1: C4 for 4 + 4 units, a rest, C4 again; voice 2 changes pitch meanwhile.
  const MidiFile f =
      Export({0x8186, 0xA100, 0x2004, 0xA200, 0x2004, 0x8000, 0x2004, 0x8186, 0x2004, 0x0000}, 1024,
             44100);
  // The C4 held across two Duration words is one note from 0 to 8, the rest leaves ticks 8 to 12
  // empty, and voice 3, never set, has no notes.
  const MidiTrack& v1 = f.tracks[1];
  ASSERT_EQ(v1.notes.size(), 2u);
  EXPECT_EQ(v1.notes[0].on, 0u);
  EXPECT_EQ(v1.notes[0].off, 8u);
  EXPECT_EQ(v1.notes[1].on, 12u);
  EXPECT_EQ(v1.notes[1].off, 16u);
  EXPECT_EQ(f.tracks[2].notes.size(), 2u);
  EXPECT_TRUE(f.tracks[3].notes.empty());
}

TEST(DumpMidi, EveryNoteSoundsWhenThePlayerSoundsIt) {
  struct Case {
    std::vector<SongWord> words;
    uint16_t tempo;
    uint32_t rate;
  };
  // Each case is exported, then every kept note's on and off time in seconds is compared with its
  // passes divided by the rate, within 1 ms plus 0.01 %.
  const Case cases[] = {
      {dump_test::LongSong(180), 1024, 44100},
      // quarters of under a millisecond
      {{0x8001, 0xA002, 0xC003, 0x2010, 0x4064, 0x2010, 0x0000}, 1024, 10000000},
      {kExample, 0, 1},  // a unit of 65536 s: several ticks per unit
      {{0x4001, 0x8186, 0x2000, 0x5FFF, 0x2000, 0x0000}, 0, 1},  // gaps over 2^28 ticks
  };
  for (const Case& c : cases) {
    dump::MidiExport midi;
    const MidiFile f = Export(c.words, c.tempo, c.rate, &midi);
    const dump::SongTimeline line = dump::BuildTimeline(c.words, c.tempo);
    for (const auto& [tick, us] : f.tempos) {
      // A Set Tempo value has three bytes, so each must lie in 1 to 0xFFFFFF.
      EXPECT_GE(us, 1u);
      EXPECT_LE(us, 0xFFFFFFu);
    }
    const double length = double(line.total_passes) / c.rate;
    // The End of Track time must match the whole song's passes divided by the rate.
    EXPECT_NEAR(f.Seconds(f.tracks[0].end), length, length * 1e-4) << c.rate;
    for (int v = 0; v < 3; ++v) {
      std::vector<dump::TimedNote> want;
      for (const dump::TimedNote& n : line.voices[v]) {
        const int key = dump::PitchOfIncrement(n.increment, c.rate).nearest;
        // Notes whose nearest key falls outside 0 to 127 are expected to be missing from the
        // export.
        if (key >= 0 && key <= 127) want.push_back(n);
      }
      const MidiTrack& t = f.tracks[v + 1];
      ASSERT_EQ(t.notes.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const double on = double(want[i].start_passes) / c.rate;
        const double off = double(want[i].start_passes + want[i].passes) / c.rate;
        EXPECT_NEAR(f.Seconds(t.notes[i].on), on, 1e-3 + on * 1e-4) << "voice " << v + 1;
        EXPECT_NEAR(f.Seconds(t.notes[i].off), off, 1e-3 + off * 1e-4) << "voice " << v + 1;
      }
    }
  }
}

TEST(DumpMidi, LeavesOutNotesBeyondMidisKeys) {
  dump::MidiExport midi;
  // Increment 1 is 0.67 Hz, far below key 0; 8191 at 10 MHz is far above key 127.
  MidiFile f = Export({0x8001, 0x2004, 0x8186, 0x2004, 0x0000}, 1024, 44100, &midi);
  // The second export overwrites `midi`, so its count is for that song alone.
  EXPECT_EQ(midi.notes_left_out, 1u);
  EXPECT_EQ(f.tracks[1].notes.size(), 1u);
  Export({0x9FFF, 0x2004, 0x0000}, 1024, 10000000, &midi);
  EXPECT_EQ(midi.notes_left_out, 1u);
}

class DumpMidiPlayer : public dump_test::ScratchTest {};

// A real MIDI player reads the exported file without complaint. Without a sound
// font installed it renders silence, but it still reads every event.
TEST_F(DumpMidiPlayer, TimidityReadsTheExport) {
  // The empty none.cfg written below serves as timidity's configuration, so it runs with no sound
  // font.
  testproc::Command timidity;
  timidity.args = {"timidity", "-c", "none.cfg", "-Ow", "-o", "song.wav", "song.mid"};
  timidity.folder = dir_;
  timidity.time_limit_ms = 120000;
  std::ofstream(Path("none.cfg")).close();
  dump_test::WriteSong(Path("song.trv"), dump_test::LongSong(20));
  const dump_test::RunResult r = dump_test::RunDump(dir_, "--midi song.mid song.trv");
  ASSERT_EQ(r.status, 0) << r.err;
  const testproc::Finished run = testproc::RunProgram(std::move(timidity));
  // Status 127 with no output at all is taken as timidity not being found, and the test is
  // skipped.
  if (run.status == 127 && run.out.empty() && run.err.empty()) {
    GTEST_SKIP() << "timidity is not installed";
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string said = run.out + run.err;
  EXPECT_NE(said.find("Format: 1  Tracks: 4"), std::string::npos) << said;
  for (const char* complaint : {"Warning", "Error", "Can't", "Not a MIDI", "Too shorten", "corrupt",
                                "Illegal", "Unknown"}) {
    EXPECT_EQ(said.find(complaint), std::string::npos) << complaint << " in:\n" << said;
  }
  // A WAV of over 20 × 44100 bytes shows the player rendered the whole 20-second song rather than
  // stopping early.
  EXPECT_GT(std::filesystem::file_size(Path("song.wav")), 20u * 44100);
}

}  // namespace
