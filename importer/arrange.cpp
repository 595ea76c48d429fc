#include "importer/arrange.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace importer {
namespace {

// A time counts as on a grid when it lies this close to one of its positions.
constexpr double kOnGridUnits = 0.05;
// The grid when no grid holds every time of the file.
constexpr int kFallbackGrid = 16;
// Chords larger than this offer only their three highest and three lowest notes.
constexpr std::size_t kMaxCandidates = 6;

// Costs of the voice split, in semitones of melodic leap.
constexpr double kDropCost = 40;    // a note no voice takes
constexpr double kCutCost = 6;      // a held note cut short by a new one
constexpr double kCrossCost = 15;   // a voice sounding above the voice over it
constexpr double kTopCost = 25;     // the highest new note not in voice 1
constexpr double kBottomCost = 10;  // the lowest new note of a chord not in voice 3
constexpr double kMaxLeap = 24;

struct Quantizer {
  double step, triplet;
  // The straight position, or the triplet one rounded to a unit when that is nearer.
  int64_t operator()(double t, double* ideal_error = nullptr) const {
    const double a = step * std::round(t / step);
    const double bx = triplet * std::round(t / triplet);
    const double b = std::round(bx);
    if (ideal_error) *ideal_error = std::min(std::fabs(t - a), std::fabs(t - bx));
    return int64_t(std::fabs(t - b) + 1e-9 < std::fabs(t - a) ? b : a);
  }
};

Quantizer QuantizerFor(int grid) {
  const double step = 64.0 / grid;
  return {step, step * 2.0 / 3.0};
}

int ChooseGrid(const MidiScore& score) {
  for (int grid : kGrids) {
    const Quantizer q = QuantizerFor(grid);
    bool fits = true;
    for (const MidiNote& n : score.notes) {
      double e1 = 0, e2 = 0;
      q(n.start, &e1);
      q(n.end, &e2);
      if (e1 > kOnGridUnits || e2 > kOnGridUnits) {
        fits = false;
        break;
      }
    }
    if (fits) return grid;
  }
  return kFallbackGrid;
}

bool Picks(const std::vector<Source>& sources, const MidiNote& n) {
  for (const Source& s : sources) {
    if (s.is_track ? s.number == n.track : s.number == n.channel) return true;
  }
  return false;
}

std::string Describe(const std::vector<Source>& sources) {
  std::string text;
  for (const Source& s : sources) {
    if (!text.empty()) text += " and ";
    text += (s.is_track ? "track " : "channel ") + std::to_string(s.number + 1);
  }
  return text;
}

struct Quantized {
  int64_t start, end;
  int key;
  const MidiNote* from;
};

struct Split {
  std::array<std::vector<PlacedNote>, 3> voices;
  std::vector<int64_t> dropped_at;
};

// Each (track, channel) pair that is one line, when there are at most three:
// then the lines are the voices, ordered high to low (or by channel when they
// are channels 1-3, the way a song exported to MIDI has them).
bool SplitByLines(const std::vector<Quantized>& notes, Split& split,
                  std::array<std::string, 3>& from) {
  std::map<std::pair<int, int>, std::vector<const Quantized*>> lines;
  for (const Quantized& q : notes) lines[{q.from->track, q.from->channel}].push_back(&q);
  if (lines.size() > 3) return false;
  std::vector<std::pair<double, std::pair<int, int>>> order;
  bool by_channel = true;
  std::set<int> channels;
  for (auto& [id, line] : lines) {
    double sum = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0 && line[i]->start < line[i - 1]->end) return false;
      sum += line[i]->key;
    }
    order.push_back({-sum / double(line.size()), id});
    if (id.second > 2 || !channels.insert(id.second).second) by_channel = false;
  }
  std::sort(order.begin(), order.end());
  static constexpr int kVoiceOfLine[4][3] = {{}, {0}, {0, 2}, {0, 1, 2}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto id = order[i].second;
    const int v = by_channel ? id.second : kVoiceOfLine[order.size()][i];
    for (const Quantized* q : lines[id])
      split.voices[v].push_back({q->start, q->end - q->start, q->key});
    from[v] =
        "track " + std::to_string(id.first + 1) + ", channel " + std::to_string(id.second + 1);
  }
  return true;
}

