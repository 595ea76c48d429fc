// The rendered line where it is heard: sound files through the whole platform, and
// the sound device through SDL's disk driver, measured rather than compared.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal/speaker_outputs.h"
#include "platform/line_renderer.h"
#include "platform/platform.h"
#include "platform/sound_output.h"
#include "song/song_word.h"
#include "tarvfunc/tarv_synth.h"
#include "tests/audio_measure.h"

namespace {

using audio_measure::PeakAbs;
using audio_measure::PeakFrequency;
using Words = std::vector<uint16_t>;
using Clock = std::chrono::steady_clock;

std::string TempPath(const std::string& name) {
  return testing::TempDir() + "/pcio_sound_" + std::to_string(getpid()) + "_" + name;
}

// A song of notes {increment of voice 1, units}; every unit is `tempo` passes.
struct Song {
  Words words;
  uint64_t passes = 0;
};

Song MakeSong(uint16_t tempo, const std::vector<std::pair<uint16_t, uint16_t>>& notes) {
  Song s;
  s.words.push_back(tempo);
  for (auto [increment, units] : notes) {
    s.words.push_back(song::MakeWord(song::SongWordKind::kVoice1, increment));
    s.words.push_back(song::MakeWord(song::SongWordKind::kDuration, units));
    s.passes += uint64_t(units) * tempo;
  }
  s.words.push_back(song::kEndWord);
  return s;
}

void Play(const Song& s) {
  tarvfunc::PlayTarvBuffer({s.words.data(), s.words.size()});
}

double Hz(uint16_t increment, uint32_t pass_rate) {
  return increment / 65536.0 * pass_rate;
}

// A stretch of x from `from` to `to` seconds.
std::vector<float> Slice(const std::vector<float>& x, int rate, double from, double to) {
  size_t a = std::min(x.size(), size_t(from * rate)), b = std::min(x.size(), size_t(to * rate));
  return std::vector<float>(x.begin() + long(a), x.begin() + long(b));
}

// The pitch between `from` and `to` seconds, as the median of five stretches, so
// that one stretch broken by a held line cannot move it.
double MedianPitch(const std::vector<float>& x, int rate, double from, double to) {
  std::vector<double> pitches;
  const double step = (to - from) / 5;
  for (int i = 0; i < 5; ++i) {
    pitches.push_back(
        PeakFrequency(Slice(x, rate, from + i * step, from + (i + 1) * step), rate, 300, 800));
  }
  std::sort(pitches.begin(), pitches.end());
  return pitches[2];
}

// Two notes of 0.4 s at the default pass rate.
const Song kTwoNotes = MakeSong(4410, {{655, 4}, {983, 4}});

// A sound file's samples as written, unscaled (whole steps for 16 and 24 bits),
// with its sample format.
bool ReadUnscaled(const std::string& path, std::vector<double>& samples, int& subformat) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  samples.assign(size_t(info.frames), 0.0);
  const sf_count_t got = sf_readf_double(f, samples.data(), info.frames);
  sf_close(f);
  subformat = info.format & SF_FORMAT_SUBMASK;
  return got == info.frames;
}

