#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dump/picture.h"
#include "dump/song_timeline.h"
#include "dump_test_util.h"

namespace {

using song::SongWord;

// Where one colour shows in the picture below its heading (the legend shows every
// colour), read back from the PNG.
struct ColourSpread {
  long pixels = 0;
  int min_x = 1 << 30, max_x = -1;
  double mean_y = 0;
};

struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row after row

  ColourSpread Spread(dump::Rgb c, int from_y) const {
    const uint32_t want = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    ColourSpread s;
    for (int y = from_y; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (rgb[std::size_t(y) * width + x] != want) continue;
        ++s.pixels;
        s.min_x = std::min(s.min_x, x);
        s.max_x = std::max(s.max_x, x);
        s.mean_y += y;
      }
    }
    if (s.pixels) s.mean_y /= double(s.pixels);
    return s;
  }
};

bool ReadPng(const std::string& path, Png& png) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  png.width = cairo_image_surface_get_width(s);
  png.height = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  png.rgb.resize(std::size_t(png.width) * png.height);
  for (int y = 0; y < png.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < png.width; ++x) png.rgb[std::size_t(y) * png.width + x] = row[x] & 0xFFFFFF;
  }
  cairo_surface_destroy(s);
  return true;
}

constexpr int kBelowLegend = 80;

class DumpPicture : public dump_test::ScratchTest {
 protected:
  void TearDown() override {
    dump::ReleasePictureCaches();
    ScratchTest::TearDown();
  }
  // Draws `words` at tempo count 1024 and 44100 passes per second and reads it back.
  Png Draw(const std::vector<SongWord>& words, const std::string& name = "song.png") {
    const dump::SongTimeline line = dump::BuildTimeline(words, 1024);
    std::string error;
    EXPECT_TRUE(dump::DrawPicture(line, 44100, "test song", Path(name), error)) << error;
    Png png;
    EXPECT_TRUE(ReadPng(Path(name), png));
    return png;
  }
};

TEST_F(DumpPicture, PutsEachVoiceAtItsTimeAndPitch) {
  // The worked example: voice 1 C5 for 8 units, voice 2 C4 for all 32, voice 3 C3 for 8.
  const Png png = Draw({0x4064, 0x830C, 0xA186, 0xC0C3, 0x2008, 0x6000, 0x8000, 0xA186, 0xC000,
                        0x2008, 0x8000, 0xA186, 0xC000, 0x2010, 0x0000});
  ASSERT_GT(png.width, 600);
  ASSERT_GT(png.height, 200);
  ColourSpread v[3];
  for (int i = 0; i < 3; ++i) {
    v[i] = png.Spread(dump::kVoiceColours[i], kBelowLegend);
    ASSERT_GT(v[i].pixels, 100) << "voice " << i + 1;
  }
  // Time across: voice 1 and voice 3 last a quarter of voice 2.
  const double whole = v[1].max_x - v[1].min_x;
  EXPECT_NEAR((v[0].max_x - v[0].min_x) / whole, 0.25, 0.02);
  EXPECT_NEAR((v[2].max_x - v[2].min_x) / whole, 0.25, 0.02);
  EXPECT_NEAR(v[0].min_x, v[1].min_x, 1);
  // Pitch up, an octave apart each.
  EXPECT_LT(v[0].mean_y, v[1].mean_y);
  EXPECT_LT(v[1].mean_y, v[2].mean_y);
  EXPECT_NEAR(v[1].mean_y - v[0].mean_y, v[2].mean_y - v[1].mean_y, 2);
}

TEST_F(DumpPicture, ASilentVoiceDrawsNothing) {
  const Png png = Draw({0x8100, 0xA000, 0xC080, 0x2010, 0x8000, 0x2010, 0x0000});
  EXPECT_GT(png.Spread(dump::kVoiceColours[0], kBelowLegend).pixels, 0);
  EXPECT_EQ(png.Spread(dump::kVoiceColours[1], kBelowLegend).pixels, 0);
  EXPECT_GT(png.Spread(dump::kVoiceColours[2], kBelowLegend).pixels, 0);
}

