// The importer on small MIDI files built here: each fixture's song text is
// pinned whole and compiles; bad files give one line and status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "importer/arrange.h"
#include "importer/midi_score.h"
#include "importer/song_text.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

// A Standard MIDI File written byte by byte, as a test wants it.
std::string Be(uint32_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}
std::string Vlq(uint32_t v) {
  std::string s(1, char(v & 0x7F));
  while (v >>= 7) s.insert(s.begin(), char(0x80 | (v & 0x7F)));
  return s;
}
std::string Ev(uint32_t delta, std::initializer_list<int> bytes) {
  std::string s = Vlq(delta);
  for (int b : bytes) s += char(b);
  return s;
}
std::string On(uint32_t delta, int ch, int key) {
  return Ev(delta, {0x90 | ch, key, 100});
}
std::string Off(uint32_t delta, int ch, int key) {
  return Ev(delta, {0x80 | ch, key, 0});
}
std::string Tempo(uint32_t delta, uint32_t us) {
  return Ev(delta, {0xFF, 0x51, 3, int(us >> 16), int((us >> 8) & 0xFF), int(us & 0xFF)});
}
std::string TimeSig(uint32_t delta, int num, int den_power) {
  return Ev(delta, {0xFF, 0x58, 4, num, den_power, 24, 8});
}
std::string Track(const std::string& events) {
  const std::string body = events + Ev(0, {0xFF, 0x2F, 0});
  return "MTrk" + Be(uint32_t(body.size()), 4) + body;
}
std::string Smf(int format, int division, const std::vector<std::string>& tracks) {
  std::string s = "MThd" + Be(6, 4) + Be(uint32_t(format), 2) + Be(uint32_t(tracks.size()), 2) +
                  Be(uint32_t(division), 2);
  for (const std::string& t : tracks) s += Track(t);
  return s;
}
// A line of notes on one channel, each `ticks` long, one after the other.
std::string Line(int ch, std::initializer_list<int> keys, uint32_t ticks) {
  std::string s;
  for (int k : keys) s += On(0, ch, k) + Off(ticks, ch, k);
  return s;
}

std::string Import(const std::string& bytes, const importer::ImportSettings& settings = {},
                   importer::SongLanguage language = importer::SongLanguage::kClassic) {
  importer::MidiScore score;
  importer::Arrangement song;
  std::string error;
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  if (!importer::ReadMidiScore(data, score, error)) return "error: " + error;
  if (!importer::Arrange(score, settings, song, error)) return "error: " + error;
  return importer::WriteSongText(score, song, "test.mid", language);
}

importer::ImportSettings Voices(const char* list) {
  importer::ImportSettings settings;
  std::string error;
  EXPECT_TRUE(importer::ParseVoices(list, settings, error)) << error;
  return settings;
}
importer::ImportSettings WithDrums() {
  importer::ImportSettings settings;
  settings.drums = true;
  return settings;
}
importer::ImportSettings Grid(int grid) {
  importer::ImportSettings settings;
  settings.grid = grid;
  return settings;
}

struct Fixture {
  const char* name;
  std::string midi;
  importer::ImportSettings settings;
  std::string song;
};

std::string Drums() {
  return Smf(1, 96, {Line(0, {67, 69, 71, 72}, 96), Line(9, {36, 38, 36, 38}, 96)});
}
std::string Parts() {
  return Smf(1, 96, {Tempo(0, 600000), Line(0, {72, 74, 76, 77}, 96), Line(2, {36, 43}, 192)});
}