// --bits and --dither: every file holds the renderer's floats (the 32-bit file)
// rounded to its own step, to half a step (and the float product's rounding);
// with dither, to a step and a half, the noise changing many samples and the
// same in every render.
TEST(SoundFile, SamplesOf16And24BitsAndFloats) {
  struct Case {
    const char* name;
    uint8_t bits;
    bool dither;
    int subformat;
    double step;  // full scale over the largest sample
  };
  const Case cases[] = {
      {"bits.wav", 16, false, SF_FORMAT_PCM_16, 32767},
      {"bits.flac", 16, false, SF_FORMAT_PCM_16, 32767},
      {"bits24.wav", 24, false, SF_FORMAT_PCM_24, 8388607},
      {"bits24.flac", 24, false, SF_FORMAT_PCM_24, 8388607},
      {"dither.wav", 16, true, SF_FORMAT_PCM_16, 32767},
      {"dither24.flac", 24, true, SF_FORMAT_PCM_24, 8388607},
  };
  auto render = [](const std::string& path, uint8_t bits, bool dither) {
    platform::PlatformOptions options;
    options.output = path;
    options.bits = bits;
    options.dither = dither;
    options.ideal_tone = true;
    std::string error;
    EXPECT_TRUE(platform::OpenSoundOutput(options, error)) << error;
    Play(kTwoNotes);
    EXPECT_TRUE(platform::CloseSoundOutput());
  };
  const std::string floats = TempPath("bits32.wav");
  render(floats, 32, false);
  std::vector<double> reference;
  int subformat = 0;
  ASSERT_TRUE(ReadUnscaled(floats, reference, subformat));
  EXPECT_EQ(subformat, SF_FORMAT_FLOAT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.name);
    render(path, c.bits, c.dither);
    std::vector<double> got;
    ASSERT_TRUE(ReadUnscaled(path, got, subformat));
    EXPECT_EQ(subformat, c.subformat);
    ASSERT_EQ(got.size(), reference.size());
    double worst = 0;
    size_t changed = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const double exact = reference[i] * c.step;
      worst = std::max(worst, std::fabs(got[i] - exact));
      changed += got[i] != std::nearbyint(exact);
    }
    EXPECT_LE(worst, c.dither ? 1.5 : 0.5 + 1e-3);
    if (c.dither) {
      EXPECT_GT(changed, got.size() / 4);
      std::vector<double> again;
      render(path, c.bits, c.dither);
      ASSERT_TRUE(ReadUnscaled(path, again, subformat));
      EXPECT_EQ(again, got);
    }
    std::remove(path.c_str());
  }
  std::remove(floats.c_str());
  platform::PlatformOptions options;
  options.output = TempPath("floats.flac");
  options.bits = 32;
  std::string error;
  EXPECT_FALSE(platform::OpenSoundOutput(options, error));
  EXPECT_NE(error.find("16 or 24 bits"), std::string::npos) << error;
}

