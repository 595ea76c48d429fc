/*
 * Runs the TarvDump command. ReadOptions turns the command line into an Options value. RunTarvDump
 * then checks every output path against the song and against each other, and checks the picture's
 * ending, all before the song is read. The listing goes to stdout unless only files are asked for;
 * --list or --summary brings it back. One SongTimeline, built from the words and the start tempo,
 * feeds both DrawPicture and BuildMidi. A failed picture still lets the MIDI file be tried, and
 * either failure makes the exit status 1.
 */
#include "dump/dump_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "dump/listing.h"
#include "dump/midi_export.h"
#include "dump/picture.h"
#include "dump/song_timeline.h"
#include "outfile/outfile.h"
#include "song/constexpr_text.h"
#include "song/song_reader.h"
#include "song/tempo.h"
#include "song/version.h"

namespace dump {
namespace {

constexpr auto kVersionText = song::JoinText("TarvDump ", song::kVersion, "\n");
constexpr const char* kUsageText = "Usage: TarvDump [options] song.trv\n";
// The numbers in the help text are spliced in at compile time from the same constants that the
// option parser and PlaySettings use, so the text follows them.
constexpr auto kHelpText = song::JoinText(
    "Usage: TarvDump [options] song.trv\n"
    "Shows a compiled song word by word, as the player reads it, and draws or exports it.\n"
    "\n"
    "  --tempo N       tempo count at the start: passes per duration unit, 0-65535\n"
    "                  (0 counts as 65536); default ",
    song::DecimalText<song::kDefaultTempoCount>(),
    "\n"
    "  --rate N        pass rate, passes per second, ",
    song::DecimalText<cli::kPassRateRange.lo>(), "-", song::DecimalText<cli::kPassRateRange.hi>(),
    "; default ", song::DecimalText<song::kStandardPassRate>(),
    "\n"
    "  --picture FILE  draw a piano roll of the song, PNG or SVG by the name's ending\n"
    "  --midi FILE     export the song as a Standard MIDI File\n"
    "  --list          print the listing also when --picture or --midi is given\n"
    "  --summary       print the summary only, without a line per word\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "The listing gives one line per word (byte offset, word, kind, value, tempo count,\n"
    "running time in units and seconds, meaning), then a summary. Seconds are units x\n"
    "tempo count / pass rate, with the tempo count as TempoChange words leave it.\n"
    "A voice's increment sounds increment / 65536 x pass rate Hz; it is named after the\n"
    "nearest note of equal temperament with A4 = 440 Hz, in scientific octave numbers\n"
    "(C4 is middle C), with its deviation in cents.\n"
    "\n"
    "A voice that keeps one increment across Duration words is one held note, in the\n"
    "note count, the picture and the MIDI file alike: the same note written again\n"
    "straight after another cannot be told from it, since the compiler writes every\n"
    "voice's increment before every Duration word.\n"
    "\n"
    "The MIDI file (format 1) has a tempo track with the tempo and the markers, then one\n"
    "track per voice on channels 1-3: each note at the nearest key, bent to its true\n"
    "pitch when it is more than 5 cents off (bend range +-2 semitones, set by RPN 0).\n");

// An empty picture or midi name means that output was not asked for; play starts from
// PlaySettings' defaults.
struct Options {
  PlaySettings play;
  std::string picture, midi;
  bool list = false, summary_only = false, help = false, version = false;
};

// Only prints the reason; each caller returns its own failure status.
void Fail(const std::string& message) {
  std::fprintf(stderr, "TarvDump: %s\n", message.c_str());
}

const std::vector<cli::OptionRule> kOptions = {
    {"tempo", cli::OptionValue::kText},
    {"rate", cli::OptionValue::kText},
    {"picture", cli::OptionValue::kText},
    {"midi", cli::OptionValue::kText},
    {"list"},
    {"summary"},
};

// argc is taken by reference because cli::ReadOptions takes the options out of the count.
// RunTarvDump then expects exactly the program name and one song path to be left.
bool ReadOptions(int& argc, char** argv, Options& o) {
  std::vector<cli::OptionFound> taken;
  std::string error;
  if (!cli::ReadOptions(argc, argv, kOptions, taken, error)) {
    Fail(error);
    return false;
  }
  // Any name other than tempo, rate, picture and midi falls into the last branch, which sets
  // version for any name it does not match by text.
  for (const cli::OptionFound& opt : taken) {
    uint32_t n = 0;
    if (opt.name == "tempo") {
      // On a bad number the message names the accepted range, taken from the same cli constant.
      if (!cli::ParseNumber(opt.text, cli::kTempoCountRange, n)) {
        Fail("--tempo wants a tempo count from " + std::to_string(cli::kTempoCountRange.lo) +
             " to " + std::to_string(cli::kTempoCountRange.hi) + ", not \"" + opt.text + "\"");
        return false;
      }
      o.play.tempo = uint16_t(n);
    } else if (opt.name == "rate") {
      if (!cli::ParseNumber(opt.text, cli::kPassRateRange, n)) {
        Fail("--rate wants passes per second from " + std::to_string(cli::kPassRateRange.lo) +
             " to " + std::to_string(cli::kPassRateRange.hi) + ", not \"" + opt.text + "\"");
        return false;
      }
      o.play.pass_rate = n;
    } else if (opt.name == "picture" || opt.name == "midi") {
      // An option given with no text, such as an empty --picture value, is refused rather than
      // treated as not asked for.
      if (opt.text.empty()) {
        Fail("--" + std::string(opt.name) + " wants a file name");
        return false;
      }
      (opt.name == "picture" ? o.picture : o.midi) = opt.text;
    } else {
      (opt.name == "list"      ? o.list
       : opt.name == "summary" ? o.summary_only
       : opt.name == "help"    ? o.help
                               : o.version) = true;
    }
  }
  return true;
}

// One file, or one name for a file that is still to be made.
bool SameFile(const std::string& a, const std::string& b) {
  // Either test is enough: identical text counts as the same file even when cli::SameFile does not
  // match the two names.
  return cli::SameFile(a, b) || a == b;
}

}  // namespace

int RunTarvDump(int argc, char** argv) {
  Options o;
  if (!ReadOptions(argc, argv, o)) return 1;
  // When both --help and --version are given, help is written. The exit status is 1 only when
  // writing that text fails.
  if (o.help || o.version) return cli::WriteText(stdout, o.help ? kHelpText : kVersionText) ? 0 : 1;
  if (argc != 2) {
    std::fputs(kUsageText, stderr);
    return 1;
  }
  const std::string song_path = argv[1];
  // Outputs never take the place of the song or of each other.
  for (const std::string* out : {&o.picture, &o.midi}) {
    // Both outputs are tested, so neither --picture nor --midi can overwrite the song file.
    if (!out->empty() && SameFile(*out, song_path)) {
      Fail("will not write over the song itself: " + *out);
      return 1;
    }
  }
  if (!o.picture.empty() && !o.midi.empty() && SameFile(o.picture, o.midi)) {
    Fail("--picture and --midi name the same file: " + o.picture);
    return 1;
  }
  if (!o.picture.empty() && !IsPicturePath(o.picture)) {
    Fail("cannot tell the picture's format from " + o.picture + ": name it .png or .svg");
    return 1;
  }

  SongFile file;
  std::string error;
  // ReadSongFile gives its reason in error, which is reported together with the path.
  if (!ReadSongFile(song_path, file, error)) {
    Fail("cannot read " + song_path + ": " + error);
    return 1;
  }

  // Stays 0 unless a file output fails. A failure does not stop the other output from being tried.
  int status = 0;
  const bool to_files = !o.picture.empty() || !o.midi.empty();
  // With no files, the full listing is printed. With files, --list adds the full listing and
  // --summary adds the summary alone. With --list and --summary together, the summary alone is
  // printed, because word lines are shown only when summary_only is off.
  if (!to_files || o.list || o.summary_only) {
    // The explicit fflush makes buffered write errors show up here rather than at exit, so errno
    // describes this listing.
    if (!WriteListing(stdout, file, song_path, o.play, !o.summary_only, true) ||
        std::fflush(stdout) != 0) {
      Fail(std::string("cannot write the listing: ") + std::strerror(errno));
      return 1;
    }
  }
  if (!to_files) return status;

  // The timeline holds only the words and the start tempo; the pass rate is applied separately by
  // each output.
  const SongTimeline line = BuildTimeline(file.words, o.play.tempo);
  // The picture is titled with the song's file name, without its directory.
  if (!o.picture.empty() &&
      !DrawPicture(line, o.play.pass_rate, std::filesystem::path(song_path).filename().string(),
                   o.picture, error)) {
    Fail("cannot write " + o.picture + ": " + error);
    status = 1;
  }
  // The caches are released whether the drawing succeeded or not.
  if (!o.picture.empty()) ReleasePictureCaches();
  if (!o.midi.empty()) {
    const MidiExport midi = BuildMidi(line, o.play.pass_rate);
    // Notes with no MIDI key are only reported; they do not change the exit status.
    if (midi.notes_left_out > 0) {
      std::fprintf(stderr, "TarvDump: %zu notes have no MIDI key and were left out of %s\n",
                   midi.notes_left_out, o.midi.c_str());
    }
    if (!outfile::WriteWholeFile(o.midi, midi.bytes.data(), midi.bytes.size(), error)) {
      Fail("cannot write " + o.midi + ": " + error);
      status = 1;
    }
  }
  return status;
}

}  // namespace dump
