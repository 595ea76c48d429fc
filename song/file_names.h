// The name rules of song files, one home for the three programs that name them:
// a default extension is added, and a compiled song is named after its text,
// by the file's own name alone, the last part of its path. A "." in a folder's
// name ("../songs/x", "./x") is no extension.
#pragma once

#include <string>
#include <string_view>

namespace song {

constexpr char kTextExtension[] = ".sng";
constexpr char kCompiledExtension[] = ".trv";

// Where the file's own name starts in `path`: after its last "/".
constexpr std::size_t OwnNameStart(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// True when the file's own name holds a ".".
constexpr bool OwnNameHasDot(std::string_view path) {
  return path.find('.', OwnNameStart(path)) != std::string_view::npos;
}

// `path` with `extension` added when the file's own name holds no ".".
inline std::string WithDefaultExtension(std::string_view path, const char* extension) {
  std::string out(path);
  if (!OwnNameHasDot(path)) out += extension;
  return out;
}

// The compiled song named after the text `path`: its own name cut at its first
// "." and ".trv" added, in the text's folder.
inline std::string CompiledNameOf(std::string_view path) {
  const std::size_t dot = path.find('.', OwnNameStart(path));
  return std::string(path.substr(0, dot)) + kCompiledExtension;
}

// The song text named after the MIDI file `path`: the ending after the last "."
// of its own name replaced by ".sng" (added when it has none), in its folder.
inline std::string TextNameForMidi(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const bool has_ending = dot != std::string_view::npos && dot >= OwnNameStart(path);
  return std::string(path.substr(0, has_ending ? dot : path.size())) + kTextExtension;
}

static_assert(OwnNameStart("../mine/song.sng") == 8);
static_assert(!OwnNameHasDot("../songs/x") && OwnNameHasDot("a/x.y") && !OwnNameHasDot("./x"));

}  // namespace song
