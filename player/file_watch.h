// Noticing that a file was saved: its folder is watched with inotify, so an
// editor that writes a new file and renames it over the old one is seen as
// well as one that writes in place; where inotify cannot be had, the file's
// size, time and inode are looked at every kPollMs instead. A save counts once
// the writer closed the file or renamed it into place.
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

  // The descriptor to wait on for Saved (-1 when polling).
  int fd() const { return fd_; }

 private:
  struct Look {
    bool found = false;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
  };
  Look LookAtFile() const;

  std::string path_;
  std::string own_name_;
  int fd_ = -1;
  Look last_;
  int64_t next_poll_ns_ = 0;
};

}  // namespace player
