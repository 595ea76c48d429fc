// The song studio's C API over the programs' own libraries. See tarv_web.h.
#include "wasm/tarv_web.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chordkeys/chord_keyboard.h"
#include "compiler/driver.h"
#include "dump/midi_export.h"
#include "dump/song_timeline.h"
#include "pcio/pcio.h"
#include "platform/line_renderer.h"
#include "song/song_reader.h"
#include "tarvfunc/tarv_synth.h"

namespace {

// The compiler works on files: the song text and the compiled song live in the
// module's in-memory file system for the length of one call.
constexpr const char* kTextPath = "/tmp/song.sng";
constexpr const char* kTrvPath = "/tmp/song.trv";
constexpr const char* kFileName = "song.sng";

std::vector<uint8_t> g_compiled;
std::string g_diagnostics;
std::string g_compiler_output;

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

bool WriteWhole(const char* path, const uint8_t* bytes, std::size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> ReadWhole(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0)
    bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  return bytes;
}

std::string ReadText(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char block[1024];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  return text;
}

// Byte length of line `line` (from 1) of the text, without its line end.
std::size_t LineLength(const uint8_t* text, std::size_t size, uint32_t line) {
  std::size_t at = 0;
  for (uint32_t l = 1; l < line && at < size; ++at) {
    if (text[at] == '\n') ++l;
  }
  std::size_t end = at;
  while (end < size && text[end] != '\n' && text[end] != '\r') ++end;
  return end - at;
}

// INTEGRATION POINT (goes with the diagnostics module): today the compiler has
// only its classic report, " TarvComp: Error <message>: <line>.", and its
// --warnings lines, "TarvComp: warning: line <n>: <text>". They are read back
// here into the diagnostics' JSON form, each marking its whole line (the classic
// report names no column). When compiler/ gives its diagnostics as JSON from an
// in-memory compile, tarv_compile takes that instead and this goes.
void AddDiagnostic(std::string& json, const uint8_t* text, std::size_t size, uint32_t line,
                   const char* severity, const std::string& message) {
  if (json.size() > 1) json += ',';
  const std::size_t length = line ? LineLength(text, size, line) : 0;
  json += "{\"file\":";
  AppendJsonString(json, kFileName);
  json += ",\"line\":" + std::to_string(line) +
          ",\"column\":1,\"end_column\":" + std::to_string(length + 1) + ",\"severity\":\"" +
          severity + "\",\"code\":\"" + (severity[0] == 'e' ? "classic-error" : "classic-warning") +
          "\",\"message\":";
  AppendJsonString(json, message);
  json += ",\"notes\":[]}";
}

std::string DiagnosticsFromReports(const std::string& reports, const uint8_t* text,
                                   std::size_t size) {
  std::string json = "[";
  std::size_t at = 0;
  while (at < reports.size()) {
    std::size_t end = reports.find('\n', at);
    if (end == std::string::npos) end = reports.size();
    std::string line = reports.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    constexpr const char* kError = " TarvComp: Error ";
    constexpr const char* kWarning = "TarvComp: warning: line ";
    if (line.rfind(kError, 0) == 0) {
      std::string message = line.substr(std::strlen(kError));
      uint32_t number = 0;
      // ": <line>." at the end when the report names a line.
      const std::size_t colon = message.rfind(": ");
      if (colon != std::string::npos && message.size() > colon + 3 && message.back() == '.') {
        const std::string digits = message.substr(colon + 2, message.size() - colon - 3);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
          number = uint32_t(std::stoul(digits));
          message.resize(colon);
        }
      }
      // "- Illegal voice reference in textfile, line": the message alone.
      if (message.rfind("- ", 0) == 0) message.erase(0, 2);
      constexpr const char* kLineTail = ", line";
      if (number && message.size() > std::strlen(kLineTail) &&
          message.compare(message.size() - std::strlen(kLineTail), std::string::npos, kLineTail) ==
              0) {
        message.resize(message.size() - std::strlen(kLineTail));
      }
      AddDiagnostic(json, text, size, number, "error", message);
    } else if (line.rfind(kWarning, 0) == 0) {
      const std::string rest = line.substr(std::strlen(kWarning));
      const std::size_t colon = rest.find(": ");
      const uint32_t number = uint32_t(std::strtoul(rest.c_str(), nullptr, 10));
      AddDiagnostic(json, text, size, number, "warning",
                    colon == std::string::npos ? rest : rest.substr(colon + 2));
    }
  }
  json += ']';
  return json;
}

