// The line rendered to a WAV or FLAC file through libsndfile, as fast as it comes;
// with stems, each voice's share of the line to a file of its own beside it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "outfile/outfile.h"
#include "pcio/pcio.h"
#include "platform/internal/speaker_outputs.h"
#include "platform/line_renderer.h"
#include "platform/pcm16.h"
#include "platform/status_line.h"

namespace platform {
namespace {

// A bar on the status line (status_line.h) for renders long enough to wait for.
struct Progress {
  uint64_t expected = 0;  // passes of the whole song; 0 when unknown
  uint64_t done = 0;
  unsigned blocks = 0;
  bool shown = false;
};

// Renders shorter than this show no bar.
constexpr int kProgressDelayMs = 500;
constexpr int kProgressWidth = 40;

// One file written: the line, or one voice's stem.
struct Output {
  SNDFILE* file = nullptr;
  outfile::OutFile out;  // written under a temporary name, renamed once finished
  std::string path;
  LineRendererPtr renderer;
  bool wav = false;                 // a WAV file, which holds at most kWavMaxFrames
  uint8_t bits = kDefaultFileBits;  // 16, 24, or 32 for floats
  bool dither = false;
  uint64_t noise = 0;                     // the dither's generator, seeded the same each render
  uint64_t frames = 0;                    // taken so far: written, or on their way
  bool at_limit = false;                  // the WAV file is full: nothing more is taken
  std::atomic<bool> write_failed{false};  // set by the writer
  float* block = nullptr;                 // the block being filled, kWriteFrames long
  std::size_t held = 0;                   // samples in it
  // A WAV file's descriptor (libsndfile's) when it is a regular file, whose room
  // is reserved once the song's length is known (ExpectFilePasses); -1 otherwise.
  int reserve_fd = -1;
};

// Samples written to a file at a time: the rendered chunks are gathered into
// blocks this large, so the writes cost few calls and few system calls.
constexpr std::size_t kWriteFrames = 64 * 1024;

// Bytes before a WAV file's samples, and then some.
constexpr uint64_t kWavHeaderRoom = 1024;

// The blocks are turned into 16 bits and written by a thread of their own while
// the next ones are rendered: that work, and the kernel's of taking them in,
// overlaps the rendering. Blocks
// enough for every output's block being filled, and more to queue.
constexpr int kBlocks = 8;

struct Block {
  Output* out;
  float* samples;
  std::size_t count;
};

struct Writer {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;  // a block queued, a block free, or the end
  std::deque<Block> queue;       // in the order written, for every output
  std::vector<float*> free;      // blocks to fill
  bool quit = false;
  std::unique_ptr<float[]> memory;
  std::unique_ptr<short[]> pcm;  // the block being written, in 16 bits
  std::unique_ptr<int[]> wide;   // or in 24 (libsndfile's ints: the 24 bits on top)
};
Writer g_writer;

// The dither generator's start: every render of a song dithers alike.
constexpr uint64_t kDitherSeed = 0x9E3779B97F4A7C15ull;

// A uniform number in [0, 1) from xorshift64*.
inline float NextUniform(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return float((state * 0x2545F4914F6CDD1Dull) >> 40) * (1.0f / 16777216.0f);
}

// Adds triangular noise of one step `lsb` either way to each sample: the sum of
// two uniform draws, which makes the rounding error independent of the sound.
void AddDither(uint64_t& state, float lsb, float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const float a = NextUniform(state), b = NextUniform(state);
    samples[i] += (a - b) * lsb;
  }
}

// Writes a block in the output's sample format; gives false when it could not.
// The block is the writer's to change (the dither goes into it).
bool WriteBlock(Output& out, float* samples, std::size_t count) {
  const sf_count_t n = sf_count_t(count);
  if (out.bits == 32) return sf_writef_float(out.file, samples, n) == n;
  if (out.bits == 24) {
    // In doubles: a float's product with 2^23 would lose the step being kept.
    constexpr double kFull24 = 8388607.0;
    int* wide = g_writer.wide.get();
    for (std::size_t i = 0; i < count; ++i) {
      double v = double(samples[i]) * kFull24;
      if (out.dither) v += double(NextUniform(out.noise)) - double(NextUniform(out.noise));
      wide[i] = int(std::nearbyint(std::clamp(v, -kFull24, kFull24))) * 256;
    }
    return sf_writef_int(out.file, wide, n) == n;
  }
  if (out.dither) AddDither(out.noise, 1.0f / 32767.0f, samples, count);
  Pcm16Block(samples, count, g_writer.pcm.get());
  return sf_writef_short(out.file, g_writer.pcm.get(), n) == n;
}

void WriterLoop() {
  std::unique_lock<std::mutex> hold(g_writer.lock);
  for (;;) {
    g_writer.wake.wait(hold, [] { return g_writer.quit || !g_writer.queue.empty(); });
    if (g_writer.queue.empty()) return;
    const Block b = g_writer.queue.front();
    g_writer.queue.pop_front();
    hold.unlock();
    Output& out = *b.out;
    errno = 0;
    if (!out.write_failed && !WriteBlock(out, b.samples, b.count)) {
      // The rest of the song cannot be kept (a full disk, the file-size limit);
      // say so once. What was written is finished at close.
      std::fprintf(stderr, "cannot write %s whole: %s\n", out.path.c_str(),
                   errno != 0 ? std::strerror(errno) : sf_strerror(out.file));
      out.write_failed = true;
    }
    hold.lock();
    g_writer.free.push_back(b.samples);
    g_writer.wake.notify_all();
  }
}

// Starts the writer, with every signal blocked in it: the stop path runs in the
// program's own thread.
void StartWriter() {
  if (g_writer.thread.joinable()) return;
  if (!g_writer.memory) g_writer.memory.reset(new float[kBlocks * kWriteFrames]);
  if (!g_writer.pcm) g_writer.pcm.reset(new short[kWriteFrames]);
  if (!g_writer.wide) g_writer.wide.reset(new int[kWriteFrames]);
  g_writer.free.clear();
  for (int i = 0; i < kBlocks; ++i)
    g_writer.free.push_back(g_writer.memory.get() + i * kWriteFrames);
  g_writer.quit = false;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  g_writer.thread = std::thread(WriterLoop);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Waits until every queued block is written, and ends the writer.
void StopWriter() {
  if (!g_writer.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(g_writer.lock);
    g_writer.quit = true;
  }
  g_writer.wake.notify_all();
  g_writer.thread.join();
}

// A block to fill, waiting for the writer to free one if none is.
float* TakeBlock() {
  std::unique_lock<std::mutex> hold(g_writer.lock);
  g_writer.wake.wait(hold, [] { return !g_writer.free.empty(); });
  float* block = g_writer.free.back();
  g_writer.free.pop_back();
  return block;
}

// The line first, then voices 1, 2 and 3 when stems are asked for.
constexpr int kMaxOutputs = 4;

struct FileSpeaker {
  SNDFILE* file = nullptr;  // outputs[0]'s, while open
  std::string path;
  Output outputs[kMaxOutputs];
  int count = 0;
  double samples_per_pass = 0;
  uint64_t tail_passes = 0;
  Progress progress;
  bool whole_only = false;  // PlatformOptions::whole_file_only
};
FileSpeaker g_file;

// "Writing NAME [####....]  42%"
std::string ProgressText() {
  const Progress& p = g_file.progress;
  const double fraction = std::clamp(double(p.done) / double(p.expected), 0.0, 1.0);
  const int filled = int(fraction * kProgressWidth);
  std::string text = "Writing " + g_file.path + " [";
  text.append(std::size_t(filled), '#');
  text.append(std::size_t(kProgressWidth - filled), '.');
  char percent[16];
  std::snprintf(percent, sizeof percent, "] %3d%%", int(fraction * 100));
  return text + percent;
}

// Checked once every few blocks: asking whether a redraw is due reads the clock,
// which is cheap, but not free.
void UpdateProgress() {
  Progress& p = g_file.progress;
  if (p.expected == 0 || (++p.blocks & 63) != 0 || !StatusLineDue()) return;
  p.shown = true;
  ShowStatusLine(ProgressText());
}

bool EndsWith(const std::string& name, const char* ext) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  std::string e = ext;
  return lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
}

// Hands the block being filled to the writer.
void Flush(Output& out) {
  if (out.held == 0 || !out.block) return;
  {
    std::lock_guard<std::mutex> hold(g_writer.lock);
    g_writer.queue.push_back({&out, out.block, out.held});
  }
  g_writer.wake.notify_all();
  out.block = nullptr;
  out.held = 0;
}

// Copies `count` samples to the end of the block being filled.
void Gather(Output& out, const float* samples, std::size_t count) {
  if (!out.block) out.block = TakeBlock();
  std::memcpy(out.block + out.held, samples, count * sizeof(float));
  out.held += count;
}

// How many of `count` more frames fit the output's WAV file: its limit is in
// bytes, which 24- and 32-bit samples reach sooner.
uint64_t FramesThatFit(const Output& out, uint64_t count) {
  if (out.bits == kDefaultFileBits) return WavFramesThatFit(out.frames, count);
  const uint64_t most = (uint64_t(UINT32_MAX) - kWavHeaderRoom) / (out.bits / 8u);
  return out.frames >= most ? 0 : std::min(count, most - out.frames);
}

void WriteSamples(void* self, const float* samples, std::size_t count) {
  Output& out = *static_cast<Output*>(self);
  if (out.at_limit || out.write_failed || !out.file) return;
  const std::size_t fit = out.wav ? std::size_t(FramesThatFit(out, count)) : count;
  out.frames += fit;
  for (std::size_t done = 0; done < fit;) {
    const std::size_t n = std::min(fit - done, kWriteFrames - out.held);
    Gather(out, samples + done, n);
    done += n;
    if (out.held == kWriteFrames) Flush(out);
  }
  if (fit < count) {
    // The sizes in a WAV header would wrap: stop short of it, with the file whole.
    Flush(out);
    out.at_limit = true;
    std::fprintf(stderr,
                 "cannot write %s whole: a WAV file holds at most 4 GiB of sound; the rest was "
                 "left out (a .flac file has no such limit)\n",
                 out.path.c_str());
  }
}

void NoteEdge(void*) {}
void NoteIncrements(void*, uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t skipped) {
  for (int i = 0; i < g_file.count; ++i) {
    platform::NoteIncrements(*g_file.outputs[i].renderer, inc1, inc2, inc3, skipped);
  }
}
}  // namespace

