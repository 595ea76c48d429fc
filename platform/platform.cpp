#include "platform/platform.h"

#include <signal.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outfile/outfile.h"
#include "pcio/emulated_clock.h"
#include "platform/internal/terminal_keys.h"
#include "platform/sound_output.h"
#include "platform/status_line.h"

namespace platform {
namespace {

// The stop path. A stop (Ctrl-C, kill, a hang-up, a timer: any of
// outfile::kEndingSignals) goes through these steps, each once and each in one
// place:
//   1. OnStopSignal, in the signal handler, records it (pcio::RequestStop) and
//      wakes a key read; nothing else is safe there.
//   2. The output's own waits (pacing, playing out) see it pending and return at
//      once. They never carry it out, so nothing below is ever entered twice.
//   3. pcio::CheckStop runs StopNow: after the block of passes being written, in
//      a key read's wait, or at the end of StopPlatform when the stop came while
//      the platform was closing.
//   4. StopNow closes the platform (ClosePlatform), unless it is closed already;
//   5. and ends the program with the signal's default action.
// The handlers go in first, before the output opens and the terminal is put in
// key mode, so no stop can end the program with the terminal changed; a stop
// that came while StartPlatform opened things is carried out at its end. The
// signals a write raises (outfile::kWriteSignals) are ignored: a closed pipe or
// the file-size limit shows as a failed write (EPIPE, EFBIG) instead, and a sound
// file cut short by it is finished all the same and reported (status 2).
// ClosePlatform is the one place the platform closes, for a stop or at the end of
// the program: the speaker falls silent, the output is finished (a file whole
// with its tail and header; the device plays out what was rendered unless a
// stop is pending), and then the terminal is given back; the status line
// (status_line.h) is rubbed out first.
enum class Stage : uint8_t {
  kClosed,   // before StartPlatform and after ClosePlatform
  kOpen,     // output, keys and clock installed
  kClosing,  // inside ClosePlatform
};
Stage g_stage = Stage::kClosed;

// Gives false when the sound file could not be written whole.
bool ClosePlatform() {
  if (g_stage != Stage::kOpen) return true;
  g_stage = Stage::kClosing;
  ClearStatusLine();
  bool complete = CloseSoundOutput();
  CloseKeyboard();
  g_stage = Stage::kClosed;
  return complete;
}

void OnStopSignal(int signal) {
  pcio::RequestStop(signal);
  WakeKeyRead();
}

void StopNow(int signal) {
  assert(g_stage != Stage::kClosing);  // no close waits on a stop it carries out
  ClosePlatform();
  outfile::EndWithSignal(signal);
}

// No SA_RESTART: a blocking wait returns and looks at the request. A signal
// ignored at start (nohup, a background job) stays ignored.
void InstallStopSignals() {
  pcio::InstallStopHandler(StopNow);
  outfile::IgnoreWriteSignals();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int signal : outfile::kEndingSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &sa, nullptr);
  }
}

// The status a program ends with when its sound cannot be played: the one both
// programs give when StartPlatform fails.
constexpr int kNoDeviceStatus = 2;

// The sound device could not be opened at the first sound: said in one line,
// the platform closed (the terminal given back) and the program ended, as it
// would have ended had the device been opened at the start.
void NoDeviceAtFirstSound(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  ClosePlatform();
  pcio::CheckStop();
  std::exit(kNoDeviceStatus);
}

}  // namespace

std::vector<std::string_view> PlatformValueOptions() {
  return {"rate", "output", "sample-rate", "filter", "tone", "bits"};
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
    if (!cli::ParseNumber(option.value, cli::kSampleRateRange, options.sample_rate)) {
      error = "--sample-rate takes a rate from " + std::to_string(cli::kSampleRateRange.lo) +
              " to " + std::to_string(cli::kSampleRateRange.hi) + " samples per second";
    }
    return true;
  }
  if (option.name == "tone") {
    if (option.value == "ideal") {
      options.ideal_tone = true;
    } else if (option.value == "exact") {
      options.ideal_tone = false;
    } else {
      error = "--tone takes exact or ideal";
    }
    return true;
  }
  if (option.name == "bits") {
    if (option.value == "16" || option.value == "24" || option.value == "32") {
      options.bits = uint8_t(std::stoi(std::string(option.value)));
    } else {
      error = "--bits takes 16, 24 or 32 (32: floats)";
    }
    return true;
  }
  if (option.name == "dither") {
    if (option.has_value) {
      error = cli::TakesNoValue(option);
    } else {
      options.dither = true;
    }
    return true;
  }
  if (option.name == "stems") {
    if (option.has_value) {
      error = cli::TakesNoValue(option);
    } else {
      options.stems = true;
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
  InstallStopSignals();
  std::string error;
  if (!OpenSoundOutputAtFirstSound(options, error, NoDeviceAtFirstSound)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    pcio::CheckStop();
    return false;
  }
  if (!OpenKeyboard(error)) {
    CloseSoundOutput();
    std::fprintf(stderr, "%s\n", error.c_str());
    pcio::CheckStop();
    return false;
  }
  if (options.hold_line_in_key_waits && !options.output.empty()) {
    HoldLineInKeyWaits(options.pass_rate);
  }
  pcio::StartEmulatedClock(options.pass_rate);
  g_stage = Stage::kOpen;
  pcio::CheckStop();  // a stop that came while opening ends the program now
  return true;
}

bool StopPlatform() {
  if (g_stage != Stage::kOpen) return true;
  bool complete = ClosePlatform();
  pcio::CheckStop();  // a stop that came while closing ends the program now
  return complete;
}

}  // namespace platform
