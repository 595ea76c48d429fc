// TarvRun on the way to a live loop: song texts played as they are, --from and
// --to in each of their forms, measured from the sound files they write, and
// the position line on a terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/audio_measure.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

using Outcome = testproc::Finished;

Outcome RunTarvRun(const tarvtest::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), TARVRUN_PATH);
  testproc::Command command;
  command.args = std::move(args);
  command.folder = dir.path.string();
  command.time_limit_ms = 60000;
  Outcome outcome = testproc::RunProgram(std::move(command));
  if (outcome.status == testproc::kTimedOut) ADD_FAILURE() << "TarvRun did not end in time";
  return outcome;
}

constexpr double kPassRate = 44100;
// The line is held this long after the last note, in whole passes.
constexpr double kTailSeconds = 0.1;

// The pitch of a voice of increment `inc`: it wraps 65536 every 65536 / inc passes.
constexpr double Hz(double inc) {
  return inc * kPassRate / 65536;
}

// Three notes of voice 1, 20 units each: 672.9 Hz at tempo count 1024, marker
// 1, 1345.8 Hz at 1024, the count lowered by 512, marker 2, 2018.8 Hz at 512.
const std::vector<uint16_t> kWords = {0x8000 | 1000, 0x2000 | 20,  0x6001, 0x8000 | 2000,
                                      0x2000 | 20,   0x4000 | 512, 0x6002, 0x8000 | 3000,
                                      0x2000 | 20,   0x0000};
constexpr double kUnit1 = 1024 / kPassRate;  // a unit's seconds in the first two notes
constexpr double kUnit3 = 512 / kPassRate;   // and in the third

struct Heard {
  double seconds = 0;  // the song's part, the tail left out
  double first_hz = 0;
  std::vector<float> sound;
};

Heard Measure(const tarvtest::TempDir& dir, const std::string& file) {
  Heard h;
  int rate = 0;
  EXPECT_TRUE(audio_measure::ReadSound(dir.File(file), h.sound, rate)) << file;
  if (rate == 0 || h.sound.empty()) return h;
  h.seconds = double(h.sound.size()) / rate - std::ceil(kTailSeconds * kPassRate) / kPassRate;
  const std::size_t window = std::min<std::size_t>(h.sound.size(), std::size_t(0.08 * rate));
  h.first_hz = audio_measure::PeakFrequency(
      std::vector<float>(h.sound.begin(), h.sound.begin() + long(window)), rate, 300, 3000);
  return h;
}

TEST(PlayerLive, FromAndToInEachForm) {
  struct Case {
    std::vector<std::string> where;
    double seconds;
    double first_hz;
  };
  const Case cases[] = {
      {{}, 40 * kUnit1 + 20 * kUnit3, Hz(1000)},
      {{"--from", "K1"}, 20 * kUnit1 + 20 * kUnit3, Hz(2000)},
      // The tempo count in force at the second marker is 512, not the start's 1024.
      {{"--from", "k2"}, 20 * kUnit3, Hz(3000)},
      {{"--from", "u30"}, 10 * kUnit1 + 20 * kUnit3, Hz(2000)},
      // Units count at the tempo of their note.
      {{"--from", "u50"}, 10 * kUnit3, Hz(3000)},
      {{"--from", "0.2322"}, 40 * kUnit1 + 20 * kUnit3 - 0.2322, Hz(1000)},
      {{"--from", "0:00.5"}, 40 * kUnit1 + 20 * kUnit3 - 0.5, Hz(2000)},
      {{"--to", "K1"}, 20 * kUnit1, Hz(1000)},
      {{"--from", "K1", "--to", "K2"}, 20 * kUnit1, Hz(2000)},
      {{"--to", "U10"}, 10 * kUnit1, Hz(1000)},
      {{"--from", "u5", "--to", "0:0.3"}, 0.3 - 5 * kUnit1, Hz(1000)},
  };
  tarvtest::TempDir dir;
  dir.Write("song.trv", tarvtest::SongBytes(kWords));
  for (const Case& c : cases) {
    std::vector<std::string> args = c.where;
    args.insert(args.end(), {"--output", "out.wav", "song"});
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = RunTarvRun(dir, args);
    ASSERT_EQ(o.status, 0) << o.err;
    Heard h = Measure(dir, "out.wav");
    EXPECT_NEAR(h.seconds, c.seconds, 0.001);
    EXPECT_NEAR(h.first_hz, c.first_hz, 2.0);
  }
}

