/*
 * Allocates and frees the chunks of a voice list. Each chunk is a single malloc block, with the
 * places array right behind it when the list keeps places, so one free releases both. AddChunk
 * links chunks at the back, and they are freed from the front.
 */
#include "compiler/voice_list.h"

#include <cstdlib>

namespace compiler {

bool AddChunk(VoiceList& list) {
  // The places, when kept, follow the chunk in the same block.
  static_assert(sizeof(EventChunk) % alignof(uint32_t) == 0);
  std::size_t lines_size = list.lines ? kEventsPerChunk * sizeof(uint32_t) : 0;
  auto* chunk = static_cast<EventChunk*>(std::malloc(sizeof(EventChunk) + lines_size));
  if (chunk == nullptr) return false;
  chunk->next = nullptr;
  chunk->places = list.lines ? reinterpret_cast<uint32_t*>(chunk + 1) : nullptr;
  chunk->count = 0;
  if (list.last == nullptr) {
    list.first = chunk;
  } else {
    list.last->next = chunk;
  }
  list.last = chunk;
  return true;
}

ListCursor ReleaseFrontChunk(VoiceList& list) {
  EventChunk* chunk = list.first;
  list.first = chunk->next;
  // Clearing last once the list is empty lets the next AddChunk start the list again at first.
  if (list.first == nullptr) list.last = nullptr;
  std::free(chunk);
  return FrontOf(list);
}

void ReleaseVoiceList(VoiceList& list) {
  while (list.first != nullptr) {
    EventChunk* next = list.first->next;
    std::free(list.first);
    list.first = next;
  }
  list.last = nullptr;
}

}  // namespace compiler
