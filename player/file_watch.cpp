#include "player/file_watch.h"

#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "song/file_names.h"

namespace player {
namespace {

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

FileWatch::Look FileWatch::LookAtFile() const {
  Look look;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) return look;
  look.found = true;
  look.inode = st.st_ino;
  look.size = st.st_size;
  look.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return look;
}

bool FileWatch::Open(const std::string& path, std::string& error, bool polling) {
  path_ = path;
  const std::size_t own = song::OwnNameStart(path);
  own_name_ = path.substr(own);
  const std::string folder = own == 0 ? "." : path.substr(0, own);
  last_ = LookAtFile();
  if (!polling) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0 && !last_.found) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool FileWatch::Saved() {
  if (fd_ >= 0) {
    bool saved = false;
    alignas(inotify_event) char events[8192];
    for (;;) {
      const ssize_t n = read(fd_, events, sizeof events);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0 && own_name_ == e->name) saved = true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return saved;
  }
  const int64_t now = NowNs();
  if (now < next_poll_ns_) return false;
  next_poll_ns_ = now + int64_t(kPollMs) * 1000000;
  const Look look = LookAtFile();
  const bool changed = look.found && (!last_.found || look.inode != last_.inode ||
                                      look.size != last_.size || look.mtime_ns != last_.mtime_ns);
  last_ = look;
  return changed;
}

}  // namespace player
