#include "compiler/error_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "compiler/run_state.h"
#include "compiler/text_reader.h"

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

// The same errors for the other forms: a code and a message, and a note on
// what the command needs (empty for none).
struct ErrorText {
  const char* code;
  const char* message;
  const char* needs;
};
constexpr ErrorText kErrorTexts[] = {
    /*  0 */ {"usage", "no song text named; usage: TarvComp <textfile> [<trvfile>] [/<pitch>]", ""},
    /*  1 */ {"open-text", "cannot open the song text", ""},
    /*  2 */ {"create-trv", "cannot create the compiled file", ""},
    /*  3 */ {"unknown-command", "unknown command, or no voice selected", ""},
    /*  4 */ {"read-text", "cannot read the song text", ""},
    /*  5 */
    {"default-length", "illegal default note length",
     "L needs a number from 1 right after it, as in L8"},
    /*  6 */ {"voice-reference", "illegal voice reference", "V needs 1, 2 or 3 right after it"},
    /*  7 */ {"octave", "illegal octave value", "O needs a number from 1 right after it, as in O4"},
    /*  8 */
    {"tempo-value", "illegal tempo change value",
     "T at the top level needs a number from 1 right after it, as in T4450"},
    /*  9 */ {"write-trv", "cannot write the compiled file", ""},
    /* 10 */ {"memory", "out of memory for the song", ""},
    /* 11 */
    {"note-length", "illegal note length",
     "a length of 0 is no note; lengths run from 1 (a whole note) up"},
};
static_assert(std::size(kErrorTexts) == kErrorCount);

constexpr bool IsLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The end of the command at `at` for its report: up to the reading point,
// white space left out; a command letter alone takes the character that
// stands where its number should.
uint64_t CommandEnd(uint64_t at) {
  uint64_t end = std::min<uint64_t>(ReadingOffset(), KeptText.size());
  while (end > at + 1 && IsWhiteSpace(static_cast<unsigned char>(KeptText[end - 1]))) --end;
  if (end <= at + 1 && at + 1 < KeptText.size() &&
      !IsWhiteSpace(static_cast<unsigned char>(KeptText[at + 1]))) {
    end = at + 2;
  }
  return end;
}

// When a comment closed just before `at` on the same line, the words after it
// were meant to be in it: a note says so.
void NoteClosedComment(Diagnostic& d, uint64_t at) {
  if (LastCommentEnd == 0 || LastCommentEnd > at) return;
  for (uint64_t i = LastCommentEnd; i < at; ++i) {
    if (KeptText[i] == '\n') return;
  }
  uint64_t word_end = at;
  while (word_end < KeptText.size() && IsLetter(static_cast<unsigned char>(KeptText[word_end]))) {
    ++word_end;
  }
  if (word_end < at + 2) return;  // a lone command letter is no stray word
  std::string word = KeptText.substr(at, word_end - at);
  std::string letters;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (i != 0) letters += i + 1 == word.size() ? " and " : ", ";
    letters += i == 0 ? static_cast<char>(FoldCase(static_cast<unsigned char>(word[i]))) : word[i];
  }
  TextPlace closed = KeptPlace(LastCommentEnd - 1, LastCommentEnd);
  d.notes.push_back({d.place, "the comment closed at column " + std::to_string(closed.column) +
                                  ", so \"" + word + "\" is read as " + letters});
}

Diagnostic FileDiagnostic(const std::string& file, const char* code, std::string message,
                          int error) {
  Diagnostic d;
  d.file = file;
  d.code = code;
  d.message = std::move(message);
  if (error != 0) d.message += std::string(": ") + std::strerror(error);
  return d;
}

