// The song studio's C API over the programs' own libraries. See tarv_web.h.
#include "wasm/tarv_web.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chordkeys/chord_keyboard.h"
#include "compile/compile_song.h"
#include "compiler/diagnostics.h"
#include "dump/midi_export.h"
#include "dump/song_timeline.h"
#include "pcio/pcio.h"
#include "platform/line_renderer.h"
#include "platform/pcm16.h"
#include "song/note_names.h"
#include "song/song_facts.h"
#include "song/song_reader.h"
#include "song/voice_colours.h"
#include "tarvfunc/tarv_synth.h"

namespace {

// Diagnostics name the song text so, as `TarvComp song.sng` would.
constexpr const char* kFileName = "song.sng";

// Holds the last successful compile's words as bytes, low byte first. It is cleared at each
// tarv_compile, so after an error it stays empty and tarv_compiled_size gives 0.
std::vector<uint8_t> g_compiled;
std::string g_diagnostics;
std::string g_compiler_output;
std::string g_notes;
std::string g_facts;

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

// The song's facts as the programs tell them: length, markers K1... with
// their unit and pass, and each voice's notes and range by note name.
std::string FactsJson(const compile::SongCompile& result) {
  // Gives the JSON literal null, so after an error the page reads null rather than an object.
  if (result.status != 0) return "null";
  const song::SongFacts& f = result.facts;
  std::string out = "{\"units\":" + std::to_string(f.units) +
                    ",\"passes\":" + std::to_string(f.passes) + ",\"markers\":[";
  for (std::size_t i = 0; i < f.markers.size(); ++i) {
    const song::MarkerFact& m = f.markers[i];
    if (i != 0) out += ",";
    // The marker's name comes from its number through song::MarkerName, so the page shows the same
    // K names the programs use.
    out += "{\"name\":\"" + song::MarkerName(m.number) + "\",\"units\":" + std::to_string(m.units) +
           ",\"passes\":" + std::to_string(m.passes) + "}";
  }
  out += "],\"voices\":[";
  for (int v = 0; v < 3; ++v) {
    const song::VoiceFact& voice = f.voices[v];
    if (v != 0) out += ",";
    out += "{\"notes\":" + std::to_string(voice.notes);
    // Low and high are written only for a voice with notes. A silent voice gets just {"notes":0}.
    if (voice.notes != 0) {
      out += ",\"low\":\"" + song::IncrementName(voice.low, f.pass_rate) + "\",\"high\":\"" +
             song::IncrementName(voice.high, f.pass_rate) + "\"";
    }
    out += "}";
  }
  out += "]}";
  return out;
}

// Holds one note's three increments, keyed by the index in g_render.passes of the note's first
// pass.
struct Increments {
  std::size_t pass;  // the note's first pass
  uint16_t inc[3];
};

// Holds the state of one render, from tarv_render_start through the calls of tarv_render_next.
// Each start resets all of it.
struct Render {
  std::vector<pcio::PassLevels> passes;  // the whole playing, made at the start
  std::vector<Increments> increments;    // each note's, by its first pass
  std::size_t next = 0;                  // next pass to render
  std::size_t next_increments = 0;       // next of `increments` to hand over
  uint64_t tail_left = 0;                // held passes still to render after the song
  platform::LineRendererPtr renderer;
  std::vector<int16_t> ready;  // samples rendered and not yet given
  std::size_t given = 0;       // of `ready`, already given
  std::vector<int16_t> out;
  std::string error;
  double song_passes = 0;
};
Render g_render;

// Is the renderer's sample sink and appends `count` samples, made 16-bit, at the end of `ready`.
// For example, with 100 ready and 50 new, it resizes to 150 and writes from index 100.
void KeepSamples(void*, const float* samples, std::size_t count) {
  const std::size_t at = g_render.ready.size();
  g_render.ready.resize(at + count);
  platform::Pcm16Block(samples, count, g_render.ready.data() + at);
}

void CollectPasses(void*, const pcio::PassLevels* levels, std::size_t count) {
  g_render.passes.insert(g_render.passes.end(), levels, levels + count);
}
// Records the increments against passes.size() at the moment of the call, so the next pass
// collected is the note's first pass. The last argument is not used.
void CollectIncrements(void*, uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t) {
  g_render.increments.push_back({g_render.passes.size(), {inc1, inc2, inc3}});
}
void NoEdge(void*) {}

// Passes rendered per step of tarv_render_next: small enough to keep a call short.
constexpr std::size_t kPassBlock = 4096;

// A SongBuffer of the file's words with `tempo` in front, as the player loads it.
std::vector<song::SongWord> LoadWords(const uint8_t* trv, uint32_t size, uint16_t tempo) {
  std::vector<song::SongWord> words;
  // Reserves one word per two bytes, plus one for the tempo word placed in front.
  words.reserve(size / 2 + 1);
  words.push_back(tempo);
  // Reads only whole pairs, so an odd last byte is dropped. For example, a size of 5 reads i = 0
  // and 2, giving two words.
  for (uint32_t i = 0; i + 1 < size; i += 2)
    words.push_back(song::SongWord(trv[i] | trv[i + 1] << 8));
  return words;
}

// Reads the same words as LoadWords but with no tempo in front, for the readers that take the
// tempo separately.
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
  const std::string_view source(reinterpret_cast<const char*>(text), size);
  compile::CompileOptions options;
  options.name = kFileName;
  options.warnings = compile::WarningLevel::kAll;  // the losses and the rest, as --warnings
  options.note_map = true;
  const compile::SongCompile result = compile::CompileSong(source, options);
  // Clears the old bytes first, so a failed compile never leaves a previous song's bytes behind.
  g_compiled.clear();
  if (result.status == 0) {
    for (uint16_t w : result.words) {
      g_compiled.push_back(uint8_t(w & 0xFF));
      g_compiled.push_back(uint8_t(w >> 8));
    }
  }
  g_diagnostics = "[";
  for (const compiler::Diagnostic& d : result.diagnostics) {
    // A string of size 1 is just the opening "[", so a comma goes before every element but the
    // first.
    if (g_diagnostics.size() > 1) g_diagnostics += ',';
    g_diagnostics += compiler::JsonDiagnostic(d);
  }
  g_diagnostics += ']';
  g_compiler_output = result.console;
  // Puts the compiler's console text first, then one line for each diagnostic. A "line:column: "
  // prefix appears only when the line is nonzero.
  for (const compiler::Diagnostic& d : result.diagnostics) {
    g_compiler_output +=
        (d.place.line ? std::to_string(d.place.line) + ":" + std::to_string(d.place.column) + ": "
                      : std::string()) +
        compiler::SeverityName(d.severity) + ": " + d.message + "\n";
  }
  g_notes = "[";
  for (const compile::NoteSpan& n : result.notes) {
    // Uses the same size test as the diagnostics: a comma goes before every entry after the first.
    if (g_notes.size() > 1) g_notes += ',';
    g_notes += "[" + std::to_string(n.word) + "," + std::to_string(n.voice) + "," +
               std::to_string(n.place.line) + "," + std::to_string(n.place.column) + "," +
               std::to_string(n.place.end_column) + "]";
  }
  g_notes += ']';
  g_facts = FactsJson(result);
  // Maps any nonzero compile status to 1.
  return result.status == 0 ? 0 : 1;
}

