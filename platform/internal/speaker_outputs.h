// Internal to platform/ (and its tests): the two places the rendered line can
// go, behind OpenSoundOutput: a sound file written as fast as the machine
// renders, and the sound device paced to be heard. Each installs itself as the
// speaker when it opens and the silent one (pcio::InstallSilentSpeaker) when it
// closes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

// Sample rate of a file when --sample-rate is not given, and the rate asked of the
// device (which may give another).
constexpr uint32_t kFileSampleRate = 44100;
constexpr uint32_t kDeviceSampleRate = 48000;

// The most sample frames a 16-bit mono WAV file holds: its header counts its
// sizes in 32 bits, so its data stays under 4 GiB, with room for the header.
constexpr uint64_t kWavMaxFrames = (uint64_t(UINT32_MAX) - 1024) / 2;

// How many of `count` more frames fit a WAV file that holds `written` already.
// The file speaker writes those, then reports the file as not written whole.
uint64_t WavFramesThatFit(uint64_t written, uint64_t count);

// Opens options.output as WAV or FLAC, chosen by its extension, under a
// temporary name (outfile::Open), renamed over it by CloseFileSpeaker.
bool OpenFileSpeaker(const PlatformOptions& options, std::string& error);

// Holds the line until the coupling settles, ends the stream and finishes the
// file's header, also with a stop pending. Safe to call twice. Gives false when
// the file could not be written whole (the cause is already on standard error).
// Opened with options.whole_file_only, a file stopped (pcio::PendingStop) or not
// written whole is given up instead (outfile::Abandon): the one there stays.
bool CloseFileSpeaker();

// For tests: counts each file open as holding `frames` already, as if they had
// been written, so a WAV file's limit is reached without writing 4 GiB.
void CountFileFramesAsWritten(uint64_t frames);

// Makes the open file's renderers (its stems' too) start a part at pass `from`
// (StartLineRendererAt); gives the pass to write from, or `from` when no file is
// open.
uint64_t StartFileSpeakerAt(uint64_t from);

// The same for the sound device, open or opening at its first sound; gives the
// pass to write from, or `from` when there is no device.
uint64_t StartSdlSpeakerAt(uint64_t from);

// The length of what is about to be rendered, for the progress bar.
void ExpectFilePasses(uint64_t passes);

// Opens the default sound device through SDL.
bool OpenSdlSpeaker(const PlatformOptions& options, std::string& error);

// Installs a speaker that opens the default sound device at the first sound (a
// note's increments, its start or its passes) and hands that sound on to it. If
// the device cannot be opened then, the line stays silent and `no_device` is
// given the cause, the line OpenSdlSpeaker's error would be. Closed by
// CloseSdlSpeaker, opened or not.
void OpenSdlSpeakerAtFirstSound(const PlatformOptions& options,
                                void (*no_device)(const std::string& error));

// Lets what was rendered be heard, the line settle to silence, and closes the
// device. With a stop pending it closes at once, and a stop that comes while it
// waits cuts the wait short; it never carries the stop out. Safe to call twice.
void CloseSdlSpeaker();

// Samples the device was given of the line held, during notes, because rendering
// fell behind (a machine too busy to keep up): 0 when every note was heard as
// rendered. Counts from the last OpenSdlSpeaker, and keeps its count after closing.
uint64_t SdlSpeakerLateSamples();

// Samples of held line the device rendered when it ran dry between the first
// pass and the close, in notes or between them: how much later than in a file
// the rest of the song was heard, less any dropped unheard when a note started.
// Keeps its count after closing.
uint64_t SdlSpeakerHeldSamples();

// The most sound, in seconds, that was rendered and not yet heard when a pacing
// wait let the song go on: at most about 50 ms. Keeps its value after closing.
double SdlSpeakerMostAhead();

}  // namespace platform
