// Zithrum given keys no one types: random escape sequences, on a pipe (where
// they are plain bytes) and on a terminal (where they are decoded), then the
// end of the input. Every run must end, with only the legend shown and the
// terminal given back as it was found. (All 256 byte values on a pipe are in
// chordkeys_program_test.)
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "chordkeys/chord_keyboard.h"
#include "tests/child_process.h"

namespace {

using testproc::PtyJob;
using testproc::TempDir;

std::string Legend(const std::string& line_end) {
  std::string text;
  for (std::string_view line : chordkeys::kLegend) text += std::string(line) + line_end;
  return text;
}

// One sequence as a terminal might send it, or a broken one: Esc, then "[" or
// "O", then parameter and intermediate bytes, then (mostly) a final byte. Some
// run past the decoder's limit; some stop short. Every byte after the Esc is
// printable, so none is a terminal's signal or flow-control key.
std::string RandomSequence(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return char(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  std::string s = "\x1b";
  s += pick(0, 1) ? '[' : 'O';
  int body = std::uniform_int_distribution<int>(0, 8)(rng) == 0 ? 40 : pick(0, 6);
  for (int i = 0; i < body; ++i) s += pick(0, 3) ? pick(0x30, 0x3F) : pick(0x20, 0x2F);
  if (pick(0, 9) != 0) s += pick(0x40, 0x7E);
  return s;
}

std::vector<std::string> RandomSequences(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> all;
  for (int i = 0; i < count; ++i) all.push_back(RandomSequence(rng));
  return all;
}

std::string WithoutEsc(const std::vector<std::string>& sequences) {
  std::string bytes;
  for (const std::string& s : sequences) bytes += s.substr(1);
  return bytes;
}

std::string Joined(const std::vector<std::string>& sequences) {
  std::string bytes;
  for (const std::string& s : sequences) bytes += s;
  return bytes;
}

TEST(ZithrumBadInput, RandomSequencesOnAPipe) {
  const std::vector<std::string> sequences = RandomSequences(1, 2000);
  struct Case {
    const char* name;
    std::string input;
  };
  // On a pipe Esc is the byte 27: the first one ends the program.
  const Case cases[] = {
      // Appended, not "q" + ...: g++ 12 warns (-Wrestrict, wrongly) there.
      {"EndAtTheirFirstEsc", std::string("q").append(Joined(sequences))},
      {"WithoutEscEndAtTheEndOfInput", WithoutEsc(sequences)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testproc::Finished run = testproc::RunWithInput(
        {ZITHRUM_PATH, "--rate", "100000000", "--output", dir.File("x.wav")}, c.input, 60000);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Legend("\n"));
    EXPECT_EQ(run.err, "");
  }
}

// Each sequence is one write, as a terminal sends a key; now and then a pause
// lets a broken one run out its wait.
void TypeSequences(PtyJob& job, const std::vector<std::string>& sequences) {
  for (size_t i = 0; i < sequences.size(); ++i) {
    testproc::Type(job, sequences[i]);
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    testproc::Drain(job.master, job.screen);
  }
}

TEST(ZithrumBadInput, RandomSequencesOnATerminal) {
  struct Case {
    const char* name;
    bool hang_up;  // the terminal goes away instead of an Esc
  };
  const Case cases[] = {{"ThenEsc", false}, {"ThenTheTerminalHangsUp", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyJob job;
    ASSERT_TRUE(testproc::StartPtyJob(
        job, {ZITHRUM_PATH, "--rate", "100000000", "--output", dir.File("x.wav")}));
    const std::string legend = Legend("\r\n");
    ASSERT_TRUE(testproc::WaitForScreen(job, legend)) << job.screen;
    TypeSequences(job, RandomSequences(2, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char state = testproc::ProcessState(job.program);
    EXPECT_TRUE(state != 0 && state != 'Z') << "ended before its Esc";
    if (c.hang_up) {
      close(job.master);
      job.master = -1;
      // Gone with its terminal, whose settings no one can read any more.
      EXPECT_EQ(testproc::WaitForEnd(job, 30000), 128 + SIGHUP);
    } else {
      testproc::Type(job, "\x1b");
      EXPECT_EQ(testproc::WaitForEnd(job, 30000), 0);
      // The status line names each chord in place; nothing else may show.
      std::string shown =
          std::regex_replace(job.screen, std::regex("\r Sounding: [^\x1b]*\x1b\\[K"), "");
      if (shown.size() > legend.size() && shown.ends_with("\r\n")) shown.resize(shown.size() - 2);
      EXPECT_EQ(shown, legend) << "something was echoed";
      EXPECT_TRUE(testproc::SameSettings(job.found, testproc::SettingsOf(job.slave)));
    }
    testproc::ClosePtyJob(job);
  }
}

}  // namespace

namespace {

// Zithrum's legend goes to standard output; closed or a broken pipe, it must not
// end up in the recording nor end the program (the chord keys "q" then Esc).
TEST(ZithrumBadInput, AClosedOrBrokenStandardOutput) {
  const char* scripts[] = {
      "exec >&-; printf 'q\\033' | $RUN --output rec.wav",
      "{ sleep 0.3; printf 'q\\033' | $RUN --output rec.wav; echo $? >st; } | true; exit $(cat st)",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    testproc::TempDir dir;
    testproc::Command command;
    command.args = {"bash", "-c", script};
    command.folder = dir.path.string();
    command.env = {std::string("RUN=") + ZITHRUM_PATH};
    const testproc::Finished run = testproc::RunProgram(command);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string wav = testproc::ReadWholeFile(dir.path / "rec.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(wav.find("ZITHRUM"), std::string::npos) << "the legend is in the recording";
  }
}

}  // namespace
