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

bool CloseSoundOutput() {
  bool complete = CloseFileSpeaker();
  CloseSdlSpeaker();
  return complete;
}

void ExpectPasses(uint64_t passes) {
  ExpectFilePasses(passes);
}

}  // namespace platform