// A note entered in its middle sounds as it does there in a whole playing: its
// voice's phase runs on from the note's start, not from 0.
TEST(PlayerLive, ANoteEnteredInItsMiddleKeepsItsPhase) {
  tarvtest::TempDir dir;
  dir.Write("song.trv", tarvtest::SongBytes(kWords));
  ASSERT_EQ(RunTarvRun(dir, {"--output", "whole.wav", "song"}).status, 0);
  ASSERT_EQ(RunTarvRun(dir, {"--output", "part.wav", "--from", "u7", "song"}).status, 0);
  Heard whole = Measure(dir, "whole.wav"), part = Measure(dir, "part.wav");
  const std::size_t offset = std::size_t(std::llround(7 * 1024 * 44100 / kPassRate));
  ASSERT_GT(whole.sound.size(), offset + 4410);
  // The first few milliseconds settle from the silent start; then the two agree.
  double worst = 0;
  for (std::size_t i = 441; i < 4410; ++i) {
    worst = std::max(worst, double(std::fabs(whole.sound[offset + i] - part.sound[i])));
  }
  EXPECT_LT(worst, 0.05);
}

// A part is the whole render from its first sample on: the coupling in the
// state the song has there, the ideal tone's phase where its note has it, and
// the samples on the whole render's grid. For every kind of start, both tones,
// two output rates and three pass rates, the part equals the whole to 1 LSB from
// its very first sample.
TEST(PlayerLive, APartIsTheWholeRenderFromItsFirstSample) {
  struct Start {
    std::vector<std::string> where;
    uint64_t (*pass)(uint64_t tempo, uint64_t rate);  // the place in passes
    uint64_t (*to)(uint64_t tempo, uint64_t rate);    // --to's, or 0 for the end
  };
  // All three voices, every note long enough for a part to start inside it; a
  // unit is about 11 ms at each pass rate's tempo count.
  const std::vector<uint16_t> words = {0x8000 | 3000, 0xA000 | 1500, 0xC000 | 700,  0x2000 | 30,
                                       0x6001,        0x8000 | 2000, 0xA000 | 5000, 0xC000 | 0,
                                       0x2000 | 25,   0x6002,        0x8000 | 6500, 0xA000 | 900,
                                       0xC000 | 4100, 0x2000 | 20,   0x0000};
  const Start starts[] = {
      {{"--from", "K1", "--to", "K2"},
       [](uint64_t t, uint64_t) { return 30 * t; },
       [](uint64_t t, uint64_t) { return 55 * t; }},
      // "from 0.4637" is pass round(0.4637 x pass rate), inside the second note.
      {{"--from", "0.4637"},
       [](uint64_t, uint64_t rate) { return uint64_t(std::llround(0.4637 * double(rate))); },
       nullptr},
      {{"--from", "u41"}, [](uint64_t t, uint64_t) { return 41 * t; }, nullptr},
  };
  struct Rate {
    uint64_t passes;
    const char* tempo;
  };
  const Rate rates[] = {{1000, "11"}, {44100, "443"}, {1000000, "10007"}};
  tarvtest::TempDir dir;
  dir.Write("song.trv", tarvtest::SongBytes(words));
  for (const char* tone : {"--tone=exact", "--tone=ideal"}) {
    for (uint64_t sample_rate : {44100, 48000}) {
      for (const Rate& rate : rates) {
        const std::vector<std::string> common = {tone, "--sample-rate", std::to_string(sample_rate),
                                                 "--rate", std::to_string(rate.passes)};
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--output", "whole.wav", "song", rate.tempo});
        ASSERT_EQ(RunTarvRun(dir, args).status, 0);
        std::vector<float> whole, part;
        int read_rate = 0;
        ASSERT_TRUE(audio_measure::ReadSound(dir.File("whole.wav"), whole, read_rate));
        for (const Start& start : starts) {
          args = common;
          args.insert(args.end(), start.where.begin(), start.where.end());
          args.insert(args.end(), {"--output", "part.wav", "song", rate.tempo});
          SCOPED_TRACE(::testing::PrintToString(args));
          ASSERT_EQ(RunTarvRun(dir, args).status, 0);
          ASSERT_TRUE(audio_measure::ReadSound(dir.File("part.wav"), part, read_rate));
          const uint64_t tempo = std::stoull(rate.tempo);
          // The whole render's first sample at or after the start's pass.
          const uint64_t pass = start.pass(tempo, rate.passes);
          const std::size_t first =
              std::size_t((pass * sample_rate + rate.passes - 1) / rate.passes);
          std::size_t count = std::min(part.size(), whole.size() - first);
          if (start.to) {
            // The whole goes on past --to; a step's reach before it differs.
            const uint64_t end = start.to(tempo, rate.passes) * sample_rate / rate.passes;
            count = std::min<std::size_t>(count, std::size_t(end - first) - 40);
          }
          ASSERT_GT(count, std::size_t(sample_rate / 20));
          double worst = 0;
          std::size_t worst_at = 0;
          for (std::size_t i = 0; i < count; ++i) {
            const double d = std::fabs(double(part[i]) - double(whole[first + i])) * 32768;
            if (d > worst) worst = d, worst_at = i;
          }
          EXPECT_LE(worst, 1.0) << "at sample " << worst_at << " of the part";
        }
      }
    }
  }
}

