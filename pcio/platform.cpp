#include "pcio/platform.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pcio/emulated_clock.h"
#include "pcio/sound_output.h"
#include "pcio/terminal_keys.h"

namespace pcio {
namespace {

bool g_started = false;

// Ctrl-C, kill and a hang-up only record the request; the synthesizer's block
// boundaries and the key wait carry it out through StopNow, so the output is
// finished and the terminal given back before the program ends with the signal.
void OnStopSignal(int signal) {
  RequestStop(signal);
  WakeKeyRead();
}

void StopNow(int signal) {
  StopPlatform();
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  std::_Exit(128 + signal);
}

// No SA_RESTART: a blocking wait returns and looks at the request. A signal
// ignored at start (nohup, a background job) stays ignored.
void InstallStopSignals() {
  InstallStopHandler(StopNow);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &sa, nullptr);
  }
}

}  // namespace

std::vector<std::string_view> PlatformValueOptions() {
  return {"rate", "output", "sample-rate", "filter"};
}

bool ApplyPlatformOption(const cli::LongOption& option, PlatformOptions& options,
                         std::string& error) {
  if (option.name == "rate") {
    if (!cli::ParseNumber(option.value, cli::kPassRateRange, options.pass_rate)) {
      error = "--rate takes a pass rate from " + std::to_string(cli::kPassRateRange.lo) + " to " +
              std::to_string(cli::kPassRateRange.hi) + " passes per second";
    }
    return true;
  }
  if (option.name == "output") {
    options.output = option.value;
    if (options.output.empty()) error = "--output takes a file name";
    return true;
  }
  if (option.name == "sample-rate") {
    if (!cli::ParseNumber(option.value, cli::kSampleRateRange, options.sample_rate) ||
        (options.sample_rate != 44100 && options.sample_rate != 48000)) {
      error = "--sample-rate takes 44100 or 48000";
    }
    return true;
  }
  if (option.name == "filter") {
    if (option.value == "speaker") {
      options.speaker_filter = true;
    } else if (option.value == "none") {
      options.speaker_filter = false;
    } else {
      error = "--filter takes speaker or none";
    }
    return true;
  }
  return false;
}

bool StartPlatform(const PlatformOptions& options) {
  std::string error;
  if (!OpenSoundOutput(options, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (!OpenKeyboard(error)) {
    CloseSoundOutput();
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  StartEmulatedClock(options.pass_rate);
  g_started = true;
  InstallStopSignals();
  return true;
}

bool StopPlatform() {
  if (!g_started) return true;
  // Closing the sound device waits for it to play out, and a stop handler run from
  // that wait comes back here: it must still find the terminal to give back.
  bool complete = CloseSoundOutput();
  CloseKeyboard();
  g_started = false;
  return complete;
}

}  // namespace pcio
