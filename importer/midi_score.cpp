#include "importer/midi_score.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

// The library's header uses strlen and friends without including them.
#include <portSMF/allegro.h>

// portSMF frees its static table of attribute names at exit with delete where it
// allocated with new[]. The address sanitizer would end every sanitized program
// that links the library on that, at exit, for a fault that is not ours; the rest
// of its checks stay on. (Read only by sanitized builds.)
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0";
}

namespace importer {
namespace {

// A file without a tempo event plays at 120 quarters a minute.
constexpr double kDefaultQuarterSeconds = 0.5;

uint32_t Read16(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) << 8 | b[at + 1];
}

// The header chunk, checked before the library sees the file, so that the
// usual wrong files get a precise reason.
bool CheckHeader(const std::vector<uint8_t>& b, MidiScore& score, std::string& error) {
  if (b.size() < 14 || std::memcmp(b.data(), "MThd", 4) != 0) {
    error = "not a Standard MIDI File (no MThd header)";
    return false;
  }
  const uint32_t length = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | Read16(b, 6);
  if (length < 6) {
    error = "the MThd header is too short";
    return false;
  }
  score.format = int(Read16(b, 8));
  score.tracks = int(Read16(b, 10));
  const uint32_t division = Read16(b, 12);
  if (score.format > 1) {
    error = "MIDI format " + std::to_string(score.format) + " is not read (only 0 and 1)";
    return false;
  }
  if (score.tracks < 1 || score.tracks > kMaxTracks) {
    error = "the header gives " + std::to_string(score.tracks) + " tracks (1 to " +
            std::to_string(kMaxTracks) + " are read)";
    return false;
  }
  if (division & 0x8000) {
    error = "SMPTE time division is not read (only ticks per quarter note)";
    return false;
  }
  if (division == 0) {
    error = "the header gives 0 ticks per quarter note";
    return false;
  }
  score.division = int(division);
  return true;
}

// Reads a variable-length number of at most four bytes at `at`, below `end`.
bool ReadVlq(const std::vector<uint8_t>& b, std::size_t& at, std::size_t end, uint32_t& v) {
  v = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    const uint8_t c = b[at++];
    v = v << 7 | (c & 0x7F);
    if (!(c & 0x80)) return true;
  }
  return false;
}

// The shortest data each meta event with a fixed layout needs. The library reads
// these fields without looking at the length the file gives, so a shorter one
// makes it read memory it never filled.
constexpr uint8_t kMetaMinimum[][2] = {
    {0x00, 2},  // sequence number
    {0x20, 1},  // channel prefix
    {0x21, 1},  // port
    {0x51, 3},  // tempo
    {0x54, 5},  // SMPTE offset
    {0x58, 4},  // time signature
    {0x59, 2},  // key signature
};

