/*
 * Turns diagnostics into text and byte offsets into places. PlaceOf converts a byte range into a
 * line, a column and an end column counted in characters, skipping UTF-8 continuation bytes, and
 * finds the line by searching a sorted list of line starts that AddLineStarts fills.
 * WriteGccDiagnostic prints a diagnostic and its notes in the "file:line:column: severity:
 * message" form, followed by the source line and a caret, showing long lines as a window.
 * JsonDiagnostic gives one JSON object per diagnostic. WantsColour chooses colour from NO_COLOR
 * and whether the stream is a terminal.
 */
#include "compiler/diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "song/utf8.h"

namespace compiler {
namespace {

// Bytes of the form 10xxxxxx continue a UTF-8 sequence, so counting only the other bytes counts
// characters.
constexpr bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Characters in `bytes`, as columns count them.
uint32_t CharacterCount(std::string_view bytes) {
  uint32_t n = 0;
  // For example, "aé" is three bytes but counts as two characters.
  for (unsigned char c : bytes) n += static_cast<uint32_t>(!IsContinuation(c));
  return n;
}

// Lines longer than this (in bytes) are shown as a window around the place.
constexpr std::size_t kLongLine = 240;

// The byte of `line` at which column `column` starts (its size when the line is
// shorter).
std::size_t ByteOfColumn(std::string_view line, uint32_t column) {
  // Column 1 is the first lead byte. In "aéb", column 3 starts at byte 3, because byte 2 is a
  // continuation byte and is skipped.
  uint32_t at = 1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (IsContinuation(static_cast<unsigned char>(line[i]))) continue;
    if (at == column) return i;
    ++at;
  }
  return line.size();
}

constexpr const char* kBold = "\033[1m";
constexpr const char* kReset = "\033[0m";

// kNote falls out of the switch to the cyan code, which is also returned for any value outside the
// three cases.
const char* ColourOf(Severity s) {
  switch (s) {
    case Severity::kError:
      return "\033[1;31m";
    case Severity::kWarning:
      return "\033[1;35m";
    case Severity::kNote:
      break;
  }
  return "\033[1;36m";
}

// "file:line:column: severity: message" and, with a place and a text, the
// source line and the caret under the place.
void WriteOne(std::FILE* out, const std::string& file, const TextPlace& place, Severity severity,
              const std::string& message, std::string_view text, bool colour,
              bool show_source = true) {
  std::string head = file.empty() ? std::string("TarvComp") : file;
  if (place.line != 0) {
    head += ":" + std::to_string(place.line);
    if (place.column != 0) head += ":" + std::to_string(place.column);
  }
  // With colour, the head is bold and the severity coloured, each followed by a reset code.
  std::string line = colour ? kBold + head + ":" + kReset + " " + ColourOf(severity) +
                                  SeverityName(severity) + ":" + kReset + " "
                            : head + ": " + SeverityName(severity) + ": ";
  line += message;
  line += "\n";
  // The source line and caret are shown only when asked for, when the place has both a line and a
  // column, and when there is text to take the line from.
  if (show_source && place.line != 0 && place.column != 0 && !text.empty()) {
    std::string_view source = SourceLine(text, place.line);
    // A long line is shown as a window around the place, so that a text of one
    // huge line does not repeat all of it for every diagnostic.
    uint32_t first = 1;  // the column the shown text starts at
    std::string_view shown = source;
    std::string before, after;
    // For a 1000-byte ASCII line with the place at column 500: at is 499, start is 419, end is 659
    // and first is 420, so "..." is shown on both sides.
    if (source.size() > kLongLine) {
      std::size_t at = ByteOfColumn(source, place.column);
      std::size_t start = at > kLongLine / 3 ? at - kLongLine / 3 : 0;
      while (start > 0 && IsContinuation(static_cast<unsigned char>(source[start]))) --start;
      std::size_t end = std::min(source.size(), start + kLongLine);
      while (end < source.size() && IsContinuation(static_cast<unsigned char>(source[end]))) ++end;
      shown = source.substr(start, end - start);
      first = 1 + CharacterCount(source.substr(0, start));
      if (start > 0) before = "...";
      if (end < source.size()) after = "...";
    }
    line += before;
    line.append(shown);
    line += after;
    line += "\n";
    // The caret line copies the tabs of the source so that it lines up.
    std::string caret(before.size(), ' ');
    uint32_t column = first;
    for (std::size_t i = 0; i < shown.size() && column < place.column; ++i) {
      auto c = static_cast<unsigned char>(shown[i]);
      if (IsContinuation(c)) continue;
      caret += c == '\t' ? '\t' : ' ';
      ++column;
    }
    while (column < place.column) {
      caret += ' ';
      ++column;
    }
    if (colour) caret += ColourOf(severity);
    caret += '^';
    // The tildes reach up to, but not including, end_column: column 5 with end_column 8 gives
    // "^~~".
    if (place.end_column > place.column + 1) caret.append(place.end_column - place.column - 1, '~');
    if (colour) caret += kReset;
    line += caret;
    line += "\n";
  }
  std::fputs(line.c_str(), out);
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence is copied when it is well formed, else U+FFFD.
    i += song::AppendUtf8At(out, s, i);
  }
  out += '"';
}