std::vector<Fixture> Fixtures() {
  return {
      // A format 0 file: one line at the file's 120 quarters a minute; its last
      // bar rests where the music rests.
      {"Format0Melody",
       Smf(0, 96, {Line(0, {60, 62, 64, 65, 67}, 96) + On(96, 0, 72) + Off(192, 0, 72)}),
       {},
       R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 0, 1 track, 96 ticks a quarter note; 2 bars, 128 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: track 1, channel 1, 6 notes
    voice 2: silent
    voice 3: silent
  Grid: 4 (16 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T4450

! bars 1-2 !
V1 O3 L4
! 1 ! K C D E F |
! 2 ! G R O4 C2 |

! end !
)"},
      {"Format1TempoChanges",
       Smf(1, 96,
           {Tempo(0, 500000) + Tempo(384, 750000) + Tempo(384, 400000),
            Line(0, {72, 71, 72, 74, 76, 74, 72, 71, 72, 74, 76, 77}, 96), Line(1, {48, 55}, 576)}),
       {},
       R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 3 tracks, 96 ticks a quarter note; 3 bars, 192 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
    bar 2, unit 64: 80.00 quarters a minute, tempo count 2067
    bar 3, unit 128: 150.00 quarters a minute, tempo count 1103
  Voices:
    voice 1: track 2, channel 1, 12 notes
    voice 2: track 3, channel 2, 2 notes
    voice 3: silent
  Grid: 4 (16 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T4450

! bars 1-3 !
V1 O4 L4
! 1 ! K C O3 B O4 C D |
! 2 ! T4785 E D C O3 B |
! 3 ! T964 O4 C D E F |
V2 O2 L1
! 1 ! C. |
! 2 ! G. |
! 3 ! |

! end !
)"},
      {"OverlappingNotes",
       Smf(0, 96,
           {On(0, 0, 60) + On(72, 0, 62) + Off(24, 0, 60) + On(72, 0, 64) + Off(24, 0, 62) +
            Off(96, 0, 64)}),
       {},
       R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 0, 1 track, 96 ticks a quarter note; 1 bar, 48 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: the highest notes, 3 notes
    voice 2: silent
    voice 3: silent
  Grid: 16 (4 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T4450

! bar 1 !
V1 O3 L4
! 1 ! K C8. D E E16 |

! end !
)"},
      {"ChordOfFour",
       Smf(0, 96,
           {On(0, 0, 48) + On(0, 0, 55) + On(0, 0, 64) + On(0, 0, 72) + Off(384, 0, 48) +
            Off(0, 0, 55) + Off(0, 0, 64) + Off(0, 0, 72) + On(0, 0, 71) + On(0, 0, 50) +
            Off(384, 0, 71) + Off(0, 0, 50)}),
       {},
       R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 0, 1 track, 96 ticks a quarter note; 2 bars, 128 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: the highest notes, 2 notes
    voice 2: a middle line, 1 note
    voice 3: the lowest notes, 2 notes
  Grid: 1 (64 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 1 note (bar: count) 1: 1
!

T4450

! bars 1-2 !
V1 O4 L1
! 1 ! K C |
! 2 ! O3 B |
V2 O3 L1
! 1 ! E |
! 2 ! R |
V3 O2 L1
! 1 ! C |
! 2 ! D |

! end !
)"},
      {"TripletBar",
       Smf(0, 96,
           {TimeSig(0, 2, 2) + Line(0, {60, 62, 64, 65, 67, 69}, 32) + Line(0, {71, 72}, 96)}),
       {},
       R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 0, 1 track, 96 ticks a quarter note; 2 bars, 64 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: track 1, channel 1, 8 notes
    voice 2: silent
    voice 3: silent
  Grid: 8 (8 units, chosen from the file), triplet positions where nearer; largest timing error 0.33 units at bar 1
  Dropped: 0 notes
!

T4450

! bars 1-2 !
V1 O3 L12
! 1 ! K C D16. E F G16. A |
! 2 ! B4 O4 C4 |

! end !
)"},
      {"DrumChannel", Drums(), {}, R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 2 tracks, 96 ticks a quarter note; 1 bar, 64 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: track 1, channel 1, 4 notes
    voice 2: silent
    voice 3: silent
  Grid: 4 (16 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
  Drum channel 10 left out: 4 notes
!

T4450

! bar 1 !
V1 O3 L4
! 1 ! K G A B O4 C |

! end !
)"},
      {"DrumChannelKept", Drums(), WithDrums(), R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 2 tracks, 96 ticks a quarter note; 1 bar, 64 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: track 1, channel 1, 4 notes
    voice 2: silent
    voice 3: track 2, channel 10, 4 notes
  Grid: 4 (16 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T4450

! bar 1 !
V1 O3 L4
! 1 ! K G A B O4 C |
V3 O1 L4
! 1 ! C D C D |

! end !
)"},
      // The bass picked for voice 3 by its track, the tune for voice 1 by its channel.
      {"VoicesPicked", Parts(), Voices("c1,,t3"), R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 3 tracks, 96 ticks a quarter note; 1 bar, 64 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 100.00 quarters a minute, tempo count 1654
  Voices:
    voice 1: channel 1, 4 notes
    voice 2: silent
    voice 3: track 3, 2 notes
  Grid: 4 (16 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T4726

! bar 1 !
V1 O4 L4
! 1 ! K C D E F |
V3 O1 L2
! 1 ! C G |

! end !
)"},
      // Voice 3 far below C1 is moved up by octaves; one note still out of reach is moved alone.
      {"RangeFitted",
       Smf(1, 96, {Line(0, {72, 74}, 192), Line(1, {12, 100}, 192)}),
       {},
       R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 2 tracks, 96 ticks a quarter note; 1 bar, 64 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: track 1, channel 1, 2 notes
    voice 2: track 2, channel 2, 2 notes, moved up 2 octaves to fit the pitch table, 1 note moved by octaves into C1-E7
    voice 3: silent
  Grid: 2 (32 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T4450

! bar 1 !
V1 O4 L2
! 1 ! K C D |
V2 O1 L2
! 1 ! C O7 E |

! end !
)"},
      // A coarse grid given by the user: sixteenth-note jitter lands on eighths.
      {"GridGiven", Smf(0, 96, {Line(0, {60}, 50) + Line(0, {62}, 46) + Line(0, {64, 65, 67}, 48)}),
       Grid(8), R"(! Imported by TarvImport 1.10 from test.mid
  MIDI format 0, 1 track, 96 ticks a quarter note; 1 bar, 40 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
  Voices:
    voice 1: track 1, channel 1, 5 notes
    voice 2: silent
    voice 3: silent
  Grid: 8 (8 units), triplet positions where nearer; largest timing error 0.33 units at bar 1
  Dropped: 0 notes
!

T4450

! bar 1 !
V1 O3 L8
! 1 ! K C D E F G |

! end !
)"},
  };
}

// Each fixture gives its song text, which the compiler takes without a word.
TEST(ImporterFixtures, SongTexts) {
  tarvtest::TempDir dir;
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string text = Import(f.midi, f.settings);
    EXPECT_EQ(text, f.song);
    dir.Write("f.sng", text);
    testproc::Command compile;
    compile.args = {TARVCOMP_PATH, "f.sng", "f.trv"};
    compile.folder = dir.path.string();
    const testproc::Finished done = testproc::RunProgram(compile);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
  }
}

// The richer language (--extended): the same notes, pieces and tempo changes,
// so the text compiles to the classic text's words, without a warning: tempo in
// beats a minute, per-voice octave and length, time signatures and bar checks
// where a bar line falls between notes, '&' through a held note.
TEST(ImporterFixtures, ExtendedSongTexts) {
  const Fixture fixtures[] = {
      {"TempoChangesAndANoteOverTheBarLine",
       Smf(1, 96,
           {Tempo(0, 500000) + Tempo(384, 750000) + Tempo(384, 400000),
            Line(0, {72, 71, 72, 74, 76, 74, 72, 71, 72, 74, 76, 77}, 96), Line(1, {48, 55}, 576)}),
       {},
       R"(! tarv 2 !
! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 3 tracks, 96 ticks a quarter note; 3 bars, 192 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
    bar 2, unit 64: 80.00 quarters a minute, tempo count 2067
    bar 3, unit 128: 150.00 quarters a minute, tempo count 1103
  Voices:
    voice 1: track 2, channel 1, 12 notes
    voice 2: track 3, channel 2, 2 notes
    voice 3: silent
  Grid: 4 (16 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T120 M4/4

! bars 1-3 !
V1 O4
! 1 ! K C O3 B O4 C D |
! 2 ! T80 E D C O3 B |
! 3 ! T150 O4 C D E F |
V2 O2 L1
! 1 ! C.
! 2 ! G.
! 3 ! |

! end !
)"},
      {"ATempoChangeInAHeldNoteAndThreeFour",
       Smf(1, 96,
           {TimeSig(0, 3, 2) + Tempo(0, 500000) + Tempo(192, 600000),
            Line(0, {60}, 384) + Line(0, {62, 64}, 48) + Line(0, {65}, 96)}),
       {},
       R"(! tarv 2 !
! Imported by TarvImport 1.10 from test.mid
  MIDI format 1, 2 tracks, 96 ticks a quarter note; 2 bars, 96 units
  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):
    bar 1, unit 0: 120.00 quarters a minute, tempo count 1378
    bar 1, unit 32: 100.00 quarters a minute, tempo count 1654
  Voices:
    voice 1: track 2, channel 1, 4 notes
    voice 2: silent
    voice 3: silent
  Grid: 8 (8 units, chosen from the file), triplet positions where nearer; largest timing error 0.00 units
  Dropped: 0 notes
!

T120 M3/4

! bars 1-2 !
V1 L2
! 1 ! K C& T100 C
! 2 ! D8 E8 F4 |

! end !
)"},
  };
  tarvtest::TempDir dir;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string text = Import(f.midi, f.settings, importer::SongLanguage::kExtended);
    EXPECT_EQ(text, f.song);
    dir.Write("x.sng", text);
    dir.Write("c.sng", Import(f.midi, f.settings));
    for (const char* name : {"x", "c"}) {
      testproc::Command compile;
      compile.args = {TARVCOMP_PATH, std::string(name) + ".sng", std::string(name) + ".trv"};
      compile.folder = dir.path.string();
      const testproc::Finished done = testproc::RunProgram(compile);
      EXPECT_EQ(done.status, 0) << done.err;
      EXPECT_EQ(done.err, "");
    }
    EXPECT_EQ(testproc::ReadWholeFile(dir.path / "x.trv"),
              testproc::ReadWholeFile(dir.path / "c.trv"));
  }
}

// The note onsets TarvDump --summary counts in `text` compiled; -1 when it fails.
int OnsetsHeard(const tarvtest::TempDir& dir, const std::string& text) {
  dir.Write("h.sng", text);
  testproc::Command compile;
  compile.args = {TARVCOMP_PATH, "h.sng", "h.trv"};
  compile.folder = dir.path.string();
  if (testproc::RunProgram(compile).status != 0) return -1;
  testproc::Command dump;
  dump.args = {TARVDUMP_PATH, "--summary", "h.trv"};
  dump.folder = dir.path.string();
  const testproc::Finished done = testproc::RunProgram(dump);
  const std::size_t at = done.out.find("notes: ");
  if (done.status != 0 || at == std::string::npos) return -1;
  return std::stoi(done.out.substr(at + 7));
}

// Notes the arrangement keeps in its three voices.
int NotesKept(const std::string& bytes, const importer::ImportSettings& settings) {
  importer::MidiScore score;
  importer::Arrangement song;
  std::string error;
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  if (!importer::ReadMidiScore(data, score, error) ||
      !importer::Arrange(score, settings, song, error))
    return -1;
  return int(song.voices[0].size() + song.voices[1].size() + song.voices[2].size());
}

// Two notes of one pitch, one after the other in a voice, are both heard: a rest
// parts them, taken from the first, in the classic and the richer text alike.
TEST(ImporterRepeatedNotes, EveryNoteKeptIsHeard) {
  const struct {
    const char* name;
    std::string midi;
    importer::ImportSettings settings;
    int kept;
    const char* bar;  // the first bar of voice 1 in the classic text
  } cases[] = {
      // Quarters on a quarter grid: each repeated one gives half to a rest.
      {"Quarters", Smf(0, 96, {Line(0, {60, 60, 60, 62}, 96)}), {}, 4, "! 1 ! K C R C R C4 D4 |"},
      // Eighths on an eighth grid, with the bass of another track repeating too.
      {"TwoVoices",
       Smf(1, 96, {Line(0, {67, 67, 69, 69, 67, 65, 65, 64}, 48), Line(1, {48, 48}, 192)}),
       {},
       10,
       "! 1 ! K G R G8 A R A8 G8 F R F8 E8 |"},
      // A fine grid takes only one unit: the note keeps nearly its whole length.
      {"FineGrid", Smf(0, 96, {Line(0, {60, 60}, 96)}), Grid(64), 2, "! 1 ! K C9.. R64 C |"},
      // Notes of one pitch from a chord split that cuts a held note short.
      {"CutBySplit",
       Smf(0, 96,
           {On(0, 0, 72) + On(0, 0, 60) + Off(96, 0, 60) + On(0, 0, 60) + Off(96, 0, 60) +
            Off(0, 0, 72)}),
       Voices("c1,,c1"), 3, nullptr},
  };
  tarvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesKept(c.midi, c.settings), c.kept);
    const std::string classic = Import(c.midi, c.settings);
    if (c.bar != nullptr) {
      EXPECT_NE(classic.find(c.bar), std::string::npos) << classic;
    }
    EXPECT_EQ(OnsetsHeard(dir, classic), c.kept) << classic;
    const std::string extended = Import(c.midi, c.settings, importer::SongLanguage::kExtended);
    EXPECT_EQ(OnsetsHeard(dir, extended), c.kept) << extended;
  }
}

// A tune from outside, rendered by abc2midi: all 62 notes of the melody are heard.
TEST(ImporterRepeatedNotes, OdeToJoyFromAbc) {
  tarvtest::TempDir dir;
  testproc::Command render;
  render.args = {"abc2midi", std::string(TARV_SOURCE_DIR) + "/bench/abc/ode_to_joy.abc", "-o",
                 "ode.mid"};
  render.folder = dir.path.string();
  const testproc::Finished rendered = testproc::RunProgram(render);
  if (rendered.status == 127) GTEST_SKIP() << "abc2midi is not installed";
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::string midi = testproc::ReadWholeFile(dir.path / "ode.mid");
  EXPECT_EQ(NotesKept(midi, Voices("t2,,")), 62);
  EXPECT_EQ(OnsetsHeard(dir, Import(midi, Voices("t2,,"))), 62);
  const int kept = NotesKept(midi, Voices("t2,,t3"));
  EXPECT_EQ(OnsetsHeard(dir, Import(midi, Voices("t2,,t3"))), kept);
  EXPECT_EQ(OnsetsHeard(dir, Import(midi, Voices("t2,,t3"), importer::SongLanguage::kExtended)),
            kept);
}

// The units of each marker TarvDump --summary finds in `text` compiled.
std::vector<int> MarkersAt(const tarvtest::TempDir& dir, const std::string& text) {
  dir.Write("k.sng", text);
  testproc::Command compile;
  compile.args = {TARVCOMP_PATH, "k.sng", "k.trv"};
  compile.folder = dir.path.string();
  const testproc::Finished compiled = testproc::RunProgram(compile);
  EXPECT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(compiled.err, "");
  testproc::Command dump;
  dump.args = {TARVDUMP_PATH, "--summary", "k.trv"};
  dump.folder = dir.path.string();
  const testproc::Finished done = testproc::RunProgram(dump);
  std::vector<int> at;
  std::size_t p = 0;
  while ((p = done.out.find("    K", p)) != std::string::npos) {
    const std::size_t units = done.out.find(" units", p);
    const std::size_t from = done.out.rfind(" at ", units);
    at.push_back(std::stoi(done.out.substr(from + 4, units - from - 4)));
    p = units;
  }
  return at;
}

std::string Marker(uint32_t delta, int type, const std::string& text) {
  std::string s = Vlq(delta) + char(0xFF) + char(type) + Vlq(uint32_t(text.size()));
  return s + text;
}

// `count` bars of whole notes, C and D in turn.
std::string Bars(int count) {
  std::string s;
  for (int b = 0; b < count; ++b) s += Line(0, {b % 2 ? 62 : 60}, 384);
  return s;
}

// Markers and cue points of the file become K with their text in a comment,
// in the voice that has a note starting there (a held note is split for one);
// a file without them gets a K every eight bars, so --from K3 is bar 17.
TEST(ImporterMarkers, KWhereTheFileNamesAPlace) {
  const std::string tune = Line(0, {60, 62, 64, 65}, 96);
  const struct {
    const char* name;
    std::string midi;
    std::vector<int> at;             // units of K1, K2, ...
    std::vector<const char*> texts;  // in the classic text
  } cases[] = {
      {"MarkerAndCue",
       Smf(1, 96, {Marker(0, 0x06, "Verse") + Marker(192, 0x07, "cue: strings!\n"), tune}),
       {0, 32},
       {"! 1 ! K ! Verse ! C D K ! cue: strings.. ! E F |"}},
      // The cue falls inside the bass's whole note and between the tune's notes.
      {"InsideAHeldNote",
       Smf(1, 96, {Marker(288, 0x06, "late"), tune, Line(1, {48}, 384)}),
       {48},
       {"! 1 ! C D E K ! late ! F |"}},
      // Only voice 2 starts a note at unit 8: the mark goes there.
      {"InAnotherVoice",
       Smf(1, 96,
           {Marker(48, 0x06, "x"), Line(0, {72}, 384), Line(1, {48, 50}, 48) + Line(1, {52}, 288)}),
       {8},
       {"! 1 ! C K ! x ! D E2. |"}},
      {"EveryEightBars",
       Smf(0, 96, {Bars(20)}),
       {0, 512, 1024},
       {"! 1 ! K C |", "! 9 ! K C |", "! 17 ! K C |"}},
      // A marker at the very end marks nothing to play: the bars are marked instead.
      {"MarkerAtTheEnd", Smf(1, 96, {Marker(384, 0x06, "end"), tune}), {0}, {"! 1 ! K C D E F |"}},
  };
  tarvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string classic = Import(c.midi);
    for (const char* text : c.texts) EXPECT_NE(classic.find(text), std::string::npos) << classic;
    EXPECT_EQ(MarkersAt(dir, classic), c.at) << classic;
    const std::string extended = Import(c.midi, {}, importer::SongLanguage::kExtended);
    EXPECT_EQ(MarkersAt(dir, extended), c.at) << extended;
  }
}

// A pickup taken from the file: bar 1 holds it and the later bar lines fall
// where the time signature puts them after it. The richer text compiles to the
// classic text's words without a warning.
TEST(ImporterPickup, BarOneIsThePickup) {
  const struct {
    const char* name;
    std::string midi;
    std::vector<const char*> bars;  // lines of the classic text
  } cases[] = {
      // The tune starts with two eighths; the bass comes in on the first downbeat.
      {"AccompanimentEntersOnTheDownbeat",
       Smf(1, 96,
           {TimeSig(0, 3, 2), Line(0, {62, 64, 67, 67, 71, 72, 74, 76}, 48),
            On(96, 1, 43) + Off(288, 1, 43)}),
       {"! 1 ! K D E |", "! 2 ! G16 R16 G B O4 C D E |"}},
      // One track: a quarter pickup in 3/4, then a dotted half on each downbeat.
      {"LongNotesOnTheDownbeats",
       Smf(0, 96, {TimeSig(0, 3, 2) + Line(0, {62}, 96) + Line(0, {67, 69, 64}, 288)}),
       {"! 1 ! K D", "! 2 ! G", "! 3 ! A", "! 4 ! E"}},
      // Both tracks start at once: bar lines from the start, as before.
      {"NoPickup",
       Smf(1, 96, {Line(0, {60, 62, 64, 65}, 96), Line(1, {48}, 384)}),
       {"! 1 ! K C D E F |"}},
  };
  tarvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string classic = Import(c.midi);
    for (const char* bar : c.bars) EXPECT_NE(classic.find(bar), std::string::npos) << classic;
    dir.Write("c.sng", classic);
    dir.Write("x.sng", Import(c.midi, {}, importer::SongLanguage::kExtended));
    for (const char* name : {"x", "c"}) {
      testproc::Command compile;
      compile.args = {TARVCOMP_PATH, std::string(name) + ".sng", std::string(name) + ".trv"};
      compile.folder = dir.path.string();
      const testproc::Finished done = testproc::RunProgram(compile);
      EXPECT_EQ(done.status, 0) << done.err;
      EXPECT_EQ(done.err, "");
    }
    EXPECT_EQ(testproc::ReadWholeFile(dir.path / "x.trv"),
              testproc::ReadWholeFile(dir.path / "c.trv"));
  }
}

}  // namespace

namespace {

struct BadFile {
  const char* name;
  std::string bytes;
  const char* reason;  // part of the one error line
};

std::string ManyNotes(std::size_t notes) {
  std::string events = On(0, 0, 60);
  // Running status: each further event is a delta and two data bytes.
  for (std::size_t i = 0; i < notes; ++i) events += Vlq(1) + char(60) + char(i % 2 ? 100 : 0);
  return Smf(0, 96, {events});
}

std::vector<BadFile> BadFiles() {
  const std::string good = Smf(0, 96, {Line(0, {60, 62}, 96)});
  std::string long_track = good;
  long_track.replace(18, 4, Be(0x7FFFFFF0, 4));
  std::string big(importer::kMaxFileBytes + 1, '\0');
  big.replace(0, good.size(), good);
  return {
      {"Empty", "", "no MThd header"},
      {"NotMidi", "RIFF\x24\0\0\0WAVEfmt ", "no MThd header"},
      {"ShortHeader", "MThd" + Be(6, 4) + Be(0, 2), "no MThd header"},
      {"HeaderLengthTooSmall", "MThd" + Be(2, 4) + Be(0, 2) + Be(1, 2) + Be(96, 2), "too short"},
      {"Format2", Smf(2, 96, {Line(0, {60}, 96)}), "format 2"},
      {"NoTracks", Smf(0, 96, {}), "0 tracks"},
      {"TooManyTracks", "MThd" + Be(6, 4) + Be(1, 2) + Be(60000, 2) + Be(96, 2), "60000 tracks"},
      {"SmpteDivision", Smf(0, 0xE728, {Line(0, {60}, 96)}), "SMPTE"},
      {"ZeroDivision", Smf(0, 0, {Line(0, {60}, 96)}), "0 ticks"},
      {"TruncatedTrack", good.substr(0, good.size() - 6), "malformed MIDI data"},
      {"AbsurdTrackLength", long_track, "malformed MIDI data"},
      {"MissingTrack", Smf(1, 96, {Line(0, {60}, 96)}).replace(10, 2, Be(3, 2)),
       "malformed MIDI data"},
      {"AbsurdMetaLength", Smf(0, 96, {Ev(0, {0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F}) + "abc"}),
       "malformed MIDI data"},
      {"AbsurdSysExLength", Smf(0, 96, {Ev(0, {0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 1, 2})}),
       "malformed MIDI data"},
      {"AbsurdDeltas", Smf(0, 1, {On(0x0FFFFFFF, 0, 60) + Off(0x0FFFFFFF, 0, 60)}), "longer than"},
      {"TooManyNotes", ManyNotes(2 * importer::kMaxNotes + 2), "more than 200000 notes"},
      {"TooLarge", big, "larger than 4 MiB"},
      // The MIDI library would read fields these events do not have.
      {"ShortSequenceNumber", Smf(0, 96, {Ev(0, {0xFF, 0x00, 0}) + Line(0, {60}, 96)}),
       "meta event FF 00 of 0 bytes"},
      {"ShortTempo", Smf(0, 96, {Ev(0, {0xFF, 0x51, 2, 7, 0xA1}) + Line(0, {60}, 96)}),
       "meta event FF 51 of 2 bytes"},
      {"ShortTimeSignature", Smf(0, 96, {Ev(0, {0xFF, 0x58, 1, 4}) + Line(0, {60}, 96)}),
       "meta event FF 58 of 1 bytes"},
      {"DataWithoutStatus", Smf(0, 96, {Ev(0, {60, 100}) + Line(0, {60}, 96)}),
       "a data byte without a status byte"},
      {"SystemCommonStatus", Smf(0, 96, {Ev(0, {0xF2, 0, 0}) + Line(0, {60}, 96)}),
       "status byte F2"},
      {"OnlyDrums", Smf(0, 96, {Line(9, {36, 38}, 96)}), "but drums"},
      {"NoNotes", Smf(0, 96, {Tempo(0, 500000)}), "no notes to import"},
  };
}

// A bad file gives one line naming the file and the reason, status 1, and no song.
TEST(ImporterBadFiles, OneLineAndStatusOne) {
  tarvtest::TempDir dir;
  for (const BadFile& f : BadFiles()) {
    SCOPED_TRACE(f.name);
    dir.Write("bad.mid", f.bytes);
    testproc::Command run;
    run.args = {TARVIMPORT_PATH, "bad.mid", "bad.sng"};
    run.folder = dir.path.string();
    run.time_limit_ms = 20000;
    run.memory_limit = uint64_t(1) << 30;
    run.files = {"bad.sng"};
    const testproc::Finished done = testproc::RunProgram(run);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err.rfind("TarvImport: cannot import bad.mid: ", 0), 0u) << done.err;
    EXPECT_NE(done.err.find(f.reason), std::string::npos) << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), 1) << done.err;
    EXPECT_TRUE(done.files.empty());
  }
}

