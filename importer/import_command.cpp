#include "importer/import_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "importer/arrange.h"
#include "importer/midi_score.h"
#include "importer/song_text.h"
#include "song/constexpr_text.h"
#include "song/version.h"

namespace importer {
namespace {

constexpr auto kVersionText = song::JoinText("TarvImport ", song::kVersion, "\n");
constexpr const char* kUsageText = "Usage: TarvImport [options] song.mid [song.sng]\n";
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

struct Options {
  ImportSettings settings;
  bool help = false, version = false, extended = false;
};

void Fail(const std::string& message) {
  std::fprintf(stderr, "TarvImport: %s\n", message.c_str());
}

bool ReadOptions(int& argc, char** argv, Options& o) {
  std::vector<cli::LongOption> taken;
  std::string error;
  if (!cli::TakeLongOptions(argc, argv, {"grid", "voices"}, taken, error)) {
    Fail(error);
    return false;
  }
  for (const cli::LongOption& opt : taken) {
    const bool wants_value = opt.name == "grid" || opt.name == "voices";
    const cli::StandardOption standard = cli::FindStandardOption(opt);
    const bool known = wants_value || opt.name == "drums" || opt.name == "extended" ||
                       standard != cli::StandardOption::kNone;
    if (!known) {
      Fail("unknown option --" + opt.name + " (see TarvImport --help)");
      return false;
    }
    if (!wants_value && opt.has_value) {
      Fail(cli::TakesNoValue(opt));
      return false;
    }
    if (opt.name == "grid") {
      uint32_t n = 0;
      bool ok = cli::ParseNumber(opt.value, {1, 64}, n);
      ok = ok && (n & (n - 1)) == 0;
      if (!ok) {
        Fail("--grid wants 1, 2, 4, 8, 16, 32 or 64, not \"" + opt.value + "\"");
        return false;
      }
      o.settings.grid = int(n);
    } else if (opt.name == "voices") {
      if (!ParseVoices(opt.value, o.settings, error)) {
        Fail(error);
        return false;
      }
    } else if (opt.name == "drums") {
      o.settings.drums = true;
    } else if (opt.name == "extended") {
      o.extended = true;
    } else if (standard == cli::StandardOption::kHelp) {
      o.help = true;
    } else {
      o.version = true;
    }
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.insert(bytes.end(), buf, buf + n);
    // One byte over the limit is enough to refuse the file.
    if (bytes.size() > kMaxFileBytes) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  if (failed) error = std::strerror(saved);
  return !failed;
}

// Writes through a temporary file beside the target, renamed over it when whole.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // A new song text gets the usual permissions, not mkstemp's private ones.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* f = fdopen(fd, "wb");
  bool ok = f != nullptr;
  if (ok) ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (ok) ok = std::fflush(f) == 0;
  int saved = errno;
  if (f) {
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      saved = errno;
    }
  } else {
    close(fd);
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    std::remove(temp.c_str());
    error = std::strerror(saved);
  }
  return ok;
}

// song.mid -> song.sng: the ending after the last '.' of the file name is replaced.
std::string SongNameFor(const std::string& midi) {
  const std::size_t slash = midi.find_last_of('/');
  const std::size_t dot = midi.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return midi + ".sng";
  return midi.substr(0, dot) + ".sng";
}

}  // namespace

int RunTarvImport(int argc, char** argv) {
  Options o;
  if (!ReadOptions(argc, argv, o)) return 1;
  if (o.help || o.version) return cli::WriteText(stdout, o.help ? kHelpText : kVersionText) ? 0 : 1;
  if (argc != 2 && argc != 3) {
    std::fputs(kUsageText, stderr);
    return 1;
  }
  const std::string midi_path = argv[1];
  const std::string song_path = argc == 3 ? argv[2] : SongNameFor(midi_path);
  if (cli::SameFile(midi_path, song_path) || midi_path == song_path) {
    Fail("will not write over the MIDI file itself: " + song_path);
    return 1;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(midi_path, bytes, error)) {
    Fail("cannot read " + midi_path + ": " + error);
    return 1;
  }
  MidiScore score;
  Arrangement song;
  if (!ReadMidiScore(bytes, score, error) || !Arrange(score, o.settings, song, error)) {
    Fail("cannot import " + midi_path + ": " + error);
    return 1;
  }
  const std::string text = WriteSongText(
      score, song, midi_path, o.extended ? SongLanguage::kExtended : SongLanguage::kClassic);
  if (!WriteTextFile(song_path, text, error)) {
    Fail("cannot write " + song_path + ": " + error);
    return 1;
  }
  return 0;
}

}  // namespace importer
