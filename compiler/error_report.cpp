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
  uint64_t end = std::min<uint64_t>(ReadingOffset(), Run().text.size());
  while (end > at + 1 && IsWhiteSpace(static_cast<unsigned char>(Run().text[end - 1]))) --end;
  if (end <= at + 1 && at + 1 < Run().text.size() &&
      !IsWhiteSpace(static_cast<unsigned char>(Run().text[at + 1]))) {
    end = at + 2;
  }
  return end;
}

// When a comment closed just before `at` on the same line, the words after it
// were meant to be in it: a note says so.
void NoteClosedComment(Diagnostic& d, uint64_t at) {
  if (Run().last_comment_end == 0 || Run().last_comment_end > at) return;
  for (uint64_t i = Run().last_comment_end; i < at; ++i) {
    if (Run().text[i] == '\n') return;
  }
  uint64_t word_end = at;
  while (word_end < Run().text.size() &&
         IsLetter(static_cast<unsigned char>(Run().text[word_end]))) {
    ++word_end;
  }
  if (word_end < at + 2) return;  // a lone command letter is no stray word
  std::string word(Run().text.substr(at, word_end - at));
  std::string letters;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (i != 0) letters += i + 1 == word.size() ? " and " : ", ";
    letters += i == 0 ? static_cast<char>(FoldCase(static_cast<unsigned char>(word[i]))) : word[i];
  }
  TextPlace closed = KeptPlace(Run().last_comment_end - 1, Run().last_comment_end);
  d.notes.push_back({d.place, "the comment closed at column " + std::to_string(closed.column) +
                                  ", so \"" + word + "\" is read as " + letters});
}

// The report of error `code` at `at` in the text as a Diagnostic.
Diagnostic ErrorDiagnostic(ErrorCode code, int64_t at) {
  const ErrorText& t = kErrorTexts[code];
  if (code == kNoMemory) return FileError(code, Run().text_name, 0);
  if (code == kWritingTrv) return FileError(code, Run().words_name, TrvFile.error);
  uint64_t begin = at < 0 ? ReadingOffset() : static_cast<uint64_t>(at);
  Diagnostic d;
  if (code == kReadingText) {
    d = TextDiagnostic(Severity::kError, t.code, begin, begin + 1,
                       std::string(t.message) + ": " + std::strerror(TextFile.error));
    return d;
  }
  if (code == kUnknownCommand) {
    if (begin >= Run().text.size()) {
      uint64_t last = LastCharacter(0);
      d = TextDiagnostic(Severity::kError, t.code, last, last + 1,
                         "the text ends before any voice section");
      d.notes.push_back({d.place, "notes and rests are written in a voice section: V1, V2 or V3"});
      return d;
    }
    char c = Run().text[begin];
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
  uint64_t end = Run().text.size();
  while (end > from + 1 && (Run().text[end - 1] == '\n' || Run().text[end - 1] == '\r')) --end;
  return end > 0 ? end - 1 : 0;
}

Diagnostic TextDiagnostic(Severity severity, const char* code, uint64_t begin, uint64_t end,
                          std::string message) {
  Diagnostic d;
  d.file = Run().text_name;
  if (!Run().streamed) d.place = KeptPlace(begin, end);
  d.severity = severity;
  d.code = code;
  d.message = std::move(message);
  return d;
}

void AddNote(Diagnostic& d, uint64_t begin, uint64_t end, std::string message) {
  d.notes.push_back({KeptPlace(begin, end), std::move(message)});
}

TextPlace KeptPlace(uint64_t begin, uint64_t end) {
  if (Run().line_starts.empty()) Run().line_starts.push_back(0);
  // Line starts are found once, from where the last search stopped: a line start
  // past the last one kept is after a line end that was not yet scanned.
  std::size_t scanned = Run().line_starts.back();
  std::size_t upto = std::min<std::size_t>(static_cast<std::size_t>(begin), Run().text.size());
  if (upto > scanned) {
    AddLineStarts(Run().text.substr(0, upto), scanned, Run().line_starts);
  }
  return PlaceOf(Run().text, Run().line_starts, static_cast<std::size_t>(begin),
                 static_cast<std::size_t>(end));
}

void EmitDiagnostic(const Diagnostic& d) {
  Run().diagnostics.push_back(d);
}

void ReportError(ErrorCode code, uint32_t line, int64_t at) {
  if (Run().stopped) return;
  // Placed before the stop, which forgets where reading stood.
  Diagnostic d = ErrorDiagnostic(code, at);
  d.classic_line = line;
  Run().stopped = true;
  AtEndOfText = 1;
  StopSongText(TextFile);
  Run().diagnostics.push_back(std::move(d));
}

Diagnostic FileError(ErrorCode code, const std::string& file, int error) {
  const ErrorText& t = kErrorTexts[code];
  Diagnostic d;
  d.file = code == kUsageError ? std::string() : file;
  d.code = t.code;
  d.message = t.message;
  if (code == kCreatingTrv && error == 0) d.message += ": it is the song text itself";
  if (error != 0) d.message += std::string(": ") + std::strerror(error);
  return d;
}

void WriteClassicDiagnostic(std::FILE* out, const Diagnostic& d) {
  // One line a warning, as --warnings has always written; notes, and the
  // note-level findings, are left to the other forms.
  if (d.severity == Severity::kWarning) {
    std::string line =
        "TarvComp: warning: line " + std::to_string(d.place.line) + ": " + d.message + "\n";
    std::fputs(line.c_str(), out);
    return;
  }
  if (d.severity != Severity::kError) return;
  std::size_t code = 0;
  while (code < std::size(kErrorTexts) && d.code != kErrorTexts[code].code) ++code;
  if (code == std::size(kErrorTexts)) return;
  std::fprintf(out, " TarvComp: Error %s", kMessages[code]);
  if (d.classic_line != 0) {
    std::fprintf(out, ": %" PRIu32 ".\r\n", d.classic_line);
  } else {
    std::fputs("\r\n", out);
  }
}

}  // namespace compiler