TEST(PlayerLive, PlacesThatCannotBePlayed) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--from", "K3"}, "the song has 2 markers"},
      {{"--from", "K0"}, "--from takes"},
      {{"--to", "x1"}, "--to takes"},
      {{"--from", "1:x"}, "--from takes"},
      {{"--from", "9:00"}, "past the song's end"},
      {{"--from", "K2", "--to", "K1"}, "not before --to"},
  };
  tarvtest::TempDir dir;
  dir.Write("song.trv", tarvtest::SongBytes(kWords));
  dir.Write("out.wav", "kept");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--output", "out.wav", "song"});
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome o = RunTarvRun(dir, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(testproc::ReadWholeFile(dir.File("out.wav")), "kept");
  }
}

// A song text: the classic and the richer language, played as the compiled
// song plays; what does not compile is reported as the compiler reports it.
TEST(PlayerLive, SongTextsPlayAsTheirCompiledSong) {
  // Whole songs: the losses a song text is told of by default (below) are none.
  const std::string classic = "V1 L4 O4 C D K E\nV2 L2 O3 C E4\n";
  const std::string marked = "! tarv 2 !\nV1 L4 O4 C D K E\nV2 L2 O3 C E4\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{"a.sng", classic}, {"B.SNG", classic}, {"c.Sng", marked}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    dir.Write(c.name, c.text);
    dir.Write("ref.sng", c.text);
    testproc::Command compile;
    compile.args = {TARVCOMP_PATH, "ref.sng"};
    compile.folder = dir.path.string();
    ASSERT_EQ(testproc::RunProgram(compile).status, 0);
    ASSERT_EQ(RunTarvRun(dir, {"--output", "ref.wav", "ref.trv"}).status, 0);
    Outcome o = RunTarvRun(dir, {"--output", "out.wav", c.name});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Played as its compiled song, and nothing written beside it.
    EXPECT_EQ(testproc::ReadWholeFile(dir.File("out.wav")),
              testproc::ReadWholeFile(dir.File("ref.wav")));
    EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(c.name).substr(0, 1) + ".trv")));
    // Its quarter notes last 16 units of 1024 passes, its marker counts.
    Heard h = Measure(dir, "out.wav");
    EXPECT_NEAR(h.seconds, 48 * kUnit1, 0.001);
    EXPECT_EQ(RunTarvRun(dir, {"--output", "from.wav", "--from", "K1", c.name}).status, 0);
    EXPECT_NEAR(Measure(dir, "from.wav").seconds, 16 * kUnit1, 0.001);
  }
}

TEST(PlayerLive, SongTextsThatDoNotCompile) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {"bad.sng",
       "V1 C\nV4 C\n",
       {},
       " TarvComp: Error - Illegal voice reference in textfile, line: 2.\r\n"},
      {"bad.sng",
       "V1 C\nV4 C\n",
       {"--diagnostics=json"},
       "{\"file\":\"bad.sng\",\"line\":2,\"column\":1,\"end_column\":3,\"severity\":\"error\","
       "\"code\":\"voice-reference\",\"message\":\"illegal voice reference\",\"notes\":[{"
       "\"line\":2,\"column\":1,\"end_column\":3,\"message\":\"V needs 1, 2 or 3 right after "
       "it\"}]}\n"},
      {"bad.sng", "V1 C\nV4 C\n", {"--diagnostics", "gcc"}, "bad.sng:2:1: error: illegal voice"},
      {"bad2.sng", "! tarv 2 !\nV1 C [\n", {}, "bad2.sng:2:6: error:"},
      {"gone.sng", "", {}, "TarvRun: cannot read gone.sng: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    if (!c.text.empty()) dir.Write(c.name, c.text);
    dir.Write("out.wav", "kept");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--output", "out.wav", c.name});
    Outcome o = RunTarvRun(dir, args);
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    EXPECT_EQ(testproc::ReadWholeFile(dir.File("out.wav")), "kept");
  }
}

