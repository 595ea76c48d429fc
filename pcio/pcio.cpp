/*
 * Routes each service to the Speaker, Keyboard or Clock installed last, held in file-level globals
 * that start as no-op defaults. WritePasses counts the passes and keeps the last level before
 * handing the block to the speaker. A stop stays only a recorded signal until CheckStop finds an
 * installed handler.
 */
#include "pcio/pcio.h"

#include <csignal>

namespace pcio {
namespace {

void NoNote(void*) {}
void NoIncrements(void*, uint16_t, uint16_t, uint16_t, uint64_t) {}
void DropPasses(void*, const PassLevels*, std::size_t) {}
bool NothingWaiting(void*) {
  return false;
}
int NoKey(void*) {
  return kNoMoreInput;
}
TimeOfDay Midnight(void*) {
  return {0, 0, 0, 0};
}

// Until something is installed the machine is silent, has no keys and stands at midnight.
constexpr Speaker kSilentSpeaker{nullptr, NoNote, DropPasses, NoNote, NoIncrements};
Speaker g_speaker = kSilentSpeaker;
Keyboard g_keyboard{nullptr, NothingWaiting, NoKey};
Clock g_clock{nullptr, Midnight};
uint64_t g_passes_played = 0;
PassLevels g_last_levels = 0;
volatile std::sig_atomic_t g_stop_signal = 0;
void (*g_stop_handler)(int) = nullptr;

}  // namespace

void InstallSpeaker(const Speaker& speaker) {
  g_speaker = speaker;
  // A missing note_increments is filled with a no-op, so NoteIncrements can call it without a
  // check; the other members are taken as given.
  if (!g_speaker.note_increments) g_speaker.note_increments = NoIncrements;
}
void InstallKeyboard(const Keyboard& keyboard) {
  g_keyboard = keyboard;
}
void InstallClock(const Clock& clock) {
  g_clock = clock;
}
void InstallSilentSpeaker() {
  g_speaker = kSilentSpeaker;
}

void NoteIncrements(uint16_t inc1, uint16_t inc2, uint16_t inc3, uint64_t skipped) {
  g_speaker.note_increments(g_speaker.self, inc1, inc2, inc3, skipped);
}
void MaskInterrupts() {
  g_speaker.begin_note(g_speaker.self);
}
void EnableInterrupts() {
  g_speaker.end_note(g_speaker.self);
}

void WritePasses(const PassLevels* levels, std::size_t count) {
  // The count grows before the speaker sees the block; PassesPlayed is the time base of the
  // emulated clock.
  g_passes_played += count;
  // An empty block leaves the last levels unchanged but still reaches the speaker.
  if (count > 0) g_last_levels = levels[count - 1];
  g_speaker.passes(g_speaker.self, levels, count);
  // The stop runs only after the speaker has the whole block.
  if (g_stop_signal) CheckStop();
}

void RequestStop(int signal) {
  g_stop_signal = signal;
}
int PendingStop() {
  return g_stop_signal;
}
void InstallStopHandler(void (*handler)(int)) {
  g_stop_handler = handler;
}
void CheckStop() {
  // With no handler installed, the request stays pending: this does nothing, and PendingStop still
  // reports the signal.
  if (g_stop_signal && g_stop_handler) g_stop_handler(g_stop_signal);
}

uint8_t InputStatus() {
  return g_keyboard.waiting(g_keyboard.self) ? 0xFF : 0x00;
}
bool KeyTest() {
  return g_keyboard.waiting(g_keyboard.self);
}
int KeyRead() {
  return g_keyboard.read(g_keyboard.self);
}
TimeOfDay GetTimeOfDay() {
  return g_clock.now(g_clock.self);
}
uint64_t PassesPlayed() {
  return g_passes_played;
}

PassLevels LastPassLevels() { return g_last_levels; }

}  // namespace pcio
