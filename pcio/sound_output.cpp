/*
 * Chooses the speaker: an empty output name goes to OpenSdlSpeaker, any other to OpenFileSpeaker,
 * after closing both. Only the file speaker's result decides whether a close is complete.
 */
#include "pcio/sound_output.h"

#include "pcio/pcio.h"
#include "pcio/speaker_outputs.h"

namespace pcio {
namespace {

void NoNote(void*) {}
void DropPasses(void*, const PassLevels*, std::size_t) {}

}  // namespace

void InstallSilentSpeaker() {
  // note_increments is left out here, and InstallSpeaker fills it with a no-op.
  InstallSpeaker({nullptr, NoNote, DropPasses, NoNote});
}

bool OpenSoundOutput(const PlatformOptions& options, std::string& error) {
  CloseSoundOutput();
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

}  // namespace pcio
