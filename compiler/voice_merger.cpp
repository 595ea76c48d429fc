#include "compiler/voice_merger.h"

#include <cstdint>

#include "compiler/error_report.h"
#include "compiler/run_state.h"
#include "compiler/warnings.h"
#include "song/song_word.h"

namespace compiler {
namespace {

// Markers and tempo changes have kinds below every voice word's.
constexpr bool IsNoteKind(uint16_t kind) {
  return kind >= song::kVoice1Base;
}
static_assert(!IsNoteKind(song::kMarkerBase) && !IsNoteKind(song::kTempoChangeBase));

bool Put(song::SongWord word) {
  if (WriteSongWord(TrvFile, word)) return true;
  ReportError(kWritingTrv, 0);
  return false;
}

// Event turn: markers and tempo changes at the fronts go out before any time
// passes, one marker and then one tempo change per turn, each from the lowest
// voice that has one at its front. False when a write failed.
bool WriteFrontEvents(ListCursor (&at)[3]) {
  int marker_voice = -1;
  int tempo_voice = -1;
  for (int v = 2; v >= 0; --v) {
    if (at[v].front == nullptr) continue;
    if (at[v].front->kind == song::kMarkerBase) marker_voice = v;
    if (at[v].front->kind == song::kTempoChangeBase) tempo_voice = v;
  }
  if (marker_voice >= 0) {
    if (!Put(song::kMarkerBase)) return false;
    AdvanceWhen(VoiceLists[marker_voice], at[marker_voice], true);
  }
  if (tempo_voice >= 0) {
    uint16_t amount = static_cast<uint16_t>(at[tempo_voice].front->value);
    if (!Put(static_cast<song::SongWord>(song::kTempoChangeBase | amount))) return false;
    AdvanceWhen(VoiceLists[tempo_voice], at[tempo_voice], true);
  }
  return true;
}

// A note step of `units` that does not fit its Duration word: reported for
// each note or rest it ends, voice 1 first.
[[gnu::noinline, gnu::cold]] void CheckStep(ListCursor (&at)[3], int16_t units) {
  if (!Run().warnings) return;
  for (int v = 0; v < 3; ++v) {
    const VoiceEvent* e = at[v].front;
    if (e != nullptr && e->value == units) {
      WarnStep(PlaceOfFront(VoiceLists[v], at[v]), v + 1, units, e->pitch);
    }
  }
}

// Adds the notes sounding in the Duration word that comes next to `notes`.
[[gnu::noinline]] void AddNoteSources(ListCursor (&at)[3], std::vector<NoteSource>& notes) {
  const auto word = static_cast<uint32_t>(NextWordIndex(TrvFile) + 3);
  for (int v = 0; v < 3; ++v) {
    const VoiceEvent* e = at[v].front;
    if (e == nullptr || e->pitch == 0) continue;
    notes.push_back({word, static_cast<uint8_t>(v), PlaceOfFront(VoiceLists[v], at[v])});
  }
}

// The merge itself; `kNotes` adds each step's sounding notes to `notes`, a
// separate loop so that the plain merge pays nothing for it.
template <bool kNotes>
void Merge(std::vector<NoteSource>* notes) {
  ListCursor at[3] = {FrontOf(VoiceLists[0]), FrontOf(VoiceLists[1]), FrontOf(VoiceLists[2])};
  for (;;) {
    bool any = false;
    bool notes_only = true;
#pragma GCC unroll 3
    for (const ListCursor& c : at) {
      if (c.front == nullptr) continue;
      any = true;
      notes_only &= IsNoteKind(c.front->kind);
    }
    if (!any) break;
    if (!notes_only) {
      if (!WriteFrontEvents(at)) return;
      continue;
    }

    // Note step: it lasts as long as the shortest note or rest at the fronts
    // (signed). Pitches and the duration are OR-ed into the base words as they
    // are, so wide ones reach into the kind bits.
    int16_t shortest = INT16_MAX;
    song::SongWord words[4];
#pragma GCC unroll 3
    for (int v = 0; v < 3; ++v) {
      words[v] = song::VoiceBase(v);
      if (at[v].front == nullptr) continue;
      words[v] = static_cast<song::SongWord>(words[v] | at[v].front->pitch);
      if (at[v].front->value < shortest) shortest = at[v].front->value;
    }
    words[3] = static_cast<song::SongWord>(song::kDurationBase | static_cast<uint16_t>(shortest));
    if (!StepFits(shortest)) [[unlikely]]
      CheckStep(at, shortest);
    if constexpr (kNotes) AddNoteSources(at, *notes);
    if (!WriteSongWords(TrvFile, words)) {
      ReportError(kWritingTrv, 0);
      return;
    }
    // The voices at the shortest duration finish their notes and advance; the
    // others sound on with what is left, `shortest` taken off their durations.
#pragma GCC unroll 3
    for (int v = 0; v < 3; ++v) {
      VoiceEvent* e = at[v].front;
      if (e == nullptr) continue;
      bool done = e->value == shortest;
      e->value = static_cast<int16_t>(e->value - shortest * static_cast<int>(!done));
      AdvanceWhen(VoiceLists[v], at[v], done);
    }
  }
  if (!Put(song::kEndWord)) return;
  if (!CloseTarvFile(TrvFile)) ReportError(kWritingTrv, 0);
}

}  // namespace

void MergeVoices(const MergeOptions& options) {
  if (options.notes != nullptr) {
    Merge<true>(options.notes);
  } else {
    Merge<false>(nullptr);
  }
}

}  // namespace compiler