// The voice split: at each time where notes start, the chord's notes go to the
// voices at the least cost of leaps, cut notes, crossings and dropped notes.
void SplitByCost(const std::vector<Quantized>& notes, const ImportSettings& settings,
                 Split& split) {
  std::array<int, 3> last_key{-1, -1, -1};
  std::size_t i = 0;
  while (i < notes.size()) {
    const int64_t t = notes[i].start;
    std::vector<const Quantized*> chord;
    for (; i < notes.size() && notes[i].start == t; ++i) {
      if (!chord.empty() && chord.back()->key == notes[i].key) {
        split.dropped_at.push_back(t);
        continue;
      }
      chord.push_back(&notes[i]);
    }
    if (chord.size() > kMaxCandidates) {
      for (std::size_t k = 3; k + 3 < chord.size(); ++k) split.dropped_at.push_back(t);
      chord.erase(chord.begin() + 3, chord.end() - 3);
    }
    std::array<int, 3> held{};
    for (int v = 0; v < 3; ++v) {
      const std::vector<PlacedNote>& line = split.voices[v];
      held[v] = !line.empty() && line.back().start + line.back().units > t ? line.back().key : -1;
    }
    const int k = int(chord.size());
    double best = 1e300;
    std::array<int, 3> best_pick{-1, -1, -1};
    std::array<int, 3> pick{};
    for (pick[0] = -1; pick[0] < k; ++pick[0]) {
      for (pick[1] = -1; pick[1] < k; ++pick[1]) {
        for (pick[2] = -1; pick[2] < k; ++pick[2]) {
          bool ok = true;
          for (int v = 0; v < 3 && ok; ++v) {
            if (pick[v] < 0) continue;
            for (int w = 0; w < v; ++w) ok = ok && pick[w] != pick[v];
            if (settings.voices_given) ok = ok && Picks(settings.voices[v], *chord[pick[v]]->from);
          }
          if (!ok) continue;
          double cost = 0;
          int taken = 0;
          std::array<int, 3> now{};
          for (int v = 0; v < 3; ++v) {
            now[v] = held[v];
            if (pick[v] < 0) continue;
            ++taken;
            const int key = chord[pick[v]]->key;
            if (last_key[v] >= 0) cost += std::min(kMaxLeap, double(std::abs(key - last_key[v])));
            if (held[v] >= 0) cost += kCutCost;
            // The tune on top and the bass below are not cut for an inner note.
            if (v == 0 && held[0] > key) cost += kTopCost;
            if (v == 2 && held[2] >= 0 && held[2] < key) cost += kBottomCost;
            now[v] = key;
          }
          cost += kDropCost * (k - taken);
          for (int v = 0; v < 3; ++v) {
            for (int w = v + 1; w < 3; ++w) {
              if (now[v] >= 0 && now[w] >= 0 && now[v] < now[w]) cost += kCrossCost;
            }
          }
          const int top = chord.front()->key;
          bool top_highest = true;
          for (int v = 0; v < 3; ++v) top_highest = top_highest && (held[v] < top || pick[v] >= 0);
          if (top_highest && pick[0] != 0) cost += kTopCost;
          if (k >= 2 && pick[2] != k - 1) cost += kBottomCost;
          if (cost < best) {
            best = cost;
            best_pick = pick;
          }
        }
      }
    }
    for (int v = 0; v < 3; ++v) {
      if (best_pick[v] < 0) continue;
      const Quantized& q = *chord[best_pick[v]];
      std::vector<PlacedNote>& line = split.voices[v];
      if (!line.empty() && line.back().start + line.back().units > t) {
        line.back().units = t - line.back().start;
      }
      line.push_back({t, q.end - t, q.key});
      last_key[v] = q.key;
    }
    for (int c = 0; c < k; ++c) {
      if (std::find(best_pick.begin(), best_pick.end(), c) == best_pick.end()) {
        split.dropped_at.push_back(t);
      }
    }
  }
}

// Moves a voice by octaves into the keys the pitch table plays; what still does
// not fit is moved note by note.
void FitRange(std::vector<PlacedNote>& line, int& shift, int& folded) {
  if (line.empty()) return;
  int lo = 127, hi = 0;
  for (const PlacedNote& n : line) {
    lo = std::min(lo, n.key);
    hi = std::max(hi, n.key);
  }
  if (lo < kLowestKey) {
    shift = (kLowestKey - lo + 11) / 12;
  } else if (hi > kHighestKey) {
    shift = -((hi - kHighestKey + 11) / 12);
  }
  for (PlacedNote& n : line) {
    n.key += 12 * shift;
    if (n.key < kLowestKey || n.key > kHighestKey) {
      ++folded;
      while (n.key < kLowestKey) n.key += 12;
      while (n.key > kHighestKey) n.key -= 12;
    }
  }
}

// Parts each note from a following note of the same pitch that starts where it
// ends: the player joins two such notes into one. The rest is one grid step
// taken from the end of the first note, halved while the note would not keep
// more than the rest; a note of one unit is left joined. Gives the notes parted.
int PartRepeats(std::vector<PlacedNote>& line, int64_t step) {
  int parted = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    PlacedNote& n = line[i];
    if (n.key != line[i + 1].key || n.start + n.units != line[i + 1].start) continue;
    int64_t rest = step;
    while (rest > 1 && rest >= n.units) rest /= 2;
    if (rest >= n.units) continue;
    n.units -= rest;
    ++parted;
  }
  return parted;
}

