// Draws a song's timeline as a piano roll: time across, pitch up, the three
// voices in three colours with a legend, markers and tempo changes as lines.
// Long songs wrap into rows of equal length. Writes PNG or SVG through Cairo.
#pragma once

#include <cstdint>
#include <string>

#include "dump/song_timeline.h"
#include "song/voice_colours.h"

namespace dump {

// The voices' colours are song/'s, as the studio's; a PNG shows them unblended
// inside every note.
using song::kVoiceColours;
using song::Rgb;

constexpr double kPixelsPerSecond = 48;
constexpr double kRowSeconds = 25;  // a longer song wraps into rows of this length
constexpr int kMaxRows = 12;        // beyond which the rows hold more time each

// Draws `line`, played at `pass_rate` passes per second and titled `title`, to
// `path`: PNG when it ends in ".png", SVG when in ".svg" (either case). Gives
// false with `error` set for another extension or when the file cannot be written.
bool DrawPicture(const SongTimeline& line, uint32_t pass_rate, const std::string& title,
                 const std::string& path, std::string& error);

// Frees the font caches that drawing text fills in Cairo and fontconfig. Call it
// only when no picture is being drawn, before exit, so that leak checkers see a
// clean end; a later drawing fills them again.
void ReleasePictureCaches();

// True when `path` names a picture format DrawPicture writes.
bool IsPicturePath(const std::string& path);

}  // namespace dump
