// TarvImport: turns a Standard MIDI File into a three-voice song text.
#include "cli/command_line.h"
#include "importer/import_command.h"
#include "outfile/outfile.h"

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
  // A signal removes the song text half written, leaving the old one.
  outfile::RemoveOnSignals();
  return importer::RunTarvImport(argc, argv);
}
