// Each bundled song, compiled, exported with TarvDump --midi, imported with
// TarvImport and compiled again, sounds the same notes at the same times in the
// same voices, under the same tempo counts: the timelines TarvDump reads from
// both compiled files are compared. The import in the richer language
// (--extended) gives the classic import's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dump/song_timeline.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

testproc::Finished RunIn(const std::string& folder, std::vector<std::string> args) {
  testproc::Command c;
  c.args = std::move(args);
  c.folder = folder;
  c.time_limit_ms = 60000;
  return testproc::RunProgram(std::move(c));
}

// The tempo count in force from each time on, after every change at that time.
std::map<uint64_t, uint16_t> TempoMap(const dump::SongTimeline& line) {
  std::map<uint64_t, uint16_t> map{{0, line.start_tempo}};
  for (const dump::TimedEvent& e : line.tempo_changes) map[e.units] = e.tempo_after;
  uint16_t before = 0;
  for (auto it = map.begin(); it != map.end();) {
    if (it != map.begin() && it->second == before) {
      it = map.erase(it);
    } else {
      before = it->second;
      ++it;
    }
  }
  return map;
}

class BundledSongRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(BundledSongRoundTrip, SameNotesSameTimesSameVoices) {
  tarvtest::TempDir dir;
  const std::string song = std::string(TARV_SOURCE_DIR) + "/songs/" + GetParam() + ".sng";
  const std::string folder = dir.path.string();
  ASSERT_EQ(RunIn(folder, {TARVCOMP_PATH, song, "a.trv"}).status, 0);
  ASSERT_EQ(RunIn(folder, {TARVDUMP_PATH, "--midi", "a.mid", "a.trv"}).status, 0);
  const testproc::Finished imported = RunIn(folder, {TARVIMPORT_PATH, "a.mid", "b.sng"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  const testproc::Finished compiled = RunIn(folder, {TARVCOMP_PATH, "b.sng", "b.trv"});
  ASSERT_EQ(compiled.status, 0) << compiled.err;

  dump::SongFile a, b;
  std::string error;
  ASSERT_TRUE(dump::ReadSongFile(dir.File("a.trv"), a, error)) << error;
  ASSERT_TRUE(dump::ReadSongFile(dir.File("b.trv"), b, error)) << error;
  const dump::SongTimeline la = dump::BuildTimeline(a.words, 1024);
  const dump::SongTimeline lb = dump::BuildTimeline(b.words, 1024);
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE("voice " + std::to_string(v + 1));
    ASSERT_EQ(la.voices[v].size(), lb.voices[v].size());
    for (std::size_t i = 0; i < la.voices[v].size(); ++i) {
      const dump::TimedNote &x = la.voices[v][i], &y = lb.voices[v][i];
      ASSERT_EQ(x.increment, y.increment) << "note " << i << " at unit " << x.start_units;
      ASSERT_EQ(x.start_units, y.start_units) << "note " << i;
      ASSERT_EQ(x.units, y.units) << "note " << i << " at unit " << x.start_units;
      EXPECT_EQ(x.start_passes, y.start_passes) << "note " << i << " at unit " << x.start_units;
    }
  }
  EXPECT_EQ(TempoMap(la), TempoMap(lb));
  EXPECT_EQ(la.total_units, lb.total_units);
  EXPECT_EQ(la.total_passes, lb.total_passes);

  // The richer language (--extended) compiles, without a warning, to the very
  // words of the classic import: the same notes at the same times.
  const testproc::Finished extended =
      RunIn(folder, {TARVIMPORT_PATH, "--extended", "a.mid", "x.sng"});
  ASSERT_EQ(extended.status, 0) << extended.err;
  EXPECT_EQ(testproc::ReadWholeFile(dir.path / "x.sng").rfind("! tarv 2 !\n", 0), 0u);
  const testproc::Finished richer = RunIn(folder, {TARVCOMP_PATH, "x.sng", "x.trv"});
  ASSERT_EQ(richer.status, 0) << richer.err;
  EXPECT_EQ(richer.err, "");
  dump::SongFile x;
  ASSERT_TRUE(dump::ReadSongFile(dir.File("x.trv"), x, error)) << error;
  EXPECT_EQ(x.words, b.words);
}

std::vector<std::string> BundledSongs() {
  std::vector<std::string> names;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(TARV_SOURCE_DIR) + "/songs")) {
    if (e.path().extension() == ".sng") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Songs, BundledSongRoundTrip, testing::ValuesIn(BundledSongs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
