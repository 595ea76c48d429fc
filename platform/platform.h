// Start-up and shut-down of the emulated PC for a program: the speaker line
// rendered to the sound device or a file, keys from the terminal or a pipe, and
// a clock that advances with the passes played. The programs call these around
// their work; the playback code only sees pcio.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "song/tempo.h"

namespace platform {

// Passes per second of the emulated machine: increment 655 sounds near 440 Hz.
constexpr uint32_t kDefaultPassRate = song::kStandardPassRate;

// A sound file's samples: 16-bit unless --bits asks for 24 or 32 (floats).
constexpr uint8_t kDefaultFileBits = 16;

struct PlatformOptions {
  uint32_t pass_rate = kDefaultPassRate;  // --rate N
  std::string output;                     // --output FILE: render to a file, not the device
  uint32_t sample_rate = 0;               // --sample-rate N; 0 picks the output's default
  bool speaker_filter = false;            // --filter=speaker
  bool ideal_tone = false;                // --tone=ideal (--tone=exact is the default)
  bool stems = false;                     // --stems: NAME-1/2/3.wav beside the file
  uint8_t bits = kDefaultFileBits;        // --bits 16|24|32: a file's samples (32: float)
  bool dither = false;                    // --dither: triangular, the same in every render
  // Keys from a terminal with --output: the file holds the time each key wait
  // took, as the line held through it (the chord keyboard's recording).
  bool hold_line_in_key_waits = false;
  // With --output: only a whole file replaces the one there. A file stopped by a
  // signal or cut short by a failed write is given up, and the last one stays
  // (TarvRun --watch, which writes one file again and again).
  bool whole_file_only = false;
};

// The platform options that take a value, for cli::TakeLongOptions.
std::vector<std::string_view> PlatformValueOptions();

// Applies one option if it is a platform option: true when it was one. A bad
// value sets `error`.
bool ApplyPlatformOption(const cli::LongOption& option, PlatformOptions& options,
                         std::string& error);

// Installs the speaker, keyboard and clock. On failure writes one line naming
// the cause to standard error and gives false; nothing is left installed open.
// A sound file opens here; the sound device opens at the first sound, so a
// program that ends before any never needs one. If the device cannot be opened
// then, the one line goes to standard error, the platform closes and the program
// ends with status 2, the status the programs give when this fails.
bool StartPlatform(const PlatformOptions& options);

// Lets the last note be heard (or written) whole, closes the output and gives the
// terminal back as it was found. Safe to call twice. Gives false when the sound
// file could not be written whole (the cause is already on standard error). A
// stop (pcio::RequestStop) that comes while it closes is carried out once the
// terminal is given back: the program ends with its signal.
bool StopPlatform();

}  // namespace platform
