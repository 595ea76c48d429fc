// TarvComp: compiles a song text into a compiled song file; a text in the
// richer language is read through its front end (songlang/).
#include "songlang/front.h"

int main(int argc, char** argv) {
  return songlang::RunTarvComp(argc, argv);
}
