/*
 * Builds and emits warnings and notes about the song text, each as a diagnostic over a byte range
 * of Run().text, with follow-up notes that point elsewhere. Most warnings pass through Wanted,
 * which counts them per code and lets only the first kMaxWarningsOfACode through;
 * TellHiddenWarnings later reports how many of each code were held back. Several warnings rebuild
 * the word the merger writes, to tell what a too-wide value turns into. ReviewVoices reads the
 * voice lists chunk by chunk, so it must run while they still hold their events, before
 * MergeVoices empties them.
 */
#include "compiler/warnings.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/text_reader.h"
#include "compiler/voice_list.h"
#include "song/song_reader.h"
#include "song/tempo.h"

namespace compiler {
namespace {

// The voice (1-3) whose increment a voice word sets.
constexpr int VoiceOfWord(song::SongWord word) {
  return song::VoiceOfKind(song::WordKind(word)) + 1;
}

// Formats into a 320-byte buffer; longer text is cut short.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
  char text[320];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Counts a warning of `code`; true when it is to be told.
bool Wanted(const char* code) {
  // The count rises on every call, even past the cap, so TellHiddenWarnings knows how many were
  // hidden; with warnings off nothing is counted.
  return Run().warnings && ++Run().warning_counts[code] <= kMaxWarningsOfACode;
}

// A warning about the bytes [at, end).
Diagnostic Warning(const char* code, uint64_t at, uint64_t end, std::string message) {
  return TextDiagnostic(Severity::kWarning, code, at, end, std::move(message));
}

// The end of the note whose letter is at `at` in Run().text: the letter and an
// accidental right after it.
uint64_t NoteEnd(uint64_t at) {
  // For example "F#4" with its letter at offset 10 gives the range 10 to 12, leaving the digit
  // out; the size check keeps the accidental test inside the text.
  uint64_t end = at + 1;
  if (end < Run().text.size() && (IsSharp(Run().text[end]) || IsFlat(Run().text[end]))) ++end;
  return end;
}

std::string Seconds(int64_t units) {
  // The length of a song is told at the standard machine's pace.
  return Format("%.2f s", song::UnitSeconds(static_cast<double>(units), song::kDefaultTempoCount,
                                            song::kStandardPassRate));
}

}  // namespace

void WarnPitch(uint64_t at, int voice, uint16_t pitch) {
  if (!Wanted("pitch-overflow")) return;
  // A pitch wider than 13 bits is OR-ed into the kind bits, so the word may decode as another
  // voice's word; reads_as is the voice it actually sets.
  auto word = static_cast<song::SongWord>(song::VoiceBase(voice - 1) | pitch);
  int reads_as = VoiceOfWord(word);
  char keeps[48] = "";
  // Nothing but a voice n word sets voice n: the voice keeps its increment of
  // the step before.
  if (reads_as != voice) {
    std::snprintf(keeps, sizeof keeps, "; voice %d keeps the pitch it had before", voice);
  }
  EmitDiagnostic(
      Warning("pitch-overflow", at, NoteEnd(at),
              Format("pitch %u of voice %d does not fit 13 bits; it reads as a voice %d "
                     "word with increment %u%s",
                     unsigned{pitch}, voice, reads_as, unsigned{song::WordValue(word)}, keeps)));
}

void WarnTempo(uint64_t at, int voice, int amount) {
  if (!Run().warnings) return;
  auto word = static_cast<song::SongWord>(song::kTempoChangeBase | amount);
  // 4096 to 8191 add to the tempo count: the documented way to slow down.
  if (song::WordKind(word) == song::SongWordKind::kTempoChange) return;
  if (!Wanted("tempo-marker")) return;
  char where[16] = "";
  if (voice != 0) std::snprintf(where, sizeof where, " of voice %d", voice);
  // The range covers the 'T' and every digit after it.
  uint64_t end = at + 1;
  while (end < Run().text.size() && IsDigit(static_cast<unsigned char>(Run().text[end]))) ++end;
  Diagnostic d = Warning(
      "tempo-marker", at, end,
      Format("tempo change %d%s does not fit 13 bits; it reads as a Marker, and the tempo does "
             "not change",
             amount, where));
  // A quarter note is the beat.
  double bpm = song::BeatsPerMinute(Run().tempo_as_read, song::kStandardPassRate);
  d.notes.push_back(
      {d.place, Format("the tempo stays at %.0f beats a minute (tempo count %u, a beat of L4, "
                       "%u,%03u passes a second); T4096 to T8191 slow down, T1 to T4095 speed up",
                       bpm, unsigned{Run().tempo_as_read}, unsigned{song::kStandardPassRate / 1000},
                       unsigned{song::kStandardPassRate % 1000})});
  EmitDiagnostic(d);
}

void WarnStep(uint64_t at, int voice, int16_t units, uint16_t pitch) {
  if (!Wanted("step-overflow")) return;
  const char* what = pitch == 0 ? "rest" : "note";
  // A length of 0 needs no decoding; the message says it plays as 65536 units.
  if (units == 0) {
    EmitDiagnostic(Warning(
        "step-overflow", at, NoteEnd(at),
        Format("%s of voice %d lasts 0 units (a length of 128 or more); it plays as 65536 units",
               what, voice)));
    return;
  }
  // The stretch is decoded as the merger would write it, and the message names the kind of word a
  // reader sees in place of a Duration.
  auto word = static_cast<song::SongWord>(song::kDurationBase | static_cast<uint16_t>(units));
  unsigned value = song::WordValue(word);
  char reads_as[96];
  switch (song::WordKind(word)) {
    case song::SongWordKind::kDuration:
      std::snprintf(reads_as, sizeof reads_as, "a Duration of %u units%s", value,
                    value == 0 ? ", which plays as 65536 units" : "");
      break;
    case song::SongWordKind::kMarker:
      std::snprintf(reads_as, sizeof reads_as, "a Marker, and the stretch is not played");
      break;
    default:  // negative: a voice 2 or voice 3 word
      std::snprintf(reads_as, sizeof reads_as,
                    "a voice %d word with increment %u, and the stretch is not played",
                    VoiceOfWord(word), value);
      break;
  }
  EmitDiagnostic(Warning(
      "step-overflow", at, NoteEnd(at),
      Format("stretch of %d units ending the %s of voice %d does not fit 13 bits; it reads as %s",
             units, what, voice, reads_as)));
}

void WarnUnclosed(uint64_t open, int ch, bool message) {
  const char* code = message ? "unclosed-message" : "unclosed-comment";
  if (!Wanted(code)) return;
  const char* what = message ? "message" : "comment";
  // Told where the composer made the mistake: at the mark that opens it.
  Diagnostic d = Warning(code, open, open + 1,
                         Format("this %s opened with '%c' is never closed; everything after it %s",
                                what, ch, message ? "is shown as the message" : "is skipped"));
  // The text's last character, not counting a line end.
  uint64_t last = LastCharacter(open);
  AddNote(d, last, last + 1, Format("the text ends here, inside the %s", what));
  EmitDiagnostic(d);
}

void WarnStrayLetter(uint64_t at) {
  if (!Wanted("unknown-letter")) return;
  Diagnostic d = Warning("unknown-letter", at, at + 1,
                         Format("'%c' is not a command; it is skipped", Run().text[at]));
  d.notes.push_back({d.place, "notes are A to G, rests P and R; words belong in a comment"});
  EmitDiagnostic(d);
}

void CheckFlatAsNote(uint64_t at) {
  // Only a lower-case 'b' right after an upper-case A to G counts; at offset 0 there is no letter
  // before it to check.
  if (!Run().warnings || at == 0 || at >= Run().text.size() || Run().text[at] != 'b') return;
  char before = Run().text[at - 1];
  if (before < 'A' || before > 'G' || !Wanted("flat-as-note")) return;
  Diagnostic d =
      Warning("flat-as-note", at - 1, at + 1,
              Format("\"%cb\" is read as two notes, %c and B; 'b' is no flat", before, before));
  // The flat of each letter as the note below it is written: C- is the B at
  // the top of the same octave, as accidentals never change the octave.
  constexpr const char* kSameAs[7] = {"G#", "A#", "the B of the same octave", "C#", "D#",
                                      "E",  "F#"};
  d.notes.push_back({d.place, Format("write a flat with '-': %c- (the same as %s)", before,
                                     kSameAs[before - 'A'])});
  EmitDiagnostic(d);
}

void WarnDroppedNote(uint64_t at, int voice) {
  if (!Run().warnings) return;
  // This is set before the cap check, so ReviewVoices skips the empty-voice warning even when this
  // warning itself is not shown.
  Run().dropped_note[voice - 1] = true;
  if (!Wanted("dropped-note")) return;
  Diagnostic d = Warning("dropped-note", at, NoteEnd(at),
                         Format("the last %s of voice %d is dropped: the text ends right after it",
                                FoldCase(static_cast<unsigned char>(Run().text[at])) == 'R' ||
                                        FoldCase(static_cast<unsigned char>(Run().text[at])) == 'P'
                                    ? "rest"
                                    : "note",
                                voice));
  d.notes.push_back({d.place, "give it a length (C4) or put a comment after it (C !end!)"});
  EmitDiagnostic(d);
}

// Whole-song checks after reading: runs of repeated pitches, voices that hold nothing, and voices
// of unequal length. Each voice is walked once, gathering its length, the place of its last note
// and its repeats.
void ReviewVoices() {
  if (!Run().warnings || Run().stopped) return;
  int64_t length[3] = {0, 0, 0};
  uint32_t last[3] = {0, 0, 0};  // place of the last note or rest
  bool any[3] = {false, false, false};
  bool events[3] = {false, false, false};  // markers and tempo changes too
  bool all_fit = true;  // lengths say little when notes do not fit (warned of already)
  for (int v = 0; v < 3; ++v) {
    uint16_t previous = 0;
    int repeats = 0;
    uint32_t first_repeat = 0;
    uint32_t first_held = 0;
    uint32_t previous_place = 0;
    for (const EventChunk* chunk = VoiceLists[v].first; chunk != nullptr; chunk = chunk->next) {
      for (uint32_t i = 0; i < chunk->count; ++i) {
        const VoiceEvent& e = chunk->events[i];
        events[v] = true;
        // Markers and tempo changes make a voice non-empty but add no length.
        if (e.kind < song::kVoice1Base) continue;  // markers and tempo changes
        uint32_t place = chunk->places == nullptr ? 0 : chunk->places[i];
        length[v] += e.value;
        // A length that fails StepFits was warned of already, and lengths are then not compared.
        all_fit &= StepFits(e.value);
        last[v] = place;
        any[v] = true;
        // A rest sets previous to 0, so notes split by a rest never count. For example, C8 C8 C8
        // gives 2 repeats: the first at the second C, held on from the first C.
        if (e.pitch != 0 && e.pitch == previous) {
          if (repeats++ == 0) {
            first_repeat = place;
            first_held = previous_place;
          }
        }
        previous = e.pitch;
        previous_place = place;
      }
    }
    // This is a note, not a warning: it does not pass through Wanted and comes at most once per
    // voice.
    if (repeats != 0) {
      Diagnostic d = TextDiagnostic(
          Severity::kNote, "repeated-pitch", first_repeat, NoteEnd(first_repeat),
          Format("this note of voice %d repeats the pitch before it and sounds as one held note "
                 "with it (%d such note%s in voice %d)",
                 v + 1, repeats, repeats == 1 ? "" : "s", v + 1));
      AddNote(d, first_held, NoteEnd(first_held),
              "to hear two notes, shorten this one and put a short rest after it: C8 C8 becomes "
              "C16 R16 C8");
      EmitDiagnostic(d);
    }
  }
  for (int v = 0; v < 3; ++v) {
    // A voice that holds only markers or tempo changes is a voice of them.
    // A voice whose one note was dropped is told so already.
    if (events[v] || Run().dropped_note[v] || Run().voice_section_at[v] == kNoPlace ||
        !Wanted("empty-voice"))
      continue;
    const uint64_t at = Run().voice_section_at[v];
    Diagnostic d = Warning("empty-voice", at, at + 1,
                           Format("voice %d has no notes or rests: it is silent", v + 1));
    d.notes.push_back({d.place, "a voice section holds the notes up to the next V"});
    EmitDiagnostic(d);
  }
  int64_t longest = 0;
  int voices = 0;
  for (int v = 0; v < 3; ++v) {
    if (!any[v]) continue;
    ++voices;
    if (length[v] > longest) longest = length[v];
  }
  // Lengths are compared only when two or more voices hold notes or rests.
  if (voices < 2 || !all_fit) return;
  std::string lengths;
  int first_short = -1;
  for (int v = 0; v < 3; ++v) {
    if (!any[v]) continue;
    if (!lengths.empty()) lengths += ", ";
    lengths += Format("voice %d %lld units (%s)", v + 1, static_cast<long long>(length[v]),
                      Seconds(length[v]).c_str());
    // The main warning points at the last note of the lowest-numbered short voice.
    if (length[v] < longest && first_short < 0) first_short = v;
  }
  if (first_short < 0) return;
  Diagnostic d = Warning("unequal-voices", last[first_short], NoteEnd(last[first_short]),
                         "voices of unequal length: " + lengths);
  for (int v = 0; v < 3; ++v) {
    // For example, with voices of 64, 48 and 64 units, only voice 2 gets a note, saying it ends 16
    // units before the song.
    if (!any[v] || length[v] == longest) continue;
    AddNote(
        d, last[v], NoteEnd(last[v]),
        Format("voice %d ends here, %lld units (%s) before the song; it is silent after it", v + 1,
               static_cast<long long>(longest - length[v]), Seconds(longest - length[v]).c_str()));
  }
  EmitDiagnostic(d);
}

// True for each code in the list below; any other code, such as pitch-overflow, gives false.
bool IsLossWarning(std::string_view code) {
  constexpr std::string_view kLosses[] = {
      "unclosed-comment", "unclosed-message", "dropped-note",   "empty-voice",
      "unknown-letter",   "flat-as-note",     "unequal-voices", "bar-check",
  };
  for (std::string_view loss : kLosses) {
    if (code == loss) return true;
  }
  return false;
}

// Gives one warning per code that went past the cap, placed at the text's last character; a code
// counted 3 past the cap reports "3 more".
void TellHiddenWarnings() {
  if (!Run().warnings || Run().stopped) return;
  for (const auto& [code, count] : Run().warning_counts) {
    if (count <= kMaxWarningsOfACode) continue;
    uint64_t last = LastCharacter(0);
    EmitDiagnostic(TextDiagnostic(Severity::kWarning, code.c_str(), last, last + 1,
                                  Format("%u more warnings of this kind (%s) were not shown",
                                         unsigned{count - kMaxWarningsOfACode}, code.c_str())));
  }
}

}  // namespace compiler
