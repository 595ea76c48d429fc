// TarvRun --watch: the live loop. A song text is compiled and played; every
// save of it is compiled again and played from the marker at or before the
// first place the song changed (the first word that differs from the version
// playing); a save that does not compile leaves the playing version on and
// shows its reports until a good one. Keys: Space pauses and resumes, Left
// and Right go to the previous and next marker, Home to the start, q or Esc
// quit. With --output the sound file is written again on every good save, and
// nothing plays; only a whole file replaces the last one (keys do not stop a
// render, a stopped one is given up). Saves are compiled beside the loop, so
// q, Esc and the ending signals never wait for a compile. The terminal is given
// back on every way out (the platform's).
#pragma once

#include "player/player_args.h"

namespace player {

// Runs the loop on the song text `path` at tempo count `tempo`. Gives the exit
// status: 0 after q or Esc (or with --output, never: a signal ends it), 255
// when the first compile fails, 2 when the output cannot be opened.
int RunWatch(const char* path, uint16_t tempo, const ExtensionOptions& options);

}  // namespace player
