#include "chordkeys/chord_keyboard.h"

#include <unistd.h>

#include "pcio/pcio.h"
#include "song/constexpr_text.h"
#include "song/note_names.h"
#include "song/version.h"
#include "tarvfunc/tarv_synth.h"

namespace chordkeys {
namespace {

constexpr int kEscKey = 27;

// Every chord is one note of 8 units at tempo count 2000: 16000 passes.
constexpr song::SongWord kChordTempo = 2000;
constexpr song::SongWord kChordDuration = song::MakeWord(song::SongWordKind::kDuration, 8);

// The root of a record, for the status line: the records start at A, the
// tenth of the note letters.
constexpr const char* RootName(int record) {
  return song::kNoteLetters[(record % kChordRoots + 9) % 12];
}
static_assert(std::string_view(RootName(0)) == "A" && std::string_view(RootName(3)) == "C" &&
              std::string_view(RootName(11)) == "G#");
constexpr std::string_view kKindNames[kChordKinds] = {"major", "minor", "seventh", "minor seventh",
                                                      "diminished"};

struct ChordKindNotes {
  int second;  // semitones above the root
  int third;
};
constexpr ChordKindNotes kKindNotes[kChordKinds] = {
    /* major         */ {4, 7},
    /* minor         */ {3, 7},
    /* seventh       */ {4, 10},
    /* minor seventh */ {3, 10},
    /* diminished    */ {3, 6},
};

}  // namespace

constexpr auto kLegendTitle = song::JoinText("ZITHRUM Simulator ver ", song::kVersion);

constexpr std::array<std::string_view, kLegendLines> kLegend = {
    kLegendTitle.view(),
    "",
    " Chords:  A   A#   B   C   C#   D   D#   E   F   F#   G   G#  ",
    "         --- ---- --- --- ---- --- ---- --- --- ---- --- ---- ",
    "",
    " MAJOR:  <1>  <2> <3> <4>  <5> <6>  <7> <8> <9>  <0> <->  <=> ",
    "",
    " MINOR:  <q>  <w> <e> <r>  <t> <y>  <u> <i> <o>  <p> <[>  <]> ",
    "",
    " DIM:    <a>  <s> <d> <f>  <g> <h>  <j> <k> <l>  <;> <'>  <`> ",
    "",
    " SEVNTH: <Shift>",
    "",
    " Press keys to play chords (CAPS LOCK off). Press <ESC> to quit...",
};
static_assert(kLegend[2].size() == 62 && kLegend[3].size() == 62 && kLegend[5].size() == 62 &&
              kLegend[7].size() == 62 && kLegend[9].size() == 62);

constexpr std::array<uint16_t, 12> kNoteIncrements = {
    // C  C#   D    D#   E    F    F#   G    G#   A    A#   B
    390, 413, 438, 462, 490, 519, 550, 583, 618, 655, 694, 736};

namespace {

// Roots count from A, the increments from C: root r is note (r + 9) mod 12. A
// note above B wraps to the bottom of the one octave, below the root.
constexpr ChordRecord MakeChordRecord(int kind, int root) {
  int s = (root + 9) % 12;
  ChordKindNotes k = kKindNotes[kind];
  return {kChordTempo,
          song::SongWord(song::kVoice1Base + kNoteIncrements[s]),
          song::SongWord(song::kVoice2Base + kNoteIncrements[(s + k.second) % 12]),
          song::SongWord(song::kVoice3Base + kNoteIncrements[(s + k.third) % 12]),
          kChordDuration,
          song::kEndWord};
}

constexpr std::array<ChordRecord, kChordCount> MakeChordTable() {
  std::array<ChordRecord, kChordCount> table{};
  for (int kind = 0; kind < kChordKinds; ++kind) {
    for (int root = 0; root < kChordRoots; ++root) {
      table[kind * kChordRoots + root] = MakeChordRecord(kind, root);
    }
  }
  return table;
}

// The keys of each kind, in root order A, A# ... G#, as a US keyboard has them:
// the seventh and minor-seventh rows are the shifted major and minor rows, and
// both cases of the diminished row play the diminished chord.
struct KeyRow {
  std::string_view keys;
  ChordKind kind;
};
constexpr KeyRow kKeyRows[] = {
    {"1234567890-=", kMajor},        {"!@#$%^&*()_+", kSeventh},    {"qwertyuiop[]", kMinor},
    {"QWERTYUIOP{}", kMinorSeventh}, {"asdfghjkl;'`", kDiminished}, {"ASDFGHJKL:\"~", kDiminished},
};

constexpr std::array<int8_t, kLastChordKey - kFirstChordKey + 1> MakeChordKeyMap() {
  std::array<int8_t, kLastChordKey - kFirstChordKey + 1> map{};
  for (int8_t& entry : map) entry = kNoChord;
  for (const KeyRow& row : kKeyRows) {
    for (int root = 0; root < kChordRoots; ++root) {
      map[row.keys[root] - kFirstChordKey] = int8_t(row.kind * kChordRoots + root);
    }
  }
  return map;
}

constexpr int CountNoChord(const std::array<int8_t, kLastChordKey - kFirstChordKey + 1>& map) {
  int n = 0;
  for (int8_t entry : map) n += entry == kNoChord;
  return n;
}

// A key code as the signed byte it is tested as.
constexpr int8_t AsSignedByte(int code) {
  return int8_t(uint8_t(code));
}
static_assert(AsSignedByte(0x7E) == 0x7E && AsSignedByte(0x80) == -128 && AsSignedByte(255) == -1);

}  // namespace

constexpr std::array<ChordRecord, kChordCount> kChordTable = MakeChordTable();
static_assert(kChordTable[0] == ChordRecord{2000, 0x828F, 0xA19D, 0xC1EA, 0x2008, 0});   // A major
static_assert(kChordTable[27] == ChordRecord{2000, 0x8186, 0xA1EA, 0xC2B6, 0x2008, 0});  // C 7th
static_assert(kChordTable[48] == ChordRecord{2000, 0x828F, 0xA186, 0xC1CE, 0x2008, 0});  // A dim

constexpr std::array<int8_t, kLastChordKey - kFirstChordKey + 1> kChordKeyMap = MakeChordKeyMap();
static_assert(kChordKeyMap.size() == 94 && CountNoChord(kChordKeyMap) == 22);

int ChordForKey(int code) {
  int8_t c = AsSignedByte(code);
  if (c < kFirstChordKey || c > kLastChordKey) return kNoChord;
  return kChordKeyMap[c - kFirstChordKey];
}

std::string ChordName(int record) {
  if (record < 0 || record >= kChordCount) return "";
  return std::string(RootName(record)) + " " + std::string(kKindNames[record / kChordRoots]);
}

void WriteLegend(std::FILE* out) {
  for (std::string_view line : kLegend) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
  }
  std::fflush(out);
}

void RunChordKeyboard() {
  WriteLegend(stdout);
  const bool status_line = isatty(STDOUT_FILENO);
  bool shown = false;
  for (;;) {
    int code = pcio::KeyRead();
    if (code == pcio::kNoMoreInput || code == kEscKey) break;
    int record = ChordForKey(code);
    if (record == kNoChord) continue;
    if (status_line) {
      // The line is rewritten in place: back to its start, the name, the rest cleared.
      std::fprintf(stdout, "\r Sounding: %s\x1b[K", ChordName(record).c_str());
      std::fflush(stdout);
      shown = true;
    }
    const ChordRecord& chord = kChordTable[record];
    tarvfunc::PlayTarvBuffer({chord.data(), chord.size()});
  }
  if (shown) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

}  // namespace chordkeys
