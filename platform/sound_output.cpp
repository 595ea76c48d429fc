#include "platform/sound_output.h"

#include "platform/internal/speaker_outputs.h"

namespace platform {

bool OpenSoundOutput(const PlatformOptions& options, std::string& error) {
  CloseSoundOutput();
  if (options.stems && options.output.empty()) {
    error = "--stems needs --output NAME.wav (or .flac): the stems are written beside it";
    return false;
  }
  return options.output.empty() ? OpenSdlSpeaker(options, error) : OpenFileSpeaker(options, error);
}

bool OpenSoundOutputAtFirstSound(const PlatformOptions& options, std::string& error,
                                 void (*no_device)(const std::string& error)) {
  if (!options.output.empty() || options.stems) return OpenSoundOutput(options, error);
  CloseSoundOutput();
  OpenSdlSpeakerAtFirstSound(options, no_device);
  return true;
}

bool CloseSoundOutput() {
  bool complete = CloseFileSpeaker();
  CloseSdlSpeaker();
  return complete;
}

void ExpectPasses(uint64_t passes) {
  ExpectFilePasses(passes);
}

}  // namespace platform
