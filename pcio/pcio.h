// The PC services the playback code calls: the one-bit speaker line, masking
// around a note, the keyboard's status test and read, and the time of day.
// Callers use the free functions below; which implementation answers them (the
// sound device, a sound file, the terminal, the test fake) is installed once at
// start-up. Nothing here renders sound or decodes keys itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcio {

// The bytes the synthesizer writes to the speaker port for a low and a high level.
constexpr uint8_t kPortLow = 0x48;
constexpr uint8_t kPortHigh = 0x4A;

// One pass of the synthesizer as the line carried it, one bit per voice. Voice 3
// is written first and voice 1 last; voice 1 then holds the line for the rest of
// the pass (1, 1 and 2 equal sub-slots for voices 3, 2 and 1).
using PassLevels = uint8_t;
constexpr PassLevels kVoice1High = 1;
constexpr PassLevels kVoice2High = 2;
constexpr PassLevels kVoice3High = 4;

// The port byte of one voice's level within a pass.
constexpr uint8_t PortByte(PassLevels pass, PassLevels voice_bit) {
  return (pass & voice_bit) ? kPortHigh : kPortLow;
}

// Where the line's passes go. `passes` receives blocks in playing order, between
// `begin_note` (interrupts masked) and `end_note` (interrupts enabled; everything
// written so far is committed, so a key test after it sees the note as ended).
// Called once per block, never per pass. `note_increments` comes once before
// each note's `begin_note` with the note's three increments (voices 1, 2, 3)
// and the passes of the note skipped before the first one written (0 from its
// start): a hint for an output that draws each voice's ideal tone; the passes
// alone carry the line, and a speaker may ignore it.
struct Speaker {
  void* self;
  void (*begin_note)(void* self);
  void (*passes)(void* self, const PassLevels* levels, std::size_t count);
  void (*end_note)(void* self);
  void (*note_increments)(void* self, uint16_t inc1, uint16_t inc2, uint16_t inc3,
                          uint64_t skipped);
};

constexpr int kNoMoreInput = -1;

// Key input with the DOS meanings: `waiting` looks and reads nothing; `read` waits
// for one code 0-255 (an extended key gives 0, then its scan code), or gives
// kNoMoreInput when input has ended and no key can ever come.
struct Keyboard {
  void* self;
  bool (*waiting)(void* self);
  int (*read)(void* self);
};

struct TimeOfDay {
  uint8_t hour;        // 0-23
  uint8_t minute;      // 0-59
  uint8_t second;      // 0-59
  uint8_t hundredths;  // 0-99
};

struct Clock {
  void* self;
  TimeOfDay (*now)(void* self);
};

// Installs an implementation; the struct is copied. Installing replaces the last one.
void InstallSpeaker(const Speaker& speaker);
void InstallKeyboard(const Keyboard& keyboard);
void InstallClock(const Clock& clock);

// Installs the speaker the machine starts with, which drops every pass: the one
// an output puts back when it closes.
void InstallSilentSpeaker();

// The services, as the playback code calls them.
void NoteIncrements(uint16_t inc1, uint16_t inc2, uint16_t inc3,
                    uint64_t skipped);  // before a note's mask
void MaskInterrupts();                  // a note begins
void EnableInterrupts();                // a note has ended
void WritePasses(const PassLevels* levels, std::size_t count);
uint8_t InputStatus();  // 0xFF when a key is waiting, else 0; reads nothing
bool KeyTest();         // true when a key is waiting; reads nothing
int KeyRead();          // waits; 0-255, or kNoMoreInput
TimeOfDay GetTimeOfDay();

// Stopping on a signal. A handler calls RequestStop, which is async-signal-safe
// and only records the signal. The request is carried out by the installed stop
// handler through CheckStop: after each block of passes (WritePasses), in a key
// read's wait, and where the platform closes. A speaker's own waits (pacing,
// playing out) never carry it out: they see PendingStop and return at once. The
// platform's handler finishes the output, restores the terminal and ends the
// program with that signal.
void RequestStop(int signal);
int PendingStop();  // the signal asked for, or 0
void InstallStopHandler(void (*handler)(int signal));
void CheckStop();  // runs the stop handler when a stop is pending

// Passes written since the program started, across all notes: the emulated
// machine's own time base.
uint64_t PassesPlayed();

// The last pass written (all low before any): the level the line is held at
// until the next note.
PassLevels LastPassLevels();

}  // namespace pcio
