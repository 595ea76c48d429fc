#include "outfile/outfile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace outfile {
namespace {

// Open temporary files, by fixed-size name, for RemovePendingFiles. A program has
// a few outputs open at once at most; one more is refused, never left unknown.
constexpr int kSlots = 4;
char g_pending[kSlots][PATH_MAX];
volatile std::sig_atomic_t g_in_use[kSlots];

// Links are followed at most this many times, as the system does.
constexpr int kMaxLinks = 40;

// "dir/" of `path`, empty for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` through symbolic links to the name that is not one (which may
// not exist yet). False with errno set for a loop or an unreadable link.
bool FollowLinks(std::string& path) {
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = 0;
    path = target[0] == '/' ? std::string(target) : FolderOf(path) + target;
  }
  errno = ELOOP;
  return false;
}

int TakeSlot(const std::string& temp) {
  if (temp.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_in_use[i]) continue;
    std::memcpy(g_pending[i], temp.c_str(), temp.size() + 1);
    g_in_use[i] = 1;
    return i;
  }
  return -1;
}

void FreeSlot(OutFile& out) {
  if (out.slot >= 0) g_in_use[out.slot] = 0;
  out.slot = -1;
}

void OnEndingSignal(int signal) {
  RemovePendingFiles();
  EndWithSignal(signal);
}

}  // namespace

bool Open(const std::string& path, OutFile& out, std::string& error) {
  Abandon(out);
  out = OutFile{};
  out.path = path;
  out.final = path;
  if (path.empty() || !FollowLinks(out.final)) {
    if (path.empty()) errno = ENOENT;
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  const bool exists = stat(out.final.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    error = std::strerror(errno);
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, a FIFO: written in place; renaming over it would replace it.
    out.fd = open(out.final.c_str(), O_WRONLY | O_CLOEXEC);
    if (out.fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  }
  // ".tarv-XXXXXX" is shorter than any limit on a name, whatever the target's is.
  std::string temp = FolderOf(out.final) + ".tarv-XXXXXX";
  out.fd = mkostemp(temp.data(), O_CLOEXEC);
  if (out.fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  out.slot = TakeSlot(temp);
  if (out.slot < 0) {
    close(out.fd);
    unlink(temp.c_str());
    out.fd = -1;
    errno = EMFILE;
    error = std::strerror(errno);
    return false;
  }
  out.temp = temp;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(out.fd, mode);
  return true;
}

bool WriteBytes(OutFile& out, const void* bytes, std::size_t size, std::string& error) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(out.fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    at += n;
    size -= std::size_t(n);
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t size,
                    std::string& error) {
  OutFile out;
  if (!Open(path, out, error)) return false;
  if (!WriteBytes(out, bytes, size, error)) {
    Abandon(out);
    return false;
  }
  return Commit(out, error);
}

bool Commit(OutFile& out, std::string& error) {
  bool ok = true;
  if (out.fd >= 0 && close(out.fd) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  out.fd = -1;
  if (ok && !out.temp.empty() && rename(out.temp.c_str(), out.final.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    out.temp.clear();
    FreeSlot(out);
    return true;
  }
  Abandon(out);
  return false;
}

void Abandon(OutFile& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  if (!out.temp.empty()) unlink(out.temp.c_str());
  out.temp.clear();
  FreeSlot(out);
}

void RemovePendingFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (g_in_use[i]) unlink(g_pending[i]);
  }
}

void IgnoreWriteSignals() {
  for (int signal : kWriteSignals) std::signal(signal, SIG_IGN);
}

void EndWithSignal(int signal) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void RemoveOnSignals() {
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnEndingSignal;
  sigfillset(&sa.sa_mask);
  auto install = [&sa](int signal) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(signal, &sa, nullptr);
  };
  for (int signal : kEndingSignals) install(signal);
  install(SIGPIPE);
}

}  // namespace outfile