TEST(SoundFile, WholePlatformWritesTheSongToWavAndFlac) {
  struct Case {
    const char* name;
    uint32_t sample_rate;  // 0: the file default
    bool speaker;
  };
  const Case cases[] = {
      {"song.wav", 0, false},
      {"song.flac", 48000, false},
      {"SONG.WAV", 48000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::PlatformOptions options;
    options.output = TempPath(c.name);
    options.sample_rate = c.sample_rate;
    options.speaker_filter = c.speaker;
    ASSERT_TRUE(platform::StartPlatform(options));
    Play(kTwoNotes);
    platform::StopPlatform();
    platform::StopPlatform();

    std::vector<float> x;
    int rate = 0;
    ASSERT_TRUE(audio_measure::ReadSound(options.output, x, rate));
    EXPECT_EQ(rate, c.sample_rate ? int(c.sample_rate) : 44100);
    double song_seconds = double(kTwoNotes.passes) / platform::kDefaultPassRate;
    EXPECT_NEAR(double(x.size()) / rate, song_seconds + platform::kTailSeconds, 0.001);
    EXPECT_NEAR(PeakFrequency(Slice(x, rate, 0.05, 0.4), rate, 300, 800), Hz(655, 44100), 0.1);
    EXPECT_NEAR(PeakFrequency(Slice(x, rate, 0.45, 0.8), rate, 300, 800), Hz(983, 44100), 0.1);
    EXPECT_LT(PeakAbs(x.data(), x.size()), 0.9);
    EXPECT_EQ(PeakAbs(x.data() + x.size() - rate / 100, size_t(rate / 100)), 0.0);
    std::remove(options.output.c_str());
  }
}

TEST(SoundFile, BadNamesFailWithTheCause) {
  struct Case {
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {TempPath("song.mp3"), ".wav or .flac"},
      {TempPath("song"), ".wav or .flac"},
      {"/nonexistent-directory/song.wav", "cannot write /nonexistent-directory/song.wav"},
  };
  for (const Case& c : cases) {
    platform::PlatformOptions options;
    options.output = c.path;
    std::string error;
    EXPECT_FALSE(platform::OpenSoundOutput(options, error)) << c.path;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    platform::CloseSoundOutput();
  }
}

int g_stops = 0;
void StopHandler(int) {
  ++g_stops;
  platform::StopPlatform();
}

// A stop carried out at the first block boundary still leaves a whole file.
TEST(SoundFile, StopFromASignalFinishesTheFile) {
  platform::PlatformOptions options;
  options.output = TempPath("stopped.wav");
  ASSERT_TRUE(platform::StartPlatform(options));
  pcio::InstallStopHandler(StopHandler);
  pcio::RequestStop(SIGINT);
  Play(MakeSong(44100, {{655, 10}}));
  pcio::RequestStop(0);
  pcio::InstallStopHandler(nullptr);
  platform::StopPlatform();
  EXPECT_GE(g_stops, 1);

  std::vector<float> x;
  int rate = 0;
  ASSERT_TRUE(audio_measure::ReadSound(options.output, x, rate));
  // The synthesizer's first block, then the tail.
  EXPECT_NEAR(double(x.size()) / rate, 4096.0 / 44100 + platform::kTailSeconds, 0.001);
  std::remove(options.output.c_str());
}

// --stems: each voice's file beside the mix, as long, sample-aligned, and
// summing to it within the rounding of four 16-bit files.
TEST(SoundFile, StemsSumToTheMix) {
  const Song chords = [] {
    Song s;
    s.words = {4410,
               song::MakeWord(song::SongWordKind::kVoice1, 655),
               song::MakeWord(song::SongWordKind::kVoice2, 825),
               song::MakeWord(song::SongWordKind::kVoice3, 981),
               song::MakeWord(song::SongWordKind::kDuration, 4),
               song::MakeWord(song::SongWordKind::kVoice2, 1101),
               song::MakeWord(song::SongWordKind::kDuration, 3),
               song::kEndWord};
    s.passes = 7 * 4410;
    return s;
  }();
  for (bool ideal : {false, true}) {
    SCOPED_TRACE(ideal ? "ideal" : "exact");
    platform::PlatformOptions options;
    options.output = TempPath("mix.wav");
    options.stems = true;
    options.ideal_tone = ideal;
    ASSERT_TRUE(platform::StartPlatform(options));
    Play(chords);
    ASSERT_TRUE(platform::StopPlatform());
    std::vector<float> mix, stem[3];
    int rate = 0;
    ASSERT_TRUE(audio_measure::ReadSound(options.output, mix, rate));
    for (int v = 0; v < 3; ++v) {
      const std::string path = TempPath("mix-" + std::to_string(v + 1) + ".wav");
      ASSERT_TRUE(audio_measure::ReadSound(path, stem[v], rate)) << path;
      ASSERT_EQ(stem[v].size(), mix.size());
      EXPECT_GT(PeakAbs(stem[v].data(), stem[v].size()), 0.05);
      std::remove(path.c_str());
    }
    double worst = 0;
    for (size_t i = 0; i < mix.size(); ++i) {
      worst = std::max(worst, std::fabs(double(stem[0][i]) + stem[1][i] + stem[2][i] - mix[i]));
    }
    EXPECT_LE(worst, 2.0 / 32767);
    EXPECT_NEAR(double(mix.size()) / rate, double(chords.passes) / 44100 + platform::kTailSeconds,
                0.001);
    std::remove(options.output.c_str());
  }
}

TEST(SoundDevice, StemsNeedAFile) {
  platform::PlatformOptions options;
  options.stems = true;
  std::string error;
  EXPECT_FALSE(platform::OpenSoundOutput(options, error));
  EXPECT_NE(error.find("--stems needs --output"), std::string::npos) << error;
}

// Selects SDL's disk driver writing to `path`. It takes a buffer of 256 frames,
// then sleeps 5 ms: faster than real time, and slower when the machine is busy.
void UseDiskDriver(const std::string& path) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);
}

