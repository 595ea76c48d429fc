// Noticing that a file was saved: its folder is watched with inotify, so an
// editor that writes a new file and renames it over the old one is seen as
// well as one that writes in place; where inotify cannot be had, the file's
// size, time and inode are looked at every kPollMs instead. A save counts once
// the writer closed the file or renamed it into place. A song that is a
// symbolic link is watched where the link leads too. When the kernel drops
// events (its queue overflowed) that counts as a save; when a watch is lost
// (its folder removed or moved away) the file is looked at every kPollMs until
// the watch can be set again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace player {

constexpr int kPollMs = 50;

class FileWatch {
 public:
  FileWatch() = default;
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  ~FileWatch();

  // Starts watching `path`; false (with the system's reason in `error`) when
  // neither inotify nor a first look at the file works.
  bool Open(const std::string& path, std::string& error, bool polling = false);

  // True when the file may have been saved since the last call. Never waits.
  bool Saved();

  // The descriptor to wait on for Saved (-1 when polling). While a watch is
  // lost, a wait on it must end within kPollMs (Polling()).
  int fd() const { return fd_; }

  // True while the file is looked at every kPollMs rather than watched.
  bool Polling() const { return fd_ < 0 || lost_; }

 private:
  struct Look {
    bool found = false;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
  };
  // One folder watched for one name in it.
  struct Watched {
    std::string folder;
    std::string name;
    int wd = -1;  // -1: not watched (lost, or none needed)
  };
  Look LookAtFile() const;
  bool Arm(Watched& w);
  bool LookedChanged();

  std::string path_;
  int fd_ = -1;
  Watched watched_[2];  // the path as given; where its links lead, when elsewhere
  bool lost_ = false;   // a watch was lost and is not set again yet
  Look last_;
  int64_t next_poll_ns_ = 0;
};

}  // namespace player
