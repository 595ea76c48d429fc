#include "compiler/run_state.h"

#include <algorithm>
#include <iterator>

#include "song/song_reader.h"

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
DiagnosticForm DiagnosticsForm = DiagnosticForm::kClassic;
bool Colour = false;
bool Info = false;
std::string TextName;
std::string TrvName;
std::string KeptText;
std::vector<std::size_t> KeptLineStarts;
std::map<std::string, uint32_t> WarningCounts;
uint64_t LastCommentEnd = 0;
uint16_t TempoAsRead = song::kDefaultTempoCount;
std::vector<Diagnostic>* CollectedDiagnostics = nullptr;
std::vector<TopLevelMark> TopLevelMarks;

void ResetSongState() {
  for (VoiceList& list : VoiceLists) {
    ReleaseVoiceList(list);
    list.lines = KeepsPlaces();
  }
  KeptText.clear();
  KeptLineStarts.assign(1, 0);
  WarningCounts.clear();
  TextFile.keep = KeepsPlaces() ? &KeptText : nullptr;
  // A front end may have looked at the text's first bytes before the run: they
  // are in the buffer already and count from offset 0.
  if (TextFile.keep != nullptr && TextFile.base == 0) {
    KeptText.assign(reinterpret_cast<const char*>(TextFile.buffer),
                    static_cast<std::size_t>(TextFile.limit - TextFile.buffer));
  }
  LastCommentEnd = 0;
  TopLevelMarks.clear();
  TempoAsRead = song::kDefaultTempoCount;
  AtEndOfText = 0;
  LineNumber = 1;
  MessageLines = 0;
}

void ResetCompilerRun() {
  CloseSongText(TextFile);
  CloseTarvFile(TrvFile);
  TrvFile.error = 0;
  Warnings = false;
  Info = false;
  DiagnosticsForm = DiagnosticForm::kClassic;
  Colour = false;
  CollectedDiagnostics = nullptr;
  TextName.clear();
  TrvName.clear();
  ResetSongState();
  KeptText.shrink_to_fit();
  KeptLineStarts.shrink_to_fit();
  DefaultLength = kInitialDefaultLength;
  CurrentOctave = kInitialOctave;
  std::fill(std::begin(PitchTable), std::end(PitchTable), uint16_t{0});
  ConsoleOut = stdout;
  ErrorOut = stderr;
  RunStopped = false;
}

}  // namespace compiler
