#include "songlang/diagnostic.h"

namespace songlang {
namespace {

constexpr const char* kSeverityNames[] = {"error", "warning", "note"};

// The text of line `line` (from 1) of `source`, without its line end.
std::string_view LineOf(std::string_view source, uint32_t line) {
  std::size_t at = 0;
  for (uint32_t n = 1; n < line; ++n) {
    at = source.find('\n', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  std::size_t end = source.find('\n', at);
  std::string_view text = source.substr(at, end == std::string_view::npos ? end : end - at);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

}  // namespace

bool WriteDiagnostic(std::FILE* out, const Diagnostic& d, std::string_view source) {
  std::string text = d.file;
  if (d.line != 0) text += ":" + std::to_string(d.line) + ":" + std::to_string(d.column);
  text += std::string(": ") + kSeverityNames[int(d.severity)] + ": " + d.message;
  if (!d.code.empty()) text += " [" + d.code + "]";
  text += "\n";
  std::string_view line = d.line != 0 ? LineOf(source, d.line) : std::string_view{};
  if (!line.empty() && d.column >= 1 && d.column <= line.size() + 1) {
    text += " ";
    text += line;
    text += "\n ";
    // Tabs stay tabs under the line, so the caret lines up in any terminal.
    for (uint32_t c = 1; c < d.column; ++c) text += line[c - 1] == '\t' ? '\t' : ' ';
    text += '^';
    for (uint32_t c = d.column + 1; c < d.end_column; ++c) text += '~';
    text += "\n";
  }
  for (const std::string& note : d.notes) text += d.file + ": note: " + note + "\n";
  bool ok = std::fputs(text.c_str(), out) >= 0;
  return std::fflush(out) == 0 && ok;
}

bool HasError(const std::vector<Diagnostic>& ds) {
  for (const Diagnostic& d : ds) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

}  // namespace songlang