// The first note is longer than the device's ring holds, so only pacing within
// the note keeps all of it. What is measured does not depend on how busy the
// machine is: the pacing by how far the sound ever ran ahead of the device, and
// the length by what the device heard less the held line it was given when
// rendering fell behind (in a note or between the two).
TEST(SoundDevice, HearsWhatTheFileGetsAtThePaceOfTheSong) {
  const Song two_notes = MakeSong(4410, {{655, 16}, {983, 3}});
  const std::string raw = TempPath("device.raw");
  UseDiskDriver(raw);
  platform::PlatformOptions options;
  options.sample_rate = 48000;
  std::string error;
  ASSERT_TRUE(platform::OpenSoundOutput(options, error)) << error;
  Play(two_notes);
  platform::CloseSoundOutput();
  platform::CloseSoundOutput();
  double song_seconds = double(two_notes.passes) / platform::kDefaultPassRate;
  // Paced: the sound never ran more than about 50 ms ahead of the device.
  EXPECT_LE(platform::SdlSpeakerMostAhead(), 0.05 + 0.001);
  EXPECT_GT(platform::SdlSpeakerMostAhead(), 0.0);

  options.output = TempPath("device.wav");
  ASSERT_TRUE(platform::OpenSoundOutput(options, error)) << error;
  Play(two_notes);
  platform::CloseSoundOutput();

  std::vector<float> heard, written;
  int rate = 0;
  ASSERT_TRUE(audio_measure::ReadRawFloats(raw, heard));
  ASSERT_TRUE(audio_measure::ReadSound(options.output, written, rate));
  ASSERT_EQ(rate, 48000);
  size_t hb, he, wb, we;
  audio_measure::SoundSpan(heard, 1e-3, hb, he);
  audio_measure::SoundSpan(written, 1e-3, wb, we);
  ASSERT_GT(he, hb);
  // A machine too busy to render in time stretches the song by holding the
  // line; the device says by how much, to the sample.
  const double late = double(platform::SdlSpeakerHeldSamples()) / rate;
  EXPECT_NEAR(double(he - hb) / rate - late, double(we - wb) / rate, 0.002);
  EXPECT_NEAR(double(we - wb) / rate, song_seconds, 0.06);
  std::vector<float> song(heard.begin() + long(hb), heard.begin() + long(he));
  EXPECT_NEAR(MedianPitch(song, rate, 0.05, 1.55), Hz(655, 44100), 0.1);
  EXPECT_NEAR(MedianPitch(song, rate, 1.65 + late, 1.85 + late), Hz(983, 44100), 0.1);
  EXPECT_LT(PeakAbs(heard.data(), heard.size()), 0.9);
  std::remove(raw.c_str());
  std::remove(options.output.c_str());
}

// Between notes (a key wait) the device plays the held line: the coupling decays
// smoothly to silence, with no jump where rendered sound runs out.
TEST(SoundDevice, HeldLineBetweenNotesDecaysWithoutAClick) {
  const std::string raw = TempPath("gap.raw");
  UseDiskDriver(raw);
  platform::PlatformOptions options;
  options.sample_rate = 48000;
  std::string error;
  ASSERT_TRUE(platform::OpenSoundOutput(options, error)) << error;
  // Voice 1 at increment 256 is high from pass 128 of every 256: the note ends
  // two passes after a rise, with the coupling far from rest.
  const Song first = MakeSong(256 * 30 + 130, {{256, 1}});
  Play(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Play(MakeSong(4410, {{655, 2}}));
  platform::CloseSoundOutput();

  std::vector<float> x;
  ASSERT_TRUE(audio_measure::ReadRawFloats(raw, x));
  // The gap is the longest stretch between two edges of the line (or clicks).
  size_t gap_begin = 0, gap_end = 0, last_edge = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (std::fabs(x[i] - x[i - 1]) < 0.05) continue;
    if (last_edge && i - last_edge > gap_end - gap_begin) {
      gap_begin = last_edge;
      gap_end = i;
    }
    last_edge = i;
  }
  // The disk driver's clock is loose (it sleeps between buffers), so the gap it
  // records is shorter than the wait when the machine is busy.
  ASSERT_GT(gap_end - gap_begin, 48000u / 5);
  // Sound runs on past the note's last edge, from a level far from rest...
  const size_t from = gap_begin + 96, to = gap_end - 96;
  EXPECT_GT(std::fabs(x[from]), 0.1);
  double jump = 0;
  for (size_t i = from + 1; i < to; ++i) jump = std::max(jump, double(std::fabs(x[i] - x[i - 1])));
  // ...and falls smoothly to silence.
  EXPECT_LT(jump, 0.005);
  EXPECT_LT(PeakAbs(x.data() + to - 960, 960), 1e-4);
  std::remove(raw.c_str());
}

