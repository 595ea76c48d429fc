// What TarvRun tells about places in a song: where --from and --to stand, the
// times it shows, and its position line.
#pragma once

#include <cstdint>
#include <string>

#include "player/player_args.h"
#include "song/song_reader.h"
#include "tarvfunc/song_places.h"
#include "tarvfunc/tarv_synth.h"

namespace player {

// The pass at which `where` stands in `song`, or false with `error` set (a
// marker the song does not have). kEnd gives UINT64_MAX; a time counts at
// `pass_rate` passes a second.
bool PassOf(const SongWhere& where, const song::SongBuffer& song,
            const tarvfunc::SongPlaces& places, uint32_t pass_rate, const char* option,
            uint64_t& pass, std::string& error);

// False with `error` set when `span` leaves nothing to play in a song of
// places.passes: --from at or past the song's end, or not before --to.
bool SpanHasSound(const tarvfunc::PassSpan& span, const tarvfunc::SongPlaces& places,
                  uint32_t pass_rate, std::string& error);

// Where `from` and `to` stand in `song` (PassOf), or false with `error` set
// when either is not in it or they leave nothing to play (SpanHasSound). The
// check every mode of TarvRun makes before it plays or writes anything.
bool SpanOf(const SongWhere& from, const SongWhere& to, const song::SongBuffer& song,
            const tarvfunc::SongPlaces& places, uint32_t pass_rate, tarvfunc::PassSpan& span,
            std::string& error);

// m:ss.s of `passes`.
std::string TimeText(uint64_t passes, uint32_t pass_rate);

// The position line: elapsed and total time, the current marker (the last one
// passed, "K-" before the first) of all, the tempo count and beats a minute (a
// beat of 16 units), a bar. 62 columns for a song under 100 minutes.
std::string PositionText(uint64_t at, uint64_t total, uint32_t markers_passed, std::size_t markers,
                         uint16_t tempo, uint32_t pass_rate);

}  // namespace player