// --- Rendering ---------------------------------------------------------------

// The same rounding as the file speaker's: to the nearest 16-bit step, clipped.
inline int16_t ToPcm16(float x) {
  const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return int16_t(std::lrint(scaled));
}

struct Render {
  std::vector<pcio::PassLevels> passes;  // the whole playing, made at the start
  std::size_t next = 0;                  // next pass to render
  uint64_t tail_left = 0;                // held passes still to render after the song
  bool tail_started = false;
  platform::LineRendererPtr renderer;
  std::vector<int16_t> ready;  // samples rendered and not yet given
  std::size_t given = 0;       // of `ready`, already given
  std::vector<int16_t> out;
  std::string error;
  double song_passes = 0;
};
Render g_render;

void KeepSamples(void*, const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) g_render.ready.push_back(ToPcm16(samples[i]));
}

void CollectPasses(void*, const pcio::PassLevels* levels, std::size_t count) {
  g_render.passes.insert(g_render.passes.end(), levels, levels + count);
}
void NoEdge(void*) {}

// Passes rendered per step of tarv_render_next: small enough to keep a call short.
constexpr std::size_t kPassBlock = 4096;

// A SongBuffer of the file's words with `tempo` in front, as the player loads it.
std::vector<song::SongWord> LoadWords(const uint8_t* trv, uint32_t size, uint16_t tempo) {
  std::vector<song::SongWord> words;
  words.reserve(size / 2 + 1);
  words.push_back(tempo);
  for (uint32_t i = 0; i + 1 < size; i += 2)
    words.push_back(song::SongWord(trv[i] | trv[i + 1] << 8));
  return words;
}

std::vector<song::SongWord> FileWords(const uint8_t* trv, uint32_t size) {
  std::vector<song::SongWord> words;
  for (uint32_t i = 0; i + 1 < size; i += 2)
    words.push_back(song::SongWord(trv[i] | trv[i + 1] << 8));
  return words;
}

std::string g_timeline;
std::vector<uint8_t> g_midi;
std::string g_chords;

}  // namespace

