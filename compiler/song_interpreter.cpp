#include "compiler/song_interpreter.h"

#include "compiler/error_report.h"
#include "compiler/pitch_table.h"
#include "compiler/run_state.h"
#include "compiler/text_reader.h"
#include "compiler/warnings.h"
#include "song/song_word.h"

namespace compiler {
namespace {

// Semitones of the note letters: C 1, D 3, E 5, F 6, G 8, A 10, B 12; P and R
// are rests, 0. Indexed by letter - 'A'.
constexpr int8_t kLetterSemitone[26] = {
    10, 12, 1, 3, 5, 6, 8,                 // A B C D E F G
    0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // H - S (P and R among them)
    0,  0,  0, 0, 0, 0, 0,                 // T - Z
};

// Writes the word of a top-level K or T. After a failed read the number of a T
// may be cut short; the run is over then and nothing more is written.
void WriteWordNow(song::SongWord word) {
  if (Run().stopped) return;
  if (!WriteSongWord(TrvFile, word)) ReportError(kWritingTrv, 0);
}

constexpr bool IsAsciiLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The offset of the character just taken.
inline int64_t TakenOffset() {
  return static_cast<int64_t>(ReadingOffset()) - 1;
}

// L<number>
void SetDefaultLength() {
  const int64_t at = TakenOffset();
  int n = ReadNumber();
  if (n == 0) {
    ReportError(kIllegalDefaultLength, LineNumber, at);
    return;
  }
  DefaultLength = static_cast<int16_t>(n);
}

// A tempo change of `amount` at `at`, at the top level (voice 0) or in a
// voice, is reported when it does not fit and warnings are asked for; the
// tempo count as read follows it.
void CheckTempo(uint64_t at, int voice, int amount) {
  if (Run().stopped || !KeepsPlaces()) return;
  if (!TempoFits(amount)) WarnTempo(at, voice, amount);
  auto word = static_cast<song::SongWord>(song::kTempoChangeBase | amount);
  if (song::WordKind(word) == song::SongWordKind::kTempoChange) {
    Run().tempo_as_read = song::ApplyTempoChange(Run().tempo_as_read, song::WordValue(word));
  }
}

// Appends the event of a note or rest whose letter is at `at`. When places
// are kept the place is kept for the merger, and a pitch that does not fit is
// reported.
void AppendNote(int voice, uint16_t pitch, int16_t units, uint64_t at) {
  VoiceList& list = VoiceLists[voice - 1];
  AppendEvent(list, song::VoiceBase(voice - 1), pitch, units);
  if (!list.lines || Run().stopped) return;
  SetLastPlace(list, at);
  CheckFlatAsNote(at);
  if (!PitchFits(pitch)) WarnPitch(at, voice, pitch);
}

// Appends a marker or tempo change event whose letter is at `at`.
void AppendMark(VoiceList& list, uint16_t kind, int16_t value, uint64_t at) {
  AppendEvent(list, kind, 0, value);
  if (list.lines && !Run().stopped) SetLastPlace(list, at);
}

// A character a voice section read with warnings passes over: a letter is
// worth a warning, as it was most likely meant as a command.
void WarnIfLetter(int c, uint64_t at) {
  if (IsAsciiLetter(c)) WarnStrayLetter(at);
}

// O<number>
void SetOctave() {
  const int64_t at = TakenOffset();
  int n = ReadNumber();
  if (n == 0) {
    ReportError(kIllegalOctave, LineNumber, at);
    return;
  }
  CurrentOctave = static_cast<int16_t>(n);
}

// A note read straight from the buffered text.
struct NoteInBuffer {
  int semitone;
  int16_t units;
  const unsigned char* next;  // where reading goes on
  uint32_t newlines;
};

// Reads the rest of a note, from `at` just after its letter, as ReadNote reads
// it, without taking anything. False when the note may reach `end`, the end of
// the bytes at hand, or has a length of 0 to report: then it is read one
// character at a time. Notes are nearly the whole of a song, so this is the
// compiler's busiest path.
[[gnu::always_inline]] inline bool ParseNoteInBuffer(int semitone, const unsigned char* at,
                                                     const unsigned char* end, NoteInBuffer& note) {
  uint32_t newlines = 0;
  auto skip_white = [&] {
    while (at != end && IsWhiteSpace(*at)) newlines += static_cast<uint32_t>(*at++ == '\n');
    return at != end;
  };

  if (!skip_white()) return false;
  if (IsSharp(*at)) {
    semitone = semitone == 12 ? 1 : semitone + 1;
    ++at;
  } else if (IsFlat(*at)) {
    semitone = semitone == 1 ? 12 : semitone - 1;
    ++at;
  }

  if (!skip_white()) return false;
  int16_t length = DefaultLength;
  if (IsDigit(*at)) {
    if (end - at < 5) return false;
    NumberScan scan = ScanNumber(at);
    if (scan.value == 0) return false;
    length = static_cast<int16_t>(scan.value);
    at += scan.taken;
    newlines += static_cast<uint32_t>(scan.newlines);
  }
  int16_t units = NoteDuration(length);

  if (!skip_white()) return false;
  while (IsDot(*at)) {
    units = static_cast<int16_t>(units + units / 2);
    ++at;
    if (!skip_white()) return false;
  }
  note = NoteInBuffer{semitone, units, at, newlines};
  return true;
}

// Reads the commands of a voice section straight from the buffered text for
// as long as they are notes that lie wholly in it. Gives the first command
// character it leaves to the interpreter, taken and as read, or kEndOfText
// when the buffered text has run out with nothing left over. `kWarnings` keeps
// each note's line and reports its pitch when it does not fit; without it the
// loop does nothing more than the notes need.
template <bool kWarnings>
int ReadNotesInBuffer(int voice) {
  VoiceList& list = VoiceLists[voice - 1];
  const TextRun run = PeekTextRun();
  const unsigned char* at = run.begin;
  const unsigned char* const end = run.end;
  uint32_t newlines = 0;
  int left = kEndOfText;
  bool no_memory = false;
  while (at != end) {
    int c = *at++;
    if (!IsCommandChar(c)) {
      newlines += static_cast<uint32_t>(c == '\n');
      if constexpr (kWarnings) {
        if (IsAsciiLetter(c)) WarnStrayLetter(OffsetOf(at - 1));
      }
      continue;
    }
    int letter = FoldCase(c);
    NoteInBuffer note;
    if (!IsNoteChar(letter) || !ParseNoteInBuffer(kLetterSemitone[letter - 'A'], at, end, note)) {
      left = c;
      break;
    }
    [[maybe_unused]] const uint64_t place = OffsetOf(at - 1);  // of the letter
    at = note.next;
    newlines += note.newlines;
    uint16_t pitch = PitchIncrement(CurrentOctave, note.semitone);
    if (!PushEvent(list, song::VoiceBase(voice - 1), pitch, note.units)) {
      no_memory = true;
      break;
    }
    if constexpr (kWarnings) {
      SetLastPlace(list, place);
      CheckFlatAsNote(place);
      if (!PitchFits(pitch)) WarnPitch(place, voice, pitch);
    }
  }
  TakeTextRun(at - run.begin, newlines);
  if (no_memory) ReportError(kNoMemory, 0);
  return left;
}

// ReadNote one character at a time, through the readers: where the note may
// reach the end of the buffered text, and for a length of 0. `at` is the
// letter's offset.
[[gnu::noinline]] void ReadNoteByChar(int letter, int voice, uint64_t at) {
  int semitone = kLetterSemitone[letter - 'A'];
  int c = FoldCase(SkipWhiteSpace());
  if (IsSharp(c)) {
    semitone = semitone == 12 ? 1 : semitone + 1;
  } else if (IsFlat(c)) {
    semitone = semitone == 1 ? 12 : semitone - 1;  // a flat rest gives -1: still a rest
  } else {
    PushBackChar(c);
  }

  c = SkipWhiteSpace();
  if (c == kEndOfText) {
    if (KeepsPlaces() && !Run().stopped) WarnDroppedNote(at, voice);
    return;
  }
  PushBackChar(c);

  int16_t length = DefaultLength;
  if (IsDigit(c)) {
    length = static_cast<int16_t>(ReadNumber());
    if (length == 0) {
      ReportError(kIllegalNoteLength, LineNumber, static_cast<int64_t>(at));
      return;
    }
  }
  int16_t units = NoteDuration(length);

  c = SkipWhiteSpace();
  while (IsDot(c)) {
    units = static_cast<int16_t>(units + units / 2);
    c = SkipWhiteSpace();
  }
  PushBackChar(c);

  AppendNote(voice, PitchIncrement(CurrentOctave, semitone), units, at);
}

}  // namespace

// note: letter [#|+|-] [digits] {.}, white space allowed between the pieces
void ReadNote(int letter, int voice) {
  const uint64_t at = ReadingOffset() - 1;
  const TextRun run = PeekTextRun();
  NoteInBuffer note;
  if (!ParseNoteInBuffer(kLetterSemitone[letter - 'A'], run.begin, run.end, note)) {
    ReadNoteByChar(letter, voice, at);
    return;
  }
  TakeTextRun(note.next - run.begin, note.newlines);
  AppendNote(voice, PitchIncrement(CurrentOctave, note.semitone), note.units, at);
}

// voice: 'V' number {command}       (number 1, 2 or 3; the next 'V' ends it)
// command: note | '<' | '>' | 'L' number | 'O' number | 'K' | 'T' number
//        | comment | message
void InterpretVoiceSection(int voice) {
  VoiceList& list = VoiceLists[voice - 1];
  for (;;) {
    // Runs of notes are read in place; what they leave comes here.
    int c = list.lines ? ReadNotesInBuffer<true>(voice) : ReadNotesInBuffer<false>(voice);
    if (Run().stopped) return;
    if (c == kEndOfText)
      c = list.lines && Run().warnings ? NextCommandCharSlow(WarnIfLetter) : NextCommandChar();
    c = FoldCase(c);
    if (IsNoteChar(c)) {
      ReadNote(c, voice);
    } else {
      switch (c) {
        case '<':
          CurrentOctave = static_cast<int16_t>(CurrentOctave - 1);
          break;
        case '>':
          CurrentOctave = static_cast<int16_t>(CurrentOctave + 1);
          break;
        case 'L':
          SetDefaultLength();
          break;
        case 'O':
          SetOctave();
          break;
        case 'K':
          AppendMark(list, song::kMarkerBase, 0, ReadingOffset() - 1);
          break;
        case 'T': {
          // T<number> in a voice: no number, or 0, is passed over without a word.
          const uint64_t at = ReadingOffset() - 1;
          int n = ReadNumber();
          if (n > 0) {
            AppendMark(list, song::kTempoChangeBase, static_cast<int16_t>(n), at);
            CheckTempo(at, voice, n);
          }
          break;
        }
        case 'V':
          // The section ends; the top level reads this V again.
          PushBackChar('V');
          return;
        default:  // a comment, a message or the end of the text
          ReadCommentOrMessage(c);
          break;
      }
    }
    if (AtEndOfText != 0) return;
  }
}

// song: {'K' | 'L' number | 'O' number | 'T' number | comment | message | voice}
void InterpretSongText() {
  while (AtEndOfText == 0) {
    int c = FoldCase(NextCommandChar());
    switch (c) {
      case 'K':
        WriteWordNow(song::kMarkerBase);
        break;
      case 'L':
        SetDefaultLength();
        break;
      case 'O':
        SetOctave();
        break;
      case 'T': {
        // T<number>: 8192 and more reach into the kind bits; no test is made.
        const int64_t at = TakenOffset();
        int n = ReadNumber();
        if (n == 0) {
          ReportError(kIllegalTempo, LineNumber, at);
        } else {
          WriteWordNow(static_cast<song::SongWord>(song::kTempoChangeBase | n));
          CheckTempo(static_cast<uint64_t>(at), 0, n);
        }
        break;
      }
      case 'V': {
        const int64_t at = TakenOffset();
        int n = ReadNumber();
        if (n >= 1 && n <= 3) {
          uint64_t& first = Run().voice_section_at[n - 1];
          if (first == kNoPlace && at >= 0) first = static_cast<uint64_t>(at);
          InterpretVoiceSection(n);
        } else {
          ReportError(kIllegalVoice, LineNumber, at);
        }
        break;
      }
      default:
        if (ReadCommentOrMessage(c)) break;
        // Notes, rests and octave steps need a voice; the end of the text here
        // means no voice was ever selected.
        ReportError(kUnknownCommand, LineNumber,
                    c == kEndOfText ? static_cast<int64_t>(Run().text.size()) : TakenOffset());
        break;
    }
  }
}

}  // namespace compiler
