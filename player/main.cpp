// TarvRun: plays a compiled song once, at a given tempo count or one measured
// on this machine, and exits with the code of the key that ended it.
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "platform/platform.h"
#include "platform/sound_output.h"
#include "player/player_args.h"
#include "song/file_names.h"
#include "tarvfunc/check_speed.h"
#include "tarvfunc/tarv_file.h"
#include "tarvfunc/tarv_synth.h"

namespace {

// The name the loader will open.
std::string SongPath(const char* name) {
  return song::WithDefaultExtension(name, song::kCompiledExtension);
}

}  // namespace

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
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

  // The sound file is renamed over its name once written: it must not be the song.
  if (cli::SameFile(options.platform.output, SongPath(args.song))) {
    std::fprintf(stderr, "TarvRun: the sound file %s is the song itself; nothing was written\n",
                 options.platform.output.c_str());
    return 2;
  }
  // The song is loaded before any output opens: a song that does not load leaves
  // a sound file as it was, and is reported as such even with no sound device.
  // Its tempo word is set once the tempo is known.
  song::SongBuffer song = tarvfunc::LoadTarvFile(args.song, args.tempo);
  if (song.words == nullptr) return 0xFF;  // PlayTarvFileKey's -1
  if (!platform::StartPlatform(options.platform)) {
    tarvfunc::FreeTarvBuffer(song);
    return 2;
  }
  if (args.measure) {
    if (args.announce) {
      // A console that is gone (a closed pipe) loses the line; the song still plays.
      if (!cli::WriteText(stdout, player::kCheckingLine)) {
        std::perror("TarvRun: cannot write to standard output");
      }
    }
    const uint16_t tempo = tarvfunc::CheckSpeed(player::kCheckRuns, player::kCheckNotes,
                                                player::kCheckTempo, player::kCheckDuration);
    const_cast<song::SongWord*>(song.words)[0] = tempo;  // the buffer is ours, from the loader
  }
  // As PlayTarvFileKey, with the song's length told to the output for its progress bar.
  platform::ExpectPasses(tarvfunc::SongPasses(song));
  tarvfunc::PlayTarvBufferKey(song);
  tarvfunc::FreeTarvBuffer(song);
  const int16_t result = tarvfunc::TakeWaitingKey();
  // A sound file that could not be written whole is no success, whatever the song did.
  if (!platform::StopPlatform()) return 2;
  return result & 0xFF;
}
