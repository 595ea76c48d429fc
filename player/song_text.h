// A song text played as it is: TarvRun compiles a NAME.sng in memory through
// the one compile call, as TarvComp would compile it (the richer language's
// marked texts too), and plays the words. Nothing is written but the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "song/song_word.h"

namespace player {

// The largest song text TarvRun reads (and --watch reads on every save): 64 MiB,
// far more than any text that compiles to a song holds, and little enough to
// read whole. A larger text (or a device that never ends, such as /dev/zero) is
// refused by its size alone; TarvComp, which streams a text, compiles any.
constexpr std::size_t kMaxSongTextBytes = std::size_t(64) << 20;

// Reads the song text `path` whole into `text`: false with `error` saying why
// (the system's reason, a text larger than kMaxSongTextBytes, or no memory for
// it), as "cannot read PATH: ..." without the program's name.
bool ReadSongText(const std::string& path, std::string& text, std::string& error);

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
// compiles to more words than a song holds. Running out of memory is reported
// as any other failure, never thrown.
song::SongBuffer LoadSongText(const std::string& path, uint16_t tempo, const TextReports& reports);

// As LoadSongText for a text already read: the reports name `path` and go to
// `errors`.
song::SongBuffer CompileSongText(const std::string& text, const std::string& path, uint16_t tempo,
                                 const TextReports& reports, std::FILE* errors = stderr);

}  // namespace player
