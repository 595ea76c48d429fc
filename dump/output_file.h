// Output files that appear whole or not at all: they are written under a
// temporary name beside their final one and renamed over it once complete, so a
// failed write never leaves a broken file nor spoils one that was there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dump {

struct PendingOutput {
  std::string path;  // the name the file will have
  std::string temp;  // where it is written meanwhile; empty when none was made
};

// Makes an empty temporary file beside `path`, readable as a new file would be.
// Gives false with `error` set when the folder cannot take it.
bool StartOutput(const std::string& path, PendingOutput& out, std::string& error);

// With `complete`, renames the temporary file to its final name (false with
// `error` set when that fails); otherwise, or then, removes the temporary file.
bool FinishOutput(PendingOutput& out, bool complete, std::string& error);

// Writes `bytes` as the file `path`, whole or not at all.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace dump
