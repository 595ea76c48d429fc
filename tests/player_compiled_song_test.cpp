// A song from text to sound: TarvComp compiles it, TarvRun renders it to a file,
// and the file is measured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/audio_measure.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

TEST(CompiledSong, PlaysAsLongAndAsHighAsItsTextSays) {
  tarvtest::TempDir dir;
  // Voices 1 and 3 end after 16 units; voice 2's second C of octave 3 sounds alone.
  std::string text = dir.Write("tune.sng",
                               "T100\n"
                               "V1 O4 C8 K P8\n"
                               "V2 O3 C4 C4\n"
                               "V3 O2 C8\n");
  std::string trv = (dir.path / "tune.trv").string();
  std::string wav = (dir.path / "tune.wav").string();

  testproc::Finished compiled = testproc::RunWithInput({TARVCOMP_PATH, text, trv}, "");
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  std::ifstream in(trv, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string expected = tarvtest::SongBytes(
      std::vector<uint16_t>{0x4064, 0x830C, 0xA186, 0xC0C3, 0x2008, 0x6000, 0x8000, 0xA186, 0xC000,
                            0x2008, 0x8000, 0xA186, 0xC000, 0x2010, 0x0000});
  ASSERT_EQ(bytes, expected);

  testproc::Finished played = testproc::RunWithInput({TARVRUN_PATH, "--output", wav, trv}, "");
  ASSERT_EQ(played.status, 0) << played.err;

  std::vector<float> sound;
  int rate = 0;
  ASSERT_TRUE(audio_measure::ReadSound(wav, sound, rate));
  // T100 takes 100 from the tempo count 1024: 32 units of 924 passes, then the
  // tenth of a second in which the line settles.
  const double pass_rate = 44100, unit = 924 / pass_rate;
  EXPECT_NEAR(double(sound.size()) / rate, 32 * unit + 0.1, 0.002);

  // The last 16 units hold voice 2 alone on C of octave 3, increment 390.
  std::vector<float> alone(sound.begin() + size_t((16 * unit + 0.02) * rate),
                           sound.begin() + size_t((32 * unit - 0.02) * rate));
  EXPECT_NEAR(audio_measure::PeakFrequency(alone, rate, 100, 1000), 390 * pass_rate / 65536, 0.5);
}

}  // namespace
