#include "platform/internal/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "pcio/pcio.h"
#include "platform/key_decoder.h"

namespace platform {
namespace {

struct TerminalKeys {
  bool terminal = false;    // standard input is a terminal: decode its sequences
  bool background = false;  // a terminal whose foreground is another job: not ours yet
  bool ended = false;       // input has ended; no key can come any more
  KeyDecoder decoder;
  std::deque<uint8_t> codes;  // decoded, waiting to be read
};
TerminalKeys g_keys;

// What the signal handlers touch.
termios g_found;                                 // the terminal as found
termios g_key_mode;                              // the terminal as keys want it
volatile std::sig_atomic_t g_want_key_mode = 0;  // from OpenKeyboard to CloseKeyboard
volatile std::sig_atomic_t g_in_key_mode = 0;    // the terminal holds g_key_mode now
int g_wake[2] = {-1, -1};                        // a signal's byte ends a wait

struct SavedAction {
  int signal;
  struct sigaction action;
  bool replaced;
};
// HoldLineInKeyWaits: the wall clock and the passes written at the first key.
struct KeyWaitHold {
  uint32_t pass_rate = 0;  // 0: off
  bool anchored = false;
  uint64_t anchor_ns = 0;
  uint64_t anchor_passes = 0;
};
KeyWaitHold g_hold;
// Passes of held line written at a time.
constexpr std::size_t kHoldBlock = 4096;

// Ctrl-\ (SIGQUIT) is no business of the keys: it is one of the ending signals
// (outfile::kEndingSignals), carried out by the platform's stop path.
SavedAction g_saved[] = {{SIGTSTP, {}, false}, {SIGCONT, {}, false}};
bool g_exit_hook = false;

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec);
}

// Writes the held line up to the wall clock (see HoldLineInKeyWaits).
void HoldLineToNow() {
  const uint64_t now = NowNs();
  if (!g_hold.anchored) {
    g_hold = {g_hold.pass_rate, true, now, pcio::PassesPlayed()};
    return;
  }
  const uint64_t ns = now - g_hold.anchor_ns;
  const uint64_t due =
      ns / 1000000000 * g_hold.pass_rate + ns % 1000000000 * g_hold.pass_rate / 1000000000;
  const uint64_t written = pcio::PassesPlayed() - g_hold.anchor_passes;
  if (due <= written) return;
  pcio::PassLevels block[kHoldBlock];
  std::fill(block, block + kHoldBlock, pcio::LastPassLevels());
  pcio::MaskInterrupts();
  for (uint64_t left = due - written; left > 0;) {
    const std::size_t n = std::size_t(std::min<uint64_t>(left, kHoldBlock));
    pcio::WritePasses(block, n);
    left -= n;
  }
  pcio::EnableInterrupts();
}

// Both are async-signal-safe.
void EnterKeyMode() {
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_key_mode) == 0) g_in_key_mode = 1;
}
void LeaveKeyMode() {
  if (!g_in_key_mode) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_found);
  g_in_key_mode = 0;
}

void SetAction(int signal, void (*handler)(int), struct sigaction* old) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signal, &sa, old);
}

// Ends (or stops) the process with `signal` as its default action would.
void RaiseDefault(int signal, struct sigaction* ours) {
  SetAction(signal, SIG_DFL, ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

// Ctrl-Z: the shell gets the terminal as it was found while the program is stopped.
void OnSuspend(int) {
  int saved_errno = errno;
  LeaveKeyMode();
  struct sigaction ours;
  RaiseDefault(SIGTSTP, &ours);  // stopped here until continued
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved_errno;
}

// Continued: key mode again. Continued in the background (bg), changing the
// terminal stops the program again until it is brought to the foreground, as
// the shell's fg sends no signal to a job that is already running.
void OnContinue(int) {
  int saved_errno = errno;
  if (g_want_key_mode) EnterKeyMode();
  errno = saved_errno;
}

void RestoreAtExit() {
  CloseKeyboard();
}

void Take(uint8_t code) {
  g_keys.codes.push_back(code);
}

void TakeDecoded(const DecodedKeys& out) {
  for (int i = 0; i < out.count; ++i) Take(out.codes[i]);
}

void EndInput() {
  g_keys.ended = true;
  DecodedKeys out;
  FinishKeyDecoder(g_keys.decoder, out);
  TakeDecoded(out);
}

// True when standard input has something to read at once.
bool InputReady() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

// Reads what standard input holds now.
void ReadInput() {
  for (;;) {
    uint8_t bytes[64];
    ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      EndInput();
      return;
    }
    if (!g_keys.terminal) {
      for (ssize_t i = 0; i < n; ++i) Take(bytes[i]);
      return;
    }
    uint64_t now = NowMs();
    for (ssize_t i = 0; i < n; ++i) {
      DecodedKeys out;
      DecodeKeyByte(g_keys.decoder, bytes[i], now, out);
      TakeDecoded(out);
    }
    // A sequence cut off by the size of this read goes on in bytes that are
    // already waiting: they came with it, so take them now. Left for a later
    // read, after the keys before them have been played, they would look late
    // and the sequence's Esc would be taken for the Esc key.
    if (!KeyDecoderHolding(g_keys.decoder) || !InputReady()) return;
  }
}

void DrainWake() {
  char sink[16];
  while (read(g_wake[0], sink, sizeof sink) > 0) {
  }
}

// Waits up to `timeout_ms` (-1: without end) for input or a stop request, takes
// what came, and settles a sequence whose wait has run out.
void Pump(int timeout_ms) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  int r = poll(fds, g_wake[0] >= 0 ? 2 : 1, timeout_ms);
  if (r > 0 && fds[1].revents) DrainWake();
  if (r > 0 && fds[0].revents) ReadInput();
  if (g_keys.terminal) {
    DecodedKeys out;
    DecodeKeyWait(g_keys.decoder, NowMs(), out);
    TakeDecoded(out);
  }
}

