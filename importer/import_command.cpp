/*
 * Reads the command line, then turns one MIDI file into a song text: RunTarvImport reads the
 * options into Options, answers --help or --version at once, works out the output name, then reads
 * the file, parses it with ReadMidiScore, splits it into voices with Arrange, renders it with
 * WriteSongText and writes it through outfile. Every failure prints one line through Fail and
 * gives exit status 1. The arrangement settings pass to Arrange unchanged; the extended flag only
 * picks the song language.
 */
#include "importer/import_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "importer/arrange.h"
#include "importer/midi_score.h"
#include "importer/song_text.h"
#include "outfile/outfile.h"
#include "song/constexpr_text.h"
#include "song/file_names.h"
#include "song/version.h"
#include "song/whole_file.h"

namespace importer {
namespace {

constexpr auto kVersionText = song::JoinText("TarvImport ", song::kVersion, "\n");
constexpr const char* kUsageText = "Usage: TarvImport [options] song.mid [song.sng]\n";
// The help text is joined at compile time, with the pass rate written out by DecimalText, so the
// help names the same rate the tempo counts use.
constexpr auto kHelpJoined = song::JoinText(
    "Usage: TarvImport [options] song.mid [song.sng]\n"
    "Turns a Standard MIDI File (format 0 or 1) into a three-voice song text.\n"
    "\n"
    "  --grid N        quantize to 1/N notes: 1, 2, 4, 8, 16, 32 or 64 (64 is one\n"
    "                  duration unit); default: the coarsest grid that holds every\n"
    "                  note of the file, else 16\n"
    "  --voices LIST   the tracks or channels of each voice: three comma-separated\n"
    "                  lists of tN (track N) and cN (channel N) joined by +, as in\n"
    "                  t2,t3+t4,c10; an empty list leaves a voice silent\n"
    "  --drums         keep the drum channel (10) in the default voice split\n"
    "  --extended      write the richer song language (marked \"! tarv 2 !\"): tempo\n"
    "                  in beats a minute, time signatures and bar checks; it\n"
    "                  compiles to the same words as the classic text\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Without a second name the song text is named after the MIDI file with .sng in\n"
    "place of its ending. The text opens with a comment that gives the source, the\n"
    "tempo map, the voice of each line, the grid and the largest timing error, and\n"
    "the notes dropped in each bar; then one bar a line, in sections of four bars.\n"
    "\n"
    "Voices: a file of at most three single-note lines keeps them (channels 1-3 as\n"
    "voices 1-3, as TarvDump --midi writes them; otherwise high to low). Any other\n"
    "file is split at each chord: the highest note to voice 1, the lowest to voice 3,\n"
    "one middle line to voice 2, with the fewest leaps; the rest are dropped. Each\n"
    "voice is moved by octaves into C1-E7. Tempo changes become T commands, counted\n"
    "for the player's standard ",
    song::DecimalText<song::kStandardPassRate>(), " passes a second.\n");
constexpr const char* kHelpText = kHelpJoined;

// The settings go to Arrange as they are; help, version and extended only steer RunTarvImport.
struct Options {
  ImportSettings settings;
  bool help = false, version = false, extended = false;
};

// Prefixes the program name so every error is one recognizable line on standard error.
void Fail(const std::string& message) {
  std::fprintf(stderr, "TarvImport: %s\n", message.c_str());
}

// Only grid and voices take a value; drums and extended are plain switches.
const std::vector<cli::OptionRule> kOptions = {
    {"grid", cli::OptionValue::kText},
    {"voices", cli::OptionValue::kText},
    {"drums"},
    {"extended"},
};

// argc is taken by reference; after this call RunTarvImport counts what it holds as the program
// name plus one or two file names.
bool ReadOptions(int& argc, char** argv, Options& o) {
  std::vector<cli::OptionFound> taken;
  std::string error;
  if (!cli::ReadOptions(argc, argv, kOptions, taken, error)) {
    Fail(error);
    return false;
  }
  // Options take effect in the order found, so a later --grid or --voices replaces an earlier one
  // (ParseVoices clears the voice lists first); any name other than the four listed sets help or
  // version.
  for (const cli::OptionFound& opt : taken) {
    if (opt.name == "grid") {
      uint32_t n = 0;
      bool ok = cli::ParseNumber(opt.text, {1, 64}, n);
      // Within 1 to 64, n & (n - 1) is zero only for powers of two: 16 & 15 is 0 and passes, while
      // 24 & 23 is 16 and fails.
      ok = ok && (n & (n - 1)) == 0;
      if (!ok) {
        Fail("--grid wants 1, 2, 4, 8, 16, 32 or 64, not \"" + opt.text + "\"");
        return false;
      }
      o.settings.grid = int(n);
    } else if (opt.name == "voices") {
      if (!ParseVoices(opt.text, o.settings, error)) {
        Fail(error);
        return false;
      }
    } else if (opt.name == "drums") {
      o.settings.drums = true;
    } else if (opt.name == "extended") {
      o.extended = true;
    } else {
      (opt.name == "help" ? o.help : o.version) = true;
    }
  }
  return true;
}

}  // namespace

int RunTarvImport(int argc, char** argv) {
  Options o;
  if (!ReadOptions(argc, argv, o)) return 1;
  // Help wins when both are asked; a failed write of the text still gives status 1.
  if (o.help || o.version) return cli::WriteText(stdout, o.help ? kHelpText : kVersionText) ? 0 : 1;
  // Two or three left: the program name, the MIDI file and an optional song text name.
  if (argc != 2 && argc != 3) {
    std::fputs(kUsageText, stderr);
    return 1;
  }
  const std::string midi_path = argv[1];
  const std::string song_path = argc == 3 ? argv[2] : song::TextNameForMidi(midi_path);
  // Refused both when the two names lead to one file and when the names are equal.
  if (cli::SameFile(midi_path, song_path) || midi_path == song_path) {
    Fail("will not write over the MIDI file itself: " + song_path);
    return 1;
  }
  std::string read, error;
  // One byte over the limit is enough to refuse the file.
  if (!song::ReadWholeFile(midi_path, read, error, kMaxFileBytes)) {
    Fail("cannot read " + midi_path + ": " + error);
    return 1;
  }
  // ReadMidiScore takes bytes, so the read text is copied into a byte vector.
  const std::vector<uint8_t> bytes(read.begin(), read.end());
  MidiScore score;
  Arrangement song;
  // Arrange runs only on a score that was read; error holds the reason from whichever step failed.
  if (!ReadMidiScore(bytes, score, error) || !Arrange(score, o.settings, song, error)) {
    Fail("cannot import " + midi_path + ": " + error);
    return 1;
  }
  const std::string text = WriteSongText(
      score, song, midi_path, o.extended ? SongLanguage::kExtended : SongLanguage::kClassic);
  if (!outfile::WriteWholeFile(song_path, text.data(), text.size(), error)) {
    Fail("cannot write " + song_path + ": " + error);
    return 1;
  }
  return 0;
}

}  // namespace importer
