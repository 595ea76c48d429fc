// The colours the three voices are drawn in, wherever a song is drawn: the
// inspector's picture and the studio's piano roll and legend. 8-bit RGB, and
// the same as CSS text ("#1f77b4") for a page.
#pragma once

#include <cstdint>

#include "song/constexpr_text.h"

namespace song {

struct Rgb {
  uint8_t r, g, b;
};

//                                    voice 1         voice 2          voice 3
constexpr Rgb kVoiceColours[3] = {{31, 119, 180}, {255, 127, 14}, {44, 160, 44}};

// `c` as CSS writes it: '#' and six lower-case hex digits.
constexpr FixedText<8> CssColour(Rgb c) {
  constexpr char kHex[] = "0123456789abcdef";
  FixedText<8> out;
  const uint8_t parts[3] = {c.r, c.g, c.b};
  out.chars[0] = '#';
  for (int i = 0; i < 3; ++i) {
    out.chars[std::size_t(1 + 2 * i)] = kHex[parts[i] >> 4];
    out.chars[std::size_t(2 + 2 * i)] = kHex[parts[i] & 15];
  }
  return out;
}

static_assert(CssColour(kVoiceColours[0]).view() == "#1f77b4");
static_assert(CssColour(Rgb{255, 0, 10}).view() == "#ff000a");

}  // namespace song
