// TarvComp: compiles a song text into a compiled song file; a text in the
// richer language is read through its front end (songlang/).
#include "cli/command_line.h"
#include "outfile/outfile.h"
#include "songlang/front.h"

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
  // A signal removes the compiled song half written, leaving the old one.
  outfile::RemoveOnSignals();
  return songlang::RunTarvComp(argc, argv);
}
