#include "player/file_watch.h"

#include <limits.h>
#include <stdlib.h>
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

// What a folder is watched for: a save into it, and its own end or move (which
// end the watch).
constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The folder and own name of `path`.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t own = song::OwnNameStart(path);
  name = path.substr(own);
  folder = own == 0 ? "." : path.substr(0, own);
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

bool FileWatch::Arm(Watched& w) {
  if (w.folder.empty()) return true;  // nothing to watch there
  w.wd = inotify_add_watch(fd_, w.folder.c_str(), kFolderEvents);
  return w.wd >= 0;
}

// Whether the file (where its links lead) differs from the last look.
bool FileWatch::LookedChanged() {
  const Look look = LookAtFile();
  const bool changed = look.found && (!last_.found || look.inode != last_.inode ||
                                      look.size != last_.size || look.mtime_ns != last_.mtime_ns);
  last_ = look;
  return changed;
}

bool FileWatch::Open(const std::string& path, std::string& error, bool polling) {
  path_ = path;
  SplitPath(path, watched_[0].folder, watched_[0].name);
  char target[PATH_MAX];
  if (realpath(path.c_str(), target) != nullptr) {
    SplitPath(target, watched_[1].folder, watched_[1].name);
    char folder[PATH_MAX];
    // The same folder and name as the path's: one watch does.
    if (realpath(watched_[0].folder.c_str(), folder) != nullptr &&
        watched_[1].folder == std::string(folder) + "/" && watched_[1].name == watched_[0].name) {
      watched_[1] = Watched{};
    }
  }
  last_ = LookAtFile();
  if (!polling) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && (!Arm(watched_[0]) || !Arm(watched_[1]))) {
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
  bool saved = false;
  if (fd_ >= 0) {
    alignas(inotify_event) char events[8192];
    for (;;) {
      const ssize_t n = read(fd_, events, sizeof events);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) saved = true;  // events were dropped: a save among them?
        for (Watched& w : watched_) {
          if (w.wd < 0 || e->wd != w.wd) continue;
          if (e->len > 0 && w.name == e->name) saved = true;
          if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            // The folder went (or moved away, its watch with it): looked at
            // by name again until it can be watched again.
            if (!(e->mask & IN_IGNORED)) inotify_rm_watch(fd_, w.wd);
            w.wd = -1;
            // Any file found there from now on may be a save: it may come
            // before the watch is set again.
            last_ = Look{};
            lost_ = true;
          }
        }
      }
    }
    if (!lost_) return saved;
  }
  const int64_t now = NowNs();
  if (now < next_poll_ns_) return saved;
  next_poll_ns_ = now + int64_t(kPollMs) * 1000000;
  if (lost_) {
    bool armed = true;
    for (Watched& w : watched_) {
      if (w.wd < 0 && !w.folder.empty()) armed = Arm(w) && armed;
    }
    lost_ = !armed;
  }
  return LookedChanged() || saved;
}

}  // namespace player