const char* tarv_note_map_json() {
  return g_notes.c_str();
}
const char* tarv_facts_json() {
  return g_facts.c_str();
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
                      uint32_t sample_rate, uint32_t tone, double from_pass) {
  Render& r = g_render;
  r = Render{};
  const std::vector<song::SongWord> words = LoadWords(trv, size, uint16_t(tempo));
  // Installs the collecting speaker before the song plays, so every pass and note reaches
  // g_render. The silent speaker afterwards stops any later playing from appending to this render.
  pcio::InstallSpeaker({nullptr, NoEdge, CollectPasses, NoEdge, CollectIncrements});
  tarvfunc::PlayTarvBuffer({words.data(), words.size()});
  pcio::InstallSilentSpeaker();
  // Counts the whole song's passes before any skipping by `from_pass`.
  r.song_passes = double(r.passes.size());
  platform::LineRendererConfig config{pass_rate, sample_rate, false};
  // A tone of 1 selects the ideal tone, and any other value the exact one.
  config.tone = tone == 1 ? platform::Tone::kIdeal : platform::Tone::kExact;
  r.renderer = platform::NewLineRenderer(config, r.error);
  // Gives 1 when no renderer was made. Its error text is kept in r.error for tarv_render_error.
  if (!r.renderer) return 1;
  // As the player's --from: the whole render's samples from `from_pass` on.
  r.next = std::min<std::size_t>(r.passes.size(), std::size_t(platform::StartLineRendererAt(
                                                      *r.renderer, std::max(0.0, from_pass))));
  // Started inside a note: that note's increments, handed over with how far in.
  while (r.next_increments + 1 < r.increments.size() &&
         r.increments[r.next_increments + 1].pass <= r.next) {
    // Leaves next_increments at the last note starting at or before `next`. For example, with
    // notes at passes 0, 100 and 250 and next at 180, it stops at the note at 100, which the first
    // tarv_render_next hands over as 80 passes in.
    ++r.next_increments;
  }
  // Sets the held passes to render after the song's last pass, before finishing.
  r.tail_left = platform::TailPasses(*r.renderer);
  return 0;
}

const char* tarv_render_error() {
  return g_render.error.c_str();
}