// The length of a pickup before the first full bar of `units`, 0 for none. When
// the music starts at once on one track and another track (the accompaniment of
// a tune) comes in later within the first bar, on the grid, its first note is
// the first downbeat. Otherwise the offset on the grid at which bar lines meet
// the most note length starting on them, when that is at least three times what
// bar lines from the start meet.
int64_t PickupUnits(const std::vector<Quantized>& notes, int64_t units, int64_t step,
                    int64_t until) {
  if (notes.empty() || notes.front().start != 0 || units <= step) return 0;
  std::map<int, int64_t> first;  // track -> its first note's start
  for (const Quantized& n : notes) first.emplace(n.from->track, n.start);
  if (first.size() > 1) {
    int64_t enters = units;
    for (const auto& [track, at] : first) {
      if (at > 0) enters = std::min(enters, at);
    }
    if (enters < units && enters % step == 0) return enters;
  }
  std::map<int64_t, int64_t> weight;  // offset in the bar -> note length starting there
  for (const Quantized& n : notes) {
    if (n.start < until) weight[n.start % units] += n.end - n.start;
  }
  int64_t best = 0, best_weight = weight[0];
  for (const auto& [offset, w] : weight) {
    if (offset % step == 0 && w > best_weight) {
      best = offset;
      best_weight = w;
    }
  }
  return best_weight >= 3 * weight[0] ? best : 0;
}

}  // namespace

std::size_t BarAt(const std::vector<Bar>& bars, int64_t at) {
  auto it = std::upper_bound(bars.begin(), bars.end(), at,
                             [](int64_t t, const Bar& b) { return t < b.start; });
  return it == bars.begin() ? 0 : std::size_t(it - bars.begin() - 1);
}

