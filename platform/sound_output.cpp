/*
 * Chooses and drives the speaker output: a file when an output name is given, the sound device
 * otherwise, opened either at once or at its first sound. Closing finishes both kinds, and
 * PlayFrom starts both at a pass, giving the earlier of the passes they report.
 */
#include "platform/sound_output.h"

#include <algorithm>

#include "platform/internal/speaker_outputs.h"

namespace platform {

bool OpenSoundOutput(const PlatformOptions& options, std::string& error) {
  // Any output already open is closed first, so reopening never leaves two open.
  CloseSoundOutput();
  if (options.stems && options.output.empty()) {
    error = "--stems needs --output NAME.wav (or .flac): the stems are written beside it";
    return false;
  }
  return options.output.empty() ? OpenSdlSpeaker(options, error) : OpenFileSpeaker(options, error);
}

bool OpenSoundOutputAtFirstSound(const PlatformOptions& options, std::string& error,
                                 void (*no_device)(const std::string& error)) {
  // With stems but no output name, OpenSoundOutput gives the stems error instead of the device
  // being deferred.
  if (!options.output.empty() || options.stems) return OpenSoundOutput(options, error);
  CloseSoundOutput();
  OpenSdlSpeakerAtFirstSound(options, no_device);
  return true;
}

bool CloseSoundOutput() {
  // Both kinds are closed each time; only the file's result decides whether the output was
  // complete.
  bool complete = CloseFileSpeaker();
  CloseSdlSpeaker();
  return complete;
}

uint64_t PlayFrom(uint64_t from) {
  const uint64_t file = StartFileSpeakerAt(from);
  const uint64_t device = StartSdlSpeakerAt(from);
  return std::min(file, device);
}

void ExpectPasses(uint64_t passes) {
  ExpectFilePasses(passes);
}

}  // namespace platform