uint32_t tarv_render_next(uint32_t want) {
  Render& r = g_render;
  if (!r.renderer) return 0;
  // Drops the samples handed out by the previous call; whatever was rendered beyond `want` stays
  // at the front of `ready`.
  if (r.given > 0) {
    r.ready.erase(r.ready.begin(), r.ready.begin() + std::ptrdiff_t(r.given));
    r.given = 0;
  }
  // Renders until `want` samples are ready or the renderer reports it has finished.
  while (r.ready.size() < want && !platform::LineRendererFinished(*r.renderer)) {
    if (r.next < r.passes.size()) {
      // A note's increments go in just before its first pass.
      std::size_t n = std::min(kPassBlock, r.passes.size() - r.next);
      while (r.next_increments < r.increments.size() &&
             r.increments[r.next_increments].pass <= r.next) {
        // Hands over each note whose first pass has been reached, with how many of its passes are
        // already behind; this is 0 except for a note started mid-way.
        const Increments& note = r.increments[r.next_increments++];
        platform::NoteIncrements(*r.renderer, note.inc[0], note.inc[1], note.inc[2],
                                 r.next - note.pass);
      }
      if (r.next_increments < r.increments.size()) {
        // Cuts the block at the next note's first pass, so its increments go in before that pass.
        // For example, with next at 1000 and a note at 1500, n becomes min(4096, remaining, 500) =
        // 500.
        n = std::min(n, r.increments[r.next_increments].pass - r.next);
      }
      platform::RenderPasses(*r.renderer, r.passes.data() + r.next, n, KeepSamples, nullptr);
      r.next += n;
    } else if (r.tail_left > 0) {
      const uint64_t n = std::min<uint64_t>(kPassBlock, r.tail_left);
      // Renders the held line after the song in blocks of at most kPassBlock.
      platform::RenderHeld(*r.renderer, n, KeepSamples, nullptr);
      r.tail_left -= n;
    } else {
      // Runs once passes and tail are both spent, flushing the renderer's last samples into
      // `ready`.
      platform::FinishLineRenderer(*r.renderer, KeepSamples, nullptr);
    }
  }
  // Gives at most `want` samples; this is 0 once the render has ended and nothing is left.
  const std::size_t n = std::min<std::size_t>(want, r.ready.size());
  // Copies into `out`, so the page reads a buffer apart from `ready`, whose leftovers wait for the
  // next call.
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
  // Reads the file's words without a tempo word; the tempo goes to BuildTimeline as its own
  // argument.
  const dump::SongTimeline line = dump::BuildTimeline(FileWords(trv, size), uint16_t(tempo));
  std::string& j = g_timeline;
  j = "{\"tempo\":" + std::to_string(tempo) +
      ",\"total_passes\":" + std::to_string(line.total_passes) +
      ",\"total_units\":" + std::to_string(line.total_units) + ",\"voice_colours\":[";
  for (std::size_t v = 0; v < 3; ++v) {
    j += v ? ",\"" : "\"";
    // Writes the three voice colours in voice order, as CSS colour strings.
    j += song::CssColour(song::kVoiceColours[v]).view();
    j += '"';
  }
  j += "],\"voices\":[";
  for (std::size_t v = 0; v < 3; ++v) {
    j += v ? ",[" : "[";
    bool first = true;
    for (const dump::TimedNote& n : line.voices[v]) {
      j += first ? "[" : ",[";
      first = false;
      // Writes each note as [start pass, passes, increment], grouped by voice.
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
    // Writes the markers in the timeline's order, so the nth entry is marker Kn.
    j += std::to_string(e.passes) + ',' + std::to_string(e.value) + ',' + std::to_string(e.units) +
         ']';
  }
  j += "],\"tempo_changes\":[";
  first = true;
  for (const dump::TimedEvent& e : line.tempo_changes) {
    j += first ? "[" : ",[";
    first = false;
    // Writes each tempo change as the pass where it happens, then the tempo before and after it.
    j += std::to_string(e.passes) + ',' + std::to_string(e.tempo_before) + ',' +
         std::to_string(e.tempo_after) + ']';
  }
  j += "]}";
  // Returns a pointer into g_timeline, which stays valid until the next call of this function.
  return j.c_str();
}

const uint8_t* tarv_midi(const uint8_t* trv, uint32_t size, uint32_t tempo, uint32_t pass_rate) {
  const dump::SongTimeline line = dump::BuildTimeline(FileWords(trv, size), uint16_t(tempo));
  // Builds the MIDI from the same timeline as tarv_timeline_json, with `pass_rate` given for its
  // timing.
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
  // Walks every key code from the first chord key to the last, skipping keys with no chord. Each
  // key is named by a one-character JSON string.
  for (int code = chordkeys::kFirstChordKey; code <= chordkeys::kLastChordKey; ++code) {
    const int record = chordkeys::ChordForKey(code);
    if (record == chordkeys::kNoChord) continue;
    if (!first) j += ',';
    first = false;
    AppendJsonString(j, std::string(1, char(code)));
    j += ':' + std::to_string(record);
  }
  j += "},\"chords\":[";
  // Writes each stored chord as kChordWords numbers, in table order, so a key's record is its
  // index here.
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
