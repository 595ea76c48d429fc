// The one status line a program may keep on standard error while it plays: it
// is shown only when standard error is a terminal and the program turned it
// on, redrawn at most kStatusRedrawsPerSecond times a second, and cleared by
// ClearStatusLine, which the platform's close (its end and its stop path) also
// calls, so no exit leaves it behind. TarvRun's position line and the sound
// file's progress bar are both drawn here.
#pragma once

#include <string_view>

namespace platform {

constexpr int kStatusRedrawsPerSecond = 10;

// Turns the line on (when standard error is a terminal) or off.
void EnableStatusLine(bool on);

// True when a redraw is due now: the line is on and the last one was at least
// 1/kStatusRedrawsPerSecond s ago. The caller then makes the text and shows it.
bool StatusLineDue();

// Puts the next redraw off until `ms` milliseconds from now: a line for work
// that may be over before it is worth showing.
void DelayStatusLine(int ms);

// Draws `text` over the line (cut to the terminal's width), due or not.
void ShowStatusLine(std::string_view text);

// Rubs out the line and leaves `text` (not cut) in its place with the line
// ended, as the last word of what the line showed; nothing when the line is off.
void FinishStatusLine(std::string_view text);

// Rubs out the line when it is shown. Safe to call at any time, and twice.
void ClearStatusLine();

}  // namespace platform
