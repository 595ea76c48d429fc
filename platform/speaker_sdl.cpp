// The line rendered to the sound device through SDL's audio callback. The main
// thread renders into a ring and waits whenever it runs more than about 50 ms
// ahead of what is heard. When the ring runs dry (the machine waits for a key
// between notes) the callback renders the line held at its last level, as the
// real line is held, so the coupling decays to silence without a click and the
// next note carries on from exactly where the held line left off.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/internal/speaker_outputs.h"
#include "platform/line_renderer.h"

namespace platform {
namespace {

// Rendered sound may run this far ahead of what is heard.
constexpr double kAheadSeconds = 0.05;
// Frames the device is asked to take at a time.
constexpr int kDeviceFrames = 256;
// Passes rendered between two looks at the pacing: about 5 ms of sound.
constexpr uint32_t kPacePerSecond = 200;
// A device that takes nothing for this long is given up on rather than waited for.
constexpr uint32_t kStallMs = 1000;
// Chunks of held line (about 1 ms each) one callback may render to fill its
// buffer. A buffer is a few milliseconds, so a handful do; the bound keeps the
// audio thread from spinning on a renderer that gives no samples for what it is
// fed. A finished renderer is let go at once.
constexpr int kMaxHeldChunksPerCallback = 1000;

struct SdlSpeaker {
  SDL_AudioDeviceID device = 0;
  bool open = false;
  LineRendererPtr renderer;
  // Samples rendered and not yet taken by the device; the counts only grow.
  // Touched only under the device's lock.
  std::vector<float> ring;
  uint64_t written = 0;
  uint64_t taken = 0;
  uint32_t rate = 0;
  uint32_t device_frames = 0;
  bool in_note = false;
  bool started = false;   // the first pass is rendered
  bool closing = false;   // the tail is rendered
  uint64_t note_end = 0;  // `written` when the last note ended: beyond it, held line
  uint64_t late = 0;      // samples the callback held the line for during notes
  uint64_t held = 0;      // passes of held line it rendered between the first pass and the close
  uint64_t dropped = 0;   // samples of that held line dropped unheard as a note started
  uint32_t pass_rate = 0;
  double most_unheard = 0;  // the most samples waiting to be heard after a pacing wait
  uint64_t seen_taken = 0;  // the device's progress as a wait last saw it,
  Uint32 seen_at = 0;       // and when
  double ring_limit = 0;    // samples the ring may hold after a pacing wait
  std::size_t pace_passes = 1;
  uint64_t held_chunk = 1;  // passes of held line the callback renders at a time
};
SdlSpeaker g_dev;

void RingWrite(void*, const float* samples, std::size_t count) {
  const std::size_t size = g_dev.ring.size();
  std::size_t room = size - std::size_t(g_dev.written - g_dev.taken);
  count = std::min(count, room);  // a stalled device loses the newest sound, never memory
  for (std::size_t i = 0; i < count; ++i) {
    g_dev.ring[(g_dev.written + i) & (size - 1)] = samples[i];
  }
  g_dev.written += count;
}

// Runs on SDL's audio thread with the device locked.
void Callback(void*, Uint8* stream, int len) {
  float* out = reinterpret_cast<float*>(stream);
  const std::size_t want = std::size_t(len) / sizeof(float);
  // Nothing rendered in time: the line is held, so render it held. A finished
  // renderer gives nothing more, and silence follows. Within a note that means
  // rendering fell behind (a starved machine), and the note is heard stretched.
  if (g_dev.written - g_dev.taken < want) {
    const uint64_t missing = want - (g_dev.written - g_dev.taken);
    if (g_dev.in_note) g_dev.late += missing;
  }
  for (int chunks = 0; g_dev.written - g_dev.taken < want && chunks < kMaxHeldChunksPerCallback;
       ++chunks) {
    uint64_t before = g_dev.written;
    RenderHeld(*g_dev.renderer, g_dev.held_chunk, RingWrite, nullptr);
    if (g_dev.started && !g_dev.closing) g_dev.held += g_dev.held_chunk;
    if (LineRendererFinished(*g_dev.renderer) && g_dev.written == before) break;
  }
  const std::size_t have = std::min<std::size_t>(want, g_dev.written - g_dev.taken);
  const std::size_t mask = g_dev.ring.size() - 1;
  for (std::size_t i = 0; i < have; ++i) out[i] = g_dev.ring[(g_dev.taken + i) & mask];
  std::fill(out + have, out + want, 0.0f);
  g_dev.taken += have;
}

// Samples rendered that the device has not yet taken, counting what the
// renderer still holds back.
double Unheard(uint64_t* taken) {
  SDL_LockAudioDevice(g_dev.device);
  double n = double(g_dev.written - g_dev.taken);
  if (!LineRendererFinished(*g_dev.renderer)) n += LineRendererDelay(*g_dev.renderer);
  *taken = g_dev.taken;
  SDL_UnlockAudioDevice(g_dev.device);
  return n;
}

// Waits until no more than `limit` samples are waiting to be heard. Gives false
// when the device is closed or a stop is pending: the wait is cut short, and the
// stop is left to the service call it returns to (pcio::CheckStop).
bool WaitUntilUnheard(double limit) {
  for (;;) {
    if (!g_dev.open || pcio::PendingStop()) return false;
    uint64_t taken;
    double unheard = Unheard(&taken);
    if (unheard <= limit) {
      g_dev.most_unheard = std::max(g_dev.most_unheard, unheard);
      return true;
    }
    Uint32 now = SDL_GetTicks();
    if (taken != g_dev.seen_taken) {
      g_dev.seen_taken = taken;
      g_dev.seen_at = now;
    } else if (now - g_dev.seen_at > kStallMs) {
      return true;  // the device has stopped taking sound: run on until it takes again
    }
    double ms = (unheard - limit) * 1000.0 / g_dev.rate;
    SDL_Delay(Uint32(std::clamp(ms, 1.0, 10.0)));
  }
}

// After everything rendered is taken, the device still plays its last buffers.
// A pending stop cuts the wait short.
void WaitForLastBuffers() {
  const Uint32 start = SDL_GetTicks();
  const Uint32 wait_ms = 2 * g_dev.device_frames * 1000 / g_dev.rate + 10;
  while (!pcio::PendingStop() && SDL_GetTicks() - start < wait_ms) SDL_Delay(2);
}

void BeginNote(void*) {}

void NoteIncrements(void*, uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t skipped) {
  if (!g_dev.open) return;
  SDL_LockAudioDevice(g_dev.device);
  platform::NoteIncrements(*g_dev.renderer, inc1, inc2, inc3, skipped);
  SDL_UnlockAudioDevice(g_dev.device);
}

void Passes(void*, const pcio::PassLevels* levels, std::size_t count) {
  for (std::size_t done = 0; done < count && g_dev.open;) {
    std::size_t n = std::min(count - done, g_dev.pace_passes);
    SDL_LockAudioDevice(g_dev.device);
    // A note starts on the next callback: the held line the callback rendered
    // ahead while the machine waited is dropped, not played first. (The line
    // steps here anyway, so the held level's decay is not heard to jump.)
    if (!g_dev.in_note) {
      const uint64_t keep = std::max(g_dev.taken, g_dev.note_end);
      if (g_dev.written > keep) {
        if (g_dev.started) g_dev.dropped += g_dev.written - keep;
        g_dev.written = keep;
      }
    }
    RenderPasses(*g_dev.renderer, levels + done, n, RingWrite, nullptr);
    g_dev.in_note = true;
    g_dev.started = true;
    SDL_UnlockAudioDevice(g_dev.device);
    done += n;
    if (!WaitUntilUnheard(g_dev.ring_limit)) return;
  }
}

// At the end of a note the sound is at most the pacing limit ahead, so a key
// test after the note sees a key pressed during it soon after it is heard.
void EndNote(void*) {
  if (!g_dev.open || !WaitUntilUnheard(g_dev.ring_limit)) return;
  SDL_LockAudioDevice(g_dev.device);
  g_dev.in_note = false;
  g_dev.note_end = g_dev.written;
  SDL_UnlockAudioDevice(g_dev.device);
}

// SDL and the sound libraries below it may print their own complaints while a
// device is tried; the one line that matters is made from SDL's error.
struct QuietStderr {
  int saved = -1;
  QuietStderr() {
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved >= 0) {
      dup2(saved, STDERR_FILENO);
      close(saved);
    }
  }
};

std::string NoDevice(const char* sdl_error) {
  return std::string("cannot open a sound device (") + sdl_error +
         "); use --output FILE to write the sound to a .wav or .flac file";
}

void ReleaseDevice() {
  g_dev.open = false;
  if (g_dev.device) SDL_CloseAudioDevice(g_dev.device);
  g_dev.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_dev.renderer.reset();
  g_dev.ring.clear();
  g_dev.ring.shrink_to_fit();
}

// Waiting for the first sound to open the device (OpenSdlSpeakerAtFirstSound).
// A part's first pass (PlayFrom), for the device when it opens.
bool g_part = false;
uint64_t g_part_from = 0;

struct FirstSound {
  bool waiting = false;
  PlatformOptions options;
  void (*no_device)(const std::string& error) = nullptr;
};
FirstSound g_first;

// Opens the device for the sound about to be made: true once it is open and
// installed. If it cannot be, the line stays silent and no_device is told why.
bool OpenAtFirstSound() {
  g_first.waiting = false;
  std::string error;
  if (OpenSdlSpeaker(g_first.options, error)) return true;
  pcio::InstallSilentSpeaker();
  if (g_first.no_device) g_first.no_device(error);
  return false;
}

void FirstNoteIncrements(void*, uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t skipped) {
  if (OpenAtFirstSound()) NoteIncrements(nullptr, inc1, inc2, inc3, skipped);
}
void FirstBeginNote(void*) {
  if (OpenAtFirstSound()) BeginNote(nullptr);
}
void FirstPasses(void*, const pcio::PassLevels* levels, std::size_t count) {
  if (OpenAtFirstSound()) Passes(nullptr, levels, count);
}
void NoEndNote(void*) {}

}  // namespace

