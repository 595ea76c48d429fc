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

// The accumulator of a voice of increment `inc` after `passes` passes from 0:
// passes x inc, wrapped to 16 bits.
constexpr uint16_t PhaseAfter(uint64_t passes, uint16_t inc) {
  return uint16_t(uint32_t(passes & 0xFFFF) * inc & 0xFFFF);
}
static_assert(PhaseAfter(3, 0x8000) == 0x8000 && PhaseAfter(65537, 7) == 7);

// `passes` passes of a note, the accumulators standing as they do `skipped`
// passes into it. They start from 0 at the note's start and run on across unit
// boundaries, so a note is one stretch of units x tempo passes. Written in
// blocks of `block_passes` (at most kBlockPasses); `tell` is called after each
// with the passes written, and gives true to stop there.
template <typename TellFn>
void SoundNoteFrom(uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t skipped, uint64_t passes,
                   std::size_t block_passes, TellFn tell) {
  pcio::NoteIncrements(inc1, inc2, inc3, skipped);
  pcio::MaskInterrupts();
  pcio::PassLevels block[kBlockPasses];
  uint16_t acc1 = PhaseAfter(skipped, inc1), acc2 = PhaseAfter(skipped, inc2),
           acc3 = PhaseAfter(skipped, inc3);
  while (passes > 0) {
    std::size_t n = std::size_t(std::min<uint64_t>(passes, block_passes));
    for (std::size_t i = 0; i < n; ++i) {
      acc3 = uint16_t(acc3 + inc3);
      acc2 = uint16_t(acc2 + inc2);
      acc1 = uint16_t(acc1 + inc1);
      block[i] = pcio::PassLevels(((acc3 >> 15) << 2) | ((acc2 >> 15) << 1) | (acc1 >> 15));
    }
    pcio::WritePasses(block, n);
    passes -= n;
    if (tell(n)) break;
  }
  pcio::EnableInterrupts();
}

// A whole note from its start.
void SoundNote(uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t passes) {
  SoundNoteFrom(inc1, inc2, inc3, 0, passes, kBlockPasses, [](std::size_t) { return false; });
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

uint64_t PlayTarvBufferSpanKey(const song::SongBuffer& buffer, PassSpan span,
                               const PlayProgress& progress) {
  static_assert(kSpanBlockPasses <= kBlockPasses);
  struct SpanReader : song::SongVisitor {
    PassSpan span;
    const PlayProgress* progress;
    uint64_t at = 0;  // passes from the song's start to this note
    uint64_t played = 0;
    uint32_t markers = 0;
    void Marker(uint16_t, const song::SongState&, std::size_t) { ++markers; }
    bool Tell(const song::SongState& s) {
      return progress->tell != nullptr && progress->tell(progress->context, played, s, markers);
    }
    bool Note(const song::SongState& s, uint32_t, uint64_t passes, std::size_t) {
      const uint64_t start = at;
      at += passes;
      if (at <= span.first) return false;
      if (start >= span.end) return true;
      const uint64_t skipped = span.first > start ? span.first - start : 0;
      const uint64_t stop = std::min(at, span.end);
      played = start + skipped;
      if (Tell(s)) return true;
      bool asked = false;
      SoundNoteFrom(s.increment[0], s.increment[1], s.increment[2], skipped, stop - played,
                    kSpanBlockPasses, [&](std::size_t n) {
                      played += n;
                      asked = Tell(s);
                      return asked;
                    });
      return asked || stop >= span.end || (progress->keys_stop && pcio::InputStatus() == 0xFF);
    }
  };
  SpanReader reader;
  reader.span = span;
  reader.progress = &progress;
  reader.played = span.first;
  song::ReadSong(buffer, reader);
  return reader.played;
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
