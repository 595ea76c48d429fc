// The one way tests run a built program: RunProgram takes the arguments, the
// standard input, a working folder, changes to the environment, a time limit and
// a memory limit, and gives the status, what went to standard output and error,
// and the files asked for. Terminal tests start the program as the foreground job
// of a pseudo-terminal instead, the way a shell does (StartPtyJob), with the same
// signal dispositions and status encoding. Every wait has a time limit; a program
// that outlives it is killed. The one temporary-folder helper is TempDir.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARV_ADDRESS_SANITIZER 1
#endif

namespace testproc {

// The address sanitizer reserves terabytes of address space for its shadow, so a
// limit on address space stops a sanitized program before it starts. There a
// memory limit is not set; a test of the limit itself skips.
#if defined(TARV_ADDRESS_SANITIZER)
constexpr bool kMemoryLimits = false;
#else
constexpr bool kMemoryLimits = true;
#endif

// How a program ended: its exit code, 128 + the signal that ended it, or -1
// when it did not end in time and was killed.
constexpr int kTimedOut = -1;

inline int EncodeStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kTimedOut;
}

inline std::vector<char*> ArgvOf(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Child side, before exec: the dispositions a shell would give a program.
inline void ResetForExec() {
  for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE, SIGTERM}) {
    signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

inline void Drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, size_t(n));
  }
}

// What to run and how. Everything but `args` may be left as it is.
struct Command {
  std::vector<std::string> args;  // args[0]: the program (a path, or a name looked up in PATH)
  std::string input;              // bytes on standard input, which is closed after them
  std::string folder;             // working folder; empty: the test's own
  // Changes to the test's environment: "NAME=value" sets NAME, a bare "NAME" removes it.
  std::vector<std::string> env;
  int time_limit_ms = 30000;       // killed after this; the status is then kTimedOut
  uint64_t memory_limit = 0;       // bytes of address space (RLIMIT_AS); 0: no limit (see kMemoryLimits)
  std::string stdout_file;         // when set, standard output goes there and is not caught
  std::vector<std::string> files;  // files, from `folder`, read back after the run
};

struct Finished {
  int status = kTimedOut;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // those of Command::files that existed, by name
};

