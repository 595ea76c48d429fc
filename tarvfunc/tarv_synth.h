// The three-voice speaker synthesizer: plays a SongBuffer word by word, putting
// voices 3, 2 and 1 on the one speaker line in every pass. It writes passes to
// the speaker service in blocks and asks the keyboard only between notes; it
// renders nothing, allocates nothing and never reads past buffer.count.
#pragma once

#include <cstdint>

#include "song/song_word.h"

namespace tarvfunc {

// Plays `buffer` from word 1 with word 0 as the tempo count, until an End word
// or the end of the buffer's words.
void PlayTarvBuffer(const song::SongBuffer& buffer);

// As PlayTarvBuffer, and also returns right after any note at whose end a key is
// waiting. The key stays waiting.
void PlayTarvBufferKey(const song::SongBuffer& buffer);

// The passes a whole playing of `buffer` lasts when no key stops it, read as the
// synthesizer reads it. Sounds nothing.
uint64_t SongPasses(const song::SongBuffer& buffer);

}  // namespace tarvfunc
