/*
 * Formats a compiled song as text. WriteListing prints a heading, then, as asked, the word lines
 * and the summary. WriteWordLines steps a PlayState through the words with PlayWord and describes
 * each word from the states before and after it. WriteSummary takes its counts from
 * song::FactsOfWords and the End word's position from BuildTimeline, then lists words a compiler
 * would not write. All output passes through Say, which records in one Writer whether any write
 * failed.
 */
#include "dump/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <vector>

#include "dump/pitch_name.h"
#include "dump/song_timeline.h"
#include "song/song_facts.h"

namespace dump {
namespace {

using song::SongWord;
using song::SongWordKind;

// Indexed by the word's 3-bit kind. Kind 7 gets a name of its own even though it plays as voice 3,
// so the listing shows which one the file holds.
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

// Once ok is false it stays false, and later writes are still attempted; the caller sees one
// result for the whole listing.
struct Writer {
  std::FILE* out;
  bool ok = true;  // no write has failed
};

// The format attribute lets GCC and Clang check each call's arguments against its format string. A
// negative vfprintf result is a write error.
__attribute__((format(printf, 2, 3))) void Say(Writer& w, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (std::vfprintf(w.out, format, args) < 0) w.ok = false;
  va_end(args);
}

// Gives the byte offset, which is twice the word index, in at least six hex digits. Word 5, for
// example, gives "00000A".
std::string Offset(std::size_t word_index) {
  char text[24];
  std::snprintf(text, sizeof text, "%06zX", word_index * 2);
  return text;
}

// Seconds are passes divided by the pass rate, to three decimals: 1500 passes at 1000 per second
// give "1.500".
std::string Seconds(uint64_t passes, const PlaySettings& s) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", double(passes) / double(s.pass_rate));
  return text;
}

std::string Time(uint64_t units, uint64_t passes, const PlaySettings& s) {
  return song::TimeText(units, passes, s.pass_rate);
}

// voice is 0-based, as VoiceOfKind gives it, and is shown 1-based. A value of 0 is shown as silent
// instead of as a pitch.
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
      // Any End word stops play whatever its value, so a nonzero value is pointed out but still
      // read as the end.
      return value == 0 ? "end of song" : "end of song (any word up to 0x1FFF ends it)";
    case SongWordKind::kDuration:
      // CountOf maps value 0 to its full count of 65536 units. The seconds come from the passes
      // before and after the word, so they use the tempo count in effect at that point.
      std::snprintf(text, sizeof text, "sound %s%s (%s s)",
                    song::UnitsText(song::CountOf(value)).c_str(), value == 0 ? " (value 0)" : "",
                    Seconds(after.passes - before.passes, s).c_str());
      return text;
    case SongWordKind::kTempoChange:
      if (song::TempoChangeAdds(value)) {
        std::snprintf(text, sizeof text, "tempo count %u + %u = %u (slower)", before.tempo,
                      song::TempoAdded(value), after.tempo);
      } else {
        // Subtracting gives a smaller count, which is faster. For example, before 100 with value
        // 20 gives 80. A value of 0 changes nothing, so "(faster)" is left out.
        std::snprintf(text, sizeof text, "tempo count %u - %u = %u%s", before.tempo, value,
                      after.tempo, value == 0 ? "" : " (faster)");
      }
      return text;
    // Only Marker reaches here: the voice kinds returned above, and End, Duration and TempoChange
    // have their own cases.
    default:
      return value == 0 ? "marker" : "marker (value ignored)";
  }
}

