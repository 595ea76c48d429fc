#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "pcio/pcio.h"
#include "platform/internal/terminal_keys.h"
#include "platform/key_decoder.h"

namespace {

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Puts `fd` in place of standard input for the test and the real one back after.
class KeysOn : public ::testing::Test {
 protected:
  void Use(int fd) {
    saved_stdin_ = dup(STDIN_FILENO);
    ASSERT_GE(dup2(fd, STDIN_FILENO), 0);
    std::string error;
    ASSERT_TRUE(platform::OpenKeyboard(error)) << error;
  }
  void TearDown() override {
    platform::CloseKeyboard();
    if (saved_stdin_ >= 0) {
      dup2(saved_stdin_, STDIN_FILENO);
      close(saved_stdin_);
    }
  }
  int saved_stdin_ = -1;
};

TEST_F(KeysOn, PipeGivesEveryByteAsItCameThenEndsWithoutWaiting) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Use(fds[0]);
  close(fds[0]);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  ASSERT_EQ(write(fds[1], all.data(), all.size()), ssize_t(all.size()));

  // The test looks and reads nothing: the first byte is still there after it.
  EXPECT_TRUE(pcio::KeyTest());
  EXPECT_EQ(pcio::InputStatus(), 0xFF);
  for (int b = 0; b < 256; ++b) ASSERT_EQ(pcio::KeyRead(), b);  // Esc [ A stay three bytes

  EXPECT_FALSE(pcio::KeyTest());
  close(fds[1]);
  EXPECT_FALSE(pcio::KeyTest());
  EXPECT_EQ(pcio::InputStatus(), 0);
  EXPECT_EQ(pcio::KeyRead(), pcio::kNoMoreInput);
  EXPECT_EQ(pcio::KeyRead(), pcio::kNoMoreInput);
}

TEST_F(KeysOn, DevNullHasNothingWaitingAndEndsAtOnce) {
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  Use(fd);
  close(fd);
  EXPECT_FALSE(pcio::KeyTest());
  EXPECT_EQ(pcio::KeyRead(), pcio::kNoMoreInput);
}

TEST_F(KeysOn, TerminalReadsKeysWithoutEchoAndIsGivenBackAsFound) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  Use(slave);

  termios keys;
  ASSERT_EQ(tcgetattr(slave, &keys), 0);
  EXPECT_FALSE(keys.c_lflag & ICANON);
  EXPECT_FALSE(keys.c_lflag & ECHO);
  EXPECT_TRUE(keys.c_lflag & ISIG) << "Ctrl-C must still stop the program";
  EXPECT_FALSE(keys.c_iflag & ICRNL) << "Enter reads as 13";

  const std::string typed = "1\r\x1b[A\x1bOPz";
  ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  for (int code : {int('1'), 13, 0, 72, 0, 59, int('z')}) EXPECT_EQ(pcio::KeyRead(), code);

  // A lone Esc is taken once nothing more has come for the wait.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(write(master, "\x1b", 1), 1);
  EXPECT_EQ(pcio::KeyRead(), 27);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

  // Nothing was echoed back to the screen.
  char echoed[64];
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  EXPECT_LT(read(master, echoed, sizeof echoed), 1);

  platform::CloseKeyboard();
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(SameSettings(before, after));
  close(slave);
  close(master);
}

// A busy program (a chord playing) reads its keys late. A sequence whose Esc
// ends one read is still a sequence when the rest came with it, however long the
// program took to read on: the bytes already waiting came together.
TEST_F(KeysOn, ASequenceCutByTheReadSizeIsStillOneKey) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Use(slave);
  // 63 plain keys, then Esc [ A across the 64th byte.
  const std::string typed = std::string(63, 'x') + "\x1b[A";
  ASSERT_EQ(write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all of it has come
  EXPECT_EQ(pcio::KeyRead(), 'x');
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * platform::kEscapeWaitMs));
  for (int i = 1; i < 63; ++i) ASSERT_EQ(pcio::KeyRead(), 'x');
  EXPECT_EQ(pcio::KeyRead(), 0);
  EXPECT_EQ(pcio::KeyRead(), 72) << "the up-cursor key was taken for Esc and two keys";
  platform::CloseKeyboard();
  close(slave);
  close(master);
}

}  // namespace
