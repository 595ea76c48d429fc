// A song text played as it is: TarvRun compiles a NAME.sng in memory through
// the one compile call, as TarvComp would compile it (the richer language's
// marked texts too), and plays the words. Nothing is written but the reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "song/song_word.h"

namespace player {

// Reads the song text `path` and compiles it, the reports written to standard
// error as TarvComp writes them in `form`. Gives a buffer as
// tarvfunc::LoadTarvFile does (word 0 `tempo`, released with FreeTarvBuffer),
// or one with no words when the text cannot be read, does not compile, or
// compiles to more words than a song holds.
song::SongBuffer LoadSongText(const std::string& path, uint16_t tempo, cli::ReportForm form);

// As LoadSongText for a text already read: the reports name `path` and go to
// `errors`.
song::SongBuffer CompileSongText(const std::string& text, const std::string& path, uint16_t tempo,
                                 cli::ReportForm form, std::FILE* errors = stderr);

}  // namespace player
