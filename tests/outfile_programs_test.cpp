// Every program that writes a file writes it through outfile/: over a symbolic
// link the link stays and the file it leads to gets the new bytes, an existing
// file keeps its mode, and a name of the longest length a folder takes can be
// written. Nothing else is left in the folders afterwards.
#include <gtest/gtest.h>
#include <limits.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One note, then the end: a compiled song for the programs that read one.
const std::string kSong = tarvtest::SongBytes(std::vector<uint16_t>{0x8100, 0x2001, 0x2002, 0});

// A Standard MIDI File of one middle C a quarter note long, for TarvImport.
const std::string kMidi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) +
                          std::string("MTrk\0\0\0\x0c", 8) +
                          std::string("\0\x90\x3c\x40\x60\x80\x3c\x40\0\xff\x2f\0", 12);

// The names in a folder, links and all.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

struct Program {
  const char* name;
  std::vector<std::string> args;  // "OUT" stands for the name written
  const char* ending;             // the written file's ending
};

// How the name written is there before the run.
enum class Before { kLink, kMode0640, kLongestName };

TEST(OutFilePrograms, LinksModesAndLongNamesAreKept) {
  const Program programs[] = {
      {"TarvCompSong", {TARVCOMP_PATH, "tune.sng", "OUT"}, ".trv"},
      {"TarvRunSound", {TARVRUN_PATH, "--output", "OUT", "song.trv"}, ".wav"},
      {"TarvDumpPicture", {TARVDUMP_PATH, "--picture", "OUT", "song.trv"}, ".png"},
      {"TarvDumpMidi", {TARVDUMP_PATH, "--midi", "OUT", "song.trv"}, ".mid"},
      {"TarvImportText", {TARVIMPORT_PATH, "tune.mid", "OUT"}, ".sng"},
  };
  const std::string tune =
      testproc::ReadWholeFile(fs::path(TARV_SOURCE_DIR) / "songs" / "frere_jacques.sng");
  ASSERT_FALSE(tune.empty());
  for (const Program& p : programs) {
    for (Before before : {Before::kLink, Before::kMode0640, Before::kLongestName}) {
      SCOPED_TRACE(std::string(p.name) + (before == Before::kLink ? " over a link"
                                          : before == Before::kMode0640
                                              ? " over a 0640 file"
                                              : " with the longest name"));
      tarvtest::TempDir dir;
      dir.Write("song.trv", kSong);
      dir.Write("tune.sng", tune);
      dir.Write("tune.mid", kMidi);
      // The link leads into another folder, where a temporary file must go too.
      const std::string target = dir.Write("kept/target" + std::string(p.ending), "old");
      std::string out = "out" + std::string(p.ending);
      if (before == Before::kLink) {
        fs::create_symlink("kept/target" + std::string(p.ending), dir.path / out);
      } else if (before == Before::kMode0640) {
        dir.Write(out, "old");
        fs::permissions(dir.path / out, fs::perms(0640));
      } else {
        out = std::string(NAME_MAX - out.size(), 'n') + out;
      }
      const std::set<std::string> names_before = Names(dir.path);

      testproc::Command command;
      for (const std::string& arg : p.args) command.args.push_back(arg == "OUT" ? out : arg);
      command.folder = dir.path.string();
      command.env = {"SDL_AUDIODRIVER=dummy"};
      command.time_limit_ms = 60000;
      const testproc::Finished run = testproc::RunProgram(command);
      ASSERT_EQ(run.status, 0) << run.err;

      const fs::path written = dir.path / out;
      std::string bytes;
      if (before == Before::kLink) {
        EXPECT_TRUE(fs::is_symlink(written)) << "the link was replaced by a file";
        bytes = testproc::ReadWholeFile(target);
      } else {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
        bytes = testproc::ReadWholeFile(written);
      }
      EXPECT_NE(bytes, "old") << "the new bytes did not reach the file";
      EXPECT_FALSE(bytes.empty());
      if (before == Before::kMode0640) {
        EXPECT_EQ(unsigned(fs::status(written).permissions()), 0640u) << "the mode was lost";
      }
      std::set<std::string> names_after = names_before;
      names_after.insert(out);
      EXPECT_EQ(Names(dir.path), names_after) << "a temporary file was left";
      EXPECT_EQ(Names(dir.path / "kept"), std::set<std::string>{"target" + std::string(p.ending)});
      if (before != Before::kLink) {
        EXPECT_EQ(testproc::ReadWholeFile(target), "old") << "a file nothing leads to was written";
      }
    }
  }
}

}  // namespace
