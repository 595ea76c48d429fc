// Zithrum as a user runs it: on a terminal, with signals and job control, with
// input from a pipe, and with its options.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audio_measure.h"
#include "child_process.h"
#include "chordkeys/chord_keyboard.h"

namespace {

using testproc::PtyJob;
using testproc::TempDir;

// The legend as written, with `line_end` after each line.
std::string Legend(const std::string& line_end) {
  std::string text;
  for (std::string_view line : chordkeys::kLegend) text += std::string(line) + line_end;
  return text;
}

const std::string kLastLegendLine(chordkeys::kLegend.back());

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Starts Zithrum on a fresh terminal and waits for its legend.
void StartOnTerminal(PtyJob& job, std::vector<std::string> options) {
  options.insert(options.begin(), ZITHRUM_PATH);
  ASSERT_TRUE(testproc::StartPtyJob(job, options));
  ASSERT_TRUE(testproc::WaitForScreen(job, kLastLegendLine + "\r\n")) << job.screen;
}

// The session of the end-to-end test: key 1, key a, F1 as xterm sends it, Esc.
void PlayThreeChords(PtyJob& job, const std::string& sound_file) {
  StartOnTerminal(job, {"--output", sound_file});
  if (::testing::Test::HasFatalFailure()) return;
  termios keys = testproc::SettingsOf(job.slave);
  EXPECT_FALSE(keys.c_lflag & ICANON);
  EXPECT_FALSE(keys.c_lflag & ECHO);
  EXPECT_TRUE(keys.c_lflag & ISIG) << "Ctrl-C must still stop the program";
  testproc::Type(job, "1");
  testproc::Type(job, "a");
  testproc::Type(job, "\x1bOP");
  Pause(100);
  testproc::Type(job, "\x1b");
}

TEST(ZithrumOnTerminal, PlaysKeysWithoutEchoAndGivesTheTerminalBack) {
  TempDir dir;
  PtyJob job;
  PlayThreeChords(job, dir.File("x.wav"));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(testproc::WaitForEnd(job), 0);
  // Only the legend and the status line naming each chord as it sounds (F1 comes
  // as 0 then its scan code 59, the key ';'), ended when Esc quits: nothing typed
  // was echoed.
  EXPECT_EQ(job.screen, Legend("\r\n") + "\r Sounding: A major\x1b[K" +
                            "\r Sounding: A diminished\x1b[K" +
                            "\r Sounding: F# diminished\x1b[K\r\n");
  EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
  testproc::ClosePtyJob(job);
}

struct SignalCase {
  const char* name;
  const char* typed;  // the key that sends it, or null to send it with kill
  int signal;
  bool mid_chord;  // sent while a chord sounds, else while a key is awaited
};

// A long chord (16 s at 1000 passes per second) is sounding when the signal comes,
// or the program waits for a key.
TEST(ZithrumOnTerminal, StopSignalsLeaveTheTerminalAsFound) {
  const SignalCase cases[] = {
      {"CtrlC", "\x03", SIGINT, true},
      {"Term", nullptr, SIGTERM, true},
      {"HangUp", nullptr, SIGHUP, true},
      {"CtrlBackslash", "\x1c", SIGQUIT, true},
      {"CtrlCWaitingForKey", "\x03", SIGINT, false},
      {"TermWaitingForKey", nullptr, SIGTERM, false},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyJob job;
    StartOnTerminal(job, {"--rate", "1000", "--output", dir.File("x.wav")});
    if (HasFatalFailure()) return;
    if (c.mid_chord) testproc::Type(job, "1");
    Pause(300);
    if (c.typed) {
      testproc::Type(job, c.typed);
    } else {
      kill(job.program, c.signal);
    }
    EXPECT_EQ(testproc::WaitForEnd(job, 30000), 128 + c.signal);
    EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
    testproc::ClosePtyJob(job);
  }
}

TEST(ZithrumOnTerminal, CtrlZGivesTheTerminalBackAndContinueTakesItAgain) {
  TempDir dir;
  PtyJob job;
  StartOnTerminal(job, {"--output", dir.File("x.wav")});
  ASSERT_FALSE(HasFatalFailure());

  testproc::Type(job, "\x1a");
  EXPECT_TRUE(
      testproc::WaitFor(job, 10000, [&] { return testproc::ProcessState(job.program) == 'T'; }));
  EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));

  kill(job.program, SIGCONT);
  EXPECT_TRUE(testproc::WaitFor(
      job, 10000, [&] { return !(testproc::SettingsOf(job.slave).c_lflag & ICANON); }));
  testproc::Type(job, "1\x1b");
  EXPECT_EQ(testproc::WaitForEnd(job), 0);
  EXPECT_EQ(job.screen, Legend("\r\n") + "\r Sounding: A major\x1b[K\r\n");
  EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
  testproc::ClosePtyJob(job);
}