bool Arrange(const MidiScore& score, const ImportSettings& settings, Arrangement& out,
             std::string& error) {
  out = Arrangement{};
  out.grid = settings.grid ? settings.grid : ChooseGrid(score);
  out.grid_chosen = settings.grid == 0;
  const Quantizer q = QuantizerFor(out.grid);

  auto note_error = [&](double t, int64_t at) {
    const double e = std::fabs(t - double(at));
    if (e > out.max_error + 1e-9) {
      out.max_error = e;
      out.max_error_at = at;
    }
  };
  // The song ends where the file does, on the grid: within half a step of it.
  int64_t total = q(score.end);
  for (const MidiNote& n : score.notes) total = std::max(total, q(n.end));
  std::vector<Quantized> notes;
  int too_short_at_end = 0;
  for (const MidiNote& n : score.notes) {
    bool wanted;
    if (settings.voices_given) {
      wanted = Picks(settings.voices[0], n) || Picks(settings.voices[1], n) ||
               Picks(settings.voices[2], n);
      if (!wanted) ++out.unpicked_notes;
    } else {
      wanted = n.channel != kDrumChannel || settings.drums;
      if (!wanted) ++out.drum_notes;
    }
    if (!wanted) continue;
    Quantized z{q(n.start), q(n.end), n.key, &n};
    note_error(n.start, z.start);
    note_error(n.end, z.end);
    // A note shorter than half a step keeps one step, but not past the end.
    if (z.end <= z.start) z.end = std::min(total, z.start + std::max<int64_t>(1, int64_t(q.step)));
    if (z.end <= z.start) {
      ++too_short_at_end;
      continue;
    }
    notes.push_back(z);
  }
  if (notes.empty()) {
    error = out.drum_notes ? "no notes to import but drums (--drums keeps the drum channel)"
                           : "no notes to import";
    return false;
  }
  std::stable_sort(notes.begin(), notes.end(), [](const Quantized& a, const Quantized& b) {
    return a.start != b.start ? a.start < b.start : a.key > b.key;
  });

  Split split;
  if (settings.voices_given) {
    SplitByCost(notes, settings, split);
    for (int v = 0; v < 3; ++v) out.voice_from[v] = Describe(settings.voices[v]);
  } else if (!SplitByLines(notes, split, out.voice_from)) {
    split = Split{};
    SplitByCost(notes, settings, split);
    out.voice_from = {"the highest notes", "a middle line", "the lowest notes"};
  }

  for (int v = 0; v < 3; ++v) {
    FitRange(split.voices[v], out.octave_shift[v], out.folded[v]);
    out.parted[v] = PartRepeats(split.voices[v], std::max<int64_t>(1, int64_t(q.step)));
    out.voices[v] = std::move(split.voices[v]);
  }
  out.total = total;

  // Bars, from the time signatures; a signature starts a new bar where it stands.
  std::vector<TimeSignature> sigs = score.signatures;
  if (sigs.empty() || q(sigs.front().start) > 0) sigs.insert(sigs.begin(), TimeSignature{});
  for (std::size_t s = 0; s < sigs.size(); ++s) {
    int num = sigs[s].num, den = sigs[s].den;
    if ((num * 64) % den != 0) num = den = 4;
    const int64_t units = num * 64 / den;
    int64_t at = std::max<int64_t>(0, q(sigs[s].start));
    const int64_t until = std::min(total, s + 1 < sigs.size() ? q(sigs[s + 1].start) : total);
    if (!out.bars.empty() && at < out.bars.back().start + 1) at = out.bars.back().start + 1;
    if (s == 0 && at == 0 && units <= until) {
      const int64_t pickup =
          PickupUnits(notes, units, std::max<int64_t>(1, int64_t(q.step)), until);
      if (pickup > 0) {
        out.bars.push_back({0, pickup, num, den});
        at = pickup;
      }
    }
    while (at < until || (out.bars.empty() && at == 0)) {
      if (out.bars.size() == kMaxBars) {
        error = "more than " + std::to_string(kMaxBars) + " bars";
        return false;
      }
      out.bars.push_back({at, units, num, den});
      at += units;
    }
  }
  for (std::size_t b = 0; b + 1 < out.bars.size(); ++b) {
    out.bars[b].units = out.bars[b + 1].start - out.bars[b].start;
  }
  for (int i = 0; i < too_short_at_end; ++i) split.dropped_at.push_back(total);
  for (int64_t at : split.dropped_at) {
    ++out.dropped[BarAt(out.bars, at)];
    ++out.dropped_total;
  }

  // Markers where the file places them (one at or past the end marks nothing to
  // play); without any, one every kBarsPerMark bars.
  for (const MidiMarker& m : score.markers) {
    const int64_t at = std::max<int64_t>(0, q(m.start));
    if (at < total) out.marks.push_back({at, m.text});
  }
  if (out.marks.empty()) {
    for (std::size_t b = 0; b < out.bars.size(); b += kBarsPerMark) {
      if (out.bars[b].start < total) out.marks.push_back({out.bars[b].start, ""});
    }
  }

  // Tempo changes, as the player's tempo counts on the standard machine.
  for (const TempoPoint& p : score.tempos) {
    const double exact = song::ExactTempoCountOfBeat(p.quarter_seconds, song::kStandardPassRate,
                                                     song::kQuarterUnits);
    int count = int(song::NearestTempoCount(std::clamp(exact, 0.0, 1e6)));
    if (!song::IsPlayableTempoCount(count)) {
      ++out.tempo_clamped;
      count = std::clamp(count, 1, 65535);
    }
    TempoCue cue{std::clamp<int64_t>(q(p.start), 0, total), count, 60.0 / p.quarter_seconds};
    if (!out.tempos.empty() && out.tempos.back().at == cue.at) {
      out.tempos.back() = cue;
    } else if (out.tempos.empty() || out.tempos.back().count != cue.count) {
      if (out.tempos.empty()) cue.at = 0;
      out.tempos.push_back(cue);
    }
  }
  return true;
}

bool ParseVoices(const std::string& text, ImportSettings& settings, std::string& error) {
  settings.voices = {};
  settings.voices_given = true;
  std::size_t voice = 0, at = 0;
  const auto bad = [&](const std::string& why) {
    error = "--voices \"" + text + "\": " + why;
    return false;
  };
  while (true) {
    const std::size_t comma = text.find(',', at);
    const std::string list =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (voice == 3) return bad("more than three voices");
    std::size_t p = 0;
    while (p < list.size()) {
      std::size_t plus = list.find('+', p);
      if (plus == std::string::npos) plus = list.size();
      const std::string item = list.substr(p, plus - p);
      if (item.size() < 2 || item.size() > 4 || (item[0] != 't' && item[0] != 'c') ||
          !std::all_of(item.begin() + 1, item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return bad("\"" + item + "\" is neither tN (a track) nor cN (a channel)");
      }
      const int n = std::stoi(item.substr(1));
      const bool is_track = item[0] == 't';
      if (n < 1 || n > (is_track ? kMaxTracks : 16)) {
        return bad(is_track ? "tracks count from 1 to " + std::to_string(kMaxTracks)
                            : "channels count from 1 to 16");
      }
      settings.voices[voice].push_back({is_track, n - 1});
      p = plus + 1;
    }
    ++voice;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (settings.voices[0].empty() && settings.voices[1].empty() && settings.voices[2].empty()) {
    return bad("no voice takes any notes");
  }
  return true;
}

}  // namespace importer
