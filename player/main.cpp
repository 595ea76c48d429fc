// TarvRun: plays a compiled song once, or a song text compiled in memory, at a
// given tempo count or one measured on this machine, whole or from one place to
// another, and exits with the code of the key that ended it.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "platform/platform.h"
#include "platform/sound_output.h"
#include "platform/status_line.h"
#include "player/player_args.h"
#include "player/positions.h"
#include "player/song_text.h"
#include "player/watch.h"
#include "song/file_names.h"
#include "tarvfunc/check_speed.h"
#include "tarvfunc/song_places.h"
#include "tarvfunc/tarv_file.h"
#include "tarvfunc/tarv_synth.h"

namespace {

// The name the loader will open.
std::string SongPath(const char* name) {
  return song::WithDefaultExtension(name, song::kCompiledExtension);
}

// After the loader's classic line: the file it could not load and why, as the
// system tells it. Looked at again here, as the classic loader keeps its
// reasons to itself.
void SayWhyNotLoaded(const char* name) {
  const std::string path = SongPath(name);
  const char* reason = "it cannot be read whole";
  struct stat st;
  errno = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "rb"); file == nullptr) {
    reason = std::strerror(errno);
  } else {
    if (fstat(fileno(file), &st) != 0) {
      reason = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      reason = std::strerror(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      reason = "not a regular file";
    } else if (st.st_size == 0) {
      reason = "the file is empty";
    } else if (st.st_size > tarvfunc::kMaxTarvFileBytes) {
      reason = "larger than a compiled song can be";
    } else if (st.st_size == 1) {
      reason = "one byte holds no word";
    }
    std::fclose(file);
  }
  std::fprintf(stderr, "TarvRun: cannot play %s: %s\n", path.c_str(), reason);
}

// What the position line shows.
struct Position {
  uint64_t total = 0;
  std::size_t markers = 0;
  uint32_t pass_rate = 0;
};

bool TellPosition(void* context, uint64_t at, const song::SongState& state, uint32_t markers) {
  if (!platform::StatusLineDue()) return false;
  const Position& p = *static_cast<const Position*>(context);
  platform::ShowStatusLine(
      player::PositionText(at, p.total, markers, p.markers, state.tempo, p.pass_rate));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  cli::KeepStandardStreamsOpen();
  player::ExtensionOptions options;
  std::string error;
  if (!player::TakeExtensionOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  if (options.help || options.version) {
    return cli::WriteText(stdout, options.help ? player::kHelpText : player::kVersionText) ? 0 : 2;
  }

  player::PlayerArgs args = player::ReadPlayerArgs(argc, argv);
  if (args.usage) {
    std::fputs(player::kUsageText, stdout);
    return 1;
  }

  // The sound file is renamed over its name once written: it must not be the song.
  if (cli::SameFile(options.platform.output, SongPath(args.song))) {
    std::fprintf(stderr, "TarvRun: the sound file %s is the song itself; nothing was written\n",
                 options.platform.output.c_str());
    return 2;
  }
  if (options.watch) {
    if (!player::IsSongTextName(args.song)) {
      std::fprintf(stderr, "TarvRun: --watch plays a song text (NAME.sng), not %s\n", args.song);
      return 2;
    }
    return player::RunWatch(args.song, args.tempo, options);
  }
  // The song is loaded before any output opens: a song that does not load leaves
  // a sound file as it was, and is reported as such even with no sound device.
  // Its tempo word is set once the tempo is known. A song text is compiled here.
  const tarvfunc::OwnedSong owned(player::IsSongTextName(args.song)
                                      ? player::LoadSongText(args.song, args.tempo, options.reports)
                                      : tarvfunc::LoadTarvFile(args.song, args.tempo));
  const song::SongBuffer& song = owned.buffer();
  if (song.words == nullptr) {
    if (!player::IsSongTextName(args.song)) SayWhyNotLoaded(args.song);
    return 0xFF;  // PlayTarvFileKey's -1
  }
  const tarvfunc::SongPlaces places = tarvfunc::FindSongPlaces(song);
  const uint32_t pass_rate = options.platform.pass_rate;
  tarvfunc::PassSpan span;
  // Places are found before any output opens, at the tempo count given; a
  // measured count moves them, so they are found again once it is known.
  if (!player::PassOf(options.from, song, places, pass_rate, "--from", span.first, error) ||
      !player::PassOf(options.to, song, places, pass_rate, "--to", span.end, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  // A measured tempo count moves the places once it is known: not refused then.
  if (!args.measure && !player::SpanHasSound(span, places, pass_rate, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  if (!platform::StartPlatform(options.platform)) return 2;
  if (args.measure) {
    if (args.announce) {
      // A console that is gone (a closed pipe) loses the line; the song still plays.
      if (!cli::WriteText(stdout, player::kCheckingLine)) {
        std::perror("TarvRun: cannot write to standard output");
      }
    }
    const uint16_t tempo = tarvfunc::CheckSpeed(player::kCheckRuns, player::kCheckNotes,
                                                player::kCheckTempo, player::kCheckDuration);
    const_cast<song::SongWord*>(song.words)[0] = tempo;  // the buffer is ours, from the loader
  }
  const bool whole = options.from.kind == player::SongWhere::Kind::kStart &&
                     options.to.kind == player::SongWhere::Kind::kEnd;
  // The position line is the device's: a file's output draws its progress bar
  // on the status line instead, so the line is not turned off here.
  const bool status = options.status && options.platform.output.empty();
  if (whole && !status) {
    // As PlayTarvFileKey, with the song's length told to the output for its progress bar.
    platform::ExpectPasses(tarvfunc::SongPasses(song));
    tarvfunc::PlayTarvBufferKey(song);
  } else {
    const tarvfunc::SongPlaces played = tarvfunc::FindSongPlaces(song);
    if (args.measure) {
      player::PassOf(options.from, song, played, pass_rate, "--from", span.first, error);
      player::PassOf(options.to, song, played, pass_rate, "--to", span.end, error);
    }
    const uint64_t end = std::min(span.end, played.passes);
    // A part sounds as the whole song does there: the song is written from a
    // little before it, unheard, so the output starts in the song's own state.
    if (span.first > 0) span.first = platform::PlayFrom(span.first);
    platform::ExpectPasses(end > span.first ? end - span.first : 0);
    Position position{played.passes, played.marker_passes.size(), pass_rate};
    if (status) platform::EnableStatusLine(true);
    tarvfunc::PlayTarvBufferSpanKey(song, span, {status ? &TellPosition : nullptr, &position});
  }
  const int16_t result = tarvfunc::TakeWaitingKey();
  // A sound file that could not be written whole is no success, whatever the song did.
  if (!platform::StopPlatform()) return 2;
  return result & 0xFF;
}