uint64_t StartFileSpeakerAt(uint64_t from) {
  uint64_t first = from;
  for (int i = 0; i < g_file.count; ++i) {
    first = StartLineRendererAt(*g_file.outputs[i].renderer, double(from));
  }
  return first;
}

namespace {

void Passes(void*, const pcio::PassLevels* levels, std::size_t count) {
  for (int i = 0; i < g_file.count; ++i) {
    Output& out = g_file.outputs[i];
    RenderPasses(*out.renderer, levels, count, WriteSamples, &out);
  }
  g_file.progress.done += count;
  UpdateProgress();
}

// NAME.wav's stem of voice `voice`: NAME-1.wav, ...
std::string StemPath(const std::string& path, int voice) {
  const std::size_t dot = path.rfind('.');
  return path.substr(0, dot) + "-" + std::to_string(voice) + path.substr(dot);
}

// Closes every output opened so far without finishing the sound.
void DropOutputs() {
  for (int i = 0; i < g_file.count; ++i) {
    Output& out = g_file.outputs[i];
    if (out.block) g_writer.free.push_back(out.block);  // the writer is not started yet
    out.block = nullptr;
    out.held = 0;
    if (out.file) sf_close(out.file);
    out.file = nullptr;
    out.reserve_fd = -1;
    outfile::Abandon(out.out);
    out.renderer.reset();
  }
  g_file.count = 0;
  g_file.file = nullptr;
}

}  // namespace

