// TarvRun's command line: the extension options taken out first, then the
// original positional form "TarvRun <trvfile> [tval,/c,/s]" read as it always
// was. Only reading and the texts live here; playing is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "platform/platform.h"
#include "player/song_text.h"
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
    "  --rate N               passes per second of the emulated machine (default ",
    song::DecimalText<platform::kDefaultPassRate>(),
    ")\n"
    "  --sample-rate N        sample rate of the sound, 8000 to 192000\n"
    "  --filter=speaker       render through a model of the PC speaker (none: unfiltered)\n"
    "  --tone=ideal           each voice a clean square wave (exact: the line as played)\n"
    "  --stems                with --output NAME.wav, also NAME-1/2/3.wav, one per voice\n"
    "  --bits 16|24|32        a sound file's samples: 16 (default) or 24 bits, or 32-bit\n"
    "                         floats (.wav only)\n"
    "  --dither               triangular dither before 16 or 24 bits, the same every render\n"
    "  --from WHERE           start there: Kn (the nth marker), a time (1:20.5 or 80.5\n"
    "                         seconds) or uN (after N units), with the tempo count\n"
    "                         in force there\n"
    "  --to WHERE             end there\n"
    "  --no-status            no position line on a terminal\n"
    "  --watch                play a song text and replay it on every save, from the\n"
    "                         marker before the change; keys: Space pause, Left and\n"
    "                         Right previous and next marker, Home start, q or Esc\n"
    "                         quit. With --output, rewrite the sound file on each\n"
    "                         good save instead (Ctrl-C ends)\n"
    "  --poll                 with --watch, look at the file every 50 ms instead of\n"
    "                         being told of saves\n"
    "  --diagnostics=gcc|json how compile errors of a song text are written\n"
    "  --warnings             also report what in a song text compiles but most likely\n"
    "                         plays otherwise than meant, as TarvComp --warnings does\n"
    "\n"
    "A <trvfile> named NAME.sng (any case) is a song text: it is compiled in memory\n"
    "and played, and nothing is written.\n"
    "\n"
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

// A place in a song, as --from and --to give it.
struct SongWhere {
  enum class Kind : uint8_t { kStart, kEnd, kMarker, kSeconds, kUnits };
  Kind kind = Kind::kStart;
  uint64_t number = 0;  // the marker (from 1) or the units
  double seconds = 0;
};

// Reads WHERE: "K3" (the third marker), "1:20.5", "80.5" (seconds), "u640"
// (units; K and u in either case). False for anything else, a marker 0 included.
bool ParseSongWhere(std::string_view text, SongWhere& where);

struct ExtensionOptions {
  platform::PlatformOptions platform;
  SongWhere from;                             // --from
  SongWhere to{SongWhere::Kind::kEnd, 0, 0};  // --to
  bool status = true;                         // the position line; --no-status
  bool watch = false;                         // --watch: replay the song text on every save
  bool poll = false;                          // --poll: look at the file, no inotify
  TextReports reports;                        // --diagnostics, --warnings
  bool help = false;
  bool version = false;
};

// Takes every "--name" option out of argv (lowering argc) into `options`. Gives
// false with `error` set to one line for an unknown option, a missing or bad
// value, or a value given to --help or --version.
bool TakeExtensionOptions(int& argc, char** argv, ExtensionOptions& options, std::string& error);

// True when `name` is a song text to compile: its own name ends in ".sng", in
// any case.
bool IsSongTextName(std::string_view name);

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
