// The line rendered to a WAV or FLAC file through libsndfile, as fast as it comes.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "outfile/outfile.h"
#include "platform/internal/speaker_outputs.h"
#include "platform/line_renderer.h"

namespace platform {
namespace {

using ProgressClock = std::chrono::steady_clock;

// A bar on standard error for renders long enough to wait for, when it is a terminal.
struct Progress {
  uint64_t expected = 0;  // passes of the whole song; 0 when unknown
  uint64_t done = 0;
  unsigned blocks = 0;
  bool to_terminal = false;
  bool shown = false;
  ProgressClock::time_point start, last_drawn;
};

// Renders shorter than this show no bar; a bar is redrawn at most this often.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressRedraw = std::chrono::milliseconds(100);
constexpr int kProgressWidth = 40;

struct FileSpeaker {
  SNDFILE* file = nullptr;
  outfile::OutFile out;  // written under a temporary name, renamed once finished
  std::string path;
  LineRendererPtr renderer;
  short pcm[kRenderChunk];
  bool wav = false;     // a WAV file, which holds at most kWavMaxFrames
  uint64_t frames = 0;  // written so far
  bool write_failed = false;
  Progress progress;
};
FileSpeaker g_file;

void DrawProgress(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  char bar[kProgressWidth + 1];
  int filled = int(fraction * kProgressWidth);
  for (int i = 0; i < kProgressWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kProgressWidth] = 0;
  std::fprintf(stderr, "\rWriting %s [%s] %3d%%", g_file.path.c_str(), bar, int(fraction * 100));
  std::fflush(stderr);
}

// Checked once every few blocks: a clock read per block would be cheap, but not free.
void UpdateProgress() {
  Progress& p = g_file.progress;
  if (!p.to_terminal || p.expected == 0 || (++p.blocks & 63) != 0) return;
  ProgressClock::time_point now = ProgressClock::now();
  if (now - p.start < kProgressDelay || (p.shown && now - p.last_drawn < kProgressRedraw)) return;
  p.shown = true;
  p.last_drawn = now;
  DrawProgress(double(p.done) / double(p.expected));
}

bool EndsWith(const std::string& name, const char* ext) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  std::string e = ext;
  return lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
}

// Rounded to the nearest 16-bit step, so a level that has decayed below half a
// step is written as silence; anything past full scale would be clipped.
inline short ToPcm16(float x) {
  float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return short(std::lrint(scaled));
}

void WriteSamples(void*, const float* samples, std::size_t count) {
  if (g_file.write_failed || !g_file.file) return;
  for (std::size_t i = 0; i < count; ++i) g_file.pcm[i] = ToPcm16(samples[i]);
  const std::size_t fit = g_file.wav ? std::size_t(WavFramesThatFit(g_file.frames, count)) : count;
  errno = 0;
  if (fit < count) {
    // The sizes in a WAV header would wrap: stop short of it, with the file whole.
    sf_writef_short(g_file.file, g_file.pcm, sf_count_t(fit));
    g_file.frames += fit;
    g_file.write_failed = true;
    std::fprintf(stderr,
                 "cannot write %s whole: a WAV file holds at most 4 GiB of sound; the rest was "
                 "left out (a .flac file has no such limit)\n",
                 g_file.path.c_str());
    return;
  }
  g_file.frames += count;
  if (sf_writef_short(g_file.file, g_file.pcm, sf_count_t(count)) != sf_count_t(count)) {
    // The rest of the song cannot be kept (a full disk, the file-size limit);
    // say so once, and render on silently. What was written is finished at close.
    g_file.write_failed = true;
    std::fprintf(stderr, "cannot write %s whole: %s\n", g_file.path.c_str(),
                 errno != 0 ? std::strerror(errno) : sf_strerror(g_file.file));
  }
}

void NoteEdge(void*) {}
void Passes(void*, const pcio::PassLevels* levels, std::size_t count) {
  RenderPasses(*g_file.renderer, levels, count, WriteSamples, nullptr);
  g_file.progress.done += count;
  UpdateProgress();
}

}  // namespace

uint64_t WavFramesThatFit(uint64_t written, uint64_t count) {
  return written >= kWavMaxFrames ? 0 : std::min(count, kWavMaxFrames - written);
}

bool OpenFileSpeaker(const PlatformOptions& options, std::string& error) {
  CloseFileSpeaker();
  const std::string& path = options.output;
  int format;
  if (EndsWith(path, ".wav")) {
    format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  } else if (EndsWith(path, ".flac")) {
    format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  } else {
    error = "cannot write " + path + ": the name must end in .wav or .flac";
    return false;
  }
  SF_INFO info{};
  info.samplerate = int(options.sample_rate ? options.sample_rate : kFileSampleRate);
  info.channels = 1;
  info.format = format;
  LineRendererConfig config{options.pass_rate, uint32_t(info.samplerate), options.speaker_filter};
  g_file.renderer = NewLineRenderer(config, error);
  if (!g_file.renderer) return false;
  std::string cause;
  if (!outfile::Open(path, g_file.out, cause)) {
    error = "cannot write " + path + ": " + cause;
    g_file.renderer.reset();
    return false;
  }
  // libsndfile owns the descriptor from here on and closes it with the file.
  SNDFILE* file = sf_open_fd(g_file.out.fd, SFM_WRITE, &info, SF_TRUE);
  if (!file) {
    error = "cannot write " + path + ": " + sf_strerror(nullptr);
    // Whether libsndfile closed the descriptor on its way out is its business:
    // close it only if it is still open, so no other file's is closed instead.
    if (fcntl(g_file.out.fd, F_GETFD) == -1) g_file.out.fd = -1;
    outfile::Abandon(g_file.out);
    g_file.renderer.reset();
    return false;
  }
  g_file.out.fd = -1;
  g_file.wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
  g_file.frames = 0;
  g_file.file = file;
  g_file.path = path;
  g_file.write_failed = false;
  g_file.progress = Progress{};
  g_file.progress.to_terminal = isatty(STDERR_FILENO) == 1;
  g_file.progress.start = ProgressClock::now();
  pcio::InstallSpeaker({nullptr, NoteEdge, Passes, NoteEdge});
  return true;
}

void ExpectFilePasses(uint64_t passes) {
  g_file.progress.expected = passes;
}

bool CloseFileSpeaker() {
  if (!g_file.file) return true;
  pcio::InstallSilentSpeaker();
  RenderHeld(*g_file.renderer, TailPasses(*g_file.renderer), WriteSamples, nullptr);
  FinishLineRenderer(*g_file.renderer, WriteSamples, nullptr);
  SNDFILE* file = g_file.file;
  g_file.file = nullptr;
  if (g_file.progress.shown) {
    // Where the song got to: the whole of it, unless a key or a signal ended it early.
    const Progress& p = g_file.progress;
    DrawProgress(double(p.done) / double(p.expected));
    std::fputc('\n', stderr);
  }
  // A file cut short by a failed write is finished and kept all the same, as one
  // cut short by a stop is: what was rendered up to then is worth having. One
  // whose header could not be finished is no sound file, and the old one stays.
  bool complete = !g_file.write_failed;
  std::string error;
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "cannot finish %s\n", g_file.path.c_str());
    outfile::Abandon(g_file.out);
    complete = false;
  } else if (!outfile::Commit(g_file.out, error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", g_file.path.c_str(), error.c_str());
    complete = false;
  }
  g_file.renderer.reset();
  return complete;
}

}  // namespace platform