uint64_t WavFramesThatFit(uint64_t written, uint64_t count) {
  return written >= kWavMaxFrames ? 0 : std::min(count, kWavMaxFrames - written);
}

bool OpenFileSpeaker(const PlatformOptions& options, std::string& error) {
  CloseFileSpeaker();
  const std::string& path = options.output;
  int format;
  const int samples = options.bits == 32   ? SF_FORMAT_FLOAT
                      : options.bits == 24 ? SF_FORMAT_PCM_24
                                           : SF_FORMAT_PCM_16;
  if (EndsWith(path, ".wav")) {
    format = SF_FORMAT_WAV | samples;
  } else if (EndsWith(path, ".flac")) {
    if (options.bits == 32) {
      error = "cannot write " + path +
              ": a .flac file holds 16 or 24 bits; --bits 32 (floats) is for .wav";
      return false;
    }
    format = SF_FORMAT_FLAC | samples;
  } else {
    error = "cannot write " + path + ": the name must end in .wav or .flac";
    return false;
  }
  SF_INFO info{};
  info.samplerate = int(options.sample_rate ? options.sample_rate : kFileSampleRate);
  info.channels = 1;
  info.format = format;
  const int outputs = options.stems ? kMaxOutputs : 1;
  for (int i = 0; i < outputs; ++i) {
    Output& out = g_file.outputs[i];
    out.path = i == 0 ? path : StemPath(path, i);
    out.write_failed = false;
    out.at_limit = false;
    out.bits = options.bits;
    out.dither = options.dither && options.bits != 32;
    out.noise = kDitherSeed + uint64_t(i);
    LineRendererConfig config{options.pass_rate, uint32_t(info.samplerate), options.speaker_filter,
                              options.ideal_tone ? Tone::kIdeal : Tone::kExact,
                              i == 0 ? pcio::PassLevels(7) : pcio::PassLevels(1 << (i - 1))};
    out.renderer = NewLineRenderer(config, error);
    if (!out.renderer) {
      DropOutputs();
      return false;
    }
    g_file.count = i + 1;
    std::string cause;
    if (!outfile::Open(out.path, out.out, cause)) {
      error = "cannot write " + out.path + ": " + cause;
      DropOutputs();
      return false;
    }
    // libsndfile owns the descriptor from here on and closes it with the file.
    SF_INFO stream = info;
    out.file = sf_open_fd(out.out.fd, SFM_WRITE, &stream, SF_TRUE);
    if (!out.file) {
      error = "cannot write " + out.path + ": " + sf_strerror(nullptr);
      // Whether libsndfile closed the descriptor on its way out is its business:
      // close it only if it is still open, so no other file's is closed instead.
      if (fcntl(out.out.fd, F_GETFD) == -1) out.out.fd = -1;
      DropOutputs();
      return false;
    }
    out.wav = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    out.reserve_fd = out.wav && !out.out.temp.empty() ? out.out.fd : -1;
    out.out.fd = -1;
    out.frames = 0;
    out.held = 0;
  }
  g_file.file = g_file.outputs[0].file;
  g_file.whole_only = options.whole_file_only;
  g_file.samples_per_pass = double(info.samplerate) / options.pass_rate;
  g_file.tail_passes = TailPasses(*g_file.outputs[0].renderer);
  StartWriter();
  g_file.path = path;
  g_file.progress = Progress{};
  EnableStatusLine(true);
  DelayStatusLine(kProgressDelayMs);
  pcio::InstallSpeaker({nullptr, NoteEdge, Passes, NoteEdge, NoteIncrements});
  return true;
}

