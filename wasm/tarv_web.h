// The song studio's C API: what the web page calls in the WebAssembly build of
// the compiler, the richer language's expander, the synthesizer, the line
// renderer, the song reader, the MIDI export and the chord keyboard's table. The
// same sources as the programs; only this glue is the page's own. Every call is
// synchronous and single-threaded.
//
// Results stay in buffers this module owns until the next call of the same kind:
// a pointer it gives is valid until then, and the page copies what it keeps.
// Texts are UTF-8 (JSON); byte counts come from the matching *_size call.
#pragma once

#include <cstdint>

extern "C" {

// --- Compiling -------------------------------------------------------------
// Compiles `size` bytes of song text in memory through the one compile call, as
// `TarvComp --warnings song.sng` compiles it: a text marked "! tarv 2 !" is
// expanded first, as TarvComp expands it.
// Gives 0 when the compiled song was made, 1 after an error. The words (a .trv
// file's bytes) and the diagnostics are kept until the next call.
int tarv_compile(const uint8_t* text, uint32_t size);
const uint8_t* tarv_compiled_bytes();
uint32_t tarv_compiled_size();
// The diagnostics as a JSON array of the objects `TarvComp --diagnostics=json`
// writes one a line (compiler/diagnostics.h): file, line, column, end_column,
// severity, code, message, notes; columns count characters from 1 and
// end_column is one past. Those of a marked text are placed in the text the
// user wrote, not in its expansion.
const char* tarv_diagnostics_json();
// The song's messages as the console shows them, then one line a diagnostic.
const char* tarv_compiler_output();
// The note map of the last compile, as JSON: [[word, voice, line, column,
// end_column], ...], one entry for each voice's note sounding in each Duration
// word (word: its index in the compiled words; voice 0-2), placed in the text
// the user wrote. Empty after an error.
const char* tarv_note_map_json();
// The song's facts as TarvComp --info tells them, as JSON: {"units", "passes",
// "markers": [{"name": "K1", "units", "passes"}, ...], "voices": [{"notes",
// "low", "high"} x 3]} with note names as song/note_names.h gives them; null
// after an error.
const char* tarv_facts_json();

// --- Rendering ---------------------------------------------------------------
// Starts a render of the compiled song `trv` (a .trv file's bytes) from tempo
// count `tempo` at `pass_rate` passes and `sample_rate` samples a second, as
// `TarvRun --output song.wav --sample-rate RATE` renders it: the same passes,
// renderer and 16-bit rounding (platform/pcm16.h). `tone` 1 is --tone=ideal, 0
// the exact tone. `from_pass` starts it there, with the whole render's samples
// from its first sample at or after that pass (platform::StartLineRendererAt). Gives
// 0, or 1 with tarv_render_error() set. The song's passes are made here, at once.
int tarv_render_start(const uint8_t* trv, uint32_t size, uint32_t tempo, uint32_t pass_rate,
                      uint32_t sample_rate, uint32_t tone, double from_pass);
const char* tarv_render_error();
// Renders on until `want` samples are ready or the render has ended, and gives
// how many are ready (at most `want`) in tarv_render_samples(); 0 once it ended.
uint32_t tarv_render_next(uint32_t want);
const int16_t* tarv_render_samples();
// Passes of the whole playing of the song, the skipped ones included; the held
// line after it is not counted.
double tarv_render_song_passes();

// --- Reading ---------------------------------------------------------------
// The song's timeline for the piano roll, read as the player reads it, as JSON:
// {"tempo", "total_passes", "total_units", "voice_colours": ["#rrggbb" x 3] (as
// TarvDump's picture draws them), "voices": [[[start_pass, passes, increment],
// ...] x 3], "markers": [[pass, value, units], ...] (the nth is marker Kn, as
// TarvRun --from counts them), "tempo_changes": [[pass, before, after], ...]}.
const char* tarv_timeline_json(const uint8_t* trv, uint32_t size, uint32_t tempo);
// The song as a Standard MIDI File, as `TarvDump --midi` writes it.
const uint8_t* tarv_midi(const uint8_t* trv, uint32_t size, uint32_t tempo, uint32_t pass_rate);
uint32_t tarv_midi_size();

// --- The chord keyboard -------------------------------------------------------
// {"legend": [lines], "keys": {"<char>": record, ...}, "chords": [[6 words] ...]}:
// the screen text, the key map and the stored chords (tempo count, three voice
// words, a Duration word, End).
const char* tarv_chords_json();

}  // extern "C"
