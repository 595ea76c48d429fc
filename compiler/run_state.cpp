#include "compiler/run_state.h"

#include <algorithm>
#include <iterator>

namespace compiler {

TextStream TextFile;
TarvStream TrvFile;
uint16_t AtEndOfText = 0;
uint32_t LineNumber = 1;
int16_t DefaultLength = kInitialDefaultLength;
int16_t CurrentOctave = kInitialOctave;
VoiceList VoiceLists[3];
uint16_t PitchTable[13];
std::FILE* ConsoleOut = stdout;
std::FILE* ErrorOut = stderr;
bool RunStopped = false;
bool Warnings = false;
uint32_t MessageLines = 0;

void ResetSongState() {
  for (VoiceList& list : VoiceLists) {
    ReleaseVoiceList(list);
    list.lines = Warnings;
  }
  AtEndOfText = 0;
  LineNumber = 1;
  MessageLines = 0;
}

void ResetCompilerRun() {
  CloseSongText(TextFile);
  CloseTarvFile(TrvFile);
  Warnings = false;
  ResetSongState();
  DefaultLength = kInitialDefaultLength;
  CurrentOctave = kInitialOctave;
  std::fill(std::begin(PitchTable), std::end(PitchTable), uint16_t{0});
  ConsoleOut = stdout;
  ErrorOut = stderr;
  RunStopped = false;
}

}  // namespace compiler
