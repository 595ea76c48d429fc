// Writing the expansion: the items the expander has read (notes, rests,
// markers, tempo changes, messages, voice sections), each in its voice and at
// its time, become the classic text and its map back to the user's text.
// Lengths are spelled as classic lengths, octaves and voices are written where
// they change, and a tempo change's words go in once all changes are known,
// since what each adds depends on those before it in time in any voice. What
// an item means was decided when it was read; the text's room is text_buffer.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "songlang/expand.h"
#include "songlang/expand_reader.h"
#include "songlang/text_buffer.h"

namespace songlang {

// The octave a voice starts in: the classic compiler's, for the expansion.
constexpr int kInitialOctave = 3;

enum class Kind : uint8_t { kNote, kRest, kMarker, kTempo, kMessage, kSection };

// One of these for every note of the expanded song: kept small.
struct Item {
  Kind kind;
  uint8_t voice;          // 0: the top level
  uint8_t written_n = 0;  // the written length, while `units` is still what it gives
  uint8_t written_dots = 0;
  uint8_t gate = 8;  // eighths of the note that sound
  bool legato = false;
  uint32_t at = 0;    // where it is written: a byte of the text
  int32_t time = 0;   // units from the start of the voice
  int32_t pitch = 0;  // notes: octave * 12 + semitone - 1; tempo: the count asked for;
                      // messages: their index
  int32_t units = 0;  // notes and rests; tempo: what it adds to the count before it
};
static_assert(sizeof(Item) <= 24);

struct Writer {
  Expansion* out = nullptr;
  const std::vector<std::string>* messages = nullptr;  // with their marks, by index
  TextBuffer text;
  // A tempo change in a voice: the place kept for its words.
  struct TempoSlot {
    int32_t time;
    uint8_t voice;
    int32_t count;       // asked for
    std::size_t offset;  // of the place in the text
  };
  std::vector<TempoSlot> tempo_slots;  // in the order of the text
  uint32_t line = 1;
  uint32_t report_line = 1;
  uint32_t last_source_line = 0;
  int octave = kInitialOctave;
  int voice = 0;
  bool mapping = true;  // the map and line spots are made
};

// Starts writing into `out` (its text, map and spots), with the messages the
// items name; `mapping` false leaves out the map and the spots.
void StartWriter(Writer& w, Expansion& out, const std::vector<std::string>& messages, bool mapping);

// The bytes written so far.
inline std::size_t WrittenLength(const Writer& w) {
  return w.text.length;
}

// Marks the place the next bytes come from: `pos` of the user's text. A new
// line of the user's text starts a new line of the expansion.
void Spot(Writer& w, Pos pos);

// Writes `text` as it is; `in_message` says its newlines are inside a message,
// which the classic compiler's error reports do not count.
void Put(Writer& w, std::string_view text, bool in_message = false);

// Writes the tempo changes that add `delta` to the count, where they stand.
void PutTempo(Writer& w, int delta);

// Writes `items`, each at the place of the user's text it was read from.
void PutItems(Writer& w, const std::vector<Item>& items, LineIndex& lines);

// Puts the words of every tempo change in its place, in the order of the
// song's time from `top_count`, and closes up the room left over.
void FinishTempo(Writer& w, int top_count);

}  // namespace songlang