// How often a read in the background looks whether it has come to the foreground.
constexpr int kForegroundCheckMs = 200;

bool TakeTerminal(std::string& error);

// True when standard input is the controlling terminal and another process
// group is its foreground. (A terminal that is not ours to control has none.)
bool InBackground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground != -1 && foreground != getpgrp();
}

// True while the program runs in the background of its terminal. Once it is
// brought to the foreground, it takes the terminal for keys and gives false.
bool StillInBackground() {
  if (!g_keys.background) return false;
  if (InBackground()) return true;
  g_keys.background = false;
  std::string ignored;  // no keys then, as in the background: the song goes on
  if (!TakeTerminal(ignored)) g_keys.ended = true;
  return false;
}

bool Waiting(void*) {
  if (StillInBackground()) return false;
  if (g_keys.codes.empty() && !g_keys.ended) Pump(0);
  return !g_keys.codes.empty();
}

int Read(void*) {
  for (;;) {
    if (!g_keys.codes.empty()) {
      uint8_t code = g_keys.codes.front();
      g_keys.codes.pop_front();
      if (g_hold.pass_rate && g_keys.terminal) HoldLineToNow();
      return code;
    }
    if (g_keys.ended) return pcio::kNoMoreInput;
    pcio::CheckStop();  // a stop asked for before the wait does not come back
    if (StillInBackground()) {
      // Reading the terminal now would stop the program (SIGTTIN): wait for a
      // stop or for the foreground instead.
      pollfd wake{g_wake[0], POLLIN, 0};
      if (poll(&wake, g_wake[0] >= 0 ? 1 : 0, kForegroundCheckMs) > 0) DrainWake();
      continue;
    }
    int timeout = -1;
    if (KeyDecoderHolding(g_keys.decoder)) {
      uint64_t now = NowMs(), deadline = KeyDecoderDeadline(g_keys.decoder);
      timeout = deadline > now ? int(deadline - now) : 0;
    }
    Pump(timeout);
  }
}

void ReplaceActions() {
  for (SavedAction& s : g_saved) {
    sigaction(s.signal, nullptr, &s.action);
    s.replaced = s.action.sa_handler != SIG_IGN;  // an ignored signal stays ignored
    if (!s.replaced) continue;
    SetAction(s.signal, s.signal == SIGTSTP ? OnSuspend : OnContinue, nullptr);
  }
}

// The terminal as keys want it, from now until CloseKeyboard; true when standard
// input is no terminal after all.
bool TakeTerminal(std::string& error) {
  if (tcgetattr(STDIN_FILENO, &g_found) != 0) return true;
  g_keys.terminal = true;
  g_key_mode = g_found;
  g_key_mode.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL);  // ISIG stays: Ctrl-C still stops
  g_key_mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);   // Enter reads as 13
  g_key_mode.c_cc[VMIN] = 1;
  g_key_mode.c_cc[VTIME] = 0;
  if (!g_exit_hook) g_exit_hook = std::atexit(RestoreAtExit) == 0;
  g_want_key_mode = 1;
  ReplaceActions();
  EnterKeyMode();
  if (!g_in_key_mode) {
    error = std::string("cannot set up the terminal for keys: ") + std::strerror(errno);
    CloseKeyboard();
    return false;
  }
  return true;
}

void PutBackActions() {
  for (SavedAction& s : g_saved) {
    if (s.replaced) sigaction(s.signal, &s.action, nullptr);
    s.replaced = false;
  }
}

}  // namespace

bool OpenKeyboard(std::string& error) {
  CloseKeyboard();
  g_keys = TerminalKeys{};
  g_hold = KeyWaitHold{};
  if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_wake[0] = g_wake[1] = -1;  // a stop then waits for the next key
  }
  pcio::InstallKeyboard({nullptr, Waiting, Read});
  if (!isatty(STDIN_FILENO)) return true;
  if (InBackground()) {
    // A background job: changing the terminal or reading it would stop the
    // program at once (SIGTTOU, SIGTTIN). It plays without keys until it is
    // brought to the foreground.
    g_keys.background = true;
    std::fputs("In the background: keys are read once brought to the foreground.\n", stderr);
    return true;
  }
  return TakeTerminal(error);
}

void CloseKeyboard() {
  g_want_key_mode = 0;
  LeaveKeyMode();
  PutBackActions();
}

void HoldLineInKeyWaits(uint32_t pass_rate) {
  g_hold = KeyWaitHold{};
  g_hold.pass_rate = pass_rate;
}

void WakeKeyRead() {
  if (g_wake[1] < 0) return;
  int saved_errno = errno;
  char byte = 0;
  ssize_t ignored = write(g_wake[1], &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

}  // namespace platform
