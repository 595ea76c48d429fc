#include "tarvfunc/tarv_synth.h"

#include <algorithm>
#include <cstdint>

#include "pcio/pcio.h"
#include "song/song_reader.h"

namespace tarvfunc {
namespace {

// Passes handed to the speaker at a time: small enough to stay in L1, large
// enough that the call per block costs nothing.
constexpr std::size_t kBlockPasses = 4096;

// A note of `units` units of `tempo` passes. The accumulators start from 0 and
// run on across unit boundaries, so the note is one stretch of units x tempo passes.
void SoundNote(uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t passes) {
  pcio::NoteIncrements(inc1, inc2, inc3);
  pcio::MaskInterrupts();
  pcio::PassLevels block[kBlockPasses];
  uint16_t acc1 = 0, acc2 = 0, acc3 = 0;
  while (passes > 0) {
    std::size_t n = std::size_t(std::min<uint64_t>(passes, kBlockPasses));
    for (std::size_t i = 0; i < n; ++i) {
      acc3 = uint16_t(acc3 + inc3);
      acc2 = uint16_t(acc2 + inc2);
      acc1 = uint16_t(acc1 + inc1);
      block[i] = pcio::PassLevels(((acc3 >> 15) << 2) | ((acc2 >> 15) << 1) | (acc1 >> 15));
    }
    pcio::WritePasses(block, n);
    passes -= n;
  }
  pcio::EnableInterrupts();
}

// Hands each note of `buffer`, read as the player reads it, to `note` as its
// three increments and its length in passes. `note` gives true to stop after
// that note.
template <typename NoteFn>
struct NoteReader : song::SongVisitor {
  NoteFn note;
  bool Note(const song::SongState& s, uint32_t, uint64_t passes, std::size_t) {
    return note(s.increment[0], s.increment[1], s.increment[2], passes);
  }
};

template <typename NoteFn>
void ReadSong(const song::SongBuffer& buffer, NoteFn note) {
  NoteReader<NoteFn> reader{{}, note};
  song::ReadSong(buffer, reader);
}

}  // namespace

void PlayTarvBuffer(const song::SongBuffer& buffer) {
  ReadSong(buffer, [](uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t passes) {
    SoundNote(inc1, inc2, inc3, passes);
    return false;
  });
}

void PlayTarvBufferKey(const song::SongBuffer& buffer) {
  ReadSong(buffer, [](uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t passes) {
    SoundNote(inc1, inc2, inc3, passes);
    return pcio::InputStatus() == 0xFF;
  });
}

uint64_t SongPasses(const song::SongBuffer& buffer) {
  uint64_t total = 0;
  ReadSong(buffer, [&total](uint16_t, uint16_t, uint16_t, uint64_t passes) {
    total += passes;
    return false;
  });
  return total;
}

}  // namespace tarvfunc
