// Every shell example of docs/import.md runs as written: each ```sh block, with
// the built programs on the PATH, in a fresh folder that sees songs/ and bench/.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/temp_dir.h"

namespace {

// Collects the lines between a line exactly "```sh" and the next line exactly "```", each ending
// in a newline; fences with other text, such as "```bash" or indented ones, are not matched, and a
// block left open at the end is dropped.
std::vector<std::string> ShellBlocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  std::istringstream in(markdown);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```sh") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

TEST(ImporterDocs, ExamplesRun) {
  const std::string source = TARV_SOURCE_DIR;
  const std::vector<std::string> blocks =
      ShellBlocks(testproc::ReadWholeFile(source + "/docs/import.md"));
  // A file with no such block fails here instead of passing with nothing run.
  ASSERT_FALSE(blocks.empty());
  tarvtest::TempDir dir;
  // The links let examples name songs/ and bench/ by relative paths from the fresh folder.
  std::filesystem::create_directory_symlink(source + "/songs", dir.path / "songs");
  std::filesystem::create_directory_symlink(source + "/bench", dir.path / "bench");
  std::string path;
  for (const char* program : {TARVIMPORT_PATH, TARVCOMP_PATH, TARVDUMP_PATH, TARVRUN_PATH}) {
    path += std::filesystem::path(program).parent_path().string() + ":";
  }
  // The built programs' folders come first, so they are found before installed copies;
  // "/usr/bin:/bin" stands in when PATH is unset.
  path += std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    testproc::Command run;
    // With -e, the first failing command ends the block with a nonzero status.
    run.args = {"bash", "-e", "-c", block};
    run.folder = dir.path.string();
    run.env = {"PATH=" + path};
    const testproc::Finished done = testproc::RunProgram(run);
    EXPECT_EQ(done.status, 0) << done.out << done.err;
  }
}

}  // namespace