void OpenSdlSpeakerAtFirstSound(const PlatformOptions& options,
                                void (*no_device)(const std::string& error)) {
  CloseSdlSpeaker();
  g_first.options = options;
  g_first.no_device = no_device;
  g_part = false;
  g_first.waiting = true;
  pcio::InstallSpeaker({nullptr, FirstBeginNote, FirstPasses, NoEndNote, FirstNoteIncrements});
}

bool OpenSdlSpeaker(const PlatformOptions& options, std::string& error) {
  CloseSdlSpeaker();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_AudioSpec want{}, have{};
  want.freq = int(options.sample_rate ? options.sample_rate : kDeviceSampleRate);
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kDeviceFrames;
  want.callback = Callback;
  SDL_AudioDeviceID device = 0;
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = NoDevice(SDL_GetError());
      return false;
    }
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  if (device == 0) {
    error = NoDevice(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  LineRendererConfig config{options.pass_rate, uint32_t(have.freq), options.speaker_filter,
                            options.ideal_tone ? Tone::kIdeal : Tone::kExact};
  config.chunk = kDeviceFrames;
  g_dev.renderer = NewLineRenderer(config, error);
  if (!g_dev.renderer) {
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  if (g_part) StartLineRendererAt(*g_dev.renderer, double(g_part_from));
  g_part = false;
  g_dev.device = device;
  g_dev.rate = uint32_t(have.freq);
  g_dev.device_frames = have.samples;
  // Room for the pacing limit, the tail and the renderer's last samples, with plenty over.
  std::size_t size = 1;
  while (size < g_dev.rate) size <<= 1;
  g_dev.ring.assign(size, 0.0f);
  g_dev.written = g_dev.taken = g_dev.late = g_dev.seen_taken = g_dev.note_end = 0;
  g_dev.seen_at = SDL_GetTicks();
  g_dev.in_note = g_dev.started = g_dev.closing = false;
  g_dev.held = g_dev.dropped = 0;
  g_dev.pass_rate = options.pass_rate;
  g_dev.most_unheard = 0;
  // The device holds one buffer and the renderer its delay; the ring gets the
  // rest of the allowance, but always more than one device buffer and 10 ms.
  double allowance =
      kAheadSeconds * g_dev.rate - g_dev.device_frames - LineRendererDelay(*g_dev.renderer);
  g_dev.ring_limit = std::max(allowance, double(g_dev.device_frames) + g_dev.rate / 100.0);
  g_dev.pace_passes = std::max<std::size_t>(1, options.pass_rate / kPacePerSecond);
  g_dev.held_chunk = std::max<uint64_t>(1, options.pass_rate / 1000);
  g_dev.open = true;
  pcio::InstallSpeaker({nullptr, BeginNote, Passes, EndNote, NoteIncrements});
  SDL_PauseAudioDevice(device, 0);
  return true;
}

uint64_t SdlSpeakerLateSamples() {
  if (!g_dev.open) return g_dev.late;
  SDL_LockAudioDevice(g_dev.device);
  uint64_t late = g_dev.late;
  SDL_UnlockAudioDevice(g_dev.device);
  return late;
}

uint64_t SdlSpeakerHeldSamples() {
  if (g_dev.open) SDL_LockAudioDevice(g_dev.device);
  const uint64_t held = g_dev.held, dropped = g_dev.dropped;
  if (g_dev.open) SDL_UnlockAudioDevice(g_dev.device);
  if (g_dev.pass_rate == 0) return 0;
  // Held passes put the rest of the song later by exactly their time, less
  // what was dropped before anyone heard it.
  const uint64_t samples = uint64_t(std::llround(double(held) * g_dev.rate / g_dev.pass_rate));
  return samples > dropped ? samples - dropped : 0;
}

double SdlSpeakerMostAhead() {
  return g_dev.rate ? g_dev.most_unheard / g_dev.rate : 0.0;
}

uint64_t StartSdlSpeakerAt(uint64_t from) {
  if (g_first.waiting) {
    g_part = true;
    g_part_from = from;
    return PartFirstPass(g_first.options.pass_rate, double(from));
  }
  if (!g_dev.open) return from;
  SDL_LockAudioDevice(g_dev.device);
  const uint64_t first = StartLineRendererAt(*g_dev.renderer, double(from));
  SDL_UnlockAudioDevice(g_dev.device);
  return first;
}

void CloseSdlSpeaker() {
  if (g_first.waiting) {
    // No sound came: the device was never needed.
    g_first.waiting = false;
    pcio::InstallSilentSpeaker();
  }
  if (!g_dev.open) return;
  pcio::InstallSilentSpeaker();
  // Unless a stop is pending, the line is held until the coupling settles and
  // everything rendered is heard; a stop arriving meanwhile cuts that short.
  if (!pcio::PendingStop()) {
    SDL_LockAudioDevice(g_dev.device);
    g_dev.closing = true;
    RenderHeld(*g_dev.renderer, TailPasses(*g_dev.renderer), RingWrite, nullptr);
    FinishLineRenderer(*g_dev.renderer, RingWrite, nullptr);
    SDL_UnlockAudioDevice(g_dev.device);
    if (WaitUntilUnheard(0)) WaitForLastBuffers();
  }
  ReleaseDevice();
}

}  // namespace platform
