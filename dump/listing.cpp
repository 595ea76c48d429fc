#include "dump/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <vector>

#include "dump/pitch_name.h"

namespace dump {
namespace {

using song::SongWord;
using song::SongWordKind;

constexpr const char* kKindNames[8] = {
    "End",          // 0
    "Duration",     // 1
    "TempoChange",  // 2
    "Marker",       // 3
    "Voice1",       // 4
    "Voice2",       // 5
    "Voice3",       // 6
    "Voice3(7)",    // 7: read as Voice3
};

struct Writer {
  std::FILE* out;
  bool ok = true;  // no write has failed
};

__attribute__((format(printf, 2, 3))) void Say(Writer& w, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::vfprintf(w.out, format, args) < 0) w.ok = false;
  va_end(args);
}

std::string Offset(std::size_t word_index) {
  char text[24];
  std::snprintf(text, sizeof text, "%06zX", word_index * 2);
  return text;
}

std::string Seconds(uint64_t passes, const PlaySettings& s) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", double(passes) / double(s.pass_rate));
  return text;
}

std::string Units(uint64_t units) {
  return std::to_string(units) + (units == 1 ? " unit" : " units");
}

std::string Time(uint64_t units, uint64_t passes, const PlaySettings& s) {
  return Units(units) + " (" + Seconds(passes, s) + " s)";
}

std::string VoiceMeaning(int voice, uint16_t value, bool alias, const PlaySettings& s) {
  std::string text = "voice " + std::to_string(voice + 1) + " ";
  text += value == 0 ? "silent" : DescribePitch(value, s.pass_rate);
  if (alias) text += ", kind 7 read as voice 3";
  return text;
}

// What the word does when played, from the state just before it and just after.
std::string Meaning(SongWord word, const PlayState& before, const PlayState& after,
                    const PlaySettings& s) {
  const SongWordKind kind = song::WordKind(word);
  const uint16_t value = song::WordValue(word);
  char text[160];
  if (song::IsVoiceKind(kind)) {
    return VoiceMeaning(song::VoiceOfKind(kind), value, kind == SongWordKind::kVoice3Alias, s);
  }
  switch (kind) {
    case SongWordKind::kEnd:
      return value == 0 ? "end of song" : "end of song (any word up to 0x1FFF ends it)";
    case SongWordKind::kDuration:
      std::snprintf(text, sizeof text, "sound %s%s (%s s)", Units(song::CountOf(value)).c_str(),
                    value == 0 ? " (value 0)" : "",
                    Seconds(after.passes - before.passes, s).c_str());
      return text;
    case SongWordKind::kTempoChange:
      if (song::TempoChangeAdds(value)) {
        std::snprintf(text, sizeof text, "tempo count %u + %u = %u (slower)", before.tempo,
                      song::TempoAdded(value), after.tempo);
      } else {
        std::snprintf(text, sizeof text, "tempo count %u - %u = %u%s", before.tempo, value,
                      after.tempo, value == 0 ? "" : " (faster)");
      }
      return text;
    default:
      return value == 0 ? "marker" : "marker (value ignored)";
  }
}

void WriteWordLines(Writer& w, const SongFile& file, const PlaySettings& s) {
  Say(w, "offset  word  kind         value  tempo      units      seconds  meaning\n");
  PlayState state = StartPlaying(s.tempo);
  for (std::size_t i = 0; i < file.words.size(); ++i) {
    const SongWord word = file.words[i];
    const SongWordKind kind = song::WordKind(word);
    const char* kind_name = kKindNames[int(kind)];
    if (state.ended) {
      Say(w, "%s  %04X  %-11s  %5u  %5s %10s %12s  after the end: not played\n", Offset(i).c_str(),
          word, kind_name, song::WordValue(word), "-", "-", "-");
      continue;
    }
    const PlayState before = state;
    PlayWord(state, word);
    Say(w, "%s  %04X  %-11s  %5u  %5u %10" PRIu64 " %12s  %s\n", Offset(i).c_str(), word, kind_name,
        song::WordValue(word), before.tempo, before.units, Seconds(before.passes, s).c_str(),
        Meaning(word, before, state, s).c_str());
  }
  if (!state.ended) {
    Say(w, "%s  (no End word: the song ends after its last word at %s)\n",
        Offset(file.words.size()).c_str(), Time(state.units, state.passes, s).c_str());
  }
  Say(w, "\n");
}

