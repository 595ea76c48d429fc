// Well-formed UTF-8, one reading for every writer that must give it (the JSON
// diagnostics, a drawn title): a sequence is its lead byte's length of bytes,
// continuation bytes after the first, and no overlong form, surrogate or value
// past U+10FFFF. Every other byte stands for itself alone and is replaced by
// U+FFFD where text must be valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace song {

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), or
// 0 when none starts there.
constexpr std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned c = byte(at);
  const std::size_t len = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
  if (len == 0 || at + len > text.size()) return 0;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool ok = cp >= kLeast[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
  return ok ? len : 0;
}

static_assert(Utf8SequenceAt("a", 0) == 1 && Utf8SequenceAt("\xC3\xA9", 0) == 2);
static_assert(Utf8SequenceAt("\xE2\x99\xAB", 0) == 3 && Utf8SequenceAt("\xF0\x9F\x8E\xB5", 0) == 4);
static_assert(Utf8SequenceAt("\xC0\xAF", 0) == 0 && Utf8SequenceAt("\xE0\x80\xAF", 0) == 0);
static_assert(Utf8SequenceAt("\xED\xA0\x80", 0) == 0 && Utf8SequenceAt("\xF4\x90\x80\x80", 0) == 0);
static_assert(Utf8SequenceAt("\xFF", 0) == 0 && Utf8SequenceAt("\x80", 0) == 0);
static_assert(Utf8SequenceAt("\xC3", 0) == 0 && Utf8SequenceAt("\xE2\x99", 0) == 0);

// Appends the well-formed sequence at text[at] to `out`, or U+FFFD for a byte
// that starts none; gives the bytes taken.
inline std::size_t AppendUtf8At(std::string& out, std::string_view text, std::size_t at) {
  const std::size_t len = Utf8SequenceAt(text, at);
  if (len == 0) {
    out += "\xEF\xBF\xBD";
    return 1;
  }
  out.append(text.substr(at, len));
  return len;
}

// `text` with every byte that does not belong to a well-formed sequence
// replaced by U+FFFD.
inline std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += AppendUtf8At(out, text, i);
  return out;
}

}  // namespace song
