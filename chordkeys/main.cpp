// Zithrum: the chord keyboard.
#include <cstdio>
#include <string>
#include <vector>

#include "chordkeys/chord_keyboard.h"
#include "cli/command_line.h"
#include "platform/platform.h"
#include "song/constexpr_text.h"
#include "song/version.h"

namespace {

constexpr auto kUsage = song::JoinText(
    "Usage: Zithrum [options]\n"
    "Plays a chord for each key of three keyboard rows; Shift gives the seventh\n"
    "chords of the first two. Esc quits.\n"
    "  --output FILE       write the sound to FILE instead of the sound device\n"
    "  --rate N            passes per second of the emulated machine (default ",
    song::DecimalText<platform::kDefaultPassRate>(),
    ")\n"
    "  --sample-rate N     sample rate of the sound, 8000 to 192000\n"
    "  --filter=NAME       speaker (sounds like the PC speaker) or none\n"
    "  --tone=NAME         ideal (each voice a clean square wave) or exact\n"
    "  --stems             with --output NAME.wav, also NAME-1/2/3.wav, one per voice\n"
    "  --help              show this text\n"
    "  --version           show the version\n");

constexpr auto kVersion = song::JoinText("Zithrum ", song::kVersion, "\n");

// Gives the exit status when the options end the run (help, version, an
// error), or -1 to go on with `platform` set.
int TakeOptions(int& argc, char** argv, platform::PlatformOptions& platform) {
  std::vector<cli::LongOption> options;
  std::string error;
  if (!cli::TakeLongOptions(argc, argv, platform::PlatformValueOptions(), options, error)) {
    std::fprintf(stderr, "Zithrum: %s\n", error.c_str());
    return 2;
  }
  for (const cli::LongOption& option : options) {
    if (cli::StandardOption standard = cli::FindStandardOption(option);
        standard != cli::StandardOption::kNone) {
      if (option.has_value) {
        std::fprintf(stderr, "Zithrum: --%s takes no value\n", option.name.c_str());
        return 2;
      }
      return cli::WriteText(stdout, standard == cli::StandardOption::kHelp
                                        ? static_cast<const char*>(kUsage)
                                        : kVersion)
                 ? 0
                 : 2;
    }
    if (!platform::ApplyPlatformOption(option, platform, error)) {
      std::fprintf(stderr, "Zithrum: unknown option --%s (see --help)\n", option.name.c_str());
      return 2;
    }
    if (!error.empty()) {
      std::fprintf(stderr, "Zithrum: %s\n", error.c_str());
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
  platform::PlatformOptions platform;
  platform.hold_line_in_key_waits = true;  // a recording keeps the time between chords
  int status = TakeOptions(argc, argv, platform);
  if (status >= 0) return status;
  // The chord keyboard takes no arguments; any left are ignored.
  if (!platform::StartPlatform(platform)) return 2;
  chordkeys::RunChordKeyboard();
  // A recording that could not be written whole is no success.
  return platform::StopPlatform() ? 0 : 2;
}
