/*
 * Builds a format 1 MIDI file in memory from a song timeline. BuildMidi first picks ticks per
 * quarter and ticks per unit from the slowest and fastest tempo counts. It then fills a conductor
 * track and three voice tracks through the Put helpers, each of which writes a delta from the
 * track's last tick before its bytes. Within a track, events must therefore come in non-decreasing
 * tick order. PutTrack closes a track with its end event and appends the finished chunk to the
 * file's bytes.
 */
#include "dump/midi_export.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dump/pitch_name.h"

namespace dump {
namespace {

constexpr uint32_t kMaxTempo = 0xFFFFFF;    // microseconds per quarter note
constexpr uint32_t kMaxDelta = 0x0FFFFFFF;  // the largest variable-length delta time
constexpr uint16_t kMaxDivision = 0x7FFF;   // ticks per quarter note
constexpr double kFinestTempo = 10000.0;    // below this many microseconds, quarters get longer
constexpr uint8_t kVelocity = 100;
constexpr int kCenterBend = 8192;

struct Track {
  std::vector<uint8_t> data;
  uint64_t tick = 0;  // time of the last event written
};

// Writes v as a variable-length quantity: seven bits per byte, most significant group first, every
// byte but the last with its top bit set; 200 is the groups 1 and 72, written 0x81 0x48.
void PutVlq(Track& track, uint32_t v) {
  uint8_t bytes[4];
  int n = 0;
  do {
    bytes[n++] = uint8_t(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) track.data.push_back(uint8_t(bytes[--n] | 0x80));
  track.data.push_back(bytes[0]);
}

void PutDelta(Track& track, uint64_t at) {
  // The difference is unsigned, so `at` must not lie before track.tick.
  uint64_t delta = at - track.tick;
  // A gap too long for one delta is bridged by empty text events.
  while (delta > kMaxDelta) {
    PutVlq(track, kMaxDelta);
    track.data.insert(track.data.end(), {0xFF, 0x01, 0x00});
    delta -= kMaxDelta;
  }
  PutVlq(track, uint32_t(delta));
  track.tick = at;
}

void PutEvent(Track& track, uint64_t at, std::initializer_list<uint8_t> bytes) {
  PutDelta(track, at);
  track.data.insert(track.data.end(), bytes);
}

void PutMeta(Track& track, uint64_t at, uint8_t type, const std::string& text) {
  PutDelta(track, at);
  track.data.insert(track.data.end(), {0xFF, type});
  PutVlq(track, uint32_t(text.size()));
  track.data.insert(track.data.end(), text.begin(), text.end());
}

void PutTempo(Track& track, uint64_t at, uint32_t us) {
  PutEvent(track, at, {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void PutTrack(std::vector<uint8_t>& out, Track& track, uint64_t end_tick) {
  // Taking the later of the two ticks keeps the end event's delta from wrapping.
  PutEvent(track, std::max(end_tick, track.tick), {0xFF, 0x2F, 0x00});
  out.insert(out.end(), {'M', 'T', 'r', 'k'});
  Put32(out, uint32_t(track.data.size()));
  out.insert(out.end(), track.data.begin(), track.data.end());
}

// Microseconds per quarter note for a tempo count.
double QuarterMicroseconds(uint16_t tempo, uint32_t pass_rate, uint16_t ticks_per_quarter,
                           uint32_t ticks_per_unit) {
  // The tempo's count over the pass rate, in microseconds, times tpq / tpu units per quarter;
  // count 100 at 1000 passes per second with 16 and 1 gives 1,600,000.
  return double(song::CountOf(tempo)) * 1e6 / double(pass_rate) * ticks_per_quarter /
         ticks_per_unit;
}

uint32_t TempoField(double us) {
  // Rounded and held within 1 to 0xFFFFFF, the range the three-byte tempo event carries.
  return uint32_t(std::clamp(std::lround(us), 1L, long(kMaxTempo)));
}

}  // namespace

MidiExport BuildMidi(const SongTimeline& line, uint32_t pass_rate) {
  MidiExport result;
  uint16_t slowest = line.start_tempo, fastest = line.start_tempo;
  for (const TimedEvent& e : line.tempo_changes) {
    if (song::CountOf(e.tempo_after) > song::CountOf(slowest)) slowest = e.tempo_after;
    if (song::CountOf(e.tempo_after) < song::CountOf(fastest)) fastest = e.tempo_after;
  }
  // Slow songs at low pass rates need shorter beats, or even several ticks per
  // unit, to fit the 24-bit tempo; fast ones get longer beats to keep the tempo precise.
  uint16_t& tpq = result.ticks_per_quarter;
  uint32_t& tpu = result.ticks_per_unit;
  // Count 1000 at 60 passes per second gives about 266.7 s per quarter at 16 ticks, so tpq halves
  // down to 1, where a quarter is about 16.67 s and fits.
  while (QuarterMicroseconds(slowest, pass_rate, tpq, tpu) > kMaxTempo) {
    if (tpq > 1) {
      tpq /= 2;
    } else {
      tpu *= 2;
    }
  }
  // The division stays within 15 bits, and each doubling must leave the slowest quarter inside the
  // tempo field.
  while (tpq * 2 <= kMaxDivision &&
         QuarterMicroseconds(fastest, pass_rate, tpq, tpu) < kFinestTempo &&
         QuarterMicroseconds(slowest, pass_rate, tpq * 2, tpu) <= kMaxTempo) {
    tpq *= 2;
  }
  // Every tick is units times tpu, so times agree across all four tracks.
  const uint64_t end_tick = line.total_units * tpu;

  Track conductor;
  PutMeta(conductor, 0, 0x03, "tempo");
  char text[120];
  std::snprintf(text, sizeof text, "tempo count %u, %u passes per second", line.start_tempo,
                pass_rate);
  PutMeta(conductor, 0, 0x01, text);
  PutTempo(conductor, 0, TempoField(QuarterMicroseconds(line.start_tempo, pass_rate, tpq, tpu)));
  // Markers and tempo changes are interleaved by time; at one time, the file's order.
  std::size_t m = 0, t = 0;
  while (m < line.markers.size() || t < line.tempo_changes.size()) {
    // Time only grows with the word index, so this order also keeps the conductor's ticks
    // non-decreasing.
    const bool marker_first =
        t == line.tempo_changes.size() ||
        (m < line.markers.size() && line.markers[m].word_index < line.tempo_changes[t].word_index);
    if (marker_first) {
      const TimedEvent& e = line.markers[m++];
      // m has already moved on, so markers are numbered from 1.
      PutMeta(conductor, e.units * tpu, 0x06, "marker " + std::to_string(m));
    } else {
      const TimedEvent& e = line.tempo_changes[t++];
      PutTempo(conductor, e.units * tpu,
               TempoField(QuarterMicroseconds(e.tempo_after, pass_rate, tpq, tpu)));
    }
  }

  std::vector<uint8_t>& out = result.bytes;
  // Length 6, format 1, four tracks, then tpq big-endian; tpq never exceeds 0x7FFF, so the top bit
  // that would select SMPTE timing stays clear.
  out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 4, uint8_t(tpq >> 8), uint8_t(tpq)};
  PutTrack(out, conductor, end_tick);

  for (int v = 0; v < 3; ++v) {
    Track track;
    const uint8_t ch = uint8_t(v);
    PutMeta(track, 0, 0x03, "voice " + std::to_string(v + 1));
    PutEvent(track, 0, {uint8_t(0xC0 | ch), kSquareLeadProgram});
    // RPN 0 (pitch bend range), then the null RPN so later data entries go nowhere.
    PutEvent(track, 0, {uint8_t(0xB0 | ch), 101, 0});
    PutEvent(track, 0, {uint8_t(0xB0 | ch), 100, 0});
    PutEvent(track, 0, {uint8_t(0xB0 | ch), 6, kBendRangeSemitones});
    PutEvent(track, 0, {uint8_t(0xB0 | ch), 38, 0});
    PutEvent(track, 0, {uint8_t(0xB0 | ch), 101, 127});
    PutEvent(track, 0, {uint8_t(0xB0 | ch), 100, 127});
    // The channel's current bend, so that a bend event is sent only when the next note needs
    // another.
    int bend = kCenterBend;
    for (const TimedNote& note : line.voices[v]) {
      const NotePitch p = PitchOfIncrement(note.increment, pass_rate);
      if (p.nearest < 0 || p.nearest > 127) {
        ++result.notes_left_out;
        continue;
      }
      int want = kCenterBend;
      if (std::fabs(p.cents) > kBendThresholdCents) {
        // With a 2-semitone range, +30 cents gives 8192 + 0.15 × 8192 ≈ 9421.
        want = kCenterBend + int(std::lround(p.cents / (100.0 * kBendRangeSemitones) * 8192.0));
        want = std::clamp(want, 0, 16383);
      }
      const uint64_t on = note.start_units * tpu;
      const uint64_t off = (note.start_units + note.units) * tpu;
      if (want != bend) {
        // The 14-bit value goes low seven bits first: 9421 is sent as 77 then 73.
        PutEvent(track, on, {uint8_t(0xE0 | ch), uint8_t(want & 0x7F), uint8_t(want >> 7)});
        bend = want;
      }
      const uint8_t key = uint8_t(p.nearest);
      // The bend goes out before the note on at the same tick, so the note sounds bent from its
      // start.
      PutEvent(track, on, {uint8_t(0x90 | ch), key, kVelocity});
      // Notes of one voice never overlap, so the next note's events never fall before this note
      // off.
      PutEvent(track, off, {uint8_t(0x80 | ch), key, 0});
    }
    PutTrack(out, track, end_tick);
  }
  return result;
}

}  // namespace dump
