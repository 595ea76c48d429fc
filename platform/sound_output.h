// The speaker line made audible: installs a Speaker that renders the passes to
// the sound device, or to a file when options.output names one.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// Opens the output and installs it as the speaker. Gives false with `error`
// naming the cause when it cannot be opened.
bool OpenSoundOutput(const PlatformOptions& options, std::string& error);

// As OpenSoundOutput, but the sound device opens only at the first sound, so a
// program that ends before making any (a key already waiting, nothing to play)
// never needs one. If the device cannot be opened then, `no_device` is given the
// one line naming the cause (as `error` would have it) and the line stays silent.
// A file opens at once.
bool OpenSoundOutputAtFirstSound(const PlatformOptions& options, std::string& error,
                                 void (*no_device)(const std::string& error));

// Drains what was rendered (the device plays it out, a file is finished) and
// closes the output. Safe to call when nothing is open. Gives false when a file
// could not be written whole.
bool CloseSoundOutput();

// Makes the output, open and nothing yet written, sound a part of a song from
// pass `from` as the whole song's render sounds there: the same samples from
// the whole render's first sample at or after `from`, the coupling in the
// song's state (platform/line_renderer.h, StartLineRendererAt). Gives the pass
// the song must be written from: up to kSettleSeconds before `from`, rendered
// unheard. A device opened at the first sound starts so when it opens.
uint64_t PlayFrom(uint64_t from);

// Tells the output how many passes are coming, so a long render to a file can
// show its progress on a terminal.
void ExpectPasses(uint64_t passes);

}  // namespace platform
