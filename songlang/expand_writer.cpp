#include "songlang/expand_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "song/note_length.h"
#include "song/note_names.h"
#include "song/tempo.h"

namespace songlang {
namespace {

constexpr int kMaxDots = 3;  // in the spellings of computed lengths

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

// The most bytes one command takes.
constexpr std::size_t kCommandRoom = 32;
// The most bytes the words of one change of count take, each as wide as "T8191 ".
constexpr std::size_t kTempoSlot = song::kMaxTempoSteps * 6;

// Writes a command letter (or name), a number and `dots` dots, then a blank,
// at `buffer` (kCommandRoom bytes); gives the bytes written. The busiest
// write, so it is put together without a temporary string.
std::size_t FormatCommand(char* buffer, std::string_view name, int n, int dots) {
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
  for (int d = 0; d < dots && at < kCommandRoom - 1; ++d) buffer[at++] = '.';
  buffer[at++] = ' ';
  return at;
}

// Writes the words of tempo changes adding `delta` to the count at `buffer`
// (kTempoSlot bytes); gives the bytes written.
std::size_t FormatTempo(char* buffer, int delta) {
  std::size_t at = 0;
  song::ForEachTempoStep(delta,
                         [&](uint16_t value) { at += FormatCommand(buffer + at, "T", value, 0); });
  return at;
}

void PutCommand(Writer& w, std::string_view name, int n, int dots = 0) {
  char* buffer = Room(w.text, kCommandRoom);
  GiveBack(w.text, kCommandRoom - FormatCommand(buffer, name, n, dots));
}

void PutOctave(Writer& w, int want) {
  if (want == w.octave) return;
  if (want >= 1) {
    PutCommand(w, "O", want);
  } else {
    Put(w, "O1 " + std::string(std::size_t(1 - want), '<') + " ");
  }
  w.octave = want;
}

// A note or rest of `units`, in as few spelled lengths as it takes.
void PutLength(Writer& w, std::string_view name, int units, int written_n, int written_dots) {
  if (written_n != 0) {
    PutCommand(w, name, written_n, written_dots);
    return;
  }
  while (units > 0) {
    int piece = LargestSpelled(units);
    song::Spelling s = kSpellings.of[piece];
    PutCommand(w, name, s.n, s.dots);
    units -= piece;
  }
}

void PutItem(Writer& w, const Item& item, Pos pos) {
  if (item.voice != w.voice) {
    Spot(w, pos);
    PutCommand(w, "V", item.voice);
    w.voice = item.voice;
  }
  Spot(w, pos);
  switch (item.kind) {
    case Kind::kNote: {
      PutOctave(w, song::FloorDiv(item.pitch, 12));
      std::string_view name = song::kNoteLetters[item.pitch - 12 * song::FloorDiv(item.pitch, 12)];
      int sounding = item.units;
      if (item.gate < 8 && !item.legato) sounding = std::max(1, item.units * item.gate / 8);
      if (sounding == item.units) {
        PutLength(w, name, item.units, item.written_n, item.written_dots);
      } else {
        PutLength(w, name, sounding, 0, 0);
        PutLength(w, "P", item.units - sounding, 0, 0);
      }
      break;
    }
    case Kind::kRest:
      PutLength(w, "P", item.units, item.written_n, item.written_dots);
      break;
    case Kind::kMarker:
      Put(w, "K ");
      break;
    case Kind::kTempo:
      // What it adds depends on the changes before it in time, in any voice:
      // its words go in once all are known.
      w.tempo_slots.push_back({item.time, item.voice, item.pitch, WrittenLength(w)});
      std::fill_n(Room(w.text, kTempoSlot), kTempoSlot, ' ');
      break;
    case Kind::kMessage:
      Put(w, (*w.messages)[std::size_t(item.pitch)], true);
      Put(w, " ");
      break;
    case Kind::kSection:
      break;
  }
}

}  // namespace

void StartWriter(Writer& w, Expansion& out, const std::vector<std::string>& messages,
                 bool mapping) {
  w.out = &out;
  w.messages = &messages;
  w.mapping = mapping;
  StartText(w.text, out.text);
}

void Spot(Writer& w, Pos pos) {
  if (w.last_source_line != 0 && pos.line != w.last_source_line) Put(w, "\n");
  w.last_source_line = pos.line;
  if (w.mapping) w.out->map.push_back({uint32_t(WrittenLength(w)), pos.line, pos.column});
}

void Put(Writer& w, std::string_view text, bool in_message) {
  for (char c : text) {
    if (c != '\n' || !w.mapping) continue;
    ++w.line;
    w.out->line_spots.push_back(uint32_t(w.out->map.size()));
    if (in_message) continue;
    ++w.report_line;
    w.out->report_spots.push_back(uint32_t(w.out->map.size()));
  }
  std::copy(text.begin(), text.end(), Room(w.text, text.size()));
}

void PutTempo(Writer& w, int delta) {
  char* buffer = Room(w.text, kTempoSlot);
  GiveBack(w.text, kTempoSlot - FormatTempo(buffer, delta));
}

void PutItems(Writer& w, const std::vector<Item>& items, LineIndex& lines) {
  for (const Item& item : items) PutItem(w, item, PosOf(lines, item.at));
}

void FinishTempo(Writer& w, int top_count) {
  std::vector<Writer::TempoSlot>& slots = w.tempo_slots;
  if (slots.empty()) return;
  std::vector<std::size_t> order(slots.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Writer::TempoSlot& x = slots[a];
    const Writer::TempoSlot& y = slots[b];
    return x.time != y.time ? x.time < y.time : x.voice < y.voice;
  });
  std::vector<int> delta(slots.size());
  int count = top_count;
  for (std::size_t i : order) {
    delta[i] = slots[i].count - count;
    count = slots[i].count;
  }
  std::deque<SourceSpot>& map = w.out->map;
  char* text = TextBytes(w.text);
  std::size_t read = 0, write = 0, spot = 0, removed = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::size_t at = slots[i].offset;
    for (; spot < map.size() && map[spot].expanded_offset <= at; ++spot) {
      map[spot].expanded_offset -= uint32_t(removed);
    }
    std::memmove(text + write, text + read, at - read);
    write += at - read;
    char words[kTempoSlot];
    std::size_t size = FormatTempo(words, delta[i]);
    std::memcpy(text + write, words, size);
    write += size;
    read = at + kTempoSlot;
    removed += kTempoSlot - size;
  }
  for (; spot < map.size(); ++spot) map[spot].expanded_offset -= uint32_t(removed);
  const std::size_t length = WrittenLength(w);
  std::memmove(text + write, text + read, length - read);
  CutText(w.text, write + (length - read));
}

}  // namespace songlang
