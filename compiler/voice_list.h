// The events of one voice, appended by the interpreter in text order and used up
// by the merger from the front. Events are kept in fixed-size chunks linked in
// text order, six bytes an event; a chunk is released as soon as the merger has
// taken its last event, so memory only falls while the merger runs. For
// diagnostics a list may also keep the place of each event (its offset in the
// text, which wraps past 4 GiB), four bytes more
// an event, in the same chunks.
#pragma once

#include <cstdint>

namespace compiler {

// One note, rest, marker or tempo change. `kind` is the base word the event
// becomes (kVoice1Base..kVoice3Base for a note or rest, kMarkerBase,
// kTempoChangeBase); `value` is a note's duration in units, or a tempo change's
// amount. The event that follows is the next one in its chunk, or the first of
// the next chunk.
struct VoiceEvent {
  uint16_t kind;
  uint16_t pitch;
  int16_t value;
};
static_assert(sizeof(VoiceEvent) == 6);

constexpr uint32_t kEventsPerChunk = 8192;

struct EventChunk {
  EventChunk* next;
  uint32_t* places;  // the offset in the text of each event, or nullptr (none kept)
  uint32_t count;    // events appended
  VoiceEvent events[kEventsPerChunk];
};

// The events of one voice, in text order. Every chunk holds at least one event;
// while the merger runs, the first chunk holds the events not yet used up from
// where the merger's cursor stands.
struct VoiceList {
  EventChunk* first = nullptr;
  EventChunk* last = nullptr;
  bool lines = false;  // new chunks keep the place of each event
};

// Links a new empty chunk behind the list's last, with room for the events'
// places when the list keeps them; false when there is no memory.
bool AddChunk(VoiceList& list);

// Adds an event at the end of the list; false, with the list unchanged, when
// there is no memory for it.
inline bool PushEvent(VoiceList& list, uint16_t kind, uint16_t pitch, int16_t value) {
  if ((list.last == nullptr || list.last->count == kEventsPerChunk) && !AddChunk(list)) {
    return false;
  }
  list.last->events[list.last->count++] = VoiceEvent{kind, pitch, value};
  return true;
}

// Sets the place of the list's last event; the list keeps places and has one.
inline void SetLastPlace(VoiceList& list, uint64_t at) {
  list.last->places[list.last->count - 1] = static_cast<uint32_t>(at);
}

// Where the merger stands in a list: the front event, nullptr when the list is
// empty, and the end of the front chunk's events. The merger may change the
// front event's `value` in place.
struct ListCursor {
  VoiceEvent* front;
  VoiceEvent* chunk_end;
};

// A cursor on the list's front event.
inline ListCursor FrontOf(VoiceList& list) {
  EventChunk* chunk = list.first;
  if (chunk == nullptr) return ListCursor{nullptr, nullptr};
  return ListCursor{chunk->events, chunk->events + chunk->count};
}

// The place of the cursor's front event, or 0 when the list keeps none.
inline uint32_t PlaceOfFront(const VoiceList& list, const ListCursor& cursor) {
  const EventChunk* chunk = list.first;
  return chunk->places == nullptr ? 0 : chunk->places[cursor.front - chunk->events];
}

// Releases the front chunk, whose events have all been used up, and gives a
// cursor on the next one.
ListCursor ReleaseFrontChunk(VoiceList& list);

// Leaves the front event behind when `done`, else stays; a chunk is released as
// the cursor leaves it. Decided without a branch, for the merger, whose choices
// follow the song and cannot be guessed.
inline void AdvanceWhen(VoiceList& list, ListCursor& cursor, bool done) {
  cursor.front += static_cast<int>(done);
  if (cursor.front == cursor.chunk_end) cursor = ReleaseFrontChunk(list);
}

// Releases every event of the list and leaves it empty.
void ReleaseVoiceList(VoiceList& list);

}  // namespace compiler