// Walks every event of every track chunk before the library does, and refuses
// what it would misread: a track chunk that is missing or runs past the end of
// the file, an event that runs past the end of its chunk (the library reads on
// into the next bytes), a meta event shorter than its fields, a data byte with no
// status before it (running status lasts across meta and SysEx events, as some
// writers expect), a status byte that has no place in a file.
bool CheckEvents(const std::vector<uint8_t>& b, int tracks, std::string& error) {
  const auto bad = [&](const std::string& why) {
    error = "malformed MIDI data (" + why + ")";
    return false;
  };
  std::size_t pos = 8 + (uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | Read16(b, 6));
  for (int t = 1; t <= tracks; ++t) {
    const std::string which = "track " + std::to_string(t);
    if (pos > b.size() || b.size() - pos < 8) return bad(which + " is missing");
    if (std::memcmp(&b[pos], "MTrk", 4) != 0) return bad(which + " does not start with MTrk");
    const uint32_t length =
        uint32_t(b[pos + 4]) << 24 | uint32_t(b[pos + 5]) << 16 | Read16(b, pos + 6);
    std::size_t at = pos + 8;
    if (length > b.size() - at) return bad(which + " runs past the end of the file");
    const std::size_t end = at + length;
    const std::string past = "an event runs past the end of " + which;
    uint8_t status = 0;
    while (at < end) {
      uint32_t delta = 0, size = 0;
      if (!ReadVlq(b, at, end, delta) || at >= end) return bad(past);
      uint8_t c = b[at];
      if (c & 0x80) {
        ++at;
      } else if (status == 0) {
        return bad("a data byte without a status byte");
      } else {
        c = status;
      }
      if (c == 0xFF) {
        if (at >= end) return bad(past);
        const uint8_t type = b[at++];
        if (!ReadVlq(b, at, end, size)) return bad(past);
        for (const auto& m : kMetaMinimum) {
          if (m[0] == type && size < m[1]) {
            char text[64];
            std::snprintf(text, sizeof text, "meta event FF %02X of %u bytes", type,
                          unsigned(size));
            return bad(text);
          }
        }
      } else if (c == 0xF0 || c == 0xF7) {
        if (!ReadVlq(b, at, end, size)) return bad(past);
      } else if (c >= 0xF1) {
        char text[64];
        std::snprintf(text, sizeof text, "status byte %02X", c);
        return bad(text);
      } else {
        status = c;
        size = (c & 0xE0) == 0xC0 ? 1 : 2;
      }
      if (size > end - at) return bad(past);
      at += size;
    }
    pos = end;
  }
  return true;
}

bool HasTempoEvent(const std::vector<uint8_t>& b) {
  static constexpr uint8_t kTempoMeta[] = {0xFF, 0x51, 0x03};
  return std::search(b.begin(), b.end(), std::begin(kTempoMeta), std::end(kTempoMeta)) != b.end();
}

// The library reports a parse error by printing it on standard output. Its
// output goes to a temporary file while it reads, and the first line becomes
// our reason.
struct QuietStdout {
  int saved = -1;
  std::FILE* sink = nullptr;
  QuietStdout() {
    std::fflush(stdout);
    sink = std::tmpfile();
    saved = dup(1);
    if (sink && saved >= 0) dup2(fileno(sink), 1);
  }
  std::string Restore() {
    std::fflush(stdout);
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
      saved = -1;
    }
    std::string first;
    if (sink) {
      std::rewind(sink);
      char line[200];
      if (std::fgets(line, sizeof line, sink)) first = line;
      std::fclose(sink);
      sink = nullptr;
    }
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    const std::string prefix = "Midifile reader error: ";
    if (first.compare(0, prefix.size(), prefix) == 0) first.erase(0, prefix.size());
    return first;
  }
  ~QuietStdout() { Restore(); }
};

bool Finite(double x) {
  return std::isfinite(x) && std::fabs(x) <= kMaxUnits;
}

}  // namespace

