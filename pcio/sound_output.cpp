#include "pcio/sound_output.h"

namespace pcio {

// Until the renderer exists the line is silent: passes are counted and dropped.
bool OpenSoundOutput(const PlatformOptions&, std::string&) { return true; }
void CloseSoundOutput() {}

}  // namespace pcio