// The environment of the test with `changes` made to it, in execve's form.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    const std::string prefix = change.substr(0, change.find('=')) + "=";
    std::erase_if(env,
                  [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// The bytes of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a built program (or a tool) the one way the tests run programs: its
// standard streams on pipes, in its own working folder and environment, under a
// time limit and an optional memory limit. Gives how it ended, what it wrote and
// the files asked for.
inline Finished RunProgram(Command command) {
  signal(SIGPIPE, SIG_IGN);  // the program may end before it has read all input
  int in[2], out[2], err[2];
  Finished result;
  if (pipe(in) || pipe(out) || pipe(err)) return result;
  std::vector<char*> argv = ArgvOf(command.args);
  std::vector<std::string> env = EnvironmentWith(command.env);
  std::vector<char*> envp = ArgvOf(env);
  pid_t pid = fork();
  if (pid == 0) {
    ResetForExec();
    if (command.memory_limit != 0 && kMemoryLimits) {
      rlimit limit{rlim_t(command.memory_limit), rlim_t(command.memory_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (!command.folder.empty() && chdir(command.folder.c_str()) != 0) _exit(126);
    int to_stdout = out[1];
    if (!command.stdout_file.empty()) {
      to_stdout = open(command.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (to_stdout < 0) _exit(126);
    }
    dup2(in[0], 0);
    dup2(to_stdout, 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  for (int fd : {in[1], out[0], err[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  const std::string& input = command.input;
  size_t sent = 0;
  int to_child = in[1];
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(command.time_limit_ms);
  int wait_status = 0;
  bool ended = false;
  while (!ended) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
    poll(fds, to_child >= 0 ? 3 : 2, 10);
    Drain(out[0], result.out);
    Drain(err[0], result.err);
    if (to_child >= 0) {
      ssize_t n = write(to_child, input.data() + sent, input.size() - sent);
      if (n > 0) sent += size_t(n);
      if (sent == input.size() || (n < 0 && errno == EPIPE)) {
        close(to_child);
        to_child = -1;
      }
    }
    if (waitpid(pid, &wait_status, WNOHANG) == pid) {
      ended = true;
      result.status = EncodeStatus(wait_status);
    }
  }
  if (to_child >= 0) close(to_child);
  fcntl(out[0], F_SETFL, 0);
  fcntl(err[0], F_SETFL, 0);
  if (ended) {
    Drain(out[0], result.out);
    Drain(err[0], result.err);
  }
  close(out[0]);
  close(err[0]);
  for (const std::string& name : command.files) {
    const std::filesystem::path path = std::filesystem::path(command.folder) / name;
    if (std::filesystem::exists(path)) result.files[name] = ReadWholeFile(path);
  }
  return result;
}

// RunProgram for the common case: `args` with `input` on standard input.
inline Finished RunWithInput(std::vector<std::string> args, const std::string& input,
                             int timeout_ms = 30000) {
  Command command;
  command.args = std::move(args);
  command.input = input;
  command.time_limit_ms = timeout_ms;
  return RunProgram(std::move(command));
}

// A program on a pseudo-terminal: a session leader stands in for the shell and
// makes the program the terminal's foreground process group, so the terminal's
// Ctrl-C and Ctrl-Z reach it and it may change the terminal's settings.
struct PtyJob {
  int master = -1;
  int slave = -1;      // kept open here to read the settings at any time
  pid_t leader = -1;   // exits with the program's status, encoded as above
  pid_t program = -1;  // its own process group
  std::string screen;  // everything the terminal showed so far
  termios found{};     // the terminal's settings before the program started
};

// With `foreground` false the program is started as a background job (`prog &`):
// the terminal's foreground stays with the leader.
inline bool StartPtyJob(PtyJob& job, std::vector<std::string> args, bool foreground = true) {
  if (openpty(&job.master, &job.slave, nullptr, nullptr, nullptr) != 0) return false;
  tcgetattr(job.slave, &job.found);
  int pid_pipe[2];
  if (pipe(pid_pipe) != 0) return false;
  std::vector<char*> argv = ArgvOf(args);
  job.leader = fork();
  if (job.leader == 0) {
    close(job.master);
    close(pid_pipe[0]);
    setsid();
    ioctl(job.slave, TIOCSCTTY, 0);
    pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      if (foreground) tcsetpgrp(job.slave, getpid());
      ResetForExec();
      dup2(job.slave, 0);
      dup2(job.slave, 1);
      dup2(job.slave, 2);
      close(job.slave);
      close(pid_pipe[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(program, program);
    ssize_t ignored = write(pid_pipe[1], &program, sizeof program);
    (void)ignored;
    close(pid_pipe[1]);
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(EncodeStatus(status));
  }
  close(pid_pipe[1]);
  bool got = read(pid_pipe[0], &job.program, sizeof job.program) == sizeof job.program;
  close(pid_pipe[0]);
  fcntl(job.master, F_SETFL, fcntl(job.master, F_GETFL) | O_NONBLOCK);
  return got;
}

inline termios SettingsOf(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

inline bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Reads the terminal until `done` holds or the time is up; gives done().
template <typename Done>
bool WaitFor(PtyJob& job, int timeout_ms, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Drain(job.master, job.screen);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd{job.master, POLLIN, 0};
    poll(&fd, 1, 10);
  }
}

inline bool WaitForScreen(PtyJob& job, const std::string& text, int timeout_ms = 10000) {
  return WaitFor(job, timeout_ms, [&] { return job.screen.find(text) != std::string::npos; });
}

inline void Type(PtyJob& job, const std::string& bytes) {
  ssize_t ignored = write(job.master, bytes.data(), bytes.size());
  (void)ignored;
}

// The process state letter from /proc ('T' when stopped), or 0.
inline char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

// Waits for the program to end; kills it when it does not in time.
inline int WaitForEnd(PtyJob& job, int timeout_ms = 20000) {
  int status = 0;
  bool ended =
      WaitFor(job, timeout_ms, [&] { return waitpid(job.leader, &status, WNOHANG) == job.leader; });
  if (!ended) {
    kill(job.program, SIGKILL);
    kill(job.leader, SIGKILL);
    waitpid(job.leader, nullptr, 0);
    return kTimedOut;
  }
  Drain(job.master, job.screen);
  return EncodeStatus(status);
}

inline void ClosePtyJob(PtyJob& job) {
  if (job.master >= 0) close(job.master);
  if (job.slave >= 0) close(job.slave);
  job.master = job.slave = -1;
}

// A fresh directory for a test's files, removed with what it holds.
using TempDir = tarvtest::TempDir;

}  // namespace testproc