extern "C" {

int tarv_compile(const uint8_t* text, uint32_t size) {
  g_compiled.clear();
  std::remove(kTrvPath);
  if (!WriteWhole(kTextPath, text, size)) {
    g_diagnostics = "[]";
    g_compiler_output = "cannot store the song text";
    return 1;
  }
  std::FILE* console = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  char arg0[] = "TarvComp", arg1[] = "--warnings", arg2[] = "/tmp/song.sng",
       arg3[] = "/tmp/song.trv";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  const int status = compiler::RunCompiler(4, argv, console, errors);
  std::fflush(console);
  std::fflush(errors);
  const std::string reports = ReadText(errors);
  g_compiler_output = ReadText(console) + reports;
  std::fclose(console);
  std::fclose(errors);
  g_diagnostics = DiagnosticsFromReports(reports, text, size);
  if (status == 0) g_compiled = ReadWhole(kTrvPath);
  std::remove(kTextPath);
  std::remove(kTrvPath);
  return status == 0 ? 0 : 1;
}

const uint8_t* tarv_compiled_bytes() {
  return g_compiled.data();
}
uint32_t tarv_compiled_size() {
  return uint32_t(g_compiled.size());
}
const char* tarv_diagnostics_json() {
  return g_diagnostics.c_str();
}
const char* tarv_compiler_output() {
  return g_compiler_output.c_str();
}

int tarv_render_start(const uint8_t* trv, uint32_t size, uint32_t tempo, uint32_t pass_rate,
                      uint32_t sample_rate, double from_pass) {
  Render& r = g_render;
  r = Render{};
  const std::vector<song::SongWord> words = LoadWords(trv, size, uint16_t(tempo));
  pcio::InstallSpeaker({nullptr, NoEdge, CollectPasses, NoEdge, nullptr});
  tarvfunc::PlayTarvBuffer({words.data(), words.size()});
  pcio::InstallSilentSpeaker();
  r.song_passes = double(r.passes.size());
  r.next = std::min<std::size_t>(r.passes.size(), std::size_t(std::max(0.0, from_pass)));
  platform::LineRendererConfig config{pass_rate, sample_rate, false};
  r.renderer = platform::NewLineRenderer(config, r.error);
  if (!r.renderer) return 1;
  r.tail_left = platform::TailPasses(*r.renderer);
  return 0;
}

const char* tarv_render_error() {
  return g_render.error.c_str();
}

uint32_t tarv_render_next(uint32_t want) {
  Render& r = g_render;
  if (!r.renderer) return 0;
  if (r.given > 0) {
    r.ready.erase(r.ready.begin(), r.ready.begin() + std::ptrdiff_t(r.given));
    r.given = 0;
  }
  while (r.ready.size() < want && !platform::LineRendererFinished(*r.renderer)) {
    if (r.next < r.passes.size()) {
      const std::size_t n = std::min(kPassBlock, r.passes.size() - r.next);
      platform::RenderPasses(*r.renderer, r.passes.data() + r.next, n, KeepSamples, nullptr);
      r.next += n;
    } else if (r.tail_left > 0) {
      const uint64_t n = std::min<uint64_t>(kPassBlock, r.tail_left);
      platform::RenderHeld(*r.renderer, n, KeepSamples, nullptr);
      r.tail_left -= n;
    } else {
      platform::FinishLineRenderer(*r.renderer, KeepSamples, nullptr);
    }
  }
  const std::size_t n = std::min<std::size_t>(want, r.ready.size());
  r.out.assign(r.ready.begin(), r.ready.begin() + std::ptrdiff_t(n));
  r.given = n;
  return uint32_t(n);
}

const int16_t* tarv_render_samples() {
  return g_render.out.data();
}
double tarv_render_song_passes() {
  return g_render.song_passes;
}

const char* tarv_timeline_json(const uint8_t* trv, uint32_t size, uint32_t tempo) {
  const dump::SongTimeline line = dump::BuildTimeline(FileWords(trv, size), uint16_t(tempo));
  std::string& j = g_timeline;
  j = "{\"tempo\":" + std::to_string(tempo) +
      ",\"total_passes\":" + std::to_string(line.total_passes) +
      ",\"total_units\":" + std::to_string(line.total_units) + ",\"voices\":[";
  for (std::size_t v = 0; v < 3; ++v) {
    j += v ? ",[" : "[";
    bool first = true;
    for (const dump::TimedNote& n : line.voices[v]) {
      j += first ? "[" : ",[";
      first = false;
      j += std::to_string(n.start_passes) + ',' + std::to_string(n.passes) + ',' +
           std::to_string(n.increment) + ']';
    }
    j += ']';
  }
  j += "],\"markers\":[";
  bool first = true;
  for (const dump::TimedEvent& e : line.markers) {
    j += first ? "[" : ",[";
    first = false;
    j += std::to_string(e.passes) + ',' + std::to_string(e.value) + ',' + std::to_string(e.units) +
         ']';
  }
  j += "],\"tempo_changes\":[";
  first = true;
  for (const dump::TimedEvent& e : line.tempo_changes) {
    j += first ? "[" : ",[";
    first = false;
    j += std::to_string(e.passes) + ',' + std::to_string(e.tempo_before) + ',' +
         std::to_string(e.tempo_after) + ']';
  }
  j += "]}";
  return j.c_str();
}

const uint8_t* tarv_midi(const uint8_t* trv, uint32_t size, uint32_t tempo, uint32_t pass_rate) {
  const dump::SongTimeline line = dump::BuildTimeline(FileWords(trv, size), uint16_t(tempo));
  g_midi = dump::BuildMidi(line, pass_rate).bytes;
  return g_midi.data();
}
uint32_t tarv_midi_size() {
  return uint32_t(g_midi.size());
}

const char* tarv_chords_json() {
  std::string& j = g_chords;
  j = "{\"legend\":[";
  for (int i = 0; i < chordkeys::kLegendLines; ++i) {
    if (i) j += ',';
    AppendJsonString(j, std::string(chordkeys::kLegend[std::size_t(i)]));
  }
  j += "],\"keys\":{";
  bool first = true;
  for (int code = chordkeys::kFirstChordKey; code <= chordkeys::kLastChordKey; ++code) {
    const int record = chordkeys::ChordForKey(code);
    if (record == chordkeys::kNoChord) continue;
    if (!first) j += ',';
    first = false;
    AppendJsonString(j, std::string(1, char(code)));
    j += ':' + std::to_string(record);
  }
  j += "},\"chords\":[";
  for (std::size_t c = 0; c < chordkeys::kChordTable.size(); ++c) {
    j += c ? ",[" : "[";
    for (std::size_t w = 0; w < chordkeys::kChordWords; ++w) {
      if (w) j += ',';
      j += std::to_string(chordkeys::kChordTable[c][w]);
    }
    j += ']';
  }
  j += "]}";
  return j.c_str();
}

}  // extern "C"
