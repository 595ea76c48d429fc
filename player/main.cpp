// TarvRun: plays a compiled song once, at a given tempo count or one measured
// on this machine, and exits with the code of the key that ended it.
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "platform/platform.h"
#include "platform/sound_output.h"
#include "player/player_args.h"
#include "tarvfunc/check_speed.h"
#include "tarvfunc/tarv_file.h"
#include "tarvfunc/tarv_synth.h"

namespace {

// The name the loader will open: ".trv" added when the name holds no ".".
std::string SongPath(const char* name) {
  std::string path = name;
  if (path.find('.') == std::string::npos) path += ".trv";
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  player::ExtensionOptions options;
  std::string error;
  if (!player::TakeExtensionOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  if (options.help || options.version) {
    return cli::WriteText(stdout, options.help ? player::kHelpText : player::kVersionText) ? 0 : 2;
  }

  player::PlayerArgs args = player::ReadPlayerArgs(argc, argv);
  if (args.usage) {
    std::fputs(player::kUsageText, stdout);
    return 1;
  }

  // Opening the sound file empties it: it must not be the song about to be read.
  if (cli::SameFile(options.platform.output, SongPath(args.song))) {
    std::fprintf(stderr, "TarvRun: the sound file %s is the song itself; nothing was written\n",
                 options.platform.output.c_str());
    return 2;
  }
  if (!platform::StartPlatform(options.platform)) return 2;
  uint16_t tempo = args.tempo;
  if (args.measure) {
    if (args.announce) {
      std::fputs(player::kCheckingLine, stdout);
      std::fflush(stdout);
    }
    tempo = tarvfunc::CheckSpeed(player::kCheckRuns, player::kCheckNotes, player::kCheckTempo,
                                 player::kCheckDuration);
  }
  // As PlayTarvFileKey, with the song's length told to the output for its progress bar.
  int16_t result = -1;
  song::SongBuffer song = tarvfunc::LoadTarvFile(args.song, tempo);
  if (song.words != nullptr) {
    platform::ExpectPasses(tarvfunc::SongPasses(song));
    tarvfunc::PlayTarvBufferKey(song);
    tarvfunc::FreeTarvBuffer(song);
    result = tarvfunc::TakeWaitingKey();
  }
  // A sound file that could not be written whole is no success, whatever the song did.
  if (!platform::StopPlatform()) return 2;
  return result & 0xFF;
}
