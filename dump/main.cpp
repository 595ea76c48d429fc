// TarvDump: lists, draws and exports a compiled song.
#include "cli/command_line.h"
#include "dump/dump_command.h"
#include "outfile/outfile.h"

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
  // A signal removes a picture or MIDI file half written, leaving the old one.
  outfile::RemoveOnSignals();
  return dump::RunTarvDump(argc, argv);
}