bool ReadMidiScore(const std::vector<uint8_t>& bytes, MidiScore& score, std::string& error) {
  score = MidiScore{};
  if (bytes.size() > kMaxFileBytes) {
    error = "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    return false;
  }
  if (!CheckHeader(bytes, score, error)) return false;

  if (!CheckEvents(bytes, score.tracks, error)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  QuietStdout quiet;
  Alg_seq seq(in, true);
  const std::string said = quiet.Restore();
  if (seq.get_read_error() != alg_no_error) {
    error = "malformed MIDI data (" + (said.empty() ? std::string("unreadable") : said) + ")";
    return false;
  }
  seq.convert_to_beats();

  double end = seq.get_beat_dur() * kUnitsPerQuarter;
  for (int t = 0; t < seq.tracks(); ++t) {
    Alg_track_ptr track = seq.track(t);
    for (int i = 0; i < track->length(); ++i) {
      Alg_event_ptr e = (*track)[i];
      if (e->is_update()) {
        // The library keeps marker (FF 06) and cue-point (FF 07) texts as string updates.
        const char* attribute = e->get_attribute();
        if (e->get_update_type() != 's' || attribute == nullptr ||
            (std::strcmp(attribute, "markers") != 0 && std::strcmp(attribute, "cues") != 0) ||
            score.markers.size() == kMaxMarkers || !Finite(e->time * kUnitsPerQuarter) ||
            e->time < 0) {
          continue;
        }
        const char* text = e->get_string_value();
        std::string kept = text ? std::string(text).substr(0, kMaxMarkerText) : "";
        score.markers.push_back({e->time * kUnitsPerQuarter, kept});
        continue;
      }
      if (!e->is_note()) continue;
      const Alg_note* n = static_cast<const Alg_note*>(e);
      const double start = n->time * kUnitsPerQuarter;
      const double stop = (n->time + n->dur) * kUnitsPerQuarter;
      if (!Finite(start) || !Finite(stop) || start < 0) {
        error = "the notes last longer than " + std::to_string(long(kMaxUnits)) + " units";
        return false;
      }
      if (score.notes.size() == kMaxNotes) {
        error = "more than " + std::to_string(kMaxNotes) + " notes";
        return false;
      }
      MidiNote note;
      note.start = start;
      note.end = std::max(start, stop);
      note.key = std::clamp(int(std::lround(n->pitch)), 0, 127);
      note.channel = int(e->chan & 15);
      note.track = t;
      score.notes.push_back(note);
      end = std::max(end, note.end);
    }
  }
  if (!Finite(end)) {
    error = "the file lasts longer than " + std::to_string(long(kMaxUnits)) + " units";
    return false;
  }
  score.end = std::max(end, 0.0);
  std::stable_sort(score.markers.begin(), score.markers.end(),
                   [](const MidiMarker& a, const MidiMarker& b) { return a.start < b.start; });
  std::stable_sort(score.notes.begin(), score.notes.end(),
                   [](const MidiNote& a, const MidiNote& b) {
                     return a.start != b.start ? a.start < b.start : a.key > b.key;
                   });

  // The tempo map: a point where the tempo changes, and the last tempo after them.
  Alg_time_map* map = seq.get_time_map();
  const bool explicit_tempo = HasTempoEvent(bytes);
  for (long i = 0; i < map->beats.len; ++i) {
    double seconds_per_beat;
    if (i + 1 < map->beats.len) {
      const double db = map->beats[i + 1].beat - map->beats[i].beat;
      if (db <= 0) continue;
      seconds_per_beat = (map->beats[i + 1].time - map->beats[i].time) / db;
    } else {
      seconds_per_beat = map->last_tempo > 0 ? 1.0 / map->last_tempo : kDefaultQuarterSeconds;
    }
    if (!explicit_tempo) seconds_per_beat = kDefaultQuarterSeconds;
    const double at = map->beats[i].beat * kUnitsPerQuarter;
    if (!Finite(at) || !std::isfinite(seconds_per_beat) || seconds_per_beat <= 0) continue;
    if (!score.tempos.empty() &&
        std::fabs(score.tempos.back().quarter_seconds - seconds_per_beat) < 1e-9) {
      continue;
    }
    if (!score.tempos.empty() && at <= score.tempos.back().start) {
      score.tempos.back().quarter_seconds = seconds_per_beat;
      continue;
    }
    score.tempos.push_back({score.tempos.empty() ? 0.0 : at, seconds_per_beat});
  }
  if (score.tempos.empty()) score.tempos.push_back({0.0, kDefaultQuarterSeconds});

  for (long i = 0; i < seq.time_sig.length(); ++i) {
    const Alg_time_sig& s = seq.time_sig[int(i)];
    const double at = s.beat * kUnitsPerQuarter;
    if (!Finite(at) || !(s.num >= 1 && s.num <= 64) || !(s.den >= 1 && s.den <= 64)) continue;
    score.signatures.push_back({at, int(s.num), int(s.den)});
  }
  return true;
}

}  // namespace importer
