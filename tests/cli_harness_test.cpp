// The test harness itself: what goes in (arguments, input, folder, environment,
// limits) reaches the program, and what comes out (status, streams, files) is
// given back, also for a program that never ends.
#include <gtest/gtest.h>

#include <string>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

TEST(TestHarness, EverythingInReachesTheProgramAndEverythingOutComesBack) {
  tarvtest::TempDir dir;
  setenv("TARV_HARNESS_GONE", "still here", 1);
  testproc::Command command;
  command.args = {"/bin/sh", "-c",
                  "printf '%s|%s|%s' \"$1\" \"$TARV_HARNESS_SET\" \"${TARV_HARNESS_GONE-unset}\"; "
                  "pwd >&2; cat > made.txt; exit 3",
                  "sh", "first argument"};
  command.input = "keys\n";
  command.folder = dir.path.string();
  command.env = {"TARV_HARNESS_SET=set", "TARV_HARNESS_GONE"};
  command.files = {"made.txt", "never.txt"};
  const testproc::Finished run = testproc::RunProgram(command);
  unsetenv("TARV_HARNESS_GONE");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "first argument|set|unset");
  EXPECT_EQ(run.err, std::filesystem::canonical(dir.path).string() + "\n");
  ASSERT_EQ(run.files.count("made.txt"), 1u);
  EXPECT_EQ(run.files.at("made.txt"), "keys\n");
  EXPECT_EQ(run.files.count("never.txt"), 0u);
}

TEST(TestHarness, LimitsEndTheProgram) {
  testproc::Command forever;
  forever.args = {"/bin/sh", "-c", "while :; do :; done"};
  forever.time_limit_ms = 200;
  EXPECT_EQ(testproc::RunProgram(forever).status, testproc::kTimedOut);

  testproc::Command killed;
  killed.args = {"/bin/sh", "-c", "kill -TERM $$"};
  EXPECT_EQ(testproc::RunProgram(killed).status, 128 + SIGTERM);

  // Too little address space to start a shell at all.
  if (testproc::kMemoryLimits) {
    testproc::Command starved;
    starved.args = {"/bin/sh", "-c", "exit 0"};
    starved.memory_limit = 64 * 1024;
    EXPECT_NE(testproc::RunProgram(starved).status, 0);
  }

  testproc::Command missing;
  missing.args = {"/no/such/program"};
  EXPECT_EQ(testproc::RunProgram(missing).status, 127);
}

}  // namespace
