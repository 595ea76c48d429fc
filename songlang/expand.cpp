#include "songlang/expand.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>

#include "compiler/song_interpreter.h"
#include "song/note_length.h"
#include "song/tempo.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace songlang {
namespace {

// Semitones of the letters A-G, C being 1, as the classic language counts.
constexpr int kLetterSemitone[7] = {10, 12, 1, 3, 5, 6, 8};
// The classic spelling of each semitone 1-12 (index 0 unused).
constexpr std::string_view kSemitoneNames[13] = {"",   "C", "C#", "D", "D#", "E", "F",
                                                 "F#", "G", "G#", "A", "A#", "B"};
constexpr int kInitialOctave = 3;          // the classic compiler's, for the expansion
constexpr int kMaxDots = 3;                // in the spellings of computed lengths
constexpr int kMaxNoteUnits = 1 << 20;     // a note of 24 minutes and more at the fastest
constexpr long kMaxVoiceUnits = 1L << 30;  // times fit an int32_t

// The spelling of a number of units as one classic length: any length the
// classic language takes, with up to kMaxDots dots, the fewest dots first.
constexpr int kMaxSpelled = song::DottedUnits(1, kMaxDots);  // 216
constexpr song::SpellingTable<kMaxSpelled> kSpellings =
    song::MakeSpellingTable<kMaxSpelled>(127, kMaxDots, song::SpellingTaste::kFewestDots);
static_assert(kSpellings.of[16].n == 4 && kSpellings.of[24].n == 4 && kSpellings.of[24].dots == 1);
static_assert(kSpellings.of[21].n == 3 && kSpellings.of[216].dots == 3);

// The largest spelled length of at most u units, for u from 1 to kMaxSpelled.
struct LargestTable {
  int16_t of[kMaxSpelled + 1];
};
constexpr LargestTable MakeLargestTable() {
  LargestTable t{};
  for (int u = 1; u <= kMaxSpelled; ++u)
    t.of[u] = int16_t(kSpellings.of[u].n != 0 ? u : t.of[u - 1]);
  return t;
}
constexpr LargestTable kLargest = MakeLargestTable();
static_assert(kLargest.of[1] == 1 && kLargest.of[216] == 216 && kLargest.of[215] < 215);

// The largest spelled length of at most `units` units (units >= 1).
int LargestSpelled(int units) {
  return kLargest.of[std::min(units, kMaxSpelled)];
}

int FloorDiv(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

struct Pos {
  uint32_t line = 1;
  uint32_t column = 1;
};

enum class Kind : uint8_t { kNote, kRest, kMarker, kTempo, kMessage, kSection };

// One of these for every note of the expanded song: kept small.
struct Item {
  Kind kind;
  uint8_t voice;          // 0: the top level
  uint8_t written_n = 0;  // the written length, while `units` is still what it gives
  uint8_t written_dots = 0;
  uint8_t gate = 8;  // eighths of the note that sound
  bool legato = false;
  uint32_t at = 0;    // where it is written: a byte of the text
  int32_t time = 0;   // units from the start of the voice
  int32_t pitch = 0;  // notes: octave * 12 + semitone - 1; tempo: the count asked for;
                      // messages: their index
  int32_t units = 0;  // notes and rests; tempo: what it adds to the count before it
};
static_assert(sizeof(Item) <= 24);

struct VoiceState {
  int octave = kInitialOctave;
  int length = 4;
  int gate = 8;
  int key[7] = {};  // by letter A-G: -1, 0 or +1
  int transpose = 0;
  long time = 0;
  int bar_units = 0;  // 0: no time signature
  long bar_start = 0;
  bool started = false;
};

struct Phrase {
  std::string name;
  std::size_t begin, end;
};

struct Expander {
  std::string_view src;
  ExpandOptions options;
  std::vector<std::size_t> line_starts;
  std::vector<Diagnostic> diagnostics;
  // Items not yet written: those of the top level until the first voice (the
  // tempo there comes first), and those of a tuplet until it is spread.
  std::vector<Item> items;
  struct Writer* writer = nullptr;
  bool seen_voice = false;
  bool top_written = false;
  std::vector<std::string> messages;  // with their marks
  std::size_t line_hint = 1;          // the line PosOf found last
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
  int top_count = song::kDefaultTempoCount;
  std::size_t top_tempo_at = 0;
  double worst_tuplet = 0;
  std::size_t worst_tuplet_at = 0;

  Pos PosOf(std::size_t at) {
    // Notes are met mostly in the order of the text, or again on the line of before.
    std::size_t line = line_hint;
    if (!(line_starts[line - 1] <= at && (line == line_starts.size() || at < line_starts[line]))) {
      auto it = std::upper_bound(line_starts.begin(), line_starts.end(), at);
      line = static_cast<std::size_t>(it - line_starts.begin());
      line_hint = line;
    }
    return Pos{uint32_t(line), uint32_t(at - line_starts[line - 1] + 1)};
  }

  void Report(Severity severity, std::size_t at, std::size_t end, const char* code,
              std::string message, std::vector<std::string> notes = {}) {
    compiler::TextPlace place = compiler::PlaceOf(src, line_starts, at, end);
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

  VoiceState& State() { return voice == 0 ? initial : voices[voice - 1]; }

  static bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == ','; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
  }
  static char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

  std::size_t SkipBlanks(std::size_t at, std::size_t end) const {
    while (at < end && IsBlank(src[at])) ++at;
    return at;
  }

  // number: digits; -1 when no digit stands at `at`. Refuses more than kMaxNumber.
  int ReadNumber(std::size_t& at, std::size_t end) {
    if (at >= end || !IsDigit(src[at])) return -1;
    std::size_t from = at;
    long value = 0;
    while (at < end && IsDigit(src[at])) {
      value = std::min<long>(value * 10 + (src[at] - '0'), kMaxNumber + 1L);
      ++at;
    }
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
    for (;;) {
      std::size_t next = SkipBlanks(at, end);
      if (next >= end || src[next] != '.') break;
      at = next + 1;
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
      if (ch == '!' || ch == '*' || ch == '$' || ch == '?') {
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
      std::size_t next = SkipBlanks(at, end);
      char c = next < end ? src[next] : '\0';
      int key = v.key[letter - 'A'];
      if (c == '#' || c == '+' || c == '-' || c == '=') {
        at = next + 1;
        // A written accidental stays in its octave, as in the classic language.
        if (c == '#' || c == '+') semitone = semitone == 12 ? 1 : semitone + 1;
        if (c == '-') semitone = semitone == 1 ? 12 : semitone - 1;
        key = 0;
      }
      semitone += key;  // the key's crosses the octave line, as it sounds
    }
    int units, n, dots;
    at = SkipBlanks(at, end);
    if (!ReadLength(at, end, v.length, units, n, dots)) return;
    bool tied = false;
    bool legato = false;
    for (;;) {
      std::size_t next = SkipBlanks(at, end);
      if (next < end && src[next] == '^') {
        at = SkipBlanks(next + 1, end);
        int more, tn, td;
        if (!ReadLength(at, end, v.length, more, tn, td)) return;
        units += more;
        tied = true;
      } else if (next < end && src[next] == '&' && !rest) {
        at = next + 1;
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
    if (at + 1 < end && src[at] == '.' && IsDigit(src[at + 1])) {
      std::size_t first = ++at;
      while (at < end && IsDigit(src[at])) ++at;
      decimals = src.substr(first, at - first);
    }
    double bpm = song::DecimalBeats(uint32_t(whole), decimals);
    int beat_units = song::kQuarterUnits;
    std::string beat = "a quarter";
    if (at < end && src[at] == '/') {
      ++at;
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
    if (options.warnings && double(count) != exact) {
      double played = song::BeatsPerMinute(uint16_t(count), options.pass_rate, beat_units);
      char text[200];
      std::snprintf(text, sizeof text,
                    "%g beats a minute (beat %s) plays as tempo count %ld, %.3f beats a "
                    "minute: %+.3f%%",
                    bpm, beat.c_str(), count, played, 100.0 * (played - bpm) / bpm);
      Report(Severity::kWarning, from, at, "tempo-rounding", text);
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
    if (beats > 0 && at < end && src[at] == '/') {
      ++at;
      unit = ReadNumber(at, end);
    }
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
  }

  // '|': where a time signature is set, a bar line must fall here
  void CheckBar(std::size_t at) {
    VoiceState& v = State();
    if (voice == 0 || v.bar_units == 0 || tuplets > 0) return;
    long into = v.time - v.bar_start;
    long off = into % v.bar_units;
    if (off == 0) return;
    long bar = into / v.bar_units + 1;
    // Bars are counted on from this line: one slip, one warning.
    v.bar_start = v.time - bar * v.bar_units;
    Report(Severity::kWarning, at, at + 1, "bar-check",
           "voice " + std::to_string(voice) + ", bar " + std::to_string(bar) +
               ": the bar line falls " + std::to_string(off) + " units into the bar (bars of " +
               std::to_string(v.bar_units) + " units); " + std::to_string(v.bar_units - off) +
               " units are missing");
  }

  // S ('#'|'+'|'-') letters | S '=': a key signature, for the notes it names
  void ReadKey(std::size_t& at, std::size_t end) {
    std::size_t from = at - 1;
    char sign = at < end ? src[at] : '\0';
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
    while (at < end && IsNameChar(src[at])) {
      char letter = Upper(src[at]);
      if (letter < 'A' || letter > 'G') {
        Error(at, at + 1, "key", std::string("'") + src[at] + "' is no note letter");
        return;
      }
      v.key[letter - 'A'] = step;
      ++at;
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
    // Each note starts at the whole unit nearest its exact place: the units add up.
    auto place = [&](long t) { return start + (2 * target * (t - start) + total) / (2 * total); };
    for (std::size_t i = first; i < items.size(); ++i) {
      Item& item = items[i];
      long begin = place(item.time);
      double exact = start + double(target) * double(item.time - start) / double(total);
      if (std::fabs(double(begin) - exact) > worst_tuplet) {
        worst_tuplet = std::fabs(double(begin) - exact);
        worst_tuplet_at = item.at;
      }
      if (item.kind == Kind::kNote || item.kind == Kind::kRest) {
        long units = place(item.time + item.units) - begin;
        if (units < 1) {
          Error(open, c.close + 1, "tuplet",
                "a tuplet of " + std::to_string(total) + " units cannot fit in " +
                    std::to_string(target) + ": a note would get no time");
          return;
        }
        item.units = int(units);
        item.written_n = 0;
      }
      item.time = begin;
    }
    v.time = start + target;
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
    std::size_t name_end = at;
    while (name_end < end && IsNameChar(src[name_end])) ++name_end;
    std::string name(src.substr(at, name_end - at));
    if (name.empty()) {
      Error(from, from + 1, "phrase", "'@' needs a phrase name, as in @tune");
      return;
    }
    at = name_end;
    auto known = std::find_if(phrases.begin(), phrases.end(),
                              [&](const Phrase& p) { return p.name == name; });
    std::size_t next = SkipBlanks(at, end);
    if (next < end && src[next] == '=') {
      std::size_t open = SkipBlanks(next + 1, end);
      if (open >= end || src[open] != '{') {
        Error(from, next + 1, "phrase", "a phrase is defined as @name = { ... }");
        return;
      }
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
        std::size_t e = i + 1;
        while (e < c.close && IsNameChar(src[e])) ++e;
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
    if (at < end && (src[at] == '+' || src[at] == '-')) {
      int sign = src[at] == '+' ? 1 : -1;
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
    Run(phrase.begin, phrase.end);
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

  // Writes what is ready of `items` (defined after the Writer).
  void Flush();
  std::size_t WrittenLength() const;
  void ExpectLength(std::size_t before, int count, std::size_t read);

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
          --State().octave;
          break;
        case '>':
          ++State().octave;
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

// The digits of the numbers commands are mostly written with (lengths,
// octaves, voices), looked up rather than divided out for every note.
constexpr int kSmallNumbers = 256;
struct SmallNumber {
  char text[3];
  uint8_t size;
};
struct SmallNumberTable {
  SmallNumber of[kSmallNumbers];
};
constexpr SmallNumberTable MakeSmallNumberTable() {
  SmallNumberTable t{};
  for (int n = 0; n < kSmallNumbers; ++n) {
    SmallNumber& s = t.of[n];
    if (n >= 100) s.text[s.size++] = char('0' + n / 100);
    if (n >= 10) s.text[s.size++] = char('0' + n / 10 % 10);
    s.text[s.size++] = char('0' + n % 10);
  }
  return t;
}
constexpr SmallNumberTable kSmallNumberText = MakeSmallNumberTable();
static_assert(kSmallNumberText.of[0].size == 1 && kSmallNumberText.of[105].text[1] == '0' &&
              kSmallNumberText.of[64].size == 2 && kSmallNumberText.of[64].text[0] == '6');

// Writes the expansion and its map.
struct Writer {
  Expansion& out;
  const std::vector<std::string>& messages;
  // A tempo change in a voice: the place kept for its words.
  struct TempoSlot {
    int32_t time;
    uint8_t voice;
    int32_t count;       // asked for
    std::size_t offset;  // of the place in the text
  };
  std::vector<TempoSlot> tempo_slots = {};  // in the order of the text
  // The most words a change of count can take, each as wide as "T8191 ".
  static constexpr std::size_t kTempoSlot = song::kMaxTempoSteps * 6;
  uint32_t line = 1;
  uint32_t report_line = 1;
  uint32_t last_source_line = 0;
  int octave = kInitialOctave;
  int voice = 0;
  bool mapping = true;  // the map and line spots are made

  void Spot(Pos pos) {
    if (last_source_line != 0 && pos.line != last_source_line) Put("\n");
    last_source_line = pos.line;
    if (mapping) out.map.push_back({uint32_t(length), pos.line, pos.column});
  }
  std::size_t length = 0;  // of the text written; out.text runs ahead of it

  // After the first pass of a repeat of `count` passes, which began with
  // `before` bytes written and ends at `read` bytes of the user's text of
  // `size`: room for what the song will likely come to, the passes still to
  // come and the rest of the text as the text so far, so that a long song does
  // not grow its text by doubling (each step a copy, and pages touched anew).
  // Room not used is only address space.
  void Expect(std::size_t before, int count, std::size_t read, std::size_t size) {
    constexpr double kMost = 64.0 * 1024 * 1024;
    double whole = double(before) + double(length - before) * count;
    // Half as much again: a text that runs past the guess is copied whole,
    // while room never written is never touched.
    whole = std::min(kMost, whole * double(size) / double(std::max<std::size_t>(read, 1)) * 1.5);
    if (whole > double(out.text.capacity())) Reserve(std::size_t(whole));
  }
  // Capacity for `n` bytes. A large text asks for huge pages where the system
  // gives them on request: a few faults instead of one for each 4 KiB.
  void Reserve(std::size_t n) {
    out.text.reserve(n);
    base = out.text.data();
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(out.text.data());
    std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    std::uintptr_t last = (begin + out.text.capacity()) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  }
  // Room for `n` more bytes at the end of the text written.
  char* Room(std::size_t n) {
    // The capacity is reserved ahead; the size grows a step at a time within it.
    if (length + n > sized) {
      if (length + n + 65536 > out.text.capacity()) Reserve(2 * out.text.capacity() + 65536);
      out.text.resize(length + n + 65536);
      sized = out.text.size();
      base = out.text.data();
    }
    char* at = base + length;
    length += n;
    return at;
  }
  char* base = nullptr;   // out.text.data(), kept at hand
  std::size_t sized = 0;  // out.text.size()
  void Put(std::string_view text, bool in_message = false) {
    for (char c : text) {
      if (c != '\n' || !mapping) continue;
      ++line;
      out.line_spots.push_back(uint32_t(out.map.size()));
      if (in_message) continue;
      ++report_line;
      out.report_spots.push_back(uint32_t(out.map.size()));
    }
    std::copy(text.begin(), text.end(), Room(text.size()));
  }
  // A command letter (or name), a number and `dots` dots, then a blank: the
  // busiest write, so it is put together without a temporary string.
  void PutCommand(std::string_view name, int n, int dots = 0) {
    char* buffer = Room(32);
    std::size_t at = 0;
    for (char c : name) buffer[at++] = c;
    if (n >= 0 && n < kSmallNumbers) {
      const SmallNumber& digits = kSmallNumberText.of[n];
      for (int i = 0; i < digits.size; ++i) buffer[at++] = digits.text[i];
    } else {
      char digits[12];
      int count = 0;
      do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
      } while (n != 0);
      while (count > 0) buffer[at++] = digits[--count];
    }
    for (int d = 0; d < dots && at < 31; ++d) buffer[at++] = '.';
    buffer[at++] = ' ';
    length -= 32 - at;
  }
  // Tempo changes adding `delta` to the count, each at most 4095 either way.
  void PutTempo(int delta) {
    song::ForEachTempoStep(delta, [&](uint16_t value) { PutCommand("T", value); });
  }
  // Puts the words of every tempo change in its place, in the order of the
  // song's time from `top_count`, and closes up the room left over.
  void FinishTempo(int top_count) {
    if (tempo_slots.empty()) return;
    std::vector<std::size_t> order(tempo_slots.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const TempoSlot& x = tempo_slots[a];
      const TempoSlot& y = tempo_slots[b];
      return x.time != y.time ? x.time < y.time : x.voice < y.voice;
    });
    std::vector<int> delta(tempo_slots.size());
    int count = top_count;
    for (std::size_t i : order) {
      delta[i] = tempo_slots[i].count - count;
      count = tempo_slots[i].count;
    }
    char* text = out.text.data();
    std::size_t read = 0, write = 0, spot = 0, removed = 0;
    for (std::size_t i = 0; i < tempo_slots.size(); ++i) {
      std::size_t at = tempo_slots[i].offset;
      for (; spot < out.map.size() && out.map[spot].expanded_offset <= at; ++spot) {
        out.map[spot].expanded_offset -= uint32_t(removed);
      }
      std::memmove(text + write, text + read, at - read);
      write += at - read;
      // The slot is written over in place: its words are never wider than it.
      std::size_t slot_end = length;
      length = write;
      PutTempo(delta[i]);
      std::size_t words = length - write;
      length = slot_end;
      write += words;
      read = at + kTempoSlot;
      removed += kTempoSlot - words;
    }
    for (; spot < out.map.size(); ++spot) out.map[spot].expanded_offset -= uint32_t(removed);
    std::memmove(text + write, text + read, length - read);
    length = write + (length - read);
  }

  void PutOctave(int want) {
    if (want == octave) return;
    if (want >= 1) {
      PutCommand("O", want);
    } else {
      Put("O1 " + std::string(std::size_t(1 - want), '<') + " ");
    }
    octave = want;
  }
  // A note or rest of `units`, in as few spelled lengths as it takes.
  void PutLength(std::string_view name, int units, int written_n, int written_dots) {
    if (written_n != 0) {
      PutCommand(name, written_n, written_dots);
      return;
    }
    while (units > 0) {
      int piece = LargestSpelled(units);
      song::Spelling s = kSpellings.of[piece];
      PutCommand(name, s.n, s.dots);
      units -= piece;
    }
  }
  void PutItem(const Item& item, Pos pos) {
    if (item.voice != voice) {
      Spot(pos);
      PutCommand("V", item.voice);
      voice = item.voice;
    }
    Spot(pos);
    switch (item.kind) {
      case Kind::kNote: {
        PutOctave(FloorDiv(item.pitch, 12));
        std::string_view name = kSemitoneNames[item.pitch - 12 * FloorDiv(item.pitch, 12) + 1];
        int sounding = item.units;
        if (item.gate < 8 && !item.legato) sounding = std::max(1, item.units * item.gate / 8);
        if (sounding == item.units) {
          PutLength(name, item.units, item.written_n, item.written_dots);
        } else {
          PutLength(name, sounding, 0, 0);
          PutLength("P", item.units - sounding, 0, 0);
        }
        break;
      }
      case Kind::kRest:
        PutLength("P", item.units, item.written_n, item.written_dots);
        break;
      case Kind::kMarker:
        Put("K ");
        break;
      case Kind::kTempo:
        // What it adds depends on the changes before it in time, in any voice:
        // its words go in once all are known.
        tempo_slots.push_back({item.time, item.voice, item.pitch, length});
        std::fill_n(Room(kTempoSlot), kTempoSlot, ' ');
        break;
      case Kind::kMessage:
        Put(messages[std::size_t(item.pitch)], true);
        Put(" ");
        break;
      case Kind::kSection:
        break;
    }
  }
};

std::size_t Expander::WrittenLength() const {
  return writer->length;
}

void Expander::ExpectLength(std::size_t before, int count, std::size_t read) {
  writer->Expect(before, count, read, src.size());
}

void Expander::Flush() {
  if (!top_written) {
    top_written = true;
    if (top_count != song::kDefaultTempoCount) {
      writer->Spot(PosOf(top_tempo_at));
      writer->PutTempo(top_count - song::kDefaultTempoCount);
    }
  }
  for (const Item& item : items) writer->PutItem(item, PosOf(item.at));
  items.clear();
}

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
  x.line_starts.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') x.line_starts.push_back(i + 1);
  }
  Writer w{result, x.messages};
  w.mapping = options.source_map;
  x.writer = &w;
  result.line_spots.push_back(0);
  result.report_spots.push_back(0);
  // Not the mark: the expansion is a classic text, and reads as one.
  w.Put("! expanded from the richer language !\n");
  x.Run(kMark.size(), text.size());
  if (!x.failed) {
    x.Flush();
    w.FinishTempo(x.top_count);
  }
  if (!x.failed && options.warnings && x.worst_tuplet > 0) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "tuplets: a note starts up to %.2f units from its exact time (here the most)",
                  x.worst_tuplet);
    Diagnostic d;
    d.file = options.file_name;
    d.place = compiler::PlaceOf(text, x.line_starts, x.worst_tuplet_at, x.worst_tuplet_at + 1);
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
  w.Put("\n!!\n");
  result.text.resize(w.length);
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
