// TarvImport: turns a Standard MIDI File into a three-voice song text.
#include "importer/import_command.h"

int main(int argc, char** argv) {
  return importer::RunTarvImport(argc, argv);
}
