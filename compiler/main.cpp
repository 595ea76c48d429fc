// TarvComp: compiles a song text into a compiled song file.
#include "compiler/driver.h"

int main(int argc, char** argv) {
  return compiler::RunCompiler(argc, argv);
}