struct CommandCase {
  std::vector<std::string> args;
  int status;
  const char* err;  // the start of the error output
};

// Options and names: the usual mistakes give one line and status 1; nothing is
// written over the MIDI file; an existing song text is replaced whole.
TEST(ImporterCommandLine, Cases) {
  tarvtest::TempDir dir;
  dir.Write("a.mid", Smf(0, 96, {Line(0, {60, 62}, 96)}));
  const CommandCase cases[] = {
      {{}, 1, "Usage: TarvImport"},
      {{"a.mid", "b.sng", "c"}, 1, "Usage: TarvImport"},
      {{"missing.mid"}, 1, "TarvImport: cannot read missing.mid: No such file"},
      {{"--grid", "12", "a.mid"}, 1, "TarvImport: --grid wants 1, 2, 4, 8, 16, 32 or 64"},
      {{"--grid=128", "a.mid"}, 1, "TarvImport: --grid wants"},
      {{"--voices", "x1", "a.mid"}, 1, "TarvImport: --voices \"x1\": \"x1\" is neither"},
      {{"--voices", "c17", "a.mid"}, 1, "TarvImport: --voices \"c17\": channels count"},
      {{"--voices", "c1,c2,c3,c4", "a.mid"}, 1, "TarvImport: --voices \"c1,c2,c3,c4\": more than"},
      {{"--voices", ",,", "a.mid"}, 1, "TarvImport: --voices \",,\": no voice takes"},
      {{"--drums=yes", "a.mid"}, 1, "TarvImport: option --drums takes no value"},
      {{"--loud", "a.mid"}, 1, "TarvImport: unknown option --loud"},
      {{"--extended", "a.mid", "b.sng"}, 0, ""},
      {{"a.mid", "a.mid"}, 1, "TarvImport: will not write over the MIDI file itself"},
      {{"a.mid", "./a.mid"}, 1, "TarvImport: will not write over the MIDI file itself"},
      {{"a.mid", "no/such/folder/b.sng"}, 1, "TarvImport: cannot write no/such/folder/b.sng"},
      {{"--grid", "4", "a.mid"}, 0, ""},
      {{"--voices=c1", "a.mid", "b.sng"}, 0, ""},
  };
  for (const CommandCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    testproc::Command run;
    run.args = {TARVIMPORT_PATH};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.folder = dir.path.string();
    const testproc::Finished done = testproc::RunProgram(run);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.err.rfind(c.err, 0), 0u) << done.err;
    EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '\n'), c.status ? 1 : 0) << done.err;
  }
  EXPECT_EQ(testproc::ReadWholeFile(dir.File("a.mid")), Smf(0, 96, {Line(0, {60, 62}, 96)}));
  // The grid 4 run wrote a.sng, and the --voices run b.sng.
  EXPECT_NE(testproc::ReadWholeFile(dir.File("a.sng")).find("Grid: 4 (16 units)"),
            std::string::npos);
  EXPECT_NE(testproc::ReadWholeFile(dir.File("b.sng")).find("voice 1: channel 1, 2 notes"),
            std::string::npos);
  // The song text has the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(std::filesystem::status(dir.File("a.sng")).permissions(),
            std::filesystem::perms(0666 & ~mask));
  // No temporary file is left beside the song.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
}