void AppendPlace(std::string& out, const TextPlace& p) {
  out += "\"line\":" + std::to_string(p.line) + ",\"column\":" + std::to_string(p.column) +
         ",\"end_column\":" + std::to_string(p.end_column);
}

}  // namespace

// Line starts are built only over the text up to begin, since later lines cannot hold the place.
TextPlace PlaceOf(std::string_view text, std::size_t begin, std::size_t end) {
  std::vector<std::size_t> starts = {0};
  AddLineStarts(text.substr(0, std::min(begin, text.size())), 0, starts);
  return PlaceOf(text, starts, begin, end);
}

// Records the offset after each newline from `from` onward. starts must begin with 0 and stay
// ascending for PlaceOf's binary search, so calls must move forward through the text.
void AddLineStarts(std::string_view text, std::size_t from, std::vector<std::size_t>& starts) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
}

TextPlace PlaceOf(std::string_view text, const std::vector<std::size_t>& starts, std::size_t begin,
                  std::size_t end) {
  // An empty or reversed range still marks one character, and end may point one past the text's
  // last byte.
  begin = std::min(begin, text.size());
  end = std::min(std::max(end, begin + 1), text.size() + 1);
  // The last line start at or before `begin`.
  auto after = std::upper_bound(starts.begin(), starts.end(), begin);
  std::size_t line_index = static_cast<std::size_t>(after - starts.begin()) - 1;
  std::size_t line_start = starts[line_index];
  std::size_t line_end = text.find('\n', begin);
  if (line_end == std::string_view::npos) line_end = text.size();
  // When the range reaches a CR that stands before the newline, the CR is left out of the line.
  if (line_end > begin && text[line_end - 1] == '\r' && end >= line_end) --line_end;
  TextPlace place;
  place.line = static_cast<uint32_t>(line_index + 1);
  place.column = 1 + CharacterCount(text.substr(line_start, begin - line_start));
  // A range crossing the line end is cut back to it, leaving end_column at least one past column.
  if (end > line_end) end = std::max(line_end, begin + 1);
  place.end_column =
      place.column +
      std::max<uint32_t>(1, CharacterCount(text.substr(begin, std::min(end, text.size()) - begin)));
  return place;
}

// Returns an empty view when the text has fewer lines than asked, and leaves out a CR before the
// newline.
std::string_view SourceLine(std::string_view text, uint32_t line) {
  std::size_t start = 0;
  for (uint32_t l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  if (end > start && text[end - 1] == '\r') --end;
  return text.substr(start, end - start);
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      break;
  }
  return "note";
}

void WriteGccDiagnostic(std::FILE* out, const Diagnostic& d, std::string_view text, bool colour) {
  WriteOne(out, d.file, d.place, d.severity, d.message, text, colour);
  for (const DiagnosticNote& note : d.notes) {
    // A note at the diagnostic's own place shows no second copy of the line.
    bool same = note.place.line == d.place.line && note.place.column == d.place.column &&
                note.place.end_column == d.place.end_column;
    // Notes take the diagnostic's file; a note at the diagnostic's own place prints its header
    // without repeating the source.
    WriteOne(out, d.file, note.place, Severity::kNote, note.message, text, colour, !same);
  }
  // Each diagnostic is flushed as soon as it is written.
  std::fflush(out);
}

// The result has no trailing newline; WriteJsonDiagnostic adds one to make a JSON line.
std::string JsonDiagnostic(const Diagnostic& d) {
  std::string out = "{\"file\":";
  AppendJsonString(out, d.file);
  out += ",";
  AppendPlace(out, d.place);
  out += ",\"severity\":\"";
  out += SeverityName(d.severity);
  out += "\",\"code\":";
  AppendJsonString(out, d.code);
  out += ",\"message\":";
  AppendJsonString(out, d.message);
  out += ",\"notes\":[";
  for (std::size_t i = 0; i < d.notes.size(); ++i) {
    if (i != 0) out += ",";
    out += "{";
    AppendPlace(out, d.notes[i].place);
    out += ",\"message\":";
    AppendJsonString(out, d.notes[i].message);
    out += "}";
  }
  out += "]}";
  return out;
}

void WriteJsonDiagnostic(std::FILE* out, const Diagnostic& d) {
  std::string line = JsonDiagnostic(d);
  line += "\n";
  std::fputs(line.c_str(), out);
  std::fflush(out);
}

// NO_COLOR set to any nonempty value turns colour off; otherwise colour is used only when out is a
// terminal.
bool WantsColour(std::FILE* out) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return isatty(fileno(out)) != 0;
}

}  // namespace compiler
