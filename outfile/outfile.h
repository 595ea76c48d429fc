// Output files that appear whole or not at all. A regular file is written under
// a temporary name in its own folder and renamed over its final name only once
// it is complete, so a failed or stopped write never leaves a broken file nor
// spoils the one that was there, and two writers of one name never mix their
// bytes. A symbolic link is followed: the file it leads to is replaced and the
// link stays a link. A device, a FIFO or a socket is written directly, never
// renamed over. What the bytes are, and the messages around them, are the
// callers' business.
//
// Basic usage:
//   outfile::RemoveOnSignals();              // once, in main
//   outfile::OutFile out;
//   std::string error;
//   if (!outfile::Open(path, out, error) ||
//       !outfile::WriteBytes(out, bytes, size, error) ||
//       !outfile::Commit(out, error)) { /* say `error`; the old file stays */ }
//   outfile::Abandon(out);                   // always: removes what was not committed
// or, for bytes already in memory, outfile::WriteWholeFile(path, bytes, size, error).
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace outfile {

// The catchable signals whose default action ends a program, less the two that
// a write itself raises. Each program that handles them ends with the signal
// once its files are dealt with; the order is the order they are installed in.
// SIGQUIT (Ctrl-\) is one of them: its core dump comes after the files too.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// A write to a closed pipe and a write past the file-size limit raise these. They
// are ignored, so that the write fails with EPIPE or EFBIG and the program says
// which file could not be written whole, instead of dying with it half written.
constexpr int kWriteSignals[] = {SIGPIPE, SIGXFSZ};

// Ignores kWriteSignals (see above).
void IgnoreWriteSignals();

struct OutFile {
  std::string path;   // the name as the caller gave it, for messages
  std::string final;  // the name the complete file takes: `path`, or where its links lead
  std::string temp;   // where it is written meanwhile; empty when written directly
  int fd = -1;        // open for writing; -1 once handed on (see Commit) or closed
  int slot = -1;      // this file's place among those RemovePendingFiles removes
};

// Opens `path` for writing as described above. The temporary name is short and
// fixed in length, so it fits wherever a valid name of any length does; the new
// file gets the mode of the one it replaces, or 0666 less the umask. Gives false
// with `error` naming the cause (its strerror, and errno its number) when
// nothing could be opened.
bool Open(const std::string& path, OutFile& out, std::string& error);

// Writes all `size` bytes to out.fd, going on after a short write or a signal
// that interrupts it. Gives false with `error` set when a write fails.
bool WriteBytes(OutFile& out, const void* bytes, std::size_t size, std::string& error);

// Open, WriteBytes and Commit in one: `path` holds `size` bytes, or stays as it was.
bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t size,
                    std::string& error);

// Finishes the file: closes `fd` (unless the caller set it to -1 after closing it
// some other way, as a library that owns the descriptor does) and renames the
// temporary file over the final name. Gives false with `error` set when the close
// or the rename fails; the temporary file is then removed and the old file stays.
bool Commit(OutFile& out, std::string& error);

// Gives the file up: closes `fd` if still open and removes the temporary file, so
// what was there before stays as it was. Safe to call twice and after Commit.
void Abandon(OutFile& out);

// Removes every temporary file still open, for a program about to end on a
// signal. Async-signal-safe.
void RemovePendingFiles();

// Installs RemovePendingFiles for kEndingSignals and SIGPIPE, each then ending
// the program as its default action would, and ignores SIGXFSZ (a write past the
// limit then fails with EFBIG and is reported). For programs with no stop path
// of their own, whose console may go to a pipe that closes (`| head`): they end
// quietly, as before, but leave no temporary file. A signal ignored at start
// stays ignored.
void RemoveOnSignals();

// Ends the program with `signal`'s default action (the status a shell shows for
// it), or with 128 + signal should that action not end it. Async-signal-safe.
[[noreturn]] void EndWithSignal(int signal);

}  // namespace outfile