// The tempo, units and seconds columns show the state before each word, which is the moment the
// word is reached.
void WriteWordLines(Writer& w, const SongFile& file, const PlaySettings& s) {
  Say(w, "offset  word  kind         value  tempo      units      seconds  meaning\n");
  PlayState state = StartPlaying(s.tempo);
  for (std::size_t i = 0; i < file.words.size(); ++i) {
    const SongWord word = file.words[i];
    const SongWordKind kind = song::WordKind(word);
    const char* kind_name = kKindNames[int(kind)];
    // ended is tested before the word is played, so the End word itself gets a normal line. Only
    // the words after it are shown with dashes.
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
  // Without an End word, one more line at the offset just past the last word gives the time at
  // which play stops.
  if (!state.ended) {
    Say(w, "%s  (no End word: the song ends after its last word at %s)\n",
        Offset(file.words.size()).c_str(), Time(state.units, state.passes, s).c_str());
  }
  Say(w, "\n");
}

// The lowest and highest increment a voice sounds, named as notes.
std::string VoiceRange(const song::VoiceFact& voice, const PlaySettings& s) {
  // A voice with no notes is called silent; a voice with a single pitch shows it once.
  if (voice.notes == 0) return "silent";
  std::string text = DescribePitch(voice.low, s.pass_rate) + " [" + std::to_string(voice.low) + "]";
  if (voice.high != voice.low) {
    text +=
        " to " + DescribePitch(voice.high, s.pass_rate) + " [" + std::to_string(voice.high) + "]";
  }
  return text;
}

void WriteSummary(Writer& w, const SongFile& file, const PlaySettings& s) {
  // The facts every program tells of a song, told from the same reading.
  const song::SongFacts facts =
      song::FactsOfWords(file.words.data(), file.words.size(), s.tempo, s.pass_rate);
  const SongTimeline line = BuildTimeline(file.words, s.tempo);
  Say(w, "summary\n");
  // words.size() times two can be one less than bytes; the odd last byte is then named so the
  // numbers agree.
  Say(w, "  words: %zu (%" PRIu64 " bytes%s)\n", file.words.size(), file.bytes,
      file.odd_byte ? ", the odd last byte ignored" : "");
  if (line.has_end) {
    Say(w, "  end: End word at offset %s\n", Offset(line.end_index).c_str());
  } else {
    Say(w, "  end: no End word, the song ends after its last word\n");
  }
  Say(w, "  length: %s from tempo count %u at %u passes per second\n",
      Time(facts.units, facts.passes, s).c_str(), s.tempo, s.pass_rate);
  const auto& v = facts.voices;
  Say(w,
      "  notes: %" PRIu64 " (voice 1: %" PRIu64 ", voice 2: %" PRIu64 ", voice 3: %" PRIu64
      ") in %zu Duration words\n",
      v[0].notes + v[1].notes + v[2].notes, v[0].notes, v[1].notes, v[2].notes,
      facts.duration_words);
  for (int i = 0; i < 3; ++i) {
    Say(w, "  voice %d: %s\n", i + 1, VoiceRange(v[i], s).c_str());
  }
  Say(w, "  tempo changes: %zu\n", facts.tempo_changes.size());
  for (const song::TempoFact& t : facts.tempo_changes) {
    Say(w, "    offset %s at %s: %u to %u\n", Offset(t.word).c_str(),
        Time(t.units, t.passes, s).c_str(), t.before, t.after);
  }
  Say(w, "  markers: %zu\n", facts.markers.size());
  for (const song::MarkerFact& m : facts.markers) {
    Say(w, "    %s at offset %s at %s\n", song::MarkerName(m.number).c_str(),
        Offset(m.word).c_str(), Time(m.units, m.passes, s).c_str());
  }

  // Words that play but that no compiled song text gives: they come from values
  // that spilled out of their 13 bits, or from a file made or damaged by hand.
  std::vector<std::string> odd;
  // The End word itself is counted as played, so the scan below covers it. Without an End word,
  // every word is played.
  const std::size_t played = line.has_end ? line.end_index + 1 : file.words.size();
  for (std::size_t i = 0; i < played; ++i) {
    const SongWord word = file.words[i];
    const SongWordKind kind = song::WordKind(word);
    const uint16_t value = song::WordValue(word);
    char text[160];
    text[0] = 0;
    // Each branch matches a case that Meaning also marks in the word lines. At most one text is
    // made per word.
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
  // Words after the End word are counted once, on one line, instead of once each.
  if (played < file.words.size()) {
    odd.push_back("offset " + Offset(played) + " " + std::to_string(file.words.size() - played) +
                  " words after the End word, never played");
  }
  Say(w, "  suspicious words: %s\n", odd.empty() ? "none" : std::to_string(odd.size()).c_str());
  for (const std::string& o : odd) Say(w, "    %s\n", o.c_str());
}

}  // namespace

// The heading is always written. The result reflects only what the FILE reports at write time;
// RunTarvDump flushes afterwards to catch buffered errors.
bool WriteListing(std::FILE* out, const SongFile& file, const std::string& name,
                  const PlaySettings& settings, bool word_lines, bool summary) {
  Writer w{out};
  Say(w, "%s: %" PRIu64 " bytes, %zu words; tempo count %u, %u passes per second\n", name.c_str(),
      file.bytes, file.words.size(), settings.tempo, settings.pass_rate);
  Say(w, "pitches: nearest equal-tempered note (A4 = 440 Hz, C4 = middle C) and its deviation\n\n");
  if (word_lines) WriteWordLines(w, file, settings);
  if (summary) WriteSummary(w, file, settings);
  return w.ok;
}

}  // namespace dump
