// TarvDump's command line: reads the options and the song file, then writes the
// listing, the picture and the MIDI file that were asked for.
#pragma once

namespace dump {

// Runs TarvDump on `argv` (which it may reorder) and gives the exit status:
// 0 when everything asked for was written, 1 otherwise (the reason on stderr).
int RunTarvDump(int argc, char** argv);

}  // namespace dump
