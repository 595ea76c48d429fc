#include "compiler/song_interpreter.h"

#include "compiler/error_report.h"
#include "compiler/pitch_table.h"
#include "compiler/run_state.h"
#include "compiler/text_reader.h"
#include "song/song_word.h"

namespace tarvcomp {
namespace {

constexpr uint16_t kVoiceBase[4] = {0, song::kVoice1Base, song::kVoice2Base, song::kVoice3Base};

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
  if (RunStopped) return;
  if (!WriteSongWord(TrvFile, word)) ReportError(kWritingTrv, 0);
}

// L<number>
void SetDefaultLength() {
  int n = ReadNumber();
  if (n == 0) {
    ReportError(kIllegalDefaultLength, LineNumber);
    return;
  }
  DefaultLength = static_cast<int16_t>(n);
}

// O<number>
void SetOctave() {
  int n = ReadNumber();
  if (n == 0) {
    ReportError(kIllegalOctave, LineNumber);
    return;
  }
  CurrentOctave = static_cast<int16_t>(n);
}

// A note read straight from the buffered text.
struct NoteInBuffer {
  int semitone;
  int16_t units;
  unsigned char* next;  // where reading goes on
  uint32_t newlines;
};

// Reads the rest of a note, from `at` just after its letter, as ReadNote reads
// it, without taking anything. False when the note may reach `end`, the end of
// the bytes at hand, or has a length of 0 to report: then it is read one
// character at a time. Notes are nearly the whole of a song, so this is the
// compiler's busiest path.
[[gnu::always_inline]] inline bool ParseNoteInBuffer(int semitone, unsigned char* at,
                                                     unsigned char* end, NoteInBuffer& note) {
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
// when the buffered text has run out with nothing left over.
int ReadNotesInBuffer(int voice) {
  VoiceList& list = VoiceLists[voice - 1];
  unsigned char* at = TextFile.next;
  unsigned char* const end = TextFile.limit;
  uint32_t newlines = 0;
  int left = kEndOfText;
  bool no_memory = false;
  while (at != end) {
    int c = *at++;
    if (!IsCommandChar(c)) {
      newlines += static_cast<uint32_t>(c == '\n');
      continue;
    }
    int letter = FoldCase(c);
    NoteInBuffer note;
    if (!IsNoteChar(letter) || !ParseNoteInBuffer(kLetterSemitone[letter - 'A'], at, end, note)) {
      left = c;
      break;
    }
    at = note.next;
    newlines += note.newlines;
    if (!PushEvent(list, kVoiceBase[voice], PitchIncrement(CurrentOctave, note.semitone),
                   note.units)) {
      no_memory = true;
      break;
    }
  }
  TextFile.next = at;
  LineNumber += newlines;
  if (no_memory) ReportError(kNoMemory, 0);
  return left;
}

// ReadNote one character at a time, through the readers: where the note may
// reach the end of the buffered text, and for a length of 0.
[[gnu::noinline]] void ReadNoteByChar(int letter, int voice) {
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
  if (c == kEndOfText) return;
  PushBackChar(c);

  int16_t length = DefaultLength;
  if (IsDigit(c)) {
    length = static_cast<int16_t>(ReadNumber());
    if (length == 0) {
      ReportError(kIllegalNoteLength, LineNumber);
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

  AppendEvent(VoiceLists[voice - 1], kVoiceBase[voice], PitchIncrement(CurrentOctave, semitone),
              units);
}

}  // namespace

// note: letter [#|+|-] [digits] {.}, white space allowed between the pieces
void ReadNote(int letter, int voice) {
  NoteInBuffer note;
  if (!ParseNoteInBuffer(kLetterSemitone[letter - 'A'], TextFile.next, TextFile.limit, note)) {
    ReadNoteByChar(letter, voice);
    return;
  }
  TextFile.next = note.next;
  LineNumber += note.newlines;
  AppendEvent(VoiceLists[voice - 1], kVoiceBase[voice],
              PitchIncrement(CurrentOctave, note.semitone), note.units);
}

void InterpretVoiceSection(int voice) {
  VoiceList& list = VoiceLists[voice - 1];
  for (;;) {
    // Runs of notes are read in place; what they leave comes here.
    int c = ReadNotesInBuffer(voice);
    if (RunStopped) return;
    if (c == kEndOfText) c = NextCommandChar();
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
          AppendEvent(list, song::kMarkerBase, 0, 0);
          break;
        case 'T': {
          // T<number> in a voice: no number, or 0, is passed over without a word.
          int n = ReadNumber();
          if (n > 0) AppendEvent(list, song::kTempoChangeBase, 0, static_cast<int16_t>(n));
          break;
        }
        case '!':
        case '*':
          SkipComment(c);
          break;
        case '$':
        case '?':
          EchoMessage(c);
          break;
        case 'V':
          // The section ends; the top level reads this V again.
          PushBackChar('V');
          return;
        default:  // the end of the text
          break;
      }
    }
    if (AtEndOfText != 0) return;
  }
}

void InterpretSongText() {
  while (AtEndOfText == 0) {
    int c = FoldCase(NextCommandChar());
    switch (c) {
      case '!':
      case '*':
        SkipComment(c);
        break;
      case '$':
      case '?':
        EchoMessage(c);
        break;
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
        int n = ReadNumber();
        if (n == 0) {
          ReportError(kIllegalTempo, LineNumber);
        } else {
          WriteWordNow(static_cast<song::SongWord>(song::kTempoChangeBase | n));
        }
        break;
      }
      case 'V': {
        int n = ReadNumber();
        if (n >= 1 && n <= 3) {
          InterpretVoiceSection(n);
        } else {
          ReportError(kIllegalVoice, LineNumber);
        }
        break;
      }
      default:
        // Notes, rests and octave steps need a voice; the end of the text here
        // means no voice was ever selected.
        ReportError(kUnknownCommand, LineNumber);
        break;
    }
  }
}

}  // namespace tarvcomp
