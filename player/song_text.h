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

// How the compile of a song text reports: the form (--diagnostics) and whether
// the warnings of --warnings are told too.
struct TextReports {
  cli::ReportForm form = cli::ReportForm::kClassic;
  bool warnings = false;
};

// Reads the song text `path` and compiles it, the reports written to standard
// error as TarvComp writes them with `reports`. Gives a buffer as
// tarvfunc::LoadTarvFile does (word 0 `tempo`, owned by a tarvfunc::OwnedSong),
// or one with no words when the text cannot be read, does not compile, or
// compiles to more words than a song holds.
song::SongBuffer LoadSongText(const std::string& path, uint16_t tempo, const TextReports& reports);

// As LoadSongText for a text already read: the reports name `path` and go to
// `errors`.
song::SongBuffer CompileSongText(const std::string& text, const std::string& path, uint16_t tempo,
                                 const TextReports& reports, std::FILE* errors = stderr);

}  // namespace player
