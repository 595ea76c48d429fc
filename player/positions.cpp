/*
 * Turns the places that --from and --to name into pass numbers, checks that a span between them
 * leaves sound to play, and formats the times and the position line that TarvRun shows. PassOf
 * resolves one place, and SpanOf resolves both and then checks them with SpanHasSound. TimeText is
 * shared by the error messages and by PositionText.
 */
#include "player/positions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "song/tempo.h"

namespace player {

bool PassOf(const SongWhere& where, const song::SongBuffer& song,
            const tarvfunc::SongPlaces& places, uint32_t pass_rate, const char* option,
            uint64_t& pass, std::string& error) {
  using Kind = SongWhere::Kind;
  switch (where.kind) {
    case Kind::kStart:
      pass = 0;
      return true;
    case Kind::kEnd:
      pass = UINT64_MAX;
      return true;
    case Kind::kMarker:
      // Markers count from 1, since ParseSongWhere refuses K0, so `number - 1` below is in range
      // once this test passes. For example, K2 in a song with one marker gives "--from K2: the
      // song has 1 marker".
      if (where.number > places.marker_passes.size()) {
        error = std::string(option) + " K" + std::to_string(where.number) + ": the song has " +
                std::to_string(places.marker_passes.size()) + " marker" +
                (places.marker_passes.size() == 1 ? "" : "s");
        return false;
      }
      pass = places.marker_passes[where.number - 1];
      return true;
    case Kind::kSeconds:
      // Seconds are rounded to the nearest pass. For example, 80.5 s at 100 passes a second gives
      // pass 8050.
      pass = uint64_t(std::llround(where.seconds * pass_rate));
      return true;
    case Kind::kUnits:
      pass = tarvfunc::PassOfUnits(song, where.number);
      return true;
  }
  return false;
}

bool SpanOf(const SongWhere& from, const SongWhere& to, const song::SongBuffer& song,
            const tarvfunc::SongPlaces& places, uint32_t pass_rate, tarvfunc::PassSpan& span,
            std::string& error) {
  if (!PassOf(from, song, places, pass_rate, "--from", span.first, error) ||
      !PassOf(to, song, places, pass_rate, "--to", span.end, error)) {
    return false;
  }
  return SpanHasSound(span, places, pass_rate, error);
}

bool SpanHasSound(const tarvfunc::PassSpan& span, const tarvfunc::SongPlaces& places,
                  uint32_t pass_rate, std::string& error) {
  // A start at pass 0 is allowed even when the song has no passes, so an empty song with the
  // default span is not refused here.
  if (span.first < span.end && (span.first == 0 || span.first < places.passes)) return true;
  error = std::string("--from ") +
          (span.first >= span.end ? "is not before --to" : "is at or past the song's end") +
          ": nothing to play (the song lasts " + TimeText(places.passes, pass_rate) + ")";
  return false;
}

std::string TimeText(uint64_t passes, uint32_t pass_rate) {
  // Tenths are truncated, not rounded. For example, 8050 passes at 100 a second gives 805 tenths,
  // which is written as 1:20.5.
  const uint64_t tenths = passes * 10 / pass_rate;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", (unsigned long long)(tenths / 600),
                (unsigned long long)(tenths / 10 % 60), (unsigned long long)(tenths % 10));
  return text;
}

std::string PositionText(uint64_t at, uint64_t total, uint32_t markers_passed, std::size_t markers,
                         uint16_t tempo, uint32_t pass_rate) {
  constexpr int kBarWidth = 16;
  // A total of 0 is treated as 1 to avoid dividing by zero. `at` is clamped to the total so the
  // bar never passes 16 columns. For example, at 50 of 200 fills 4 '#' and leaves 12 '-'.
  const uint64_t whole = total == 0 ? 1 : total;
  const int filled = int(std::min<uint64_t>(at, whole) * kBarWidth / whole);
  const double bpm = song::BeatsPerMinute(tempo, pass_rate);
  std::string bar(std::size_t(filled), '#');
  bar.append(std::size_t(kBarWidth - filled), '-');
  const std::string marker = markers_passed == 0 ? "K-" : "K" + std::to_string(markers_passed);
  char text[200];
  std::snprintf(text, sizeof text, "%s / %s  %s/%zu  tempo %u = %.1f bpm  [%s]",
                TimeText(at, pass_rate).c_str(), TimeText(total, pass_rate).c_str(), marker.c_str(),
                markers, unsigned(tempo), bpm, bar.c_str());
  return text;
}

}  // namespace player
