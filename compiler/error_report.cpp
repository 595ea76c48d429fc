#include "compiler/error_report.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "compiler/run_state.h"

namespace compiler {
namespace {

constexpr const char* kMessages[] = {
    /*  0 */ "- Usage: TARVCOMP <textfile> [<trvfile>]",
    /*  1 */ "opening textfile.",
    /*  2 */ "creating trvfile.",
    /*  3 */ "- Unknown command or No voice selected in textfile, line",
    /*  4 */ "reading textfile, line",
    /*  5 */ "- Illegal default note length in textfile, line",
    /*  6 */ "- Illegal voice reference in textfile, line",
    /*  7 */ "- Illegal octave value in textfile, line",
    /*  8 */ "- Illegal tempo change value in textfile, line",
    /*  9 */ "writing trvfile.",
    /* 10 */ "allocating necessary memory.",
    /* 11 */ "- Illegal note length in textfile, line",
};
static_assert(std::size(kMessages) == kErrorCount);

}  // namespace

void ReportError(ErrorCode code, uint32_t line) {
  if (RunStopped) return;
  RunStopped = true;
  AtEndOfText = 1;
  StopSongText(TextFile);
  // Song messages already shown stay ahead of the report on a shared terminal.
  std::fflush(ConsoleOut);
  std::fprintf(ErrorOut, " TarvComp: Error %s", kMessages[code]);
  if (line != 0) {
    std::fprintf(ErrorOut, ": %" PRIu32 ".\r\n", line);
  } else {
    std::fputs("\r\n", ErrorOut);
  }
  std::fflush(ErrorOut);
}

}  // namespace compiler
