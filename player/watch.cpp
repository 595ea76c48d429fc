#include "player/watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "outfile/outfile.h"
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

// Compiles the file's text; `said` holds what the compiler said: the
// reports of a broken text, or the warnings of a good one.
bool Compile(const char* path, uint16_t tempo, const TextReports& reports, Version& out,
             std::string& said) {
  std::string text, error;
  said.clear();
  if (!ReadSongText(path, text, error)) {
    said = "TarvRun: " + error + "\n";
    return false;
  }
  char* caught = nullptr;
  std::size_t size = 0;
  std::FILE* errors = open_memstream(&caught, &size);
  if (errors == nullptr) {
    said = "TarvRun: no memory for the reports\n";
    return false;
  }
  out.song = tarvfunc::OwnedSong(CompileSongText(text, path, tempo, reports, errors));
  std::fclose(errors);
  said.assign(caught, size);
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

// The state of the live loop, seen by the progress hook too.
struct Loop {
  const char* path = nullptr;
  uint16_t tempo = 0;
  const ExtensionOptions* options = nullptr;
  FileWatch* watch = nullptr;
  Version* playing = nullptr;
  uint64_t at = 0;           // the pass playing, or where play resumes
  uint64_t to = UINT64_MAX;  // --to's pass in the playing version
  bool paused = false;
  bool saved = false;  // a save was noticed: stop and compile
  bool keys_gone = false;
  std::string note;  // shown before the position (a broken save's first report)
  uint32_t pass_rate = 0;
  bool compile_left = false;  // quit while a compile ran on: end without unwinding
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

// Waits up to `ms` for the file's folder to change (when watched by inotify;
// when polled, for all of it), carries out a stop that came meanwhile, and tells
// whether the file may have been saved.
bool WaitForSave(FileWatch& watch, int ms) {
  pollfd fd{watch.fd(), POLLIN, 0};
  poll(&fd, watch.fd() >= 0 ? 1 : 0, ms);
  pcio::CheckStop();
  return watch.Saved();
}

// Acts on a key that waits, if one does: Space pauses and resumes, Home, Left
// and Right move. Gives true for a key that quits.
bool TakeKey(Loop& loop) {
  if (loop.keys_gone || !pcio::KeyTest()) return false;
  const int key = pcio::KeyRead();
  if (key == pcio::kNoMoreInput) {
    loop.keys_gone = true;
    return false;
  }
  const int code = key == 0 ? pcio::KeyRead() + 0x100 : key;
  const auto& markers = loop.playing->places.marker_passes;
  switch (code) {
    case ' ':
      loop.paused = !loop.paused;
      break;
    case 'q':
    case 'Q':
    case 27:
      return true;
    case 0x100 + platform::kScanHome:
      loop.at = 0;
      break;
    case 0x100 + platform::kScanLeft: {
      // Half a second into a marker goes back to the one before it.
      const uint64_t grace = loop.pass_rate / 2;
      uint64_t back = 0;
      for (uint64_t m : markers) {
        if (m + grace < loop.at) back = m;
      }
      loop.at = back;
      break;
    }
    case 0x100 + platform::kScanRight: {
      auto next = std::upper_bound(markers.begin(), markers.end(), loop.at);
      if (next != markers.end()) loop.at = *next;
      break;
    }
    default:
      break;
  }
  return false;
}

// How a compile of a save came out.
enum class Outcome { kCompiled, kBroken, kQuit };

// A compile of a save under way on a thread of its own (CompileAside). It is
// given up, never freed, when the program ends while it runs.
struct Aside {
  const char* path;
  uint16_t tempo;
  TextReports reports;
  Version version;
  std::string said;
  bool compiled = false;
  std::atomic<bool> done{false};
};

// How often the wait for a compile looks at the keys; a stop cuts it short.
constexpr int kCompileLookMs = 10;

// Compile (above) on a thread of its own, so that a long one (a large text, a
// costly expansion, a song that is a FIFO) never holds up a stop: this thread
// waits, carries out a stop at once (pcio::CheckStop: the platform closes, the
// terminal is given back, and the program ends with the signal while the
// compile still runs), and with `loop` takes keys meanwhile: q or Esc gives
// kQuit, the compile left running (the caller ends the program at once, see
// Loop::compile_left). The ending signals are blocked on the compile's thread,
// so their handlers run here and cut the wait short. Where no thread can be
// had, the compile runs here, as before.
Outcome CompileAside(const char* path, uint16_t tempo, const TextReports& reports, Version& out,
                     std::string& said, Loop* loop) {
  auto* aside = new Aside{path, tempo, reports, {}, {}, false, {}};
  std::thread worker;
  try {
    worker = std::thread([aside] {
      sigset_t ending;
      sigemptyset(&ending);
      for (int signal : outfile::kEndingSignals) sigaddset(&ending, signal);
      pthread_sigmask(SIG_BLOCK, &ending, nullptr);
      try {
        aside->compiled =
            Compile(aside->path, aside->tempo, aside->reports, aside->version, aside->said);
      } catch (const std::bad_alloc&) {  // what the compile itself does not catch
        aside->compiled = false;
        aside->said = "TarvRun: no memory to compile the save\n";
      }
      aside->done.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    aside->compiled = Compile(path, tempo, reports, aside->version, aside->said);
    aside->done.store(true);
  }
  while (!aside->done.load(std::memory_order_acquire)) {
    poll(nullptr, 0, kCompileLookMs);
    pcio::CheckStop();
    if (loop != nullptr && TakeKey(*loop)) {
      worker.detach();  // `aside` stays the thread's until the program ends
      loop->compile_left = true;
      return Outcome::kQuit;
    }
  }
  if (worker.joinable()) worker.join();
  out = std::move(aside->version);
  said = std::move(aside->said);
  const bool compiled = aside->compiled;
  delete aside;
  return compiled ? Outcome::kCompiled : Outcome::kBroken;
}

// The step both loops make on a save: the text is compiled again (aside, with
// `loop`'s keys taken meanwhile when given), and a good version takes
// `playing`'s place, with `from` where it is to play from (ReplayFrom). A
// broken one shows its reports above the status line; `playing` stays.
Outcome TakeSave(const char* path, uint16_t tempo, const TextReports& reports, Version& playing,
                 uint64_t& from, Loop* loop) {
  Version next;
  std::string said;
  const Outcome outcome = CompileAside(path, tempo, reports, next, said, loop);
  if (outcome == Outcome::kQuit) return outcome;
  if (!said.empty()) ShowReports(said);  // a good save's warnings too
  if (outcome != Outcome::kCompiled) return outcome;
  from = ReplayFrom(playing, next);
  playing = std::move(next);
  return outcome;
}

// With --output: the file written again on every good save. Only a whole file
// replaces the last one: keys do not stop a render here, and one stopped by a
// signal is given up (PlatformOptions::whole_file_only). A span that leaves
// nothing to play is refused as the plain mode refuses it: at the start with
// status 2, on a later save with its reason, the last file kept.
int RunWatchToFile(const char* path, uint16_t tempo, const ExtensionOptions& options,
                   Version& playing) {
  const uint32_t pass_rate = options.platform.pass_rate;
  tarvfunc::PassSpan span;
  std::string error;
  if (!SpanOf(options.from, options.to, playing.song.buffer(), playing.places, pass_rate, span,
              error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  FileWatch watch;
  if (!watch.Open(path, error, options.poll)) {
    std::fprintf(stderr, "TarvRun: cannot watch %s: %s\n", path, error.c_str());
    return 2;
  }
  platform::PlatformOptions platform_options = options.platform;
  platform_options.whole_file_only = true;
  tarvfunc::PlayProgress whole;
  whole.keys_stop = false;
  for (bool render = true;;) {
    if (render) {
      if (!platform::StartPlatform(platform_options)) return 2;
      const uint64_t end = std::min(span.end, playing.places.passes);
      platform::ExpectPasses(end > span.first ? end - span.first : 0);
      tarvfunc::PlayTarvBufferSpanKey(playing.song.buffer(), span, whole);
      if (!platform::StopPlatform()) return 2;
      std::fprintf(stderr, "TarvRun: wrote %s from %s; watching %s (Ctrl-C ends)\n",
                   options.platform.output.c_str(), path, path);
    }
    // Until a save compiles; the file is then written whole again, from --from.
    uint64_t from = 0;
    while (!WaitForSave(watch, watch.Polling() ? kPollMs : 1000) ||
           TakeSave(path, tempo, options.reports, playing, from, nullptr) != Outcome::kCompiled) {
    }
    render = SpanOf(options.from, options.to, playing.song.buffer(), playing.places, pass_rate,
                    span, error);
    if (!render) {
      std::fprintf(stderr, "TarvRun: %s; %s stays as it was\n", error.c_str(),
                   options.platform.output.c_str());
    }
  }
}

// Plays on from loop.at until a key, a save or the end; paused or at the end,
// shows where the loop stands and waits a moment for a save instead.
void PlayOrWait(Loop& loop) {
  const Version& playing = *loop.playing;
  const bool ended = loop.at >= std::min(loop.to, playing.places.passes);
  if (!loop.paused && !ended) {
    loop.at =
        tarvfunc::PlayTarvBufferSpanKey(playing.song.buffer(), {loop.at, loop.to}, {&Tell, &loop});
    return;
  }
  if (platform::StatusLineDue()) {
    ShowPosition(loop, loop.at, TempoAt(playing, loop.at), MarkersBefore(playing, loop.at),
                 loop.paused ? "paused" : "at the end");
  }
  if (WaitForSave(*loop.watch, 10)) loop.saved = true;
}

// A save noticed: a good version plays on from the marker before its first
// change (where it was, when nothing changed); a broken one leaves the playing
// version on, with a note on the line. Gives true when q or Esc came while it
// compiled.
bool TakeSaveInLoop(Loop& loop) {
  loop.saved = false;
  uint64_t from = 0;
  const Outcome outcome =
      TakeSave(loop.path, loop.tempo, loop.options->reports, *loop.playing, from, &loop);
  if (outcome == Outcome::kQuit) return true;
  if (outcome == Outcome::kBroken) {
    loop.note = "broken save";  // its reports are above; the last good one plays
    return false;
  }
  loop.note.clear();
  if (from != UINT64_MAX) loop.at = from;
  const Version& playing = *loop.playing;
  std::string error;
  if (!PassOf(loop.options->to, playing.song.buffer(), playing.places, loop.pass_rate, "--to",
              loop.to, error)) {
    loop.to = UINT64_MAX;
  }
  return false;
}

}  // namespace

int RunWatch(const char* path, uint16_t tempo, const ExtensionOptions& options) {
  Version playing;
  std::string said, error;
  const bool compiled = Compile(path, tempo, options.reports, playing, said);
  std::fputs(said.c_str(), stderr);  // the warnings of a good text too
  if (!compiled) return 0xFF;
  if (!options.platform.output.empty()) return RunWatchToFile(path, tempo, options, playing);
  FileWatch watch;
  if (!watch.Open(path, error, options.poll)) {
    std::fprintf(stderr, "TarvRun: cannot watch %s: %s\n", path, error.c_str());
    return 2;
  }
  Loop loop;
  loop.path = path;
  loop.tempo = tempo;
  loop.options = &options;
  loop.watch = &watch;
  loop.playing = &playing;
  loop.pass_rate = options.platform.pass_rate;
  const song::SongBuffer& first = playing.song.buffer();
  if (!PassOf(options.from, first, playing.places, loop.pass_rate, "--from", loop.at, error) ||
      !PassOf(options.to, first, playing.places, loop.pass_rate, "--to", loop.to, error)) {
    std::fprintf(stderr, "TarvRun: %s\n", error.c_str());
    return 2;
  }
  if (!platform::StartPlatform(options.platform)) return 2;
  platform::EnableStatusLine(options.status);
  for (bool quit = false; !quit;) {
    PlayOrWait(loop);
    quit = loop.saved ? TakeSaveInLoop(loop) : TakeKey(loop);
  }
  const int status = platform::StopPlatform() ? 0 : 2;
  if (loop.compile_left) {
    // The compile's thread still runs and uses what unwinding would destroy.
    // Only the program's own streams are flushed: the compile may hold the
    // lock of the file it reads (a read that never ends).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace player
