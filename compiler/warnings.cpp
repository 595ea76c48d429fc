#include "compiler/warnings.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "compiler/run_state.h"

namespace compiler {
namespace {

// The voice (1-3) whose increment a voice word sets.
constexpr int VoiceOfWord(song::SongWord word) {
  return song::VoiceOfKind(song::WordKind(word)) + 1;
}

// Writes "TarvComp: warning: line <line>: " and the formatted text as one line,
// in one write, so that lines stay whole on an unbuffered error output.
[[gnu::format(printf, 2, 3)]] void Warn(uint32_t line, const char* format, ...) {
  char text[256];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(ErrorOut, "TarvComp: warning: line %" PRIu32 ": %s\n", line, text);
}

}  // namespace

void WarnPitch(uint32_t line, int voice, uint16_t pitch) {
  auto word = static_cast<song::SongWord>(song::VoiceBase(voice - 1) | pitch);
  int reads_as = VoiceOfWord(word);
  char keeps[48] = "";
  // Nothing but a voice n word sets voice n: the voice keeps its increment of
  // the step before.
  if (reads_as != voice) {
    std::snprintf(keeps, sizeof keeps, "; voice %d keeps the pitch it had before", voice);
  }
  Warn(line,
       "pitch %u of voice %d does not fit 13 bits; it reads as a voice %d word with "
       "increment %u%s",
       unsigned{pitch}, voice, reads_as, unsigned{song::WordValue(word)}, keeps);
}

void WarnTempo(uint32_t line, int voice, int amount) {
  auto word = static_cast<song::SongWord>(song::kTempoChangeBase | amount);
  char where[16] = "";
  if (voice != 0) std::snprintf(where, sizeof where, " of voice %d", voice);
  if (song::WordKind(word) == song::SongWordKind::kTempoChange) {
    unsigned added = song::TempoAdded(song::WordValue(word));
    Warn(line, "tempo change %d%s does not fit 12 bits; it adds %u to the tempo count, which %s",
         amount, where, added, added == 0 ? "changes nothing" : "slows the song");
  } else {
    Warn(line,
         "tempo change %d%s does not fit 13 bits; it reads as a Marker, and the tempo does not "
         "change",
         amount, where);
  }
}

void WarnStep(uint32_t line, int voice, int16_t units, uint16_t pitch) {
  const char* what = pitch == 0 ? "rest" : "note";
  if (units == 0) {
    Warn(line, "%s of voice %d lasts 0 units (a length of 128 or more); it plays as 65536 units",
         what, voice);
    return;
  }
  auto word = static_cast<song::SongWord>(song::kDurationBase | static_cast<uint16_t>(units));
  unsigned value = song::WordValue(word);
  char reads_as[96];
  switch (song::WordKind(word)) {
    case song::SongWordKind::kDuration:
      std::snprintf(reads_as, sizeof reads_as, "a Duration of %u units%s", value,
                    value == 0 ? ", which plays as 65536 units" : "");
      break;
    case song::SongWordKind::kMarker:
      std::snprintf(reads_as, sizeof reads_as, "a Marker, and the stretch is not played");
      break;
    default:  // negative: a voice 2 or voice 3 word
      std::snprintf(reads_as, sizeof reads_as,
                    "a voice %d word with increment %u, and the stretch is not played",
                    VoiceOfWord(word), value);
      break;
  }
  Warn(line, "stretch of %d units ending the %s of voice %d does not fit 13 bits; it reads as %s",
       units, what, voice, reads_as);
}

}  // namespace compiler
