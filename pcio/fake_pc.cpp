/*
 * Implements the fake's services as free functions that cast `self` back to the FakePc that
 * Install registers. Passes merges a pass into the last run only when its levels match and the
 * current note already has passes, so runs split at every note start. LevelsAt walks the runs to
 * find one pass. A key counts as waiting once total_passes reaches its at_pass, and Now hands out
 * scripted times before the fixed one.
 */
#include "pcio/fake_pc.h"

#include <cassert>

namespace pcio {
namespace {

void BeginNote(void* self) {
  auto& pc = *static_cast<FakePc*>(self);
  // The asserts enforce strict pairing: a second BeginNote before EndNote fails, and so does a
  // Passes or EndNote outside a note.
  assert(!pc.masked);
  pc.masked = true;
  pc.notes.push_back({pc.total_passes, 0});
}

void Passes(void* self, const PassLevels* levels, std::size_t count) {
  auto& pc = *static_cast<FakePc*>(self);
  assert(pc.masked);
  for (std::size_t i = 0; i < count; ++i) {
    // False for a note's first pass, whose count is still 0, so a new run starts even when its
    // levels equal those of the previous note's last pass.
    bool same_note = !pc.runs.empty() && pc.notes.back().passes > 0;
    if (same_note && pc.runs.back().levels == levels[i]) {
      ++pc.runs.back().passes;
    } else {
      pc.runs.push_back({levels[i], 1});
    }
    ++pc.notes.back().passes;
  }
  pc.total_passes += count;
}

void EndNote(void* self) {
  auto& pc = *static_cast<FakePc*>(self);
  assert(pc.masked);
  pc.masked = false;
}

bool Waiting(void* self) {
  auto& pc = *static_cast<FakePc*>(self);
  ++pc.status_checks;
  return !pc.keys.empty() && pc.keys.front().at_pass <= pc.total_passes;
}

int Read(void* self) {
  auto& pc = *static_cast<FakePc*>(self);
  if (pc.keys.empty()) return kNoMoreInput;
  // A read waits: time passes until the next key arrives.
  int code = pc.keys.front().code;
  pc.keys.pop_front();
  return code;
}

TimeOfDay Now(void* self) {
  auto& pc = *static_cast<FakePc*>(self);
  if (pc.clock_script.empty()) return pc.now;
  TimeOfDay t = pc.clock_script.front();
  pc.clock_script.pop_front();
  return t;
}

}  // namespace

void FakePc::Install() {
  InstallSpeaker({this, BeginNote, Passes, EndNote, nullptr});  // no use for the hint
  InstallKeyboard({this, Waiting, Read});
  InstallClock({this, Now});
}

PassLevels FakePc::LevelsAt(uint64_t index) const {
  for (const Run& run : runs) {
    // With runs {A,3} and {B,2}, index 4 skips 3 passes, leaving 1 < 2, which gives B.
    if (index < run.passes) return run.levels;
    index -= run.passes;
  }
  return 0;
}

void FakePc::PortBytesAt(uint64_t index, uint8_t out[3]) const {
  PassLevels p = LevelsAt(index);
  out[0] = PortByte(p, kVoice3High);
  out[1] = PortByte(p, kVoice2High);
  out[2] = PortByte(p, kVoice1High);
}

}  // namespace pcio
