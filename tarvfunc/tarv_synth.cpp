#include "tarvfunc/tarv_synth.h"

#include <algorithm>
#include <cstdint>

#include "pcio/pcio.h"

namespace tarv {
namespace {

using song::SongWord;

// Passes handed to the speaker at a time: small enough to stay in L1, large
// enough that the call per block costs nothing.
constexpr std::size_t kBlockPasses = 4096;

// A down-count that starts at 0 runs 65536 times.
constexpr uint32_t CountOf(uint16_t n) {
  return n == 0 ? 65536u : n;
}
static_assert(CountOf(0) == 65536 && CountOf(1) == 1);

// A note of `units` units of `tempo` passes. The accumulators start from 0 and
// run on across unit boundaries, so the note is one stretch of units x tempo passes.
void SoundNote(uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t passes) {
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

// Reads the buffer as the player does and hands each note to `note` as its three
// increments and its length in passes. `note` gives true to stop after that note.
template <typename NoteFn>
void ReadSong(const song::SongBuffer& buffer, NoteFn note) {
  if (buffer.count == 0) return;
  uint16_t tempo = buffer.words[0];
  uint16_t inc1 = 0, inc2 = 0, inc3 = 0;
  // Running out of words ends the song as an End word would.
  for (std::size_t pos = 1; pos < buffer.count; ++pos) {
    SongWord word = buffer.words[pos];
    uint16_t value = song::WordValue(word);
    if (word & 0x8000) {
      if (word & 0x4000) {
        inc3 = value;  // 110 and 111
      } else if (word & 0x2000) {
        inc2 = value;
      } else {
        inc1 = value;
      }
    } else if (word & 0x4000) {
      if (word & 0x2000) continue;  // marker
      if (int16_t(value) > song::kTempoChangeThreshold) {
        tempo = uint16_t(tempo + (value & song::kTempoAddMask));
      } else {
        tempo = uint16_t(tempo - value);
      }
    } else if (word & 0x2000) {
      if (note(inc1, inc2, inc3, uint64_t(CountOf(value)) * CountOf(tempo))) return;
    } else {
      return;
    }
  }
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

}  // namespace tarv
