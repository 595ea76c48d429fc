#include "player/watch.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "pcio/pcio.h"
#include "platform/key_decoder.h"
#include "platform/platform.h"
#include "platform/sound_output.h"
#include "platform/status_line.h"
#include "player/file_watch.h"
#include "player/positions.h"
#include "player/song_text.h"
#include "tarvfunc/song_places.h"
#include "tarvfunc/tarv_file.h"
#include "tarvfunc/tarv_synth.h"

namespace player {
namespace {

// A version of the song that compiled.
struct Version {
  tarvfunc::OwnedSong song;
  tarvfunc::SongPlaces places;
};

// Compiles the file's text; on failure `reports` holds what the compiler said.
bool Compile(const char* path, uint16_t tempo, compiler::ReportForm form, Version& out,
             std::string& reports) {
  std::string text, error;
  reports.clear();
  if (!ReadWholeFile(path, text, error)) {
    reports = std::string("TarvRun: cannot read ") + path + ": " + error + "\n";
    return false;
  }
  char* caught = nullptr;
  std::size_t size = 0;
  std::FILE* errors = open_memstream(&caught, &size);
  if (errors == nullptr) {
    reports = "TarvRun: no memory for the reports\n";
    return false;
  }
  out.song = tarvfunc::OwnedSong(CompileSongText(text, path, tempo, form, errors));
  std::fclose(errors);
  reports.assign(caught, size);
  std::free(caught);
  if (out.song.buffer().words == nullptr) return false;
  out.places = tarvfunc::FindSongPlaces(out.song.buffer());
  return true;
}

// Where a new version plays from: the last marker before the first word that
// differs from the old version; UINT64_MAX when no word differs.
uint64_t ReplayFrom(const Version& old_version, const Version& new_version) {
  const song::SongBuffer& a = old_version.song.buffer();
  const song::SongBuffer& b = new_version.song.buffer();
  std::size_t first = 1;
  while (first < a.count && first < b.count && a.words[first] == b.words[first]) ++first;
  if (first == a.count && first == b.count) return UINT64_MAX;
  uint64_t from = 0;
  const auto& words = new_version.places.marker_words;
  for (std::size_t k = 0; k < words.size() && words[k] < first; ++k) {
    from = new_version.places.marker_passes[k];
  }
  return from;
}

// The state of the loop, seen by the progress hook.
struct Loop {
  const ExtensionOptions* options = nullptr;
  FileWatch* watch = nullptr;
  Version* playing = nullptr;
  bool saved = false;  // a save was noticed: stop and compile
  bool keys_gone = false;
  std::string note;  // shown before the position (a broken save's first report)
  uint32_t pass_rate = 0;
};

// The line: the state ("playing", "paused", "at the end", or the note on a
// broken save, which stays until a good one) and the position.
void ShowPosition(const Loop& loop, uint64_t at, uint16_t tempo, uint32_t markers,
                  const char* state) {
  std::string text = loop.note.empty() ? state : loop.note;
  text += "  ";
  text += PositionText(at, loop.playing->places.passes, markers,
                       loop.playing->places.marker_passes.size(), tempo, loop.pass_rate);
  platform::ShowStatusLine(text);
}

bool Tell(void* context, uint64_t at, const song::SongState& state, uint32_t markers) {
  Loop& loop = *static_cast<Loop*>(context);
  if (loop.watch->Saved()) {
    loop.saved = true;
    return true;
  }
  if (!loop.keys_gone && pcio::KeyTest()) return true;
  if (platform::StatusLineDue()) ShowPosition(loop, at, state.tempo, markers, "playing");
  return false;
}

// Markers passed up to `at`, for the line while paused.
uint32_t MarkersBefore(const Version& v, uint64_t at) {
  uint32_t n = 0;
  while (n < v.places.marker_passes.size() && v.places.marker_passes[n] <= at) ++n;
  return n;
}

// The tempo count in force at pass `at`, for the line while paused.
uint16_t TempoAt(const Version& v, uint64_t at) {
  struct Reader : song::SongVisitor {
    uint64_t at = 0, passed = 0;
    uint16_t tempo = 0;
    bool Note(const song::SongState& s, uint32_t, uint64_t passes, std::size_t) {
      tempo = s.tempo;
      passed += passes;
      return passed > at;
    }
  };
  Reader reader;
  reader.at = at;
  reader.tempo = v.song.buffer().words[0];
  song::ReadSong(v.song.buffer(), reader);
  return reader.tempo;
}

// Writes `reports` above the status line.
void ShowReports(const std::string& reports) {
  platform::ClearStatusLine();
  std::fputs(reports.c_str(), stderr);
  std::fflush(stderr);
}

// With --output: the file written again on every good save.
int RunWatchToFile(const char* path, uint16_t tempo, const ExtensionOptions& options,
                   Version& playing) {
  FileWatch watch;
  std::string error, reports;
  if (!watch.Open(path, error, options.poll)) {
    std::fprintf(stderr, "TarvRun: cannot watch %s: %s\n", path, error.c_str());
    return 2;
  }
  const uint32_t pass_rate = options.platform.pass_rate;
  for (;;) {
    tarvfunc::PassSpan span;
    if (!PassOf(options.from, playing.song.buffer(), playing.places, pass_rate, "--from",
                span.first, error)) {
      span.first = 0;
    }
    if (!PassOf(options.to, playing.song.buffer(), playing.places, pass_rate, "--to", span.end,
                error)) {
      span.end = UINT64_MAX;
    }
    if (!platform::StartPlatform(options.platform)) return 2;
    const uint64_t end = std::min(span.end, playing.places.passes);
    platform::ExpectPasses(end > span.first ? end - span.first : 0);
    tarvfunc::PlayTarvBufferSpanKey(playing.song.buffer(), span, {});
    if (!platform::StopPlatform()) return 2;
    std::fprintf(stderr, "TarvRun: wrote %s from %s; watching %s (Ctrl-C ends)\n",
                 options.platform.output.c_str(), path, path);
    for (;;) {
      pollfd fd{watch.fd(), POLLIN, 0};
      poll(&fd, watch.fd() >= 0 ? 1 : 0, watch.fd() >= 0 ? 1000 : kPollMs);
      pcio::CheckStop();
      if (!watch.Saved()) continue;
      Version next;
      if (!Compile(path, tempo, options.report, next, reports)) {
        ShowReports(reports);
        continue;
      }
      playing = std::move(next);
      break;
    }
  }
}

}  // namespace

int RunWatch(const char* path, uint16_t tempo, const ExtensionOptions& options) {
  Version playing;
  std::string reports, error;
  if (!Compile(path, tempo, options.report, playing, reports)) {
    std::fputs(reports.c_str(), stderr);
    return 0xFF;
  }
  if (!options.platform.output.empty()) {
    return RunWatchToFile(path, tempo, options, playing);
  }
  FileWatch watch;
  if (!watch.Open(path, error, options.poll)) {
    std::fprintf(stderr, "TarvRun: cannot watch %s: %s\n", path, error.c_str());
    return 2;
  }
  const uint32_t pass_rate = options.platform.pass_rate;
  uint64_t at = 0, to = UINT64_MAX;
  if (!PassOf(options.from, playing.song.buffer(), playing.places, pass_rate, "--from", at,
              error) ||
      !PassOf(options.to, playing.song.buffer(), playing.places, pass_rate, "--to", to, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  if (!platform::StartPlatform(options.platform)) {
    return 2;
  }
  platform::EnableStatusLine(options.status);
  Loop loop;
  loop.options = &options;
  loop.watch = &watch;
  loop.playing = &playing;
  loop.pass_rate = pass_rate;
  bool paused = false;
  int status = 0;
  for (bool quit = false; !quit;) {
    const bool ended = at >= std::min(to, playing.places.passes);
    if (!paused && !ended) {
      at = tarvfunc::PlayTarvBufferSpanKey(playing.song.buffer(), {at, to}, {&Tell, &loop});
    } else {
      if (platform::StatusLineDue()) {
        ShowPosition(loop, at, TempoAt(playing, at), MarkersBefore(playing, at),
                     paused ? "paused" : "at the end");
      }
      pollfd fd{watch.fd(), POLLIN, 0};
      poll(&fd, watch.fd() >= 0 ? 1 : 0, 10);
      pcio::CheckStop();
      if (watch.Saved()) loop.saved = true;
    }
    if (loop.saved) {
      loop.saved = false;
      Version next;
      if (!Compile(path, tempo, options.report, next, reports)) {
        ShowReports(reports);
        loop.note = "broken save";  // its reports are above; the last good one plays
        continue;
      }
      loop.note.clear();
      const uint64_t from = ReplayFrom(playing, next);
      playing = std::move(next);
      if (from != UINT64_MAX) at = from;
      if (!PassOf(options.to, playing.song.buffer(), playing.places, pass_rate, "--to", to,
                  error)) {
        to = UINT64_MAX;
      }
      continue;
    }
    if (loop.keys_gone || !pcio::KeyTest()) continue;
    const int key = pcio::KeyRead();
    if (key == pcio::kNoMoreInput) {
      loop.keys_gone = true;
      continue;
    }
    const int code = key == 0 ? pcio::KeyRead() + 0x100 : key;
    const auto& markers = playing.places.marker_passes;
    switch (code) {
      case ' ':
        paused = !paused;
        break;
      case 'q':
      case 'Q':
      case 27:
        quit = true;
        break;
      case 0x100 + platform::kScanHome:
        at = 0;
        break;
      case 0x100 + platform::kScanLeft: {
        // Half a second into a marker goes back to the one before it.
        const uint64_t grace = pass_rate / 2;
        uint64_t back = 0;
        for (uint64_t m : markers) {
          if (m + grace < at) back = m;
        }
        at = back;
        break;
      }
      case 0x100 + platform::kScanRight: {
        auto next = std::upper_bound(markers.begin(), markers.end(), at);
        if (next != markers.end()) at = *next;
        break;
      }
      default:
        break;
    }
  }
  if (!platform::StopPlatform()) status = 2;
  return status;
}

}  // namespace player
