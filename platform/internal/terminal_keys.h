// Internal to platform/ (and its tests); StartPlatform opens the keys.
// Keys from standard input with the DOS meanings: a status test that reads
// nothing, a read without echo, extended keys as 0 then the PC scan code.
// On a terminal it turns off line editing and echo (signals stay on) and gives
// the settings back as found at every exit and while the program is suspended;
// from a pipe or a file it reads the bytes as keys and touches nothing. A
// background job of its terminal touches it only once brought to the foreground.
#pragma once

#include <string>

namespace platform {

// Installs the keyboard. On a terminal, saves its settings, switches to key
// mode, restores it at exit and on Ctrl-Z (re-entering on continue) and for
// Ctrl-\. In the background of its terminal it says so on standard error and
// waits to be brought to the foreground before it does any of that or reads a
// key. Gives false with `error` set when it cannot.
bool OpenKeyboard(std::string& error);

// Gives the terminal back as it was found and puts back the signal actions
// OpenKeyboard changed. Safe to call when nothing is open, and twice.
void CloseKeyboard();

// From the first key read on, when keys come from a terminal: after each read,
// the line is held (its last pass written again) until the passes written since
// that first key match the wall-clock time since it, at `pass_rate` passes a
// second. A sound file then keeps the time that passed between notes; a read
// that finds its key already due (a note longer than the wait) adds nothing.
// From a pipe or a file nothing is added. OpenKeyboard turns it off.
void HoldLineInKeyWaits(uint32_t pass_rate);

// Wakes a key read that is waiting, so it sees a stop request (pcio::RequestStop)
// at once, whichever thread took the signal. Async-signal-safe.
void WakeKeyRead();

}  // namespace platform
