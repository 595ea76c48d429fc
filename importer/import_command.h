// TarvImport's command line: reads a Standard MIDI File and writes a song text
// in the classic language next to it (or where the second name says), through
// outfile/: the target is replaced only when the text is complete.
#pragma once

namespace importer {

// Runs TarvImport on argv; gives the exit status (0 done, 1 any failure, with
// one line on the error output).
int RunTarvImport(int argc, char** argv);

}  // namespace importer
