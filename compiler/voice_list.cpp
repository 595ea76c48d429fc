#include "compiler/voice_list.h"

#include <cstdlib>

namespace tarvcomp {

bool AddChunk(VoiceList& list) {
  auto* chunk = static_cast<EventChunk*>(std::malloc(sizeof(EventChunk)));
  if (chunk == nullptr) return false;
  chunk->next = nullptr;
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

}  // namespace tarvcomp