void CountFileFramesAsWritten(uint64_t frames) {
  for (int i = 0; i < g_file.count; ++i) g_file.outputs[i].frames = frames;
}

void ExpectFilePasses(uint64_t passes) {
  g_file.progress.expected = passes;
  // The file's room on the disk taken at once rather than block by block as it
  // is written: the file system's work for a long render drops by about a fifth
  // of the whole. What is not used is given back at close; a file system that
  // cannot do this just goes block by block.
  const uint64_t frames = std::min<uint64_t>(
      kWavMaxFrames, uint64_t(double(passes + g_file.tail_passes) * g_file.samples_per_pass) + 1);
  for (int i = 0; i < g_file.count; ++i) {
    const Output& out = g_file.outputs[i];
    if (out.reserve_fd >= 0 && fallocate(out.reserve_fd, FALLOC_FL_KEEP_SIZE, 0,
                                         off_t(kWavHeaderRoom + out.bits / 8u * frames)) != 0) {
      continue;  // not reserved: written block by block
    }
  }
}

bool CloseFileSpeaker() {
  if (!g_file.file) return true;
  pcio::InstallSilentSpeaker();
  for (int i = 0; i < g_file.count; ++i) {
    Output& out = g_file.outputs[i];
    RenderHeld(*out.renderer, TailPasses(*out.renderer), WriteSamples, &out);
    FinishLineRenderer(*out.renderer, WriteSamples, &out);
    Flush(out);
  }
  StopWriter();
  for (int i = 0; i < g_file.count; ++i) {
    // Room reserved and not written (a song stopped early) is given back. If it
    // cannot be, the file is whole all the same, only larger on the disk.
    struct stat st;
    Output& out = g_file.outputs[i];
    if (out.reserve_fd >= 0 && fstat(out.reserve_fd, &st) == 0 &&
        ftruncate(out.reserve_fd, st.st_size) != 0) {
      out.reserve_fd = -1;
    }
  }
  g_file.file = nullptr;
  // Where the song got to, left on the terminal: the whole of it, unless a key
  // or a signal ended it early.
  if (g_file.progress.shown) FinishStatusLine(ProgressText());
  EnableStatusLine(false);
  bool complete = true;
  const bool stopped = pcio::PendingStop() != 0;
  for (int i = 0; i < g_file.count; ++i) {
    Output& out = g_file.outputs[i];
    // A file cut short by a failed write is finished and kept all the same, as
    // one cut short by a stop is: what was rendered up to then is worth having.
    // One whose header could not be finished is no sound file, and the old one
    // stays; so does a last whole one, where only a whole file may replace it.
    bool whole = !out.write_failed && !out.at_limit;
    std::string error;
    if (g_file.whole_only && (stopped || !whole)) {
      sf_close(out.file);
      outfile::Abandon(out.out);
      // A failed write has said why already.
      if (stopped) std::fprintf(stderr, "stopped: %s left as it was\n", out.path.c_str());
      whole = false;
    } else if (sf_close(out.file) != 0) {
      std::fprintf(stderr, "cannot finish %s\n", out.path.c_str());
      outfile::Abandon(out.out);
      whole = false;
    } else if (!outfile::Commit(out.out, error)) {
      std::fprintf(stderr, "cannot write %s: %s\n", out.path.c_str(), error.c_str());
      whole = false;
    }
    out.file = nullptr;
    out.reserve_fd = -1;
    out.renderer.reset();
    complete = complete && whole;
  }
  g_file.count = 0;
  return complete;
}

}  // namespace platform