TEST_F(DumpPicture, LongSongsWrapIntoRowsOfBoundedSize) {
  const Png three_minutes = Draw(dump_test::LongSong(180), "three.png");
  // Rows of at most 25 seconds, one under the other, each with its notes.
  EXPECT_LE(three_minutes.width, 1400);
  EXPECT_GT(three_minutes.height, 4 * 300);
  EXPECT_LE(three_minutes.height, 4000);
  const int last_row = three_minutes.height - three_minutes.height / 9;
  for (int i = 0; i < 3; ++i) {
    const ColourSpread s = three_minutes.Spread(dump::kVoiceColours[i], last_row);
    EXPECT_GT(s.pixels, 0) << "voice " << i + 1;
    EXPECT_GT(s.max_x, three_minutes.width * 3 / 4) << "voice " << i + 1;
  }
  const Png hour = Draw(dump_test::LongSong(3600), "hour.png");
  EXPECT_LE(hour.width, 1400);
  EXPECT_LE(hour.height, 4000);
}

TEST_F(DumpPicture, WritesSvgAndEmptySongs) {
  const dump::SongTimeline line = dump::BuildTimeline({0x8186, 0x2010, 0x0000}, 1024);
  std::string error;
  ASSERT_TRUE(dump::DrawPicture(line, 44100, "svg", Path("song.SVG"), error)) << error;
  const std::string svg = dump_test::ReadWholeFile(Path("song.SVG"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);

  const Png empty = Draw({0x0000}, "empty.png");
  EXPECT_GT(empty.width, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(empty.Spread(dump::kVoiceColours[i], kBelowLegend).pixels, 0);
  }
  EXPECT_FALSE(dump::DrawPicture(line, 44100, "x", Path("song.gif"), error));
}

TEST_F(DumpPicture, TheProgramDrawsWhatItIsAsked) {
  dump_test::WriteSong(Path("song.trv"), {0x8186, 0xA30C, 0xE0C3, 0x2040, 0x0000});
  const dump_test::RunResult r = dump_test::RunDump(dir_, "song.trv --picture roll.png");
  ASSERT_EQ(r.status, 0) << r.err;
  Png png;
  ASSERT_TRUE(ReadPng(Path("roll.png"), png));
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(png.Spread(dump::kVoiceColours[i], kBelowLegend).pixels, 0) << "voice " << i + 1;
  }
}

// TarvDump on songs, names and outputs that no one should give it: each row is
// one run of the built program, with what it must answer and leave.
TEST_F(DumpPicture, BadInputEndsWithItsAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program; "song.trv" is written first
    int status;
    const char* err;     // a part of standard error; "" for none at all
    const char* output;  // a file that must then exist, or null
  };
  const Case cases[] = {
      // 2.7e9 seconds at one pass a second: more rows than an int counts.
      {"ASlowSongAtTheLowestRate",
       {"--rate", "1", "--tempo", "0", "--picture", "slow.png", "song.trv"},
       0,
       "",
       "slow.png"},
      // A name that is no UTF-8 is the picture's title with its bad bytes replaced.
      {"ANameThatIsNoUtf8", {"--picture", "t.svg", "bad\xff\xfe.trv"}, 0, "", "t.svg"},
      // Read no further than a song can hold: 4 GiB of nothing under a 1 GB limit.
      {"AFileLargerThanASong", {"huge.trv"}, 1, "larger than a song can be", nullptr},
      // A link is followed, not replaced.
      {"AMidiFileThroughALink", {"--midi", "link.mid", "song.trv"}, 0, "", "real.mid"},
      {"TheMidiFileIsADevice", {"--midi", "/dev/null", "song.trv"}, 0, "", "/dev/null"},
  };
  std::vector<SongWord> slow = {0x828F};
  for (int i = 0; i < 5; ++i) slow.push_back(0x3FFF);
  slow.push_back(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    dump_test::WriteSong(dir.File("song.trv"), slow);
    dump_test::WriteSong(dir.File("bad\xff\xfe.trv"), slow);
    std::filesystem::resize_file(dir.Write("huge.trv", ""), uint64_t(4) << 30);
    dir.Write("real.mid", "old");
    std::filesystem::create_symlink("real.mid", dir.path / "link.mid");
    testproc::Command command;
    command.args = {TARVDUMP_PATH};
    command.args.insert(command.args.end(), c.args.begin(), c.args.end());
    command.folder = dir.path.string();
    command.memory_limit = uint64_t(1) << 30;
    const testproc::Finished run = testproc::RunProgram(command);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (*c.err == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    if (c.output) {
      EXPECT_TRUE(std::filesystem::exists(dir.path / c.output));
      EXPECT_NE(testproc::ReadWholeFile(dir.path / c.output), "old");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.mid"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

}  // namespace
