/*
 * Keeps one redrawable line on standard error, drawn with a carriage return and an
 * erase-to-end-of-line so each draw covers the last. The globals carry state between calls: g_on
 * gates drawing, g_shown tells ClearStatusLine whether anything is on screen, and g_last_ns paces
 * StatusLineDue.
 */
#include "platform/status_line.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

bool g_on = false;
bool g_shown = false;
int64_t g_last_ns = 0;  // 0: never drawn

constexpr int64_t kRedrawNs = 1000000000 / kStatusRedrawsPerSecond;

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;  // a terminal that is gone loses the line
    bytes.remove_prefix(std::size_t(n));
  }
}

}  // namespace

void EnableStatusLine(bool on) {
  if (!on) ClearStatusLine();
  // An off switch clears first, so turning the line off never leaves text behind on the terminal.
  g_on = on && isatty(STDERR_FILENO) == 1;
}

bool StatusLineDue() {
  if (!g_on) return false;
  return g_last_ns == 0 || NowNs() - g_last_ns >= kRedrawNs;
}

void DelayStatusLine(int ms) {
  // Sets the last draw back by one redraw period so StatusLineDue turns true exactly `ms` from
  // now: at 10 redraws a second and ms 500, g_last_ns is now plus 400 ms, due 100 ms after that.
  g_last_ns = NowNs() + int64_t(ms) * 1000000 - kRedrawNs;
}

void ShowStatusLine(std::string_view text) {
  if (!g_on) return;
  g_last_ns = NowNs();
  winsize size{};
  std::size_t width = 80;
  // Falls back to 80 columns when the size is unknown; requiring more than one column keeps width
  // - 1 at least 1.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) width = size.ws_col;
  // One column short of the width: a full line would wrap on some terminals.
  if (text.size() > width - 1) text = text.substr(0, width - 1);
  std::string line = "\r";
  line += text;
  // Erases what a longer earlier text left to the right of this one.
  line += "\x1b[K";
  WriteAll(line);
  g_shown = true;
}

void ClearStatusLine() {
  if (!g_shown) return;
  g_shown = false;
  WriteAll("\r\x1b[K");
}

void FinishStatusLine(std::string_view text) {
  if (!g_on) return;
  ClearStatusLine();
  std::string line = "\r";
  line += text;
  line += '\n';
  WriteAll(line);
}

}  // namespace platform