// The lowest and highest increment a voice sounds, named as notes.
std::string VoiceRange(const std::vector<TimedNote>& notes, const PlaySettings& s) {
  if (notes.empty()) return "silent";
  auto [lo, hi] = std::minmax_element(notes.begin(), notes.end(),
                                      [](auto& a, auto& b) { return a.increment < b.increment; });
  std::string text =
      DescribePitch(lo->increment, s.pass_rate) + " [" + std::to_string(lo->increment) + "]";
  if (hi->increment != lo->increment) {
    text += " to " + DescribePitch(hi->increment, s.pass_rate) + " [" +
            std::to_string(hi->increment) + "]";
  }
  return text;
}

void WriteSummary(Writer& w, const SongFile& file, const SongTimeline& line,
                  const PlaySettings& s) {
  Say(w, "summary\n");
  Say(w, "  words: %zu (%" PRIu64 " bytes%s)\n", file.words.size(), file.bytes,
      file.odd_byte ? ", the odd last byte ignored" : "");
  if (line.has_end) {
    Say(w, "  end: End word at offset %s\n", Offset(line.end_index).c_str());
  } else {
    Say(w, "  end: no End word, the song ends after its last word\n");
  }
  Say(w, "  length: %s from tempo count %u at %u passes per second\n",
      Time(line.total_units, line.total_passes, s).c_str(), s.tempo, s.pass_rate);
  std::size_t notes = 0;
  for (const auto& v : line.voices) notes += v.size();
  Say(w, "  notes: %zu (voice 1: %zu, voice 2: %zu, voice 3: %zu) in %zu Duration words\n", notes,
      line.voices[0].size(), line.voices[1].size(), line.voices[2].size(), line.duration_words);
  for (int v = 0; v < 3; ++v) {
    Say(w, "  voice %d: %s\n", v + 1, VoiceRange(line.voices[v], s).c_str());
  }
  Say(w, "  tempo changes: %zu\n", line.tempo_changes.size());
  for (const TimedEvent& e : line.tempo_changes) {
    Say(w, "    offset %s at %s: %u to %u\n", Offset(e.word_index).c_str(),
        Time(e.units, e.passes, s).c_str(), e.tempo_before, e.tempo_after);
  }
  Say(w, "  markers: %zu\n", line.markers.size());
  for (const TimedEvent& e : line.markers) {
    Say(w, "    offset %s at %s\n", Offset(e.word_index).c_str(),
        Time(e.units, e.passes, s).c_str());
  }

  // Words that play but that no compiled song text gives: they come from values
  // that spilled out of their 13 bits, or from a file made or damaged by hand.
  std::vector<std::string> odd;
  const std::size_t played = line.has_end ? line.end_index + 1 : file.words.size();
  for (std::size_t i = 0; i < played; ++i) {
    const SongWord word = file.words[i];
    const SongWordKind kind = song::WordKind(word);
    const uint16_t value = song::WordValue(word);
    char text[160];
    text[0] = 0;
    if (kind == SongWordKind::kMarker && value != 0) {
      std::snprintf(text, sizeof text, "Marker with value %u", value);
    } else if (kind == SongWordKind::kTempoChange && song::TempoChangeAdds(value)) {
      std::snprintf(text, sizeof text, "TempoChange that adds %u (slows down)",
                    song::TempoAdded(value));
    } else if (kind == SongWordKind::kVoice3Alias) {
      std::snprintf(text, sizeof text, "voice word of kind 7, read as voice 3");
    } else if (kind == SongWordKind::kEnd && value != 0) {
      std::snprintf(text, sizeof text, "End word with value %u", value);
    }
    if (text[0]) odd.push_back("offset " + Offset(i) + " " + text);
  }
  if (played < file.words.size()) {
    odd.push_back("offset " + Offset(played) + " " + std::to_string(file.words.size() - played) +
                  " words after the End word, never played");
  }
  Say(w, "  suspicious words: %s\n", odd.empty() ? "none" : std::to_string(odd.size()).c_str());
  for (const std::string& o : odd) Say(w, "    %s\n", o.c_str());
}

}  // namespace

bool WriteListing(std::FILE* out, const SongFile& file, const std::string& name,
                  const PlaySettings& settings, bool word_lines, bool summary) {
  Writer w{out};
  Say(w, "%s: %" PRIu64 " bytes, %zu words; tempo count %u, %u passes per second\n", name.c_str(),
      file.bytes, file.words.size(), settings.tempo, settings.pass_rate);
  Say(w, "pitches: nearest equal-tempered note (A4 = 440 Hz, C4 = middle C) and its deviation\n\n");
  if (word_lines) WriteWordLines(w, file, settings);
  if (summary) WriteSummary(w, file, BuildTimeline(file.words, settings.tempo), settings);
  return w.ok;
}

}  // namespace dump
