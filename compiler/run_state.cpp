/*
 * Defines the shared run-state variables and their two resets. ResetSongState rewinds reading and
 * empties the voice lists; ResetCompilerRun also closes both files and restores the song defaults.
 */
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
CompileRun* CurrentRun = nullptr;

void ResetSongState() {
  for (VoiceList& list : VoiceLists) {
    ReleaseVoiceList(list);
    // This reads Run(), so CurrentRun must already be set when ResetSongState is called.
    list.lines = KeepsPlaces();
  }
  AtEndOfText = 0;
  LineNumber = 1;
}

void ResetCompilerRun() {
  CloseSongText(TextFile);
  CloseTarvFile(TrvFile);
  TrvFile.error = 0;
  for (VoiceList& list : VoiceLists) ReleaseVoiceList(list);
  AtEndOfText = 0;
  LineNumber = 1;
  DefaultLength = kInitialDefaultLength;
  CurrentOctave = kInitialOctave;
  std::fill(std::begin(PitchTable), std::end(PitchTable), uint16_t{0});
}

}  // namespace compiler
