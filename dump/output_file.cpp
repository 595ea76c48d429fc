/*
 * Writes files through a temporary sibling of the final path. StartOutput makes it, the caller
 * writes to out.temp, and FinishOutput either renames it over the final name or deletes it.
 * WriteWholeFile runs that sequence for a byte buffer.
 */
#include "dump/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dump {

bool StartOutput(const std::string& path, PendingOutput& out, std::string& error) {
  out.path = path;
  std::string name = path + ".XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = std::strerror(errno);
    out.temp.clear();
    return false;
  }
  // The umask can only be read by setting it, so it is set to 0 and put back; the temporary file's
  // mode is then widened from 0600 to what a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  out.temp = name;
  return true;
}

bool FinishOutput(PendingOutput& out, bool complete, std::string& error) {
  if (out.temp.empty()) return false;
  bool ok = complete;
  if (complete && std::rename(out.temp.c_str(), out.path.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  // A failed rename also removes the temporary file, so nothing stray stays behind.
  if (!ok) std::remove(out.temp.c_str());
  out.temp.clear();
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    std::string& error) {
  PendingOutput out;
  if (!StartOutput(path, out, error)) return false;
  std::FILE* f = std::fopen(out.temp.c_str(), "wb");
  bool ok = f != nullptr;
  if (ok && !bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (!ok) error = std::strerror(errno);
  if (f && std::fclose(f) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  return FinishOutput(out, ok, error);
}

}  // namespace dump
