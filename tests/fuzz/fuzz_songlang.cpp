// The richer language's expander on any marked text. The input is what follows
// the mark (an input that starts with the mark is taken as it is). Checks:
//  A. the expansion is deterministic: with and without its map, the same text
//     and reports; an error leaves no text; every report has a place within
//     the text's lines;
//  B. the expansion is a classic text (it does not carry the mark), and the map
//     runs in order through it;
//  C. the expansion compiles by the classic rules, or fails only as the
//     classic compiler fails on notes written before any voice;
//  D. the direct compile, as TarvComp compiles the marked text, gives the same
//     status and the same words as the expansion compiled classically.
// Expansions of more than kMostCompiled bytes are only expanded: two compiles
// of a million notes under the sanitizers take longer than a fuzz input may.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compile/compile_song.h"
#include "songlang/expand.h"
#include "tests/compiler_test_support.h"

namespace {

constexpr std::size_t kMostCompiled = 256 * 1024;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_songlang: %s\n", what);
    std::abort();
  }
}

bool SameReports(const std::vector<songlang::Diagnostic>& a,
                 const std::vector<songlang::Diagnostic>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].place.line != b[i].place.line || a[i].place.column != b[i].place.column ||
        a[i].code != b[i].code || a[i].message != b[i].message) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text = songlang::HasMark(input)
                         ? std::string(input)
                         : std::string(songlang::kMark) + "\n" + std::string(input);

  // A: the same expansion with and without the map.
  songlang::ExpandOptions options;
  options.warnings = true;
  songlang::Expansion e = songlang::ExpandSong(text, options);
  options.source_map = false;
  songlang::Expansion bare = songlang::ExpandSong(text, options);
  Check(bare.text == e.text, "the expansion differs without its map");
  Check(SameReports(bare.diagnostics, e.diagnostics), "the reports differ without the map");
  uint32_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const songlang::Diagnostic& d : e.diagnostics) {
    Check(d.place.line >= 1 && d.place.line <= lines, "a report outside the text");
    Check(d.place.column >= 1 && d.place.end_column > d.place.column, "a report with no column");
  }
  if (songlang::HasError(e.diagnostics)) {
    Check(e.text.empty() && e.map.empty(), "an expansion after an error");
    return 0;
  }

  // B: a classic text, mapped in order.
  Check(!songlang::HasMark(e.text), "the expansion carries the mark");
  uint32_t last = 0;
  for (const songlang::SourceSpot& spot : e.map) {
    Check(spot.expanded_offset >= last && spot.expanded_offset <= e.text.size(),
          "the map runs out of order");
    Check(spot.line >= 1 && spot.line <= lines, "the map names a line outside the text");
    last = spot.expanded_offset;
  }
  if (e.text.size() > kMostCompiled) return 0;

  // C: the expansion compiled as a classic text.
  compile::CompileOptions classic_options;
  classic_options.name = "expanded.sng";
  compile::SongCompile classic = compile::CompileSong(e.text, classic_options);
  if (classic.status != 0) {
    Check(!classic.diagnostics.empty() && classic.diagnostics.back().code == "unknown-command",
          "the expansion fails to compile by the classic rules");
  }

  // D: the direct compile gives the same words.
  compiler_test::Compiled direct = compiler_test::CompileText(text);
  Check(direct.status == classic.status, "the direct compile's status differs");
  if (direct.status == 0) Check(direct.words == classic.words, "the direct compile's words differ");
  return 0;
}
