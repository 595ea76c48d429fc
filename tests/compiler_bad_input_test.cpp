// TarvComp run on texts and files that no one should give it: each row is one
// run of the built program, under a time limit, with what it must answer. The
// texts end in "|", since a note followed by nothing but white space is dropped. (A
// missing text, a directory as the text, an output in a missing directory, a
// full disk and the text as its own output are in compiler_driver_test.)
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<uint16_t>;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// One note of voice 1 with the other voices silent, as the merger writes it.
Words Step(uint16_t inc1, uint16_t duration) {
  return {uint16_t(0x8000 | inc1), 0xA000, 0xC000, uint16_t(0x2000 | duration)};
}

Words Join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The length in units of a quarter note with `dots` dots: each dot adds half,
// in 16-bit signed arithmetic that wraps.
uint16_t DottedQuarter(int dots) {
  int16_t units = 16;
  for (int i = 0; i < dots; ++i) units = int16_t(units + units / 2);
  return uint16_t(units);
}

std::string AllHighBytes() {
  std::string bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes += char(b);
  return bytes;
}

enum class Output {
  kFile,       // out.trv, made by the run
  kDirectory,  // out.trv is a directory
};

struct BadText {
  const char* name;
  std::string text;  // the bytes of song.sng
  Output output;
  int status;
  std::string err;
  Words words;                 // the compiled file, when status is 0
  std::string console_suffix;  // what standard output ends with
};

TEST(CompilerBadInput, EachRunEndsWithItsAnswer) {
  const std::string k50MB(50u << 20, 'x');
  const uint16_t kC = 390, kD = 438, kE = 492;
  const BadText cases[] = {
      {"OutputIsADirectory",
       "V1 C4",
       Output::kDirectory,
       1,
       " TarvComp: Error creating trvfile.\r\n",
       {},
       ""},
      {"NulAndHighBytesAreNoCommands",
       std::string("V1 C\0", 5) + AllHighBytes() + std::string("D\0E$\0\x80\xff$|", 10),
       Output::kFile, 0, "", Join({Step(kC, 16), Step(kD, 16), Step(kE, 16), {0}}),
       std::string("\n\0\x80\xff", 4)},
      {"FiftyMegabytesWithoutANewline", "V1 C" + k50MB + " D|", Output::kFile, 0, "",
       Join({Step(kC, 16), Step(kD, 16), {0}}), ""},
      {"FiftyMegabytesThenAnErrorOnLineOne",
       "V1 C" + k50MB + " O0",
       Output::kFile,
       1,
       " TarvComp: Error - Illegal octave value in textfile, line: 1.\r\n",
       {},
       ""},
      {"AMillionDotsAfterOneNote", "V1 C4" + std::string(1000000, '.') + "|", Output::kFile, 0, "",
       Join({Step(kC, DottedQuarter(1000000)), {0}}), ""},
      {"Octave9999AndAThousandUp", "V1 O9999" + std::string(1000, '>') + " C|", Output::kFile, 0,
       "", Join({Step(0, 16), {0}}), ""},
      {"Octave1AndAThousandDown", "V1 O1" + std::string(1000, '<') + " C|", Output::kFile, 0, "",
       Join({Step(1, 16), {0}}), ""},
      // 9999 + 40000 octaves up wraps to -15537: far below octave 3.
      {"OctaveWrapsPast32767", "V1 O9999" + std::string(40000, '>') + " C|", Output::kFile, 0, "",
       Join({Step(1, 16), {0}}), ""},
      // 9999 reaches into the kind bits: 0x670F, written where each T stands.
      {"Tempo9999InEveryVoice",
       "T9999 V1 T9999 C V2 T9999 C V3 T9999 C|",
       Output::kFile,
       0,
       "",
       {0x670F, 0x670F, 0x670F, 0x670F, 0x8186, 0xA186, 0xC186, 0x2010, 0},
       ""},
  };
  for (const BadText& c : cases) {
    SCOPED_TRACE(c.name);
    tarvtest::TempDir dir;
    std::string text = dir.Write("song.sng", c.text);
    fs::path out = dir.path / "out.trv";
    if (c.output == Output::kDirectory) fs::create_directory(out);

    testproc::Finished run =
        testproc::RunWithInput({TARVCOMP_PATH, text, out.string()}, "", 120000);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ReadFile(text), c.text) << "the song text changed";
    const std::string suffix = c.console_suffix;
    EXPECT_TRUE(run.out.size() >= suffix.size() &&
                run.out.compare(run.out.size() - suffix.size(), suffix.size(), suffix) == 0)
        << run.out.substr(0, 200);
    if (c.output == Output::kDirectory) {
      EXPECT_TRUE(fs::is_directory(out));
    }
    if (c.status == 0) {
      EXPECT_EQ(ReadFile(out), tarvtest::SongBytes(c.words));
    }
  }
}

}  // namespace
