// TarvDump: lists, draws and exports a compiled song.
#include "dump/dump_command.h"

int main(int argc, char** argv) {
  return dump::RunTarvDump(argc, argv);
}