TEST(ImporterCommandLine, HelpAndVersion) {
  for (const char* option : {"--help", "--version"}) {
    testproc::Command run;
    run.args = {TARVIMPORT_PATH, option};
    const testproc::Finished done = testproc::RunProgram(run);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.err, "");
    EXPECT_EQ(
        done.out.rfind(option == std::string("--help") ? "Usage: TarvImport [options] song.mid"
                                                       : "TarvImport 1.",
                       0),
        0u)
        << done.out;
  }
}

}  // namespace

namespace {

// Running status, SysEx, text and other meta events, controllers and program
// changes change nothing: the same tune gives the same text as without them.
TEST(ImporterFixtures, OtherEventsAreSkipped) {
  const std::string plain = Smf(0, 96, {Line(0, {60, 62, 64}, 96)});
  const std::string busy = Smf(
      0, 96,
      {Ev(0, {0xF0, 4, 0x7E, 0x7F, 0x09, 0xF7}) + Ev(0, {0xFF, 0x01, 3, 'a', 'b', 'c'}) +
       Ev(0, {0xC0, 80}) + Ev(0, {0xB0, 7, 100}) + Ev(0, {0x90, 60, 100}) + Ev(96, {60, 0}) +
       Ev(0, {62, 90}) + Ev(0, {0xF7, 2, 1, 2}) + Ev(96, {0x80, 62, 0}) + Ev(0, {0x90, 64, 80}) +
       Ev(0, {0xE0, 0, 0x40}) + Ev(96, {0x90, 64, 0}) + Ev(0, {0xFF, 0x06, 1, 'm'})});
  EXPECT_EQ(Import(busy), Import(plain));
  EXPECT_NE(Import(plain).find("! 1 ! K C D E |"), std::string::npos) << Import(plain);
}

}  // namespace