// Keys from a pipe are its bytes; at the end of the input the program ends as
// it would on Esc.
TEST(ZithrumOnPipe, EndsOnEscOrAtTheEndOfInput) {
  std::string all, all_but_esc;
  for (int b = 0; b < 256; ++b) {
    all.push_back(char(b));
    if (b != 27) all_but_esc.push_back(char(b));
  }
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {{"AllByteValues", all}, {"AllButEsc", all_but_esc}, {"Nothing", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testproc::Finished run = testproc::RunWithInput(
        {ZITHRUM_PATH, "--rate", "100000000", "--output", dir.File("x.wav")}, c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Legend("\n"));
    EXPECT_EQ(run.err, "");
  }
}

TEST(ZithrumOptions, HelpVersionErrorsAndIgnoredArguments) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output starts with
    bool error_line;  // one line on standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: Zithrum", false},
      {{"--version"}, 0, "Zithrum 1.10\n", false},
      {{"--bogus"}, 2, "", true},
      {{"--rate", "0"}, 2, "", true},
      {{"--rate"}, 2, "", true},
      {{"--sample-rate=7999"}, 2, "", true},
      {{"--tone=loud"}, 2, "", true},
      {{"--filter", "loud"}, 2, "", true},
      {{"--version=2"}, 2, "", true},
      {{"song.trv", "-x", "--output", dir.File("x.wav"), "more"}, 0, Legend("\n"), false},
      {{"--tone=ideal", "--output", dir.File("y.wav")}, 0, Legend("\n"), false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), ZITHRUM_PATH);
    testproc::Finished run = testproc::RunWithInput(args, "\x1b");
    SCOPED_TRACE(args[1]);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
    if (c.out.empty()) {
      EXPECT_EQ(run.out, "");
    }
    if (c.error_line) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
  testproc::Finished version = testproc::RunWithInput({ZITHRUM_PATH, "--version"}, "");
  EXPECT_EQ(version.out, "Zithrum 1.10\n");
}

// The sound of the end-to-end session: three chords of 16000 passes each, at
// the default 44100 passes per second, each with its three pitches.
TEST(ZithrumOnTerminal, ThreeChordsSoundAtTheirPitches) {
  TempDir dir;
  PtyJob job;
  std::string file = dir.File("x.wav");
  PlayThreeChords(job, file);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(testproc::WaitForEnd(job), 0);
  testproc::ClosePtyJob(job);

  std::vector<float> mono;
  int rate = 0;
  ASSERT_TRUE(audio_measure::ReadSound(file, mono, rate));
  const double pass_rate = 44100;
  const size_t chord = size_t(16000 / pass_rate * rate);
  // The file ends with a tenth of a second of the held line decaying to silence.
  EXPECT_NEAR(double(mono.size()), 3.0 * chord + 0.1 * rate, 0.02 * rate);

  const uint16_t octave[12] = {390, 413, 438, 462, 490, 519, 550, 583, 618, 655, 694, 736};
  const uint16_t chords[3][3] = {{655, 413, 490}, {655, 390, 462}, {550, 655, 390}};
  auto hz = [&](uint16_t inc) { return inc * pass_rate / 65536; };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("chord " + std::to_string(i));
    size_t begin = i * chord + chord / 8, n = chord * 3 / 4;
    ASSERT_LE(begin + n, mono.size());
    double loudest_other = 0;
    for (uint16_t inc : octave) {
      bool in_chord = inc == chords[i][0] || inc == chords[i][1] || inc == chords[i][2];
      if (!in_chord) {
        loudest_other =
            std::max(loudest_other, audio_measure::GoertzelPower(&mono[begin], n, hz(inc), rate));
      }
    }
    for (uint16_t inc : chords[i]) {
      EXPECT_GT(audio_measure::GoertzelPower(&mono[begin], n, hz(inc), rate), 4 * loudest_other)
          << "no " << hz(inc) << " Hz";
    }
  }
}

