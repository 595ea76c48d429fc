#include "importer/song_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "song/version.h"

namespace importer {
namespace {

// Lengths up to this many units are written with the fewest, plainest notes;
// longer ones start with whole notes.
constexpr int kTableUnits = 256;
// Bars listed one by one in the header's count of dropped notes.
constexpr std::size_t kMaxDropBars = 24;
// Tempo changes listed one by one in the header.
constexpr std::size_t kMaxTempoLines = 32;

constexpr const char* kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};

// The units of a note of length n with `dots` dots, as the compiler counts them.
constexpr int UnitsOf(int n, int dots) {
  int units = 64 / n + (2 * (64 % n) > n ? 1 : 0);
  for (int d = 0; d < dots; ++d) units += units / 2;
  return units;
}
static_assert(UnitsOf(12, 0) == 5 && UnitsOf(3, 0) == 21 && UnitsOf(3, 2) == 46);
static_assert(UnitsOf(4, 3) == 54 && UnitsOf(128, 0) == 0);

struct Piece {
  int n = 0, dots = 0;
};

struct LengthTable {
  std::array<Piece, 97> single{};  // the plainest one note for each units up to 96
  std::array<std::vector<Piece>, kTableUnits + 1> pieces;
};

bool PowerOfTwo(int n) {
  return (n & (n - 1)) == 0;
}

const LengthTable& Lengths() {
  static const LengthTable table = [] {
    LengthTable t;
    std::array<int, 97> cost{};
    for (int n = 1; n <= 64; ++n) {
      for (int dots = 0; dots <= 2; ++dots) {
        const int u = UnitsOf(n, dots);
        const int c = (PowerOfTwo(n) ? 0 : 4) + dots;
        if (u >= 1 && u <= 96 && (t.single[u].n == 0 || c < cost[u])) {
          t.single[u] = {n, dots};
          cost[u] = c;
        }
      }
    }
    std::array<int, kTableUnits + 1> best{};
    for (int u = 1; u <= kTableUnits; ++u) {
      best[u] = 1 << 30;
      for (int first = std::min(u, 96); first >= 1; --first) {
        if (t.single[first].n == 0) continue;
        const int c = 10 + cost[first] + best[u - first];
        if (c < best[u]) {
          best[u] = c;
          t.pieces[u] = t.pieces[u - first];
          t.pieces[u].insert(t.pieces[u].begin(), t.single[first]);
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

// The T commands that take the tempo count from `from` to `to`.
std::vector<int> TempoSteps(int from, int to) {
  std::vector<int> steps;
  while (from != to) {
    const int d = std::clamp(to - from, -4095, 4095);
    steps.push_back(d > 0 ? 4096 + d : -d);
    from += d;
  }
  return steps;
}

// One thing in a voice's text: a note (key >= 0) or a rest, with the tempo
// changes written just before it.
struct Event {
  int64_t start = 0, units = 0;
  int key = -1;
  std::vector<int> tempo_before;
};

struct Cue {
  int64_t at;
  int voice;
  std::vector<int> steps;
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
      if (stop > from) events.push_back({from, stop - from, -1, {}});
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
        events.push_back({from, c.at - from, n.key, {}});
        from = c.at;
      }
    }
    events.push_back({from, to - from, n.key, {}});
    at = to;
  }
  rest(at, song.total);
  for (const Cue& c : cues) {
    if (c.voice != v) continue;
    auto e = std::lower_bound(events.begin(), events.end(), c.at,
                              [](const Event& x, int64_t t) { return x.start < t; });
    if (e != events.end() && e->start == c.at) {
      e->tempo_before.insert(e->tempo_before.end(), c.steps.begin(), c.steps.end());
    }
  }
  return events;
}

}  // namespace

std::string LengthToken(int units) {
  if (units < 1 || units > 96 || Lengths().single[std::size_t(units)].n == 0) return "";
  const Piece p = Lengths().single[std::size_t(units)];
  return std::to_string(p.n) + std::string(std::size_t(p.dots), '.');
}

std::string WriteSongText(const MidiScore& score, const Arrangement& song,
                          const std::string& source) {
  std::array<bool, 3> active{};
  for (int v = 0; v < 3; ++v) active[v] = !song.voices[v].empty();

  // Tempo changes go into the first voice that has a note or rest starting
  // there, or to the next such time.
  std::vector<Cue> cues;
  for (std::size_t i = 1; i < song.tempos.size(); ++i) {
    const TempoCue& t = song.tempos[i];
    if (t.at >= song.total) continue;
    int64_t at = t.at;
    int voice = -1;
    for (int v = 0; v < 3 && voice < 0; ++v) {
      if (active[v] && HasBoundary(song.voices[v], at)) voice = v;
    }
    // Otherwise a held note is written in two pieces of one pitch, which sound as one.
    for (int v = 0; v < 3 && voice < 0; ++v) {
      if (active[v]) voice = v;
    }
    if (voice < 0 || at >= song.total) continue;
    cues.push_back({at, voice, TempoSteps(song.tempos[i - 1].count, t.count)});
  }

  std::string out;
  out +=
      "! Imported by TarvImport " + std::string(song::kVersion) + " from " + Clean(source) + "\n";
  out += "  MIDI format " + std::to_string(score.format) + ", " + std::to_string(score.tracks) +
         " track" + (score.tracks == 1 ? "" : "s") + ", " + std::to_string(score.division) +
         " ticks a quarter note; " + Count(song.bars.size(), "bar") + ", " +
         std::to_string(song.total) + " units\n";
  out += "  Tempo map (a quarter note is 16 units, tempo counts at 44100 passes a second):\n";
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

  // The start tempo, before the first voice.
  for (int step : TempoSteps(kStartTempoCount, song.tempos.front().count)) {
    out += "T" + std::to_string(step) + "\n";
  }

  std::array<std::vector<Event>, 3> events;
  std::array<std::size_t, 3> next{};
  for (int v = 0; v < 3; ++v) {
    if (active[v]) events[v] = VoiceEvents(song, v, cues);
  }
  for (std::size_t first = 0; first < song.bars.size(); first += kBarsPerSection) {
    const std::size_t last = std::min(song.bars.size(), first + kBarsPerSection);
    const int64_t end = last < song.bars.size() ? song.bars[last].start : song.total + 1;
    out += "\n! bar" +
           (last == first + 1 ? " " + std::to_string(last)
                              : "s " + std::to_string(first + 1) + "-" + std::to_string(last)) +
           " !\n";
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
          for (int step : ev.tempo_before) line += " T" + std::to_string(step);
          if (ev.key >= 0 && ev.key / 12 - 2 != octave) {
            octave = ev.key / 12 - 2;
            line += " O" + std::to_string(octave);
          }
          for (const Piece& p : PiecesOf(ev.units)) {
            line += ' ';
            line += ev.key >= 0 ? kNoteNames[ev.key % 12] : "R";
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

}  // namespace importer