// The report of error `code` as a Diagnostic.
Diagnostic ErrorDiagnostic(ErrorCode code, int64_t at) {
  const ErrorText& t = kErrorTexts[code];
  switch (code) {
    case kUsageError:
      return FileDiagnostic("", t.code, t.message, 0);
    case kOpeningText:
      return FileDiagnostic(TextName, t.code, t.message, TextFile.error);
    case kCreatingTrv:
      if (TrvFile.error == 0) {
        return FileDiagnostic(TrvName, t.code,
                              std::string(t.message) + ": it is the song text itself", 0);
      }
      return FileDiagnostic(TrvName, t.code, t.message, TrvFile.error);
    case kWritingTrv:
      return FileDiagnostic(TrvName, t.code, t.message, TrvFile.error);
    case kNoMemory:
      return FileDiagnostic(TextName, t.code, t.message, 0);
    default:
      break;
  }
  uint64_t begin = at < 0 ? ReadingOffset() : static_cast<uint64_t>(at);
  Diagnostic d;
  if (code == kReadingText) {
    d = TextDiagnostic(Severity::kError, t.code, begin, begin + 1,
                       std::string(t.message) + ": " + std::strerror(TextFile.error));
    return d;
  }
  if (code == kUnknownCommand) {
    if (begin >= KeptText.size()) {
      uint64_t last = LastCharacter(0);
      d = TextDiagnostic(Severity::kError, t.code, last, last + 1,
                         "the text ends before any voice section");
      d.notes.push_back({d.place, "notes and rests are written in a voice section: V1, V2 or V3"});
      return d;
    }
    char c = KeptText[begin];
    d = TextDiagnostic(Severity::kError, t.code, begin, begin + 1,
                       std::string("'") + c + "' needs a voice: no voice is selected");
    d.notes.push_back({d.place,
                       "notes, rests, < and > come after V1, V2 or V3; prose goes "
                       "in a comment"});
    NoteClosedComment(d, begin);
    return d;
  }
  d = TextDiagnostic(Severity::kError, t.code, begin, CommandEnd(begin), t.message);
  NoteClosedComment(d, begin);
  if (d.notes.empty() && t.needs[0] != '\0') d.notes.push_back({d.place, t.needs});
  return d;
}

}  // namespace

uint64_t LastCharacter(uint64_t from) {
  uint64_t end = KeptText.size();
  while (end > from + 1 && (KeptText[end - 1] == '\n' || KeptText[end - 1] == '\r')) --end;
  return end > 0 ? end - 1 : 0;
}

Diagnostic TextDiagnostic(Severity severity, const char* code, uint64_t begin, uint64_t end,
                          std::string message) {
  Diagnostic d;
  d.file = TextName;
  d.place = KeptPlace(begin, end);
  d.severity = severity;
  d.code = code;
  d.message = std::move(message);
  return d;
}

void AddNote(Diagnostic& d, uint64_t begin, uint64_t end, std::string message) {
  d.notes.push_back({KeptPlace(begin, end), std::move(message)});
}

TextPlace KeptPlace(uint64_t begin, uint64_t end) {
  if (KeptLineStarts.empty()) KeptLineStarts.push_back(0);
  // Line starts are found once, from where the last search stopped: a line start
  // past the last one kept is after a line end that was not yet scanned.
  std::size_t scanned = KeptLineStarts.back();
  std::size_t upto = std::min<std::size_t>(static_cast<std::size_t>(begin), KeptText.size());
  if (upto > scanned) {
    AddLineStarts(std::string_view(KeptText).substr(0, upto), scanned, KeptLineStarts);
  }
  return PlaceOf(KeptText, KeptLineStarts, static_cast<std::size_t>(begin),
                 static_cast<std::size_t>(end));
}

void EmitDiagnostic(const Diagnostic& d) {
  if (CollectedDiagnostics != nullptr) {
    CollectedDiagnostics->push_back(d);
    return;
  }
  // Song messages already shown stay ahead of the report on a shared terminal.
  std::fflush(ConsoleOut);
  switch (DiagnosticsForm) {
    case DiagnosticForm::kClassic: {
      // One line a warning, as --warnings has always written; notes, and the
      // note-level findings, are left to the other forms.
      if (d.severity != Severity::kWarning) break;
      std::string line =
          "TarvComp: warning: line " + std::to_string(d.place.line) + ": " + d.message + "\n";
      std::fputs(line.c_str(), ErrorOut);
      break;
    }
    case DiagnosticForm::kGcc:
      WriteGccDiagnostic(ErrorOut, d, KeptText, Colour);
      break;
    case DiagnosticForm::kJson:
      WriteJsonDiagnostic(ErrorOut, d);
      break;
  }
}

void ReportError(ErrorCode code, uint32_t line, int64_t at) {
  if (RunStopped) return;
  if (DiagnosticsForm != DiagnosticForm::kClassic || CollectedDiagnostics != nullptr) {
    Diagnostic d = ErrorDiagnostic(code, at);
    RunStopped = true;
    AtEndOfText = 1;
    StopSongText(TextFile);
    EmitDiagnostic(d);
    std::fflush(ErrorOut);
    return;
  }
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