// Keys typed on a terminal at measured intervals, recorded with --output: each
// chord starts in the file as long after the first as its key came after the
// first key, within 20 ms; the line is held between them. The same keys from a
// pipe follow one another at once.
TEST(ZithrumOnTerminal, RecordingKeepsTheTimeBetweenChords) {
  TempDir dir;
  PtyJob job;
  const std::string file = dir.File("x.wav");
  StartOnTerminal(job, {"--output", file});
  ASSERT_FALSE(HasFatalFailure());
  const char keys[] = {'1', 'q', ';'};
  const int pauses_ms[] = {700, 1100, 500};  // after each key; a chord lasts 363 ms
  std::vector<double> typed;                 // seconds after the first key
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    typed.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count());
    testproc::Type(job, std::string(1, keys[i]));
    Pause(pauses_ms[i]);
  }
  testproc::Type(job, "\x1b");
  ASSERT_EQ(testproc::WaitForEnd(job), 0);
  testproc::ClosePtyJob(job);
  EXPECT_NE(job.screen.find("\r Sounding: F# diminished\x1b[K"), std::string::npos) << job.screen;

  std::vector<float> mono;
  int rate = 0;
  ASSERT_TRUE(audio_measure::ReadSound(file, mono, rate));
  const size_t chord = size_t(16000 / 44100.0 * rate);
  // Each chord starts where the line, settled since the last one, first moves.
  std::vector<double> heard;
  size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    size_t at = from;
    while (at < mono.size() && std::abs(mono[at]) < 0.05f) ++at;
    ASSERT_LT(at, mono.size()) << "chord " << i << " not found";
    heard.push_back(double(at) / rate);
    from = at + chord + size_t(0.15 * rate);
  }
  for (int i = 1; i < 3; ++i) {
    EXPECT_NEAR(heard[i] - heard[0], typed[i], 0.020) << "chord " << i;
  }
  // The gaps hold the line: between chords it has settled to silence.
  const size_t gap = size_t(heard[1] * rate) - size_t(0.05 * rate);
  EXPECT_LT(audio_measure::PeakAbs(&mono[gap - size_t(0.1 * rate)], size_t(0.1 * rate)), 0.01);

  TempDir piped;
  testproc::Finished run =
      testproc::RunWithInput({ZITHRUM_PATH, "--output", piped.File("x.wav")}, "1q;");
  ASSERT_EQ(run.status, 0);
  ASSERT_TRUE(audio_measure::ReadSound(piped.File("x.wav"), mono, rate));
  EXPECT_NEAR(double(mono.size()), 3.0 * chord + 0.1 * rate, 0.02 * rate);
}

TEST(ZithrumChordNames, RootThenKind) {
  EXPECT_EQ(chordkeys::ChordName(chordkeys::ChordForKey('1')), "A major");
  EXPECT_EQ(
      chordkeys::ChordForKey(';') >= 0 ? chordkeys::ChordName(chordkeys::ChordForKey(';')) : "",
      "F# diminished");
  EXPECT_EQ(chordkeys::ChordName(chordkeys::ChordForKey('$')), "C seventh");
  EXPECT_EQ(chordkeys::ChordName(chordkeys::ChordForKey('Y')), "D minor seventh");
  EXPECT_EQ(chordkeys::ChordName(chordkeys::ChordForKey('w')), "A# minor");
  EXPECT_EQ(chordkeys::ChordName(chordkeys::kNoChord), "");
}

}  // namespace
