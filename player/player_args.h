// TarvRun's command line: the extension options taken out first, then the
// original positional form "TarvRun <trvfile> [tval,/c,/s]" read as it always
// was. Only reading and the texts live here; playing is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "song/constexpr_text.h"
#include "song/song_reader.h"
#include "song/version.h"

namespace player {

// Written when no song file is named, with exit status 1.
constexpr char kUsageText[] =
    "Usage: TarvRun <trvfile> [tval,/c,/s]\n"
    "\n"
    "where:\n"
    "   <trvfile> = the name of the file to play.\n"
    "   [..]      = optional:\n"
    "        tval =    starting tempo value, 1 (fast) - 65535 (slow)\n"
    "        /C   =    check for processor speed, set tempo accordingly\n"
    "        /S   =    same as /C, except supresses screen output\n";

// Written for --help, with exit status 0.
constexpr auto kHelpText = song::JoinText(
    "Usage: TarvRun [options] <trvfile> [tval,/c,/s]\n"
    "Plays a compiled song; a key ends it after the current note, and its code\n"
    "becomes the exit status.\n"
    "\n"
    "  tval                   starting tempo value, 1 (fast) - 65535 (slow); default ",
    song::DecimalText<song::kDefaultTempoCount>(),
    "\n"
    "  /C                     check for processor speed, set tempo accordingly\n"
    "  /S                     same as /C, without screen output\n"
    "\n"
    "Options:\n"
    "  --output FILE          write the sound to FILE instead of the sound device\n"
    "  --rate N               passes per second of the emulated machine (default 44100)\n"
    "  --sample-rate N        sample rate of the sound, 8000 to 192000\n"
    "  --filter=speaker       render through a model of the PC speaker (none: unfiltered)\n"
    "  --tone=ideal           each voice a clean square wave (exact: the line as played)\n"
    "  --stems                with --output NAME.wav, also NAME-1/2/3.wav, one per voice\n"
    "  --help                 show this text\n"
    "  --version              show the version\n");

constexpr auto kVersionText = song::JoinText("TarvRun ", song::kVersion, "\n");

// Written before a measurement that was not asked to be silent.
constexpr char kCheckingLine[] = "TARVRUN.EXE: Checking for processor speed...\n";

// The processor-speed check the player runs: runs, notes, tempo count, duration.
constexpr int16_t kCheckRuns = 10;
constexpr int16_t kCheckNotes = 10;
constexpr int16_t kCheckTempo = 100;
constexpr int16_t kCheckDuration = 8;

struct ExtensionOptions {
  platform::PlatformOptions platform;
  bool help = false;
  bool version = false;
};

// Takes every "--name" option out of argv (lowering argc) into `options`. Gives
// false with `error` set to one line for an unknown option, a missing or bad
// value, or a value given to --help or --version.
bool TakeExtensionOptions(int& argc, char** argv, ExtensionOptions& options, std::string& error);

// What the positional arguments ask for.
struct PlayerArgs {
  bool usage = false;  // no song file named
  const char* song = nullptr;
  uint16_t tempo = 0;     // the starting tempo count when not measured
  bool measure = false;   // run the speed check for the tempo count
  bool announce = false;  // write kCheckingLine before measuring
};

// Reads argv[1] (the song file) and argv[2] (a tempo value or an option); later
// elements are ignored. A leading digit makes argv[2] a tempo value; anything
// else asks for a measurement, silent when it holds "S" or "s".
PlayerArgs ReadPlayerArgs(int argc, const char* const* argv);

// The decimal value of the digits at the start of `text`, modulo 65536; 0 when
// it starts with none. Whatever follows the digits is ignored.
uint16_t ParseTempoCount(std::string_view text);

}  // namespace player