TEST(SoundDevice, UnavailableDeviceFailsWithOneLine) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  platform::PlatformOptions options;
  std::string error;
  EXPECT_FALSE(platform::OpenSoundOutput(options, error));
  EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;
  EXPECT_NE(error.find("--output FILE"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  platform::CloseSoundOutput();

  // The platform opens the device at the first sound: a program that ends before
  // any needs none, and says nothing of it.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(platform::StartPlatform(options));
  EXPECT_TRUE(platform::StopPlatform());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // One that plays says so in the same line at its first note, and ends with status 2.
  EXPECT_EXIT(
      {
        std::fputs("started\n", stderr);
        if (platform::StartPlatform(options)) Play(MakeSong(4410, {{655, 1}}));
        std::fputs("played on\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(2),
      "^started\ncannot open a sound device \\(.*no-such-driver.*--output FILE.*\n$");
}

// A stop while the device is paced closes it at once, without waiting for the song.
TEST(SoundDevice, StopWhilePacedClosesAtOnce) {
  const std::string raw = TempPath("stop.raw");
  UseDiskDriver(raw);
  platform::PlatformOptions options;
  ASSERT_TRUE(platform::StartPlatform(options));
  g_stops = 0;
  pcio::InstallStopHandler(StopHandler);
  auto start = Clock::now();
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pcio::RequestStop(SIGTERM);
  });
  Play(MakeSong(44100, {{655, 20}}));
  stopper.join();
  double played = std::chrono::duration<double>(Clock::now() - start).count();
  pcio::RequestStop(0);
  pcio::InstallStopHandler(nullptr);
  platform::StopPlatform();
  EXPECT_GE(g_stops, 1);
  EXPECT_LT(played, 5.0);
  std::remove(raw.c_str());
}

}  // namespace

namespace {

// A WAV file's sizes are 32-bit: the file speaker writes up to kWavMaxFrames and
// leaves the rest out, so no size wraps. Checked at the edge rather than with
// 4 GiB on disk.
TEST(SoundFile, AWavFileStopsShortOfFourGiB) {
  constexpr uint64_t kMax = platform::kWavMaxFrames;
  static_assert(44 + 2 * kMax <= UINT32_MAX && 2 * (kMax + 4096) > UINT32_MAX);
  struct Case {
    uint64_t written, count, fit;
  } cases[] = {
      {0, 4096, 4096}, {kMax - 4096, 4096, 4096}, {kMax - 100, 4096, 100},
      {kMax, 4096, 0}, {kMax + 5, 1, 0},          {0, kMax + 1, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WavFramesThatFit(c.written, c.count), c.fit)
        << c.written << " + " << c.count;
  }
}

// A WAV file's room is reserved for the whole song when its length is told; a
// song stopped early gives back what it did not use.
TEST(SoundFile, RoomReservedForASongStoppedEarlyIsGivenBack) {
  platform::PlatformOptions options;
  options.output = TempPath("early.wav");
  std::string error;
  ASSERT_TRUE(platform::OpenSoundOutput(options, error)) << error;
  platform::ExpectPasses(uint64_t(600) * platform::kDefaultPassRate);  // ten minutes told
  Play(kTwoNotes);                                                     // under a second played
  EXPECT_TRUE(platform::CloseSoundOutput());
  struct stat st {};
  ASSERT_EQ(stat(options.output.c_str(), &st), 0);
  const double seconds = double(kTwoNotes.passes) / platform::kDefaultPassRate;
  EXPECT_NEAR(double(st.st_size), 44 + 2 * 44100 * (seconds + platform::kTailSeconds), 4);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) + 64 * 1024);
  std::remove(options.output.c_str());
}

// The file speaker counted as holding all but 1000 frames of a WAV file: it
// writes those, says why the rest is left out, finishes the header so the file
// reads back, and reports the file as not whole (the programs' status 2). A FLAC
// file counted the same has no such limit.
TEST(SoundFile, AWavFileAtItsLimitIsFinishedAndReportedNotWhole) {
  struct Case {
    const char* name;
    bool whole;
  } cases[] = {{"limit.wav", false}, {"limit.flac", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::PlatformOptions options;
    options.output = TempPath(c.name);
    std::string error;
    ASSERT_TRUE(platform::OpenSoundOutput(options, error)) << error;
    platform::CountFileFramesAsWritten(platform::kWavMaxFrames - 1000);
    testing::internal::CaptureStderr();
    Play(kTwoNotes);
    EXPECT_EQ(platform::CloseSoundOutput(), c.whole);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<float> x;
    int rate = 0;
    ASSERT_TRUE(audio_measure::ReadSound(options.output, x, rate));
    const double song_seconds = double(kTwoNotes.passes) / platform::kDefaultPassRate;
    if (c.whole) {
      EXPECT_EQ(err, "");
      EXPECT_NEAR(double(x.size()) / rate, song_seconds + platform::kTailSeconds, 0.001);
    } else {
      EXPECT_EQ(err, "cannot write " + options.output +
                         " whole: a WAV file holds at most 4 GiB of sound; the rest was left out "
                         "(a .flac file has no such limit)\n");
      EXPECT_EQ(x.size(), 1000u);
    }
    std::remove(options.output.c_str());
  }
}

}  // namespace
