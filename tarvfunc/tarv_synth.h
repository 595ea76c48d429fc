// The three-voice speaker synthesizer: plays a SongBuffer word by word, putting
// voices 3, 2 and 1 on the one speaker line in every pass. It writes passes to
// the speaker service in blocks and asks the keyboard only between notes; it
// renders nothing, allocates nothing and never reads past buffer.count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/song_reader.h"
#include "song/song_word.h"

namespace tarvfunc {

// Plays `buffer` from word 1 with word 0 as the tempo count, until an End word
// or the end of the buffer's words.
void PlayTarvBuffer(const song::SongBuffer& buffer);

// As PlayTarvBuffer, and also returns right after any note at whose end a key is
// waiting. The key stays waiting.
void PlayTarvBufferKey(const song::SongBuffer& buffer);

// A stretch of a song in passes from its start: [first, end).
struct PassSpan {
  uint64_t first = 0;
  uint64_t end = UINT64_MAX;
};

// Passes a span playing writes at a time, between two calls of its progress:
// about 23 ms at 44,100 passes a second, so a stop asked for is heard soon.
constexpr std::size_t kSpanBlockPasses = 1024;

// Told where a playing stands, for a position display: at the start of each
// note sounded and after each block of passes written (never per pass). `at` is
// the passes from the song's start, `markers` the Marker words passed so far.
// `tell` gives true to stop the playing there, mid-note.
struct PlayProgress {
  bool (*tell)(void* context, uint64_t at, const song::SongState& state,
               uint32_t markers) = nullptr;
  void* context = nullptr;
  // False: a waiting key does not stop the playing, for a render that must be
  // whole (the key stays waiting).
  bool keys_stop = true;
};

// As PlayTarvBufferKey, sounding only the passes of `span`, as they sound in a
// whole playing: the song is read from its start with no sound up to
// span.first, so the tempo count and the voices are those in force there, and
// a note that straddles it is sounded from its middle with its accumulators as
// they are at that pass. Sounding stops at span.end, after a note at whose end
// a key is waiting (unless progress.keys_stop is false), or where `progress` asks. `progress` may
// be empty. Gives the pass from the song's start where the sound stopped.
uint64_t PlayTarvBufferSpanKey(const song::SongBuffer& buffer, PassSpan span,
                               const PlayProgress& progress);

// The passes a whole playing of `buffer` lasts when no key stops it, read as the
// synthesizer reads it. Sounds nothing.
uint64_t SongPasses(const song::SongBuffer& buffer);

}  // namespace tarvfunc
