#include "songlang/expand.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "compiler/song_interpreter.h"
#include "song/note_length.h"
#include "song/note_names.h"
#include "song/tempo.h"
#include "songlang/expand_reader.h"
#include "songlang/expand_writer.h"
#include "songlang/text_buffer.h"

namespace songlang {
namespace {

// Semitones of the letters A-G, C being 1, as the classic language counts.
constexpr int kLetterSemitone[7] = {10, 12, 1, 3, 5, 6, 8};
constexpr int kMaxNoteUnits = 1 << 20;     // a note of 24 minutes and more at the fastest
constexpr long kMaxVoiceUnits = 1L << 30;  // times fit an int32_t
// The octaves `<`, `>` and transpositions may reach: those whose notes play
// true (the classic language's advice); `O` still sets any of 1 to 9.
constexpr int kLowestOctave = 1;
constexpr int kHighestOctave = 6;
// A tempo played this share off the one asked for is told (--warnings).
constexpr double kTempoTolerance = 0.001;

// Exact times inside nested tuplets: a fraction n / d of units, never
// negative. Each level of nesting multiplies the denominator by its written
// units, so the numbers are kept below kMaxExact and a tuplet whose times
// would need more is refused rather than timed wrongly.
using Wide = unsigned __int128;
constexpr Wide kMaxExact = Wide(1) << 120;

struct Exact {
  Wide n, d;
};

constexpr Wide Gcd(Wide a, Wide b) {
  while (b != 0) {
    Wide r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// a * b into `out` when both are below kMaxExact and so is the product.
constexpr bool MulExact(Wide a, Wide b, Wide& out) {
  if (a >= kMaxExact || b >= kMaxExact || (a != 0 && b > kMaxExact / a)) return false;
  out = a * b;
  return true;
}

// The time `v` of a tuplet's notes, written in its own units from `start` on,
// in the units of the level around it: start + target * (v - start) / total,
// exactly, reduced when `reduce`. False when the numbers grow past kMaxExact.
constexpr bool ScaleExact(Exact& v, Wide start, Wide total, Wide target, bool reduce = true) {
  Wide start_d, start_nd, spread, n, d;
  if (!MulExact(start, v.d, start_d) || !MulExact(start_d, total, start_nd) ||
      !MulExact(target, v.n - start_d, spread) || !MulExact(total, v.d, d)) {
    return false;
  }
  n = start_nd + spread;
  if (n >= kMaxExact) return false;
  Wide g = reduce ? Gcd(n, d) : 1;
  v = {n / g, d / g};
  return true;
}

// The whole unit nearest n / d; a time half-way between two goes to the later.
constexpr Wide NearestUnit(Exact v) {
  return (2 * v.n + v.d) / (2 * v.d);
}

// {{C D E}4}2. : D's exact start is 16/3 of the inner quarter, 16 of the dotted
// half; {C {D2 E}16}8 : E's is 7 + 7/15 units.
constexpr Wide NestedStart(Wide v, Wide s1, Wide n1, Wide t1, Wide s0, Wide n0, Wide t0) {
  Exact e{v, 1};
  return ScaleExact(e, s1, n1, t1) && ScaleExact(e, s0, n0, t0) ? NearestUnit(e) : 9999;
}
static_assert(NestedStart(16, 0, 48, 16, 0, 16, 48) == 16);
static_assert(NestedStart(16 + 32, 16, 48, 4, 0, 20, 8) == 7);
static_assert(NearestUnit({21, 2}) == 11 && NearestUnit({19, 2}) == 10 && NearestUnit({7, 3}) == 2);

struct VoiceState {
  int octave = kInitialOctave;
  int length = 4;
  int gate = 8;
  int key[7] = {};  // by letter A-G: -1, 0 or +1
  int transpose = 0;
  long time = 0;
  int bar_units = 0;   // 0: no time signature
  long bar_start = 0;  // the time of the last bar line, or of the time signature
  long bars = 0;       // bars closed since the time signature
  bool started = false;
};

struct Phrase {
  std::string name;
  std::size_t begin, end;
};

struct Expander {
  std::string_view src;
  ExpandOptions options;
  LineIndex lines;
  std::vector<Diagnostic> diagnostics;
  // Items not yet written: those of the top level until the first voice (the
  // tempo there comes first), and those of a tuplet until it is spread.
  std::vector<Item> items;
  Writer* writer = nullptr;
  bool seen_voice = false;
  bool top_written = false;
  std::vector<std::string> messages;  // with their marks
  VoiceState initial;
  VoiceState voices[3];
  int voice = 0;  // 0: the top level
  int depth = 0;
  int tuplets = 0;  // tuplets being read
  std::size_t notes = 0;
  std::size_t passes = 0;  // of repeats, all told
  bool failed = false;
  std::vector<Phrase> phrases;
  std::vector<std::string> active;  // phrases being played, innermost last
  // The uses of those that transpose, [from, to) of each, innermost last.
  std::vector<std::pair<std::size_t, std::size_t>> transposing;
  int top_count = song::kDefaultTempoCount;
  std::size_t top_tempo_at = 0;
  // The tuplets being read, inside the outermost one, in the order they close.
  struct TupletLevel {
    std::size_t first, last;  // its items
    long start;               // where it starts, in the units of the level around it
    long total;               // the units its notes are written with
    int target;               // the units it lasts, in the level around it
  };
  std::vector<TupletLevel> levels;
  double worst_tuplet = 0;
  std::size_t worst_tuplet_at = 0;
  struct TempoOff {
    double off = 0;  // the share the played tempo is off by
    std::size_t from = 0, to = 0;
    std::string message;
  } worst_tempo;
  // By voice: the pitch of the last note, -1 after a rest or a note that
  // does not sound to its end (a gate, a join).
  int last_pitch[3] = {-1, -1, -1};
  std::size_t last_note_at[3] = {};
  int repeats[3] = {};  // notes that repeat the one before, by voice
  std::pair<std::size_t, std::size_t> first_repeat[3];  // the first: the note before, the repeat

  // After the song: a note for each voice with repeats, at the first.
  void TellRepeats() {
    for (int v = 0; v < 3; ++v) {
      if (repeats[v] == 0) continue;
      const auto [held, at] = first_repeat[v];
      const std::string n = std::to_string(v + 1);
      const std::size_t count = diagnostics.size();
      Report(Severity::kNote, at, at + NoteText(at).size(), "repeated-pitch",
             "this note of voice " + n +
                 " repeats the pitch before it and sounds as one held note with it (" +
                 std::to_string(repeats[v]) + " such note" + (repeats[v] == 1 ? "" : "s") +
                 " in voice " + n + ")");
      if (diagnostics.size() == count) continue;  // a phrase both voices play
      diagnostics.back().notes.push_back(
          {compiler::PlaceOf(src, lines.starts, held, held + NoteText(held).size()),
           "to hear two notes, give this one a gate (Q7 sounds seven eighths of each note); "
           "to hold one note, tie it (C4^4) or join the two with '&'"});
    }
  }

  void Report(Severity severity, std::size_t at, std::size_t end, const char* code,
              std::string message, std::vector<std::string> notes = {}) {
    compiler::TextPlace place = compiler::PlaceOf(src, lines.starts, at, end);
    // A phrase or repeat read many times reports each place once.
    for (const Diagnostic& d : diagnostics) {
      if (d.place.line == place.line && d.place.column == place.column && d.code == code) return;
    }
    Diagnostic d;
    d.file = options.file_name;
    d.place = place;
    d.severity = severity;
    d.code = code;
    d.message = std::move(message);
    for (std::string& note : notes) d.notes.push_back({place, std::move(note)});
    diagnostics.push_back(std::move(d));
    if (severity == Severity::kError) failed = true;
  }
  void Error(std::size_t at, std::size_t end, const char* code, std::string message) {
    Report(Severity::kError, at, end, code, std::move(message));
  }

  // A comment or message opened with `mark` at `open` that the text ends in:
  // told at its opening, with a note where the text ends.
  void WarnUnclosed(std::size_t open, char mark) {
    const bool message = mark == '$' || mark == '?';
    const char* what = message ? "message" : "comment";
    const std::size_t count = diagnostics.size();
    Report(Severity::kWarning, open, open + 1, message ? "unclosed-message" : "unclosed-comment",
           std::string("this ") + what + " opened with '" + mark +
               "' is never closed; everything after it " +
               (message ? "is shown as the message" : "is skipped"));
    if (diagnostics.size() == count) return;
    std::size_t last = src.size();
    while (last > open + 1 && (src[last - 1] == '\n' || src[last - 1] == '\r')) --last;
    last = last > open + 1 ? last - 1 : open;
    diagnostics.back().notes.push_back({compiler::PlaceOf(src, lines.starts, last, last + 1),
                                        std::string("the text ends here, inside the ") + what});
  }

  VoiceState& State() { return voice == 0 ? initial : voices[voice - 1]; }

  // The place at or after `at` that holds no blank, up to `end`.
  std::size_t SkipBlanks(std::size_t at, std::size_t end) const {
    return songlang::SkipBlanks(src, at, end);
  }

  // Takes `c` when only blanks stand before it, as AcceptAfterBlanks; else
  // reports `message` for [from, at) and gives false.
  bool Expect(std::size_t& at, std::size_t end, char c, std::size_t from, const char* code,
              const char* message) {
    if (AcceptAfterBlanks(src, at, end, c)) return true;
    Error(from, at, code, message);
    return false;
  }

  // number: digits; -1 when no digit stands at `at`. Refuses more than kMaxNumber.
  int ReadNumber(std::size_t& at, std::size_t end) {
    std::size_t from = at;
    long value = TakeDigits(src, at, end, kMaxNumber);
    if (value > kMaxNumber) {
      Error(from, at, "number", "number too large (at most " + std::to_string(kMaxNumber) + ")");
      return -1;
    }
    return int(value);
  }

  // length: digits {'.'} after a note, tie, tuplet or beat; gives its units
  // and the written form. `required`: a length must be written.
  bool ReadLength(std::size_t& at, std::size_t end, int fallback, int& units, int& n, int& dots) {
    std::size_t from = at;
    int value = ReadNumber(at, end);
    if (failed) return false;
    n = value < 0 ? fallback : value;
    if (n == 0 || n >= 128) {
      Error(from, at, "length",
            "length " + std::to_string(n) + " gives a note of no time (lengths are 1 to 127)");
      return false;
    }
    units = compiler::NoteDuration(static_cast<int16_t>(n));
    dots = 0;
    while (AcceptAfterBlanks(src, at, end, '.')) {
      units += units / 2;
      ++dots;
      if (units > kMaxNoteUnits) break;
    }
    return true;
  }

  // The place just past the bracket that closes the one at `open`, with the
  // repeat's ':' and '/' at its own level; npos after an error.
  struct Closing {
    std::size_t close = std::string_view::npos;
    std::size_t colon = std::string_view::npos;
    std::size_t slash = std::string_view::npos;
  };
  Closing FindClose(std::size_t open, std::size_t end) {
    Closing c;
    std::vector<char> stack{src[open] == '[' ? ']' : '}'};
    for (std::size_t at = open + 1; at < end; ++at) {
      char ch = src[at];
      if (InClass(ch, expand_class::kQuoted)) {
        std::size_t close = src.find(ch, at + 1);
        if (close == std::string_view::npos || close >= end) break;
        at = close;
      } else if (ch == '[') {
        stack.push_back(']');
      } else if (ch == '{') {
        stack.push_back('}');
      } else if (ch == ']' || ch == '}') {
        if (ch != stack.back()) {
          Error(at, at + 1, "bracket",
                std::string("'") + ch + "' closes no '" + (ch == ']' ? '[' : '{') + "' here");
          return c;
        }
        stack.pop_back();
        if (stack.empty()) {
          c.close = at;
          return c;
        }
      } else if (stack.size() == 1 && stack.back() == ']' && (ch == ':' || ch == '/')) {
        std::size_t& mark = ch == ':' ? c.colon : c.slash;
        if (mark != std::string_view::npos || (ch == ':' && c.slash != std::string_view::npos)) {
          Error(at, at + 1, "repeat", "a repeat takes one ':' and then one '/'");
          return c;
        }
        mark = at;
      }
    }
    Error(open, open + 1, "bracket", std::string("'") + src[open] + "' is never closed");
    return c;
  }

  bool Enter(std::size_t at) {
    if (depth >= kMaxNesting) {
      Error(at, at + 1, "nesting",
            "repeats, phrases and tuplets nest deeper than " + std::to_string(kMaxNesting));
      return false;
    }
    ++depth;
    return true;
  }

  bool CountNote(std::size_t at) {
    if (++notes <= kMaxExpandedNotes) return true;
    Error(at, at + 1, "too-long",
          "the song expands to more than " + std::to_string(kMaxExpandedNotes) + " notes");
    return false;
  }

  Item& Push(Kind kind, std::size_t at) {
    // Markers, tempo changes and messages count with the notes (ReadNote counts those).
    if (kind != Kind::kNote && kind != Kind::kRest && kind != Kind::kSection) CountNote(at);
    // Made in its place: an item put together aside and copied in whole would
    // be read back before its small stores are done, a stall on every note.
    Item& item = items.emplace_back();
    item.kind = kind;
    item.voice = uint8_t(voice);
    item.at = uint32_t(at);
    item.time = int32_t(State().time);
    return item;
  }

  // note: letter [#|+|-|=] [length] {'^' length} ['&']  (blanks between)
  void ReadNote(std::size_t& at, std::size_t end) {
    std::size_t from = at;
    char letter = Upper(src[at++]);
    VoiceState& v = State();
    bool rest = letter == 'P' || letter == 'R';
    int semitone = 0;
    if (!rest) {
      semitone = kLetterSemitone[letter - 'A'];
      if (src[from] != 'b' && PeekAt(src, at, end) == 'b') WarnFlatAsNote(from);
      std::size_t next = SkipBlanks(at, end);
      char c = PeekAt(src, next, end);
      int key = v.key[letter - 'A'];
      if (InClass(c, expand_class::kSign)) {
        at = next + 1;
        // A written accidental stays in its octave, as in the classic language.
        if (c == '#' || c == '+') semitone = semitone == 12 ? 1 : semitone + 1;
        if (c == '-') semitone = semitone == 1 ? 12 : semitone - 1;
        key = 0;
      }
      semitone += key;  // the key's crosses the octave line, as it sounds
    } else if (std::size_t sign = SkipBlanks(at, end);
               InClass(PeekAt(src, sign, end), expand_class::kSign)) {
      // The classic reader takes P# for the note C by accident of its reading:
      // a rest is silent whatever follows, so the sign is refused.
      Error(sign, sign + 1, "unknown",
            std::string("a rest takes no accidental: '") + src[sign] +
                "' after it is no command (the classic language reads P# as the note C; "
                "write C)");
      return;
    }
    int units, n, dots;
    at = SkipBlanks(at, end);
    if (!ReadLength(at, end, v.length, units, n, dots)) return;
    bool tied = false;
    bool legato = false;
    for (;;) {
      if (AcceptAfterBlanks(src, at, end, '^')) {
        at = SkipBlanks(at, end);
        int more, tn, td;
        if (!ReadLength(at, end, v.length, more, tn, td)) return;
        units += more;
        tied = true;
      } else if (!rest && AcceptAfterBlanks(src, at, end, '&')) {
        legato = true;
      } else {
        break;
      }
    }
    if (units > kMaxNoteUnits || v.time + units > kMaxVoiceUnits) {
      Error(from, at, "too-long", "a note or a voice this long cannot be played");
      return;
    }
    if (!CountNote(from)) return;
    Item& item = Push(rest ? Kind::kRest : Kind::kNote, from);
    item.units = units;
    if (!tied && dots <= 255) {
      item.written_n = uint8_t(n);
      item.written_dots = uint8_t(dots);
    }
    item.gate = uint8_t(v.gate);
    item.legato = legato;
    item.pitch = v.octave * 12 + semitone - 1 + v.transpose;
    v.time += units;
    if (v.transpose != 0 && !rest) CheckTransposed(from, item.pitch - v.transpose, item.pitch);
  }

  // "Eb": the b after a capital note letter at `at` is a second note, B, not a flat.
  void WarnFlatAsNote(std::size_t at) {
    const char letter = src[at];
    if (letter < 'A' || letter > 'G') return;
    const std::string written = std::string(1, letter) + "b";
    Report(Severity::kWarning, at, at + 2, "flat-as-note",
           "\"" + written + "\" is read as two notes, " + letter + " and B; 'b' is no flat",
           {std::string("write a flat with '-': ") + letter + "-, or give the key signature S-" +
            letter + " for every " + letter + " after it"});
  }

  // A transposition may not take a note out of octaves kLowestOctave to
  // kHighestOctave; the error stands at the phrase's use that transposes.
  void CheckTransposed(std::size_t at, int written, int played) {
    int octave = song::FloorDiv(played, 12);
    if ((octave >= kLowestOctave && octave <= kHighestOctave) ||
        octave == song::FloorDiv(written, 12)) {
      return;
    }
    Pos pos = PosOf(lines, at);
    Error(transposing.back().first, transposing.back().second, "octave",
          std::string(src.substr(transposing.back().first,
                                 transposing.back().second - transposing.back().first)) +
              " takes the note " + std::string(NoteText(at)) + " (line " +
              std::to_string(pos.line) + ", column " + std::to_string(pos.column) + ") to octave " +
              std::to_string(octave) + " (a transposition keeps notes in octaves " +
              std::to_string(kLowestOctave) + " to " + std::to_string(kHighestOctave) + ")");
  }

  // T bpm['.'digits]['/' length]: tempo in beats a minute, the beat a quarter unless given
  void ReadTempo(std::size_t& at, std::size_t end) {
    std::size_t from = at - 1;
    int whole = ReadNumber(at, end);
    if (whole < 0) {
      if (!failed) Error(from, at, "tempo", "T needs beats a minute, as in T120");
      return;
    }
    std::string_view decimals;
    if (PeekAt(src, at, end) == '.' && IsDigit(PeekAt(src, at + 1, end))) {
      std::size_t first = ++at;
      at = SkipClass(src, at, end, expand_class::kDigit);
      decimals = src.substr(first, at - first);
    }
    double bpm = song::DecimalBeats(uint32_t(whole), decimals);
    int beat_units = song::kQuarterUnits;
    std::string beat = "a quarter";
    if (Accept(src, at, end, '/')) {
      int n, dots;
      if (!ReadLength(at, end, 4, beat_units, n, dots)) return;
      beat = "length " + std::to_string(n) + std::string(std::size_t(dots), '.');
    }
    double exact = song::ExactTempoCount(bpm, options.pass_rate, beat_units);
    long count = song::NearestTempoCount(exact);
    if (bpm <= 0 || !song::IsPlayableTempoCount(count)) {
      Error(from, at, "tempo",
            "this tempo is out of reach: a unit would last " + std::to_string(count) +
                " passes, and 1 to 65535 can be played");
      return;
    }
    // Told once, for the worst, and only where the ear could tell: off by
    // more than kTempoTolerance.
    if (options.warnings) {
      const double played = song::BeatsPerMinute(uint16_t(count), options.pass_rate, beat_units);
      const double off = std::fabs(played - bpm) / bpm;
      if (off > kTempoTolerance && off > worst_tempo.off) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%g beats a minute (beat %s) plays as tempo count %ld, %.3f beats a "
                      "minute: %+.3f%%",
                      bpm, beat.c_str(), count, played, 100.0 * (played - bpm) / bpm);
        worst_tempo = {off, from, at, text};
      }
    }
    if (voice == 0) {
      top_count = int(count);
      top_tempo_at = from;
    } else {
      Push(Kind::kTempo, from).pitch = int(count);
    }
  }

  // M n '/' n: a time signature; bar lines follow from here on
  void ReadMeter(std::size_t& at, std::size_t end) {
    std::size_t from = at - 1;
    int beats = ReadNumber(at, end);
    int unit = -1;
    if (beats > 0 && Accept(src, at, end, '/')) unit = ReadNumber(at, end);
    if (failed) return;
    if (beats < 1 || unit < 1 || unit > 64 || !song::IsPowerOfTwo(unit) || 64 * beats % unit != 0) {
      Error(from, at, "time-signature",
            "a time signature is beats '/' a note length of 1 to 64 that is a power of two, "
            "as in M3/4");
      return;
    }
    VoiceState& v = State();
    v.bar_units = 64 * beats / unit;
    v.bar_start = v.time;
    v.bars = 0;
  }

  // '|': where a time signature is set, a bar line must fall here. The bar
  // that closes here is told, too long or short; bars counted on from here.
  void CheckBar(std::size_t at) {
    VoiceState& v = State();
    if (voice == 0 || v.bar_units == 0 || tuplets > 0) return;
    const long units = v.time - v.bar_start;
    if (units == 0) return;  // a line right after another, or after the time signature
    v.bar_start = v.time;
    // Several bars with one line after them are no mistake.
    const long whole = units / v.bar_units;
    const long over = units % v.bar_units;
    const long first = v.bars + 1;
    v.bars += std::max(1L, over * 2 > v.bar_units ? whole + 1 : whole);
    if (over == 0) return;
    std::string what;
    if (over * 2 > v.bar_units || whole == 0) {
      what = "is short by " + std::to_string(v.bar_units - over) + " units";
    } else {
      what = "is too long by " + std::to_string(over) + " units";
    }
    Report(Severity::kWarning, at, at + 1, "bar-check",
           "voice " + std::to_string(voice) + ", bar " + std::to_string(v.bars) + " " + what +
               " (bars of " + std::to_string(v.bar_units) + " units; this one has " +
               std::to_string(units) + ")",
           first == v.bars
               ? std::vector<std::string>{}
               : std::vector<std::string>{"this '|' ends the bars " + std::to_string(first) +
                                          " to " + std::to_string(v.bars)});
  }

  // S ('#'|'+'|'-') letters | S '=': a key signature, for the notes it names
  void ReadKey(std::size_t& at, std::size_t end) {
    std::size_t from = at - 1;
    char sign = PeekAt(src, at, end);
    VoiceState& v = State();
    std::fill(std::begin(v.key), std::end(v.key), 0);
    if (sign == '=') {
      ++at;
      return;
    }
    int step = sign == '#' || sign == '+' ? 1 : sign == '-' ? -1 : 0;
    if (step == 0) {
      Error(from, at + 1, "key", "a key signature is S# or S- and the letters it names, or S=");
      return;
    }
    ++at;
    for (; at < end && IsNameChar(src[at]); ++at) {
      char letter = Upper(src[at]);
      if (letter < 'A' || letter > 'G') {
        Error(at, at + 1, "key", std::string("'") + src[at] + "' is no note letter");
        return;
      }
      v.key[letter - 'A'] = step;
    }
  }

  // '{' sequence '}' [length]: the notes fill the length, in proportion
  void ReadTuplet(std::size_t& at, std::size_t end) {
    std::size_t open = at - 1;
    Closing c = FindClose(open, end);
    if (c.close == std::string_view::npos) return;
    if (voice == 0) {
      Error(open, open + 1, "no-voice", "a tuplet needs a voice: V1, V2 or V3 first");
      return;
    }
    VoiceState& v = State();
    std::size_t first = items.size();
    long start = v.time;
    if (!Enter(open)) return;
    ++tuplets;
    Run(open + 1, c.close);
    --tuplets;
    --depth;
    at = c.close + 1;
    int target, n, dots;
    if (failed || !ReadLength(at, end, v.length, target, n, dots)) return;
    long total = v.time - start;
    if (total == 0) {
      Error(open, c.close + 1, "tuplet", "a tuplet needs notes or rests");
      return;
    }
    levels.push_back({first, items.size(), start, total, target});
    v.time = start + target;
    // A tuplet inside another is timed with the outermost, rounded once.
    if (tuplets == 0) TimeTuplet(open, c.close + 1);
  }

  // The written text of the note or rest at `at`: letter [sign] [digits] {'.'}.
  std::string_view NoteText(std::size_t at) const {
    const std::size_t end = src.size();
    std::size_t last = at + 1;  // past what is taken
    std::size_t next = SkipBlanks(last, end);
    if (InClass(PeekAt(src, next, end), expand_class::kSign)) last = next + 1;
    next = SkipBlanks(last, end);
    if (IsDigit(PeekAt(src, next, end))) last = SkipClass(src, next, end, expand_class::kDigit);
    for (next = last; AcceptAfterBlanks(src, next, end, '.');) last = next;
    return src.substr(at, last - at);
  }

  // Times the items of the outermost tuplet just read (levels.back()) and of
  // every tuplet inside it: each starts at the whole unit nearest its exact
  // time through all levels, and a note lasts from its start to the next.
  void TimeTuplet(std::size_t open, std::size_t close) {
    const TupletLevel outer = levels.back();
    const long s0 = outer.start;
    for (std::size_t i = outer.first; i < outer.last; ++i) {
      Item& item = items[i];
      bool sounds = item.kind == Kind::kNote || item.kind == Kind::kRest;
      Timing t;
      if (!TimeItem(i, item.time - s0, item.time - s0 + (sounds ? item.units : 0), t)) {
        Error(open, close, "tuplet",
              "tuplets nested this finely cannot be timed exactly: a unit would be split into "
              "more than 2^120 parts");
        return;
      }
      // Reported to two decimals only: measured in doubles, as it always was.
      double error = std::fabs(double(s0 + t.first) - (double(s0) + t.exact_first));
      if (error > worst_tuplet) {
        worst_tuplet = error;
        worst_tuplet_at = item.at;
      }
      if (sounds) {
        if (t.last - t.first < 1) {
          char share[40];
          std::snprintf(share, sizeof share, "%.2f", t.exact_last - t.exact_first);
          Error(item.at, item.at + NoteText(item.at).size(), "tuplet",
                std::string(item.kind == Kind::kNote ? "the note " : "the rest ") +
                    std::string(NoteText(item.at)) + " gets no unit in this tuplet: its " + share +
                    " units of the tuplet's " + std::to_string(outer.target) +
                    " round to none (write it longer, or the tuplet longer)");
          return;
        }
        item.units = int(t.last - t.first);
        item.written_n = 0;
      }
      item.time = int32_t(s0 + t.first);
    }
    levels.clear();
  }

  // Where an item of the outermost tuplet (levels.back()), written from `from`
  // to `to` units after its start, starts and ends in whole units from that
  // start: each the unit nearest its exact time through every level, which is
  // given too. False when the exact times would grow past kMaxExact.
  struct Timing {
    long first, last;
    double exact_first, exact_last;
  };
  bool TimeItem(std::size_t i, long from, long to, Timing& t) const {
    const TupletLevel& outer = levels.back();
    std::size_t l = 0;
    while (l + 1 < levels.size() && (i < levels[l].first || i >= levels[l].last)) ++l;
    if (l + 1 == levels.size()) {
      // Written in the outermost tuplet itself: whole numbers do.
      auto place = [&](long x) { return (2 * outer.target * x + outer.total) / (2 * outer.total); };
      auto exact = [&](long x) { return double(outer.target) * double(x) / double(outer.total); };
      t = {place(from), place(to), exact(from), exact(to)};
      return true;
    }
    Exact first{Wide(from), 1}, last{Wide(to), 1};
    for (; l + 1 < levels.size(); ++l) {
      const TupletLevel& inner = levels[l];
      if (i < inner.first || i >= inner.last) continue;
      Wide s = Wide(inner.start - outer.start);
      if (!ScaleExact(first, s, Wide(inner.total), Wide(inner.target)) ||
          !ScaleExact(last, s, Wide(inner.total), Wide(inner.target))) {
        return false;
      }
    }
    // The outermost level is rounded at once: its fractions need no reducing.
    if (!ScaleExact(first, 0, Wide(outer.total), Wide(outer.target), false) ||
        !ScaleExact(last, 0, Wide(outer.total), Wide(outer.target), false)) {
      return false;
    }
    t = {long(NearestUnit(first)), long(NearestUnit(last)), double(first.n) / double(first.d),
         double(last.n) / double(last.d)};
    return true;
  }

  // '[' body [':' ending] ['/' last] ']' [count]
  void ReadRepeat(std::size_t& at, std::size_t end) {
    std::size_t open = at - 1;
    Closing c = FindClose(open, end);
    if (c.close == std::string_view::npos) return;
    at = c.close + 1;
    int count = ReadNumber(at, end);
    if (failed) return;
    if (count < 0) count = 2;
    if (count < 1) {
      Error(c.close, at, "repeat-count", "a repeat is played at least once");
      return;
    }
    std::size_t body_end = std::min({c.colon, c.slash, c.close});
    std::size_t ending_end = std::min(c.slash, c.close);
    if (!Enter(open)) return;
    for (int pass = 1; pass <= count && !failed; ++pass) {
      // Empty repeats inside repeats write nothing, but take time: they count.
      if (++passes > kMaxRepeatPasses) {
        Error(
            open, open + 1, "too-long",
            "repeats inside repeats run more than " + std::to_string(kMaxRepeatPasses) + " times");
        break;
      }
      std::size_t written = WrittenLength();
      Run(open + 1, body_end);
      if (pass < count && c.colon != std::string_view::npos) Run(c.colon + 1, ending_end);
      if (pass == count && c.slash != std::string_view::npos) Run(c.slash + 1, c.close);
      if (pass == 1 && count > 1) ExpectLength(written, count, c.close + 1);
    }
    --depth;
  }

  // '@' name ['=' '{' sequence '}'] | '@' name [('+'|'-') semitones]
  void ReadPhrase(std::size_t& at, std::size_t end) {
    std::size_t from = at - 1;
    std::size_t name_end = SkipClass(src, at, end, expand_class::kName);
    std::string name(src.substr(at, name_end - at));
    if (name.empty()) {
      Error(from, from + 1, "phrase", "'@' needs a phrase name, as in @tune");
      return;
    }
    at = name_end;
    auto known = std::find_if(phrases.begin(), phrases.end(),
                              [&](const Phrase& p) { return p.name == name; });
    std::size_t next = at;
    if (AcceptAfterBlanks(src, next, end, '=')) {
      std::size_t body = next;
      if (!Expect(body, end, '{', from, "phrase", "a phrase is defined as @name = { ... }")) return;
      std::size_t open = body - 1;
      if (depth > 0) {
        Error(from, name_end, "phrase", "phrases are defined outside repeats, phrases and tuplets");
        return;
      }
      if (known != phrases.end()) {
        Error(from, name_end, "phrase", "phrase @" + name + " is defined twice");
        return;
      }
      Closing c = FindClose(open, end);
      if (c.close == std::string_view::npos) return;
      for (std::size_t i = src.find('@', open); i < c.close; i = src.find('@', i + 1)) {
        std::size_t e = SkipClass(src, i + 1, c.close, expand_class::kName);
        if (src.substr(i + 1, e - i - 1) == name) {
          Error(i, e, "phrase-recursion", "phrase @" + name + " cannot use itself");
          return;
        }
      }
      phrases.push_back({name, open + 1, c.close});
      at = c.close + 1;
      return;
    }
    int transpose = 0;
    if (char sign_char = PeekAt(src, at, end); sign_char == '+' || sign_char == '-') {
      int sign = sign_char == '+' ? 1 : -1;
      ++at;
      int n = ReadNumber(at, end);
      if (n < 0 || n > 96) {
        if (!failed) Error(from, at, "phrase", "a transposition is + or - and 0 to 96 semitones");
        return;
      }
      transpose = sign * n;
    }
    if (known == phrases.end()) {
      Error(from, at, "phrase", "phrase @" + name + " is not defined (define it before its use)");
      return;
    }
    if (std::find(active.begin(), active.end(), name) != active.end()) {
      Error(from, at, "phrase-recursion", "phrase @" + name + " cannot use itself");
      return;
    }
    if (!Enter(from)) return;
    Phrase phrase = *known;
    VoiceState& v = State();
    v.transpose += transpose;
    active.push_back(name);
    if (transpose != 0) transposing.push_back({from, at});
    Run(phrase.begin, phrase.end);
    if (transpose != 0) transposing.pop_back();
    active.pop_back();
    State().transpose -= transpose;
    --depth;
  }

  // Reads a number after a command letter into `out`, with `lo` at least.
  bool ReadValue(std::size_t& at, std::size_t end, int lo, int hi, const char* code,
                 const char* what, int& out) {
    std::size_t from = at - 1;
    int n = ReadNumber(at, end);
    if (failed) return false;
    if (n < lo || n > hi) {
      Error(from, at, code,
            std::string(what) + " needs a number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + " right after its letter");
      return false;
    }
    out = n;
    return true;
  }

  // Writes what is ready of `items`: the top level's tempo first, once.
  void Flush() {
    if (!top_written) {
      top_written = true;
      if (top_count != song::kDefaultTempoCount) {
        Spot(*writer, PosOf(lines, top_tempo_at));
        PutTempo(*writer, top_count - song::kDefaultTempoCount);
      }
    }
    if (options.warnings) CheckRepeats();
    PutItems(*writer, items, lines);
    items.clear();
  }
  // A note that follows one of the same pitch sounding to its end joins it:
  // the two sound as one (--warnings). A gate, a rest or '&' between them
  // keeps them two, as written; a tie makes one note.
  void CheckRepeats() {
    for (const Item& item : items) {
      if (item.voice == 0 || (item.kind != Kind::kNote && item.kind != Kind::kRest)) continue;
      int& last = last_pitch[item.voice - 1];
      if (item.kind == Kind::kRest) {
        last = -1;
        continue;
      }
      if (item.pitch == last && repeats[item.voice - 1]++ == 0) {
        first_repeat[item.voice - 1] = {last_note_at[item.voice - 1], item.at};
      }
      // As the writer sounds it: a gate that leaves no unit silent gates nothing.
      const bool sounds_on =
          item.gate >= 8 || std::max(1, item.units * item.gate / 8) == item.units;
      last = sounds_on && !item.legato ? item.pitch : -1;
      last_note_at[item.voice - 1] = item.at;
    }
  }

  std::size_t WrittenLength() const { return songlang::WrittenLength(*writer); }
  void ExpectLength(std::size_t before, int count, std::size_t read) {
    ExpectText(writer->text, before, count, read, src.size());
  }

  // Carries out the commands of src[at, end).
  void Run(std::size_t at, std::size_t end) {
    while (at < end && !failed) {
      if (seen_voice && tuplets == 0 && !items.empty()) Flush();
      char raw = src[at];
      char c = Upper(raw);
      if (IsBlank(raw)) {
        ++at;
        continue;
      }
      std::size_t from = at++;
      switch (c) {
        case 'C':
        case 'D':
        case 'E':
        case 'F':
        case 'G':
        case 'A':
        case 'B':
        case 'P':
        case 'R':
          at = from;
          ReadNote(at, end);
          break;
        case '!':
        case '*':
        case '$':
        case '?': {
          std::size_t close = src.find(raw, at);
          if (close == std::string_view::npos) WarnUnclosed(from, raw);
          if (close == std::string_view::npos || close >= end) close = end;
          if (c == '$' || c == '?') {
            Push(Kind::kMessage, from).pitch = int(messages.size());
            messages.push_back(std::string(1, raw) + std::string(src.substr(at, close - at)) + raw);
          }
          at = close + 1;
          break;
        }
        case 'V': {
          int n;
          if (depth > 0) {
            Error(from, at, "voice", "a voice section starts outside repeats, phrases and tuplets");
          } else if (ReadValue(at, end, 1, 3, "voice", "V", n)) {
            voice = n;
            seen_voice = true;
            if (!voices[n - 1].started) voices[n - 1] = initial;
            voices[n - 1].started = true;
            Push(Kind::kSection, from);
          }
          break;
        }
        case 'O': {
          int n;
          if (ReadValue(at, end, 1, 9, "octave", "O", n)) State().octave = n;
          break;
        }
        case '<':
          if (State().octave <= kLowestOctave) {
            Error(from, at, "octave",
                  "'<' would take the octave below " + std::to_string(kLowestOctave) +
                      " (octaves " + std::to_string(kLowestOctave) + " to " +
                      std::to_string(kHighestOctave) + " play true)");
          } else {
            --State().octave;
          }
          break;
        case '>':
          if (State().octave >= kHighestOctave) {
            Error(from, at, "octave",
                  "'>' would take the octave above " + std::to_string(kHighestOctave) +
                      " (octaves " + std::to_string(kLowestOctave) + " to " +
                      std::to_string(kHighestOctave) + " play true)");
          } else {
            ++State().octave;
          }
          break;
        case 'L': {
          int n;
          if (ReadValue(at, end, 1, 127, "length", "L", n)) State().length = n;
          break;
        }
        case 'Q': {
          int n;
          if (ReadValue(at, end, 1, 8, "gate", "Q", n)) State().gate = n;
          break;
        }
        case 'K':
          Push(Kind::kMarker, from);
          break;
        case 'T':
          ReadTempo(at, end);
          break;
        case 'M':
          ReadMeter(at, end);
          break;
        case 'S':
          ReadKey(at, end);
          break;
        case '|':
          CheckBar(from);
          break;
        case '[':
          ReadRepeat(at, end);
          break;
        case '{':
          ReadTuplet(at, end);
          break;
        case '@':
          ReadPhrase(at, end);
          break;
        default:
          Error(from, at, "unknown",
                std::string("'") + raw +
                    "' is no command of the song language (words belong in comments)");
          break;
      }
    }
  }
};

}  // namespace

bool HasMark(std::string_view text) {
  if (text.substr(0, kMark.size()) != kMark) return false;
  std::string_view rest = text.substr(kMark.size());
  return rest.empty() || rest[0] == '\n' || rest.substr(0, 2) == "\r\n";
}

Expansion ExpandSong(std::string_view text, const ExpandOptions& options) {
  Expansion result;
  if (!HasMark(text)) {
    result.text = std::string(text);
    return result;
  }
  Expander x;
  x.src = text;
  x.options = options;
  x.lines = IndexLines(text);
  Writer w;
  StartWriter(w, result, x.messages, options.source_map);
  x.writer = &w;
  result.line_spots.push_back(0);
  result.report_spots.push_back(0);
  // Not the mark: the expansion is a classic text, and reads as one.
  Put(w, "! expanded from the richer language !\n");
  x.Run(kMark.size(), text.size());
  if (!x.failed) {
    x.Flush();
    FinishTempo(w, x.top_count);
  }
  if (!x.failed) x.TellRepeats();
  if (!x.failed && !x.worst_tempo.message.empty()) {
    x.Report(Severity::kWarning, x.worst_tempo.from, x.worst_tempo.to, "tempo-rounding",
             x.worst_tempo.message);
  }
  if (!x.failed && options.warnings && x.worst_tuplet > 0) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "tuplets: a note starts up to %.2f units from its exact time (here the most)",
                  x.worst_tuplet);
    Diagnostic d;
    d.file = options.file_name;
    d.place = compiler::PlaceOf(text, x.lines.starts, x.worst_tuplet_at, x.worst_tuplet_at + 1);
    d.severity = Severity::kWarning;
    d.code = "tuplet-timing";
    d.message = message;
    x.diagnostics.push_back(d);
  }
  result.diagnostics = std::move(x.diagnostics);
  if (x.failed) {
    result.text.clear();
    result.map.clear();
    result.line_spots.clear();
    result.report_spots.clear();
    return result;
  }
  // The classic compiler drops a note that only blanks follow.
  Put(w, "\n!!\n");
  FinishText(w.text);
  return result;
}

SourcePlace MapExpandedLine(const Expansion& e, uint32_t line, bool report_lines) {
  const std::vector<uint32_t>& first = report_lines ? e.report_spots : e.line_spots;
  if (line == 0 || first.empty()) return SourcePlace{0, 0};
  // The first spot on the line; failing that, the last before it.
  std::size_t before = e.map.size();
  if (line <= first.size()) {
    std::size_t begin = first[line - 1];
    std::size_t end = line < first.size() ? first[line] : e.map.size();
    if (begin < end) return SourcePlace{e.map[begin].line, e.map[begin].column};
    before = begin;
  }
  if (before == 0) return SourcePlace{0, 0};
  return SourcePlace{e.map[before - 1].line, e.map[before - 1].column};
}

}  // namespace songlang
