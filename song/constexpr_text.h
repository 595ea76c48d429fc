// Texts joined when compiling, so that a version or a default that a usage or
// banner text shows is written once, as the constant it is. Pieces are string
// literals, NUL-ended char arrays (song::kVersion) or texts made here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace song {

// A text of N - 1 characters and its NUL, held by value. It reads as a C string
// wherever one is taken, so a table or fputs takes it as it took a literal.
template <std::size_t N>
struct FixedText {
  std::array<char, N> chars{};
  constexpr operator const char*() const { return chars.data(); }
  constexpr std::string_view view() const { return {chars.data(), N - 1}; }
};

// The characters of a piece, without its NUL.
template <typename T>
struct TextLength;
template <std::size_t N>
struct TextLength<char[N]> {
  static constexpr std::size_t value = N - 1;
};
template <std::size_t N>
struct TextLength<FixedText<N>> {
  static constexpr std::size_t value = N - 1;
};

// `parts` one after another, as one text.
template <typename... Parts>
constexpr auto JoinText(const Parts&... parts) {
  FixedText<(TextLength<Parts>::value + ... + 1)> out;
  std::size_t at = 0;
  auto put = [&](const char* piece, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) out.chars[at++] = piece[i];
  };
  (put(parts, TextLength<Parts>::value), ...);
  return out;
}

// The decimal digits of N.
template <uint32_t N>
constexpr auto DecimalText() {
  constexpr std::size_t kDigits = [] {
    std::size_t digits = 1;
    for (uint32_t n = N; n >= 10; n /= 10) ++digits;
    return digits;
  }();
  FixedText<kDigits + 1> out;
  uint32_t n = N;
  for (std::size_t i = kDigits; i-- > 0; n /= 10) out.chars[i] = char('0' + n % 10);
  return out;
}

static_assert(DecimalText<0>().view() == "0" && DecimalText<1024>().view() == "1024");
static_assert(DecimalText<65535>().view() == "65535");
static_assert(JoinText("ver ", DecimalText<7>(), "\n").view() == "ver 7\n");

// True when `c` is one of the characters of the set `set`.
constexpr bool CharInSet(const char* set, int c) {
  for (; *set != '\0'; ++set) {
    if (*set == c) return true;
  }
  return false;
}
static_assert(CharInSet("abc", 'b') && !CharInSet("abc", 'd') && !CharInSet("abc", 0));

// The classes of every byte, as `class_of` gives them (bit flags of the
// caller's own), in a table a reader looks each byte up in.
struct ByteClasses {
  uint8_t bits[256];
};
template <typename ClassOf>
constexpr ByteClasses MakeByteClasses(ClassOf class_of) {
  ByteClasses t{};
  for (int c = 0; c < 256; ++c) t.bits[c] = class_of(c);
  return t;
}
static_assert(MakeByteClasses([](int c) { return uint8_t(c == 'x'); }).bits[int('x')] == 1);

}  // namespace song
