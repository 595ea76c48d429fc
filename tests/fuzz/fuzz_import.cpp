// The MIDI importer on any bytes. Whatever the file, reading it either fails
// with a reason or gives notes within the limits; an arrangement keeps its
// voices inside the song and the song within half a grid step of the file's
// end; and the song text it writes compiles without an error, read by the
// compiler in this same process. The first byte also picks the settings, so
// the grids, the drums and --voices are all reached.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "importer/arrange.h"
#include "importer/midi_score.h"
#include "importer/song_text.h"
#include "tarvcomp/tarvcomp_command.h"

namespace {

std::string g_dir;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_import: %s\n", what);
    std::abort();
  }
}

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_import_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "cannot make a folder");
  g_dir = pattern;
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (g_dir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const std::vector<uint8_t> bytes(data, data + size);
  importer::MidiScore score;
  std::string error;
  if (!importer::ReadMidiScore(bytes, score, error)) {
    Check(!error.empty(), "a failure without a reason");
    return 0;
  }
  Check(score.notes.size() <= importer::kMaxNotes, "more notes than the limit");
  Check(!score.tempos.empty() && score.tempos.front().start == 0, "no tempo at the start");

  importer::ImportSettings settings;
  const uint8_t pick = size > 0 ? data[size - 1] : 0;
  settings.grid = (pick & 7) < 7 ? importer::kGrids[pick & 7] : 0;
  settings.drums = pick & 8;
  if (pick & 16) Check(importer::ParseVoices("c1+t2,c2+c10,t1+c3", settings, error), "--voices");
  importer::Arrangement song;
  if (!importer::Arrange(score, settings, song, error)) {
    Check(!error.empty(), "an arrangement failure without a reason");
    return 0;
  }
  const double step = 64.0 / song.grid;
  Check(std::fabs(double(song.total) - score.end) <= step / 2 + 1e-6, "the song's length is off");
  Check(song.max_error <= step / 2 + 1e-6, "a timing error over half a step");
  for (const auto& line : song.voices) {
    int64_t at = 0;
    for (const importer::PlacedNote& n : line) {
      Check(n.start >= at && n.units > 0, "notes overlap in a voice");
      Check(n.key >= importer::kLowestKey && n.key <= importer::kHighestKey, "a key out of range");
      at = n.start + n.units;
    }
    Check(at <= song.total, "a voice outlasts the song");
  }

  const std::string text = importer::WriteSongText(score, song, "fuzz.mid");
  const std::string sng = g_dir + "/f.sng", trv = g_dir + "/f.trv";
  std::FILE* f = std::fopen(sng.c_str(), "wb");
  Check(f && std::fwrite(text.data(), 1, text.size(), f) == text.size(), "cannot write the text");
  std::fclose(f);
  std::string a0 = "TarvComp", a1 = sng, a2 = trv;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::FILE* sink = std::fopen("/dev/null", "w");
  const int status = tarvcomp::RunTarvComp(3, argv, sink, sink);
  std::fclose(sink);
  Check(status == 0, "the song text does not compile");
  return 0;
}
