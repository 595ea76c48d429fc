#include "pcio/terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "pcio/pcio.h"

namespace pcio {
namespace {

// Plain bytes from standard input; the terminal is left as it is.
bool Waiting(void*) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

int Read(void*) {
  unsigned char c;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : kNoMoreInput;
}

}  // namespace

bool OpenKeyboard(std::string&) {
  InstallKeyboard({nullptr, Waiting, Read});
  return true;
}

void CloseKeyboard() {}

}  // namespace pcio
