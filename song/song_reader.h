// The one reading of a compiled song, word by word as the player plays it: voice
// words set increments, Duration words sound notes, TempoChange words change the
// tempo count, Marker words pass anywhere, and the first End word (any word up to
// 0x1FFF) or running out of words ends the song. What a word means is
// song_word.h's; what is done with a note (sound it, time it, draw it) is the
// caller's, through a visitor that the compiler inlines: no indirect call a word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "song/song_word.h"
#include "song/tempo.h"

namespace song {

// What the player holds while it reads: the tempo count and the increments of
// voices 1, 2 and 3 (0 is silence). Voices start silent.
struct SongState {
  uint16_t tempo = kDefaultTempoCount;
  std::array<uint16_t, 3> increment{};
};

// What a word did when played.
enum class WordEffect : uint8_t { kEnd, kNote, kTempoChange, kMarker, kVoice };

// Plays one word on `state`: a voice word sets its voice's increment, a
// TempoChange changes the tempo count; the others change nothing. Gives what the
// word did; a kNote lasts CountOf(WordValue(word)) units,
// NotePasses(units, state.tempo) passes.
constexpr WordEffect ApplyWord(SongState& state, SongWord word) {
  const SongWordKind kind = WordKind(word);
  const uint16_t value = WordValue(word);
  // Tested in the order the words come most often, as a chain the compiler
  // keeps as plain branches.
  if (IsVoiceKind(kind)) {
    state.increment[std::size_t(VoiceOfKind(kind))] = value;
    return WordEffect::kVoice;
  }
  if (kind == SongWordKind::kDuration) return WordEffect::kNote;
  if (kind == SongWordKind::kTempoChange) {
    state.tempo = ApplyTempoChange(state.tempo, value);
    return WordEffect::kTempoChange;
  }
  if (kind == SongWordKind::kMarker) return WordEffect::kMarker;
  return WordEffect::kEnd;
}

// The calls a reader makes, each with the word's position. A visitor derives
// from SongVisitor and hides the calls it wants; the others do nothing.
struct SongVisitor {
  // A Duration word: `state`'s increments sound for `units` units, `passes`
  // passes (NotePasses at state.tempo). True stops the reading after this note,
  // and End is then not called.
  constexpr bool Note(const SongState& /*state*/, uint32_t /*units*/, uint64_t /*passes*/,
                      std::size_t /*at*/) {
    return false;
  }
  // A TempoChange word of `value`: the tempo count went from `before` to
  // state.tempo.
  constexpr void TempoChange(uint16_t /*value*/, uint16_t /*before*/, const SongState& /*state*/,
                             std::size_t /*at*/) {}
  // A Marker word of `value`, which plays no part; `state` is as it was.
  constexpr void Marker(uint16_t /*value*/, const SongState& /*state*/, std::size_t /*at*/) {}
  // The end, called once and last: at the End word (`end_word` true), or at the
  // position past the last word when the words ran out.
  constexpr void End(std::size_t /*at*/, bool /*end_word*/) {}
};

// Reads words[first] up to words[count - 1] from a tempo count of `tempo`, with
// all voices silent, and calls `visitor` as it goes. Positions are indices into
// `words`. Reads nothing at or past `count`.
template <typename Visitor>
constexpr void ReadWordsFrom(const SongWord* words, std::size_t first, std::size_t count,
                             uint16_t tempo, Visitor& visitor) {
  SongState state;
  state.tempo = tempo;
  for (std::size_t at = first; at < count; ++at) {
    const SongWord word = words[at];
    const uint16_t before = state.tempo;
    switch (ApplyWord(state, word)) {
      case WordEffect::kVoice:
        break;
      case WordEffect::kNote: {
        const uint32_t units = CountOf(WordValue(word));
        if (visitor.Note(state, units, NotePasses(units, state.tempo), at)) return;
        break;
      }
      case WordEffect::kTempoChange:
        visitor.TempoChange(WordValue(word), before, state, at);
        break;
      case WordEffect::kMarker:
        visitor.Marker(WordValue(word), state, at);
        break;
      case WordEffect::kEnd:
        visitor.End(at, true);
        return;
    }
  }
  visitor.End(count, false);
}

// Reads a song's words alone (a file's words, with no tempo count in front) from
// a tempo count of `tempo`.
template <typename Visitor>
constexpr void ReadWords(const SongWord* words, std::size_t count, uint16_t tempo,
                         Visitor& visitor) {
  ReadWordsFrom(words, 0, count, tempo, visitor);
}

// Reads a song in memory as the player does: words[0] is the tempo count and the
// song starts at word 1. An empty buffer ends at once.
template <typename Visitor>
constexpr void ReadSong(const SongBuffer& buffer, Visitor& visitor) {
  if (buffer.count == 0) {
    visitor.End(0, false);
    return;
  }
  ReadWordsFrom(buffer.words, 1, buffer.count, buffer.words[0], visitor);
}

}  // namespace song
