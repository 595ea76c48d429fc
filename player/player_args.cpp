/*
 * Reads TarvRun's command line: long options are taken out of argv into ExtensionOptions, with
 * --from and --to parsed into SongWhere places, and the positional song name and optional tempo
 * word are read into PlayerArgs from what remains.
 */
#include "player/player_args.h"

#include "cli/command_line.h"
#include "song/file_names.h"
#include "song/song_reader.h"

namespace player {
namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool ParseSongWhere(std::string_view text, SongWhere& where) {
  if (text.empty()) return false;
  const char first = text[0];
  if (first == 'K' || first == 'k' || first == 'u' || first == 'U') {
    uint64_t n = 0;
    // At most 18 digits after the letter keeps n below 10^18, so it cannot overflow uint64_t.
    if (text.size() < 2 || text.size() > 19) return false;
    for (char c : text.substr(1)) {
      if (!IsDigit(c)) return false;
      n = n * 10 + uint64_t(c - '0');
    }
    const bool marker = first == 'K' || first == 'k';
    // A marker number must be at least 1, while u0 is a valid count of units.
    if (marker && n == 0) return false;
    where.kind = marker ? SongWhere::Kind::kMarker : SongWhere::Kind::kUnits;
    where.number = n;
    return true;
  }
  // [minutes:]seconds[.fraction]
  double minutes = 0;
  const std::size_t colon = text.find(':');
  std::string_view seconds_text = text;
  // Reads a non-empty run of digits with at most one '.', and the '.' only when a fraction is
  // allowed: "80.5" gives 80, then 0.5 at scale 0.1. A lone "." has no digit and is refused;
  // values of 1e9 or more are refused too.
  auto read_digits = [](std::string_view t, double& value, bool fraction_allowed) {
    value = 0;
    bool any = false;
    double scale = 0;
    for (char c : t) {
      if (c == '.' && fraction_allowed && scale == 0) {
        scale = 0.1;
        continue;
      }
      if (!IsDigit(c)) return false;
      any = true;
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        value += (c - '0') * scale;
        scale /= 10;
      }
    }
    return any && value < 1e9;
  };
  // Only the first colon splits the text; minutes take no fraction, and a second colon reaches the
  // seconds reader as a non-digit and fails. "1:20.5" gives 60 + 20.5 = 80.5 seconds.
  if (colon != std::string_view::npos) {
    if (!read_digits(text.substr(0, colon), minutes, false)) return false;
    seconds_text = text.substr(colon + 1);
  }
  double seconds = 0;
  if (!read_digits(seconds_text, seconds, true)) return false;
  where.kind = SongWhere::Kind::kSeconds;
  where.seconds = minutes * 60 + seconds;
  return true;
}

bool IsSongTextName(std::string_view name) {
  // Only the file's own name is checked, so a dot in a folder name cannot make a match.
  name = name.substr(song::OwnNameStart(name));
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  constexpr std::string_view kExtension = song::kTextExtension;
  for (std::size_t i = 0; i < 4; ++i) {
    // Folds A–Z to lower case, so the extension matches in any case.
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? char(tail[i] - 'A' + 'a') : tail[i];
    if (c != kExtension[i]) return false;
  }
  return true;
}

bool TakeExtensionOptions(int& argc, char** argv, ExtensionOptions& options, std::string& error) {
  std::vector<cli::LongOption> taken;
  std::vector<std::string_view> with_values = platform::PlatformValueOptions();
  // These options take a value; every other long option is taken without one.
  with_values.insert(with_values.end(), {"from", "to", "diagnostics"});
  if (!cli::TakeLongOptions(argc, argv, with_values, taken, error)) return false;
  for (const cli::LongOption& option : taken) {
    if (option.name == "from" || option.name == "to") {
      SongWhere& where = option.name == "from" ? options.from : options.to;
      if (!ParseSongWhere(option.value, where)) {
        error = "--" + option.name +
                " takes Kn (the nth marker), a time (1:20.5 or 80.5) or uN (units), not \"" +
                option.value + "\"";
        return false;
      }
      continue;
    }
    if (option.name == "warnings") {
      if (option.has_value) {
        error = cli::TakesNoValue(option);
        return false;
      }
      options.reports.warnings = true;
      continue;
    }
    // --no-status clears options.status, while --watch and --poll set their own flags.
    if (option.name == "no-status" || option.name == "watch" || option.name == "poll") {
      if (option.has_value) {
        error = cli::TakesNoValue(option);
        return false;
      }
      (option.name == "no-status" ? options.status
       : option.name == "watch"   ? options.watch
                                  : options.poll) = option.name != "no-status";
      continue;
    }
    if (option.name == "diagnostics") {
      if (!cli::ReadReportForm(option.value, options.reports.form, error)) return false;
      continue;
    }
    if (cli::StandardOption standard = cli::FindStandardOption(option);
        standard != cli::StandardOption::kNone) {
      if (option.has_value) {
        error = cli::TakesNoValue(option);
        return false;
      }
      (standard == cli::StandardOption::kHelp ? options.help : options.version) = true;
      continue;
    }
    if (!platform::ApplyPlatformOption(option, options.platform, error)) {
      error = "unknown option --" + option.name + " (see TarvRun --help)";
      return false;
    }
    // A platform option that is known but has a refused value can return true with error filled;
    // that still fails.
    if (!error.empty()) return false;
  }
  return true;
}

uint16_t ParseTempoCount(std::string_view text) {
  uint16_t value = 0;
  for (char c : text) {
    // Stops at the first non-digit, so "12x" gives 12 and a text with no leading digit gives 0.
    if (!IsDigit(c)) break;
    value = uint16_t(uint32_t(value) * 10 + uint32_t(c - '0'));
  }
  return value;
}

PlayerArgs ReadPlayerArgs(int argc, const char* const* argv) {
  PlayerArgs args;
  // With no song name at all, only the usage text is shown.
  if (argc < 2) {
    args.usage = true;
    return args;
  }
  args.song = argv[1];
  args.tempo = song::kDefaultTempoCount;
  if (argc < 3) return args;
  std::string_view option = argv[2];
  // A second word starting with a digit is the tempo count; any other word, empty included, asks
  // for the tempo to be measured, announced unless the word contains S or s.
  if (!option.empty() && IsDigit(option[0])) {
    args.tempo = ParseTempoCount(option);
  } else {
    args.measure = true;
    args.announce = option.find_first_of("Ss") == std::string_view::npos;
  }
  return args;
}

}  // namespace player
