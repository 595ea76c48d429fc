// TarvComp: compiles a song text into a compiled song file.
#include "cli/command_line.h"
#include "outfile/outfile.h"
#include "tarvcomp/tarvcomp_command.h"

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
  // A signal removes the compiled song half written, leaving the old one.
  outfile::RemoveOnSignals();
  return tarvcomp::RunTarvComp(argc, argv);
}
