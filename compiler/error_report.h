// The compiler's one error report. Every failure the compiler finds is reported
// where it is found, by number, through the fixed message table below; the first
// report ends the run, and RunCompiler then ends with status 1.
#pragma once

#include <cstdint>

namespace compiler {

enum ErrorCode : uint16_t {
  kUsageError = 0,
  kOpeningText = 1,
  kCreatingTrv = 2,
  kUnknownCommand = 3,
  kReadingText = 4,
  kIllegalDefaultLength = 5,
  kIllegalVoice = 6,
  kIllegalOctave = 7,
  kIllegalTempo = 8,
  kWritingTrv = 9,
  kNoMemory = 10,
  kIllegalNoteLength = 11,
  kErrorCount
};

// Writes " TarvComp: Error <message>" to ErrorOut, then ": <line>.\r\n" when
// `line` is not 0, else "\r\n", and ends the run: RunStopped is set, the song
// text reads as ended from here on (AtEndOfText is set too), and the caller
// returns without doing more. Only the first report of a run is written.
void ReportError(ErrorCode code, uint32_t line);

}  // namespace compiler
