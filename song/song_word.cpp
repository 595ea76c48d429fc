#include "song/song_word.h"

// The word format is all constexpr; this unit gives the library a home.
namespace song {
static_assert(sizeof(SongWord) == 2);
}  // namespace song
