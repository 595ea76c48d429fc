#include "player/player_args.h"

#include "cli/command_line.h"
#include "song/song_reader.h"

namespace player {
namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool TakeExtensionOptions(int& argc, char** argv, ExtensionOptions& options, std::string& error) {
  std::vector<cli::LongOption> taken;
  if (!cli::TakeLongOptions(argc, argv, platform::PlatformValueOptions(), taken, error)) return false;
  for (const cli::LongOption& option : taken) {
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
    if (!error.empty()) return false;
  }
  return true;
}

uint16_t ParseTempoCount(std::string_view text) {
  uint16_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    value = uint16_t(uint32_t(value) * 10 + uint32_t(c - '0'));
  }
  return value;
}

PlayerArgs ReadPlayerArgs(int argc, const char* const* argv) {
  PlayerArgs args;
  if (argc < 2) {
    args.usage = true;
    return args;
  }
  args.song = argv[1];
  args.tempo = song::kDefaultTempoCount;
  if (argc < 3) return args;
  std::string_view option = argv[2];
  if (!option.empty() && IsDigit(option[0])) {
    args.tempo = ParseTempoCount(option);
  } else {
    args.measure = true;
    args.announce = option.find_first_of("Ss") == std::string_view::npos;
  }
  return args;
}

}  // namespace player