// A song text that loses music says so with places, without --warnings; what
// is no loss (a repeated pitch) is told only when asked for.
TEST(PlayerLive, SongTextsTellTheirLossesWithPlaces) {
  struct Case {
    std::string text;
    std::vector<std::string> options;
    const char* err;  // what the error output starts with
  };
  const Case cases[] = {
      {"V1 C4 D4 ! open\nV2 C4\n",
       {},
       "song.sng:1:10: warning: this comment opened with '!' is never closed"},
      {"V1 C4 D4 ! open\nV2 C4\n",
       {"--diagnostics=json"},
       "{\"file\":\"song.sng\",\"line\":1,\"column\":10,"},
      {"! tarv 2 !\nV1 Eb4\n", {}, "song.sng:2:4: warning: \"Eb\" is read as two notes"},
      {"V1 C4 C4 !!", {}, ""},
      {"V1 C4 C4 !!", {"--warnings", "--diagnostics=json"}, "{\"file\":\"song.sng\",\"line\":1,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tarvtest::TempDir dir;
    dir.Write("song.sng", c.text);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--output", "out.wav", "song.sng"});
    Outcome o = RunTarvRun(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    if (*c.err == '\0') {
      EXPECT_EQ(o.err, "");
    }
  }
}

// Names that are not song texts keep the compiled song's rules: ".trv" added to
// a name without a ".", any other extension read as words.
TEST(PlayerLive, OtherNamesAreCompiledSongs) {
  tarvtest::TempDir dir;
  dir.Write("song.trv", tarvtest::SongBytes(kWords));
  dir.Write("song.sngx", tarvtest::SongBytes(kWords));
  dir.Write("sng", tarvtest::SongBytes(kWords));
  for (const char* name : {"song", "song.sngx"}) {
    SCOPED_TRACE(name);
    Outcome o = RunTarvRun(dir, {"--output", "out.wav", name});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(Measure(dir, "out.wav").seconds, 40 * kUnit1 + 20 * kUnit3, 0.001);
  }
  // "sng" has no "." of its own: sng.trv is looked for, and is not there.
  EXPECT_EQ(RunTarvRun(dir, {"--output", "out.wav", "sng"}).status, 255);
}

// On a terminal a position line is drawn while the song plays and rubbed out at
// its end; --no-status and a standard error that is no terminal have none.
TEST(PlayerLive, PositionLineOnATerminal) {
  tarvtest::TempDir dir;
  dir.Write("song.trv", tarvtest::SongBytes(kWords));
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", dir.File("device.raw").c_str(), 1);
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    testproc::PtyJob job;
    std::vector<std::string> args = {TARVRUN_PATH, dir.File("song.trv")};
    if (!shown) args.insert(args.begin() + 1, "--no-status");
    ASSERT_TRUE(testproc::StartPtyJob(job, args));
    EXPECT_EQ(testproc::WaitForEnd(job), 0);
    const std::size_t line = job.screen.find("0:01.1  K");
    EXPECT_EQ(line != std::string::npos, shown) << job.screen;
    if (shown) {
      EXPECT_NE(job.screen.find("tempo 1024 = 161.5 bpm"), std::string::npos) << job.screen;
      EXPECT_NE(job.screen.find("K2/2  tempo 512"), std::string::npos) << job.screen;
      // Rubbed out last.
      const std::string clear = "\r\x1b[K";
      ASSERT_GE(job.screen.size(), clear.size());
      EXPECT_EQ(job.screen.substr(job.screen.size() - clear.size()), clear);
    }
    testproc::ClosePtyJob(job);
  }
  // Ctrl-C ends the song with the line rubbed out and the terminal as found.
  testproc::PtyJob job;
  ASSERT_TRUE(testproc::StartPtyJob(job, {TARVRUN_PATH, dir.File("song.trv")}));
  ASSERT_TRUE(testproc::WaitForScreen(job, "0:00."));
  kill(job.program, SIGINT);
  EXPECT_EQ(testproc::WaitForEnd(job), 128 + SIGINT);
  const std::string clear = "\r\x1b[K";
  EXPECT_EQ(job.screen.substr(job.screen.size() - clear.size()), clear);
  EXPECT_TRUE(testproc::SameSettings(testproc::SettingsOf(job.slave), job.found));
  testproc::ClosePtyJob(job);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
}

}  // namespace
