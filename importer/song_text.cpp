#include "importer/song_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "song/note_length.h"
#include "song/note_names.h"
#include "song/tempo.h"
#include "song/version.h"
#include "songlang/expand.h"

namespace importer {
namespace {

// Lengths up to this many units are written with the fewest, plainest notes;
// longer ones start with whole notes.
constexpr int kTableUnits = 256;
// Bars listed one by one in the header's count of dropped notes.
constexpr std::size_t kMaxDropBars = 24;
// Tempo changes listed one by one in the header.
constexpr std::size_t kMaxTempoLines = 32;

using Piece = song::Spelling;

// The one-note lengths an imported song is written with: up to a 64th and two
// dots, a power of two before fewer dots (a dotted 32nd rather than a 19th).
constexpr int kSingleUnits = 96;
constexpr song::SpellingTable<kSingleUnits> kSingles =
    song::MakeSpellingTable<kSingleUnits>(64, 2, song::SpellingTaste::kPowerOfTwo);

// How plain a one-note length reads: a power of two, then few dots.
constexpr int Cost(Piece p) {
  return (song::IsPowerOfTwo(p.n) ? 0 : 4) + p.dots;
}

struct LengthTable {
  std::array<std::vector<Piece>, kTableUnits + 1> pieces;
};

const LengthTable& Lengths() {
  static const LengthTable table = [] {
    LengthTable t;
    std::array<int, kTableUnits + 1> best{};
    for (int u = 1; u <= kTableUnits; ++u) {
      best[u] = 1 << 30;
      for (int first = std::min(u, kSingleUnits); first >= 1; --first) {
        const Piece single = kSingles.of[first];
        if (single.n == 0) continue;
        const int c = 10 + Cost(single) + best[u - first];
        if (c < best[u]) {
          best[u] = c;
          t.pieces[u] = t.pieces[u - first];
          t.pieces[u].insert(t.pieces[u].begin(), single);
        }
      }
    }
    return t;
  }();
  return table;
}

std::vector<Piece> PiecesOf(int64_t units) {
  std::vector<Piece> out;
  while (units > kTableUnits) {
    out.push_back({1, 0});
    units -= 64;
  }
  const std::vector<Piece>& rest = Lengths().pieces[std::size_t(units)];
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::string Clean(std::string text) {
  for (char& c : text) {
    if (c == '!' || c == '\n' || c == '\r') c = '.';
  }
  return text;
}

std::string Count(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string Fixed(double x, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, x);
  return buf;
}

// A marker as written before a note: K, and the marker's text in a comment.
std::string MarkText(const std::string& text) {
  return text.empty() ? " K" : " K ! " + Clean(text) + " !";
}

// The T commands that take the tempo count from `from` to `to`.
std::vector<int> TempoSteps(int from, int to) {
  std::vector<int> steps;
  song::ForEachTempoStep(to - from, [&](uint16_t value) { steps.push_back(value); });
  return steps;
}

// One thing in a voice's text: a note (key >= 0) or a rest, with the markers
// and tempo changes written just before it.
struct Event {
  int64_t start = 0, units = 0;
  int key = -1;
  std::vector<const std::string*> marks_before;  // each mark's text
  std::vector<int> tempo_before;
  std::vector<int> counts_before;  // the tempo counts those steps reach
  bool joined = false;             // the note goes on in the next event (cut at a tempo change)
};

// A tempo change or a marker, and the voice it is written in.
struct Cue {
  int64_t at;
  int voice;
  std::vector<int> steps;
  int count;                          // the tempo count from here on
  const std::string* mark = nullptr;  // a marker's text: then no tempo change
};

// True when a note of `line` starts or ends at `at`, or `at` is in a rest.
bool HasBoundary(const std::vector<PlacedNote>& line, int64_t at) {
  auto it = std::upper_bound(line.begin(), line.end(), at,
                             [](int64_t t, const PlacedNote& n) { return t < n.start; });
  if (it == line.begin()) return true;
  --it;
  return it->start == at || at >= it->start + it->units;
}

std::vector<Event> VoiceEvents(const Arrangement& song, int v, const std::vector<Cue>& cues) {
  std::vector<int64_t> cuts;
  for (const Bar& b : song.bars) cuts.push_back(b.start);
  for (const Cue& c : cues) {
    if (c.voice == v) cuts.push_back(c.at);
  }
  cuts.push_back(song.total);
  std::sort(cuts.begin(), cuts.end());
  std::vector<Event> events;
  auto rest = [&](int64_t from, int64_t to) {
    auto it = std::upper_bound(cuts.begin(), cuts.end(), from);
    while (from < to) {
      const int64_t stop = it == cuts.end() ? to : std::min(to, *it);
      if (stop > from) events.push_back({from, stop - from, -1, {}, {}, {}, false});
      from = stop;
      if (it != cuts.end()) ++it;
    }
  };
  int64_t at = 0;
  std::size_t cue = 0;  // cues are in time order
  for (const PlacedNote& n : song.voices[v]) {
    rest(at, n.start);
    int64_t from = n.start;
    const int64_t to = n.start + n.units;
    while (cue < cues.size() && cues[cue].at < to) {
      const Cue& c = cues[cue++];
      if (c.voice == v && c.at > from) {
        events.push_back({from, c.at - from, n.key, {}, {}, {}, true});
        from = c.at;
      }
    }
    events.push_back({from, to - from, n.key, {}, {}, {}, false});
    at = to;
  }
  rest(at, song.total);
  for (const Cue& c : cues) {
    if (c.voice != v) continue;
    auto e = std::lower_bound(events.begin(), events.end(), c.at,
                              [](const Event& x, int64_t t) { return x.start < t; });
    if (e != events.end() && e->start == c.at && c.mark != nullptr) {
      e->marks_before.push_back(c.mark);
    } else if (e != events.end() && e->start == c.at) {
      e->tempo_before.insert(e->tempo_before.end(), c.steps.begin(), c.steps.end());
      e->counts_before.push_back(c.count);
    }
  }
  return events;
}

// The tempo count of `count` as the richer language's T: beats a minute of a
// quarter (of a whole note where a quarter's would pass the largest number the
// language takes), with the fewest decimals that the language turns back into
// exactly `count` on the standard machine: read as song::DecimalBeats and
// rounded as song::NearestTempoCount, as the expander does.
std::string BpmText(int count) {
  for (const auto& [beat_units, suffix] :
       {std::pair{song::kQuarterUnits, ""}, std::pair{song::kWholeUnits, "/1"}}) {
    const double bpm = song::BeatsPerMinute(uint16_t(count), song::kStandardPassRate, beat_units);
    for (int digits = 0; digits <= 6; ++digits) {
      std::string text = Fixed(bpm, digits);
      while (digits > 0 && text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
      const std::size_t point = std::min(text.find('.'), text.size());
      if (point > 5 || std::stol(text.substr(0, point)) > songlang::kMaxNumber) continue;
      const double read =
          song::DecimalBeats(uint32_t(std::stol(text.substr(0, point))),
                             std::string_view(text).substr(std::min(point + 1, text.size())));
      const long got =
          song::NearestTempoCount(song::ExactTempoCount(read, song::kStandardPassRate, beat_units));
      if (song::IsPlayableTempoCount(got) && got == count) return text + suffix;
    }
  }
  return "";  // counts 1-65535 always have one; kept safe all the same
}

// One written note or rest of the richer text: a piece of an event.
struct Written {
  int64_t start = 0, units = 0;
  int key = -1;
  Piece piece;
  const Event* first_of = nullptr;  // the event it opens (its tempo changes go before it)
  bool joined = false;              // the same note goes on in the next piece
};

// The time signature a voice's bar checks count with, as the language keeps it.
struct Meter {
  int64_t units = 0;  // 0: none
  int64_t start = 0;
  int num = 0, den = 0;
};

bool Writable(const Bar& b) {
  return b.den >= 1 && b.den <= 64 && song::IsPowerOfTwo(b.den) && b.num >= 1 &&
         b.units == int64_t(b.num) * 64 / b.den && (b.num * 64) % b.den == 0;
}
// The section of bars that starts at bar `first`: the bar after its last, and
// the unit at which the next section starts (past the song's end for the last).
struct Section {
  std::size_t last;
  int64_t end;
};
Section SectionAt(const Arrangement& song, std::size_t first) {
  const std::size_t last = std::min(song.bars.size(), first + kBarsPerSection);
  return {last, last < song.bars.size() ? song.bars[last].start : song.total + 1};
}

// The comment that opens a section of bars first + 1 to last: "! bars 1-4 !".
std::string SectionHeading(std::size_t first, std::size_t last) {
  return "\n! bar" +
         (last == first + 1 ? " " + std::to_string(last)
                            : "s " + std::to_string(first + 1) + "-" + std::to_string(last)) +
         " !\n";
}

// The body of the richer text: the same notes, lengths and tempo changes as the
// classic body, so that it compiles to the same words, written with what the
// richer language adds: tempo in beats a minute, each voice's own octave and
// length (set only where they change), a time signature and a bar check at
// each bar line a voice has a note or rest start on, and '&' joining the
// pieces of one held note.
std::string ExtendedBody(const Arrangement& song, const std::array<bool, 3>& active,
                         const std::vector<Cue>& cues) {
  std::string out;
  out += "T" + BpmText(song.tempos.front().count);
  Meter top;
  if (Writable(song.bars.front())) {
    const Bar& b = song.bars.front();
    top = {b.units, 0, b.num, b.den};
    out += " M" + std::to_string(b.num) + "/" + std::to_string(b.den);
  }
  out += "\n";

  std::array<std::vector<Event>, 3> events;
  std::array<std::vector<Written>, 3> written;
  for (int v = 0; v < 3; ++v) {
    if (!active[v]) continue;
    events[v] = VoiceEvents(song, v, cues);
    for (const Event& ev : events[v]) {
      int64_t at = ev.start;
      const std::vector<Piece> pieces = PiecesOf(ev.units);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        Written w;
        w.start = at;
        w.units = song::DottedUnits(pieces[i].n, pieces[i].dots);
        w.key = ev.key;
        w.piece = pieces[i];
        w.first_of = i == 0 ? &ev : nullptr;
        w.joined = ev.key >= 0 && (i + 1 < pieces.size() || ev.joined);
        written[v].push_back(w);
        at += w.units;
      }
    }
  }
  // True when a piece of voice v starts at `at` (or the song ends there).
  auto starts_at = [&](int v, int64_t at) {
    if (at >= song.total) return true;
    auto it = std::lower_bound(written[v].begin(), written[v].end(), at,
                               [](const Written& w, int64_t t) { return w.start < t; });
    return it != written[v].end() && it->start == at;
  };

  std::array<int, 3> octave{3, 3, 3};
  std::array<int, 3> length{4, 4, 4};
  std::array<Meter, 3> meter{top, top, top};
  std::array<std::size_t, 3> next{};
  for (std::size_t first = 0; first < song.bars.size(); first += kBarsPerSection) {
    const auto [last, end] = SectionAt(song, first);
    out += SectionHeading(first, last);
    for (int v = 0; v < 3; ++v) {
      if (!active[v]) continue;
      const std::vector<Written>& line = written[v];
      std::size_t stop = next[v];
      while (stop < line.size() && line[stop].start < end) ++stop;
      // The section's octave is its first note's; its length the most common.
      int section_octave = octave[v];
      for (std::size_t w = next[v]; w < stop; ++w) {
        if (line[w].key >= 0) {
          section_octave = line[w].key / 12 - 2;
          break;
        }
      }
      std::map<int, int> uses;
      for (std::size_t w = next[v]; w < stop; ++w) ++uses[line[w].piece.n];
      int section_length = length[v], most = 0;
      for (const auto& [n, count] : uses) {
        if (count > most) {
          most = count;
          section_length = n;
        }
      }
      out += "V" + std::to_string(v + 1);
      if (section_octave != octave[v]) out += " O" + std::to_string(section_octave);
      if (section_length != length[v]) out += " L" + std::to_string(section_length);
      out += "\n";
      octave[v] = section_octave;
      length[v] = section_length;
      std::size_t w = next[v];
      for (std::size_t b = first; b < last; ++b) {
        const Bar& bar = song.bars[b];
        const int64_t bar_end = b + 1 < song.bars.size() ? song.bars[b + 1].start : song.total + 1;
        std::string text = "! " + std::to_string(b + 1) + " !";
        Meter& m = meter[v];
        const bool in_step = m.units != 0 && (bar.start - m.start) % m.units == 0;
        if (starts_at(v, bar.start) && Writable(bar) &&
            (!in_step || m.num != bar.num || m.den != bar.den)) {
          m = {bar.units, bar.start, bar.num, bar.den};
          text += " M" + std::to_string(bar.num) + "/" + std::to_string(bar.den);
        }
        for (; w < stop && line[w].start < bar_end; ++w) {
          const Written& piece = line[w];
          if (piece.first_of != nullptr) {
            for (const std::string* mark : piece.first_of->marks_before) text += MarkText(*mark);
            for (int count : piece.first_of->counts_before) text += " T" + BpmText(count);
          }
          if (piece.key >= 0 && piece.key / 12 - 2 != octave[v]) {
            octave[v] = piece.key / 12 - 2;
            text += " O" + std::to_string(octave[v]);
          }
          text += ' ';
          text += piece.key >= 0 ? song::kNoteLetters[piece.key % 12] : "R";
          if (piece.piece.n != length[v]) text += std::to_string(piece.piece.n);
          text += std::string(std::size_t(piece.piece.dots), '.');
          if (piece.joined) text += '&';
        }
        // A bar check where the bar ends on a piece's end in this voice,
        // counted as the language counts it.
        const int64_t reached = w < line.size() ? line[w].start : song.total;
        const int64_t ends = b + 1 < song.bars.size() ? bar_end : bar.start + bar.units;
        if (reached == ends && ends <= song.total && m.units != 0 &&
            (reached - m.start) % m.units == 0) {
          text += " |";
        }
        out += text + "\n";
      }
      next[v] = stop;
    }
  }
  out += "\n! end !\n";
  return out;
}
}  // namespace

std::string LengthToken(int units) {
  if (units < 1 || units > kSingleUnits || kSingles.of[units].n == 0) return "";
  const Piece p = kSingles.of[units];
  return std::to_string(p.n) + std::string(std::size_t(p.dots), '.');
}

namespace {

// The voice a marker or tempo change at `at` is written in: the first that has
// a note or rest starting there, else the first that plays, where a held note is
// written in two pieces of one pitch, which sound as one. -1: none plays.
int CueVoice(const Arrangement& song, const std::array<bool, 3>& active, int64_t at) {
  for (int v = 0; v < 3; ++v) {
    if (active[v] && HasBoundary(song.voices[v], at)) return v;
  }
  for (int v = 0; v < 3; ++v) {
    if (active[v]) return v;
  }
  return -1;
}

// Where each marker and each tempo change after the first is written, in time
// order; a marker comes before a tempo change at the same time.
std::vector<Cue> Cues(const Arrangement& song, const std::array<bool, 3>& active) {
  std::vector<Cue> cues;
  for (const Mark& m : song.marks) {
    const int voice = CueVoice(song, active, m.at);
    if (voice >= 0 && m.at < song.total) cues.push_back({m.at, voice, {}, 0, &m.text});
  }
  for (std::size_t i = 1; i < song.tempos.size(); ++i) {
    const TempoCue& t = song.tempos[i];
    const int voice = CueVoice(song, active, t.at);
    if (voice < 0 || t.at >= song.total) continue;
    cues.push_back({t.at, voice, TempoSteps(song.tempos[i - 1].count, t.count), t.count});
  }
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return a.at < b.at; });
  return cues;
}

// The opening comment: where the song came from, its tempo map, voices, grid
// and what was left out.
std::string Heading(const MidiScore& score, const Arrangement& song, const std::string& source,
                    const std::array<bool, 3>& active) {
  std::string out;
  out +=
      "! Imported by TarvImport " + std::string(song::kVersion) + " from " + Clean(source) + "\n";
  out += "  MIDI format " + std::to_string(score.format) + ", " + std::to_string(score.tracks) +
         " track" + (score.tracks == 1 ? "" : "s") + ", " + std::to_string(score.division) +
         " ticks a quarter note; " + Count(song.bars.size(), "bar") + ", " +
         std::to_string(song.total) + " units\n";
  out += "  Tempo map (a quarter note is " + std::to_string(song::kQuarterUnits) +
         " units, tempo counts at " + std::to_string(song::kStandardPassRate) +
         " passes a second):\n";
  for (std::size_t i = 0; i < song.tempos.size(); ++i) {
    const TempoCue& t = song.tempos[i];
    if (i == kMaxTempoLines) {
      out += "    and " + Count(song.tempos.size() - i, "more change") + "\n";
      break;
    }
    out += "    bar " + std::to_string(BarAt(song.bars, t.at) + 1) + ", unit " +
           std::to_string(t.at) + ": " + Fixed(t.bpm, 2) + " quarters a minute, tempo count " +
           std::to_string(t.count) + "\n";
  }
  if (song.tempo_clamped) {
    out += "    " + std::to_string(song.tempo_clamped) +
           " tempos lie outside counts 1-65535 and were held at the nearest end\n";
  }
  out += "  Voices:\n";
  for (int v = 0; v < 3; ++v) {
    out += "    voice " + std::to_string(v + 1) + ": ";
    if (!active[v]) {
      out += "silent\n";
      continue;
    }
    out += Clean(song.voice_from[v]) + ", " + Count(song.voices[v].size(), "note");
    if (song.octave_shift[v]) {
      const int s = song.octave_shift[v];
      out += ", moved " + std::string(s > 0 ? "up " : "down ") + std::to_string(std::abs(s)) +
             " octave" + (std::abs(s) == 1 ? "" : "s") + " to fit the pitch table";
    }
    if (song.folded[v]) {
      out += ", " + Count(std::size_t(song.folded[v]), "note") + " moved by octaves into C1-E7";
    }
    if (song.parted[v]) {
      out += ", " + Count(std::size_t(song.parted[v]), "note") +
             " shortened by a rest before a note of its pitch";
    }
    out += "\n";
  }
  out += "  Grid: " + std::to_string(song.grid) + " (" + std::to_string(64 / song.grid) + " units" +
         (song.grid_chosen ? ", chosen from the file" : "") +
         "), triplet positions where nearer; largest timing error " + Fixed(song.max_error, 2) +
         " units";
  if (song.max_error > 0)
    out += " at bar " + std::to_string(BarAt(song.bars, song.max_error_at) + 1);
  out += "\n";
  out += "  Dropped: " + Count(std::size_t(song.dropped_total), "note");
  if (song.dropped_total) {
    out += " (bar: count)";
    std::size_t listed = 0;
    for (const auto& [bar, count] : song.dropped) {
      if (listed++ == kMaxDropBars) {
        out += " ...";
        break;
      }
      out += " " + std::to_string(bar + 1) + ": " + std::to_string(count);
    }
  }
  out += "\n";
  if (song.drum_notes) {
    out += "  Drum channel 10 left out: " + Count(std::size_t(song.drum_notes), "note") + "\n";
  }
  if (song.unpicked_notes) {
    out += "  Not picked by --voices: " + Count(std::size_t(song.unpicked_notes), "note") + "\n";
  }
  out += "!\n\n";
  return out;
}

// The classic text's body after the heading: the start tempo, then sections of
// kBarsPerSection bars, each voice's bars a line each.
std::string ClassicBody(const Arrangement& song, const std::array<bool, 3>& active,
                        const std::vector<Cue>& cues) {
  std::string out;
  // The start tempo, before the first voice.
  for (int step : TempoSteps(song::kDefaultTempoCount, song.tempos.front().count)) {
    out += "T" + std::to_string(step) + "\n";
  }

  std::array<std::vector<Event>, 3> events;
  std::array<std::size_t, 3> next{};
  for (int v = 0; v < 3; ++v) {
    if (active[v]) events[v] = VoiceEvents(song, v, cues);
  }
  for (std::size_t first = 0; first < song.bars.size(); first += kBarsPerSection) {
    const auto [last, end] = SectionAt(song, first);
    out += SectionHeading(first, last);
    for (int v = 0; v < 3; ++v) {
      if (!active[v]) continue;
      std::size_t stop = next[v];
      while (stop < events[v].size() && events[v][stop].start < end) ++stop;
      // The section's octave is its first note's; its length the most common.
      int octave = 3;
      std::map<int, int> uses;
      for (std::size_t e = next[v]; e < stop; ++e) {
        const Event& ev = events[v][e];
        if (ev.key >= 0 && octave == 3 && e == next[v]) octave = ev.key / 12 - 2;
        for (const Piece& p : PiecesOf(ev.units)) ++uses[p.n];
      }
      for (std::size_t e = next[v]; e < stop; ++e) {
        if (events[v][e].key >= 0) {
          octave = events[v][e].key / 12 - 2;
          break;
        }
      }
      int length = 4, most = 0;
      for (const auto& [n, count] : uses) {
        if (count > most) {
          most = count;
          length = n;
        }
      }
      out += "V" + std::to_string(v + 1) + " O" + std::to_string(octave) + " L" +
             std::to_string(length) + "\n";
      std::size_t e = next[v];
      for (std::size_t b = first; b < last; ++b) {
        const int64_t bar_end = b + 1 < song.bars.size() ? song.bars[b + 1].start : song.total + 1;
        std::string line = "! " + std::to_string(b + 1) + " !";
        for (; e < stop && events[v][e].start < bar_end; ++e) {
          const Event& ev = events[v][e];
          for (const std::string* mark : ev.marks_before) line += MarkText(*mark);
          for (int step : ev.tempo_before) line += " T" + std::to_string(step);
          if (ev.key >= 0 && ev.key / 12 - 2 != octave) {
            octave = ev.key / 12 - 2;
            line += " O" + std::to_string(octave);
          }
          for (const Piece& p : PiecesOf(ev.units)) {
            line += ' ';
            line += ev.key >= 0 ? song::kNoteLetters[ev.key % 12] : "R";
            if (p.n != length) line += std::to_string(p.n);
            line += std::string(std::size_t(p.dots), '.');
          }
        }
        out += line + " |\n";
      }
      next[v] = stop;
    }
  }
  out += "\n! end !\n";
  return out;
}

}  // namespace

std::string WriteSongText(const MidiScore& score, const Arrangement& song,
                          const std::string& source, SongLanguage language) {
  std::array<bool, 3> active{};
  for (int v = 0; v < 3; ++v) active[v] = !song.voices[v].empty();
  const std::vector<Cue> cues = Cues(song, active);
  const std::string heading = Heading(score, song, source, active);
  if (language == SongLanguage::kExtended) {
    return std::string(songlang::kMark) + "\n" + heading + ExtendedBody(song, active, cues);
  }
  return heading + ClassicBody(song, active, cues);
}

}  // namespace importer
