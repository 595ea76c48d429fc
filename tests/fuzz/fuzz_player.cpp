// The loader and the play calls on any compiled song file: the input is the
// file's bytes. The load must keep exactly the file's whole words, or refuse the
// file with the right message; playing must sound exactly the notes that a plain
// reading of the words gives, pass by pass, and stop where a waiting key says.
// The speaker here only counts and checks passes; nothing is rendered. Songs
// longer than kBudget passes are loaded and measured but not played, so that
// every input takes well under a second.
#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pcio/pcio.h"
#include "tarvfunc/tarv_file.h"
#include "tarvfunc/tarv_synth.h"

namespace {

constexpr uint64_t kBudget = 1u << 16;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stdout, "fuzz_player: %s\n", what);
    std::fflush(stdout);
    std::abort();
  }
}

// What the loader writes to standard error, gathered here.
std::string g_messages;

// One note as a plain reading of the words gives it.
struct Note {
  uint16_t inc1, inc2, inc3;
  uint64_t passes;
};

// The words read by the rule of the format, independent of the synthesizer's code.
std::vector<Note> ReadNotes(const song::SongBuffer& b) {
  std::vector<Note> notes;
  if (b.count == 0) return notes;
  uint16_t tempo = b.words[0];
  uint16_t inc[3] = {0, 0, 0};
  for (std::size_t i = 1; i < b.count; ++i) {
    uint16_t w = b.words[i];
    uint16_t v = w & 0x1FFF;
    switch (w >> 13) {
      case 0:
        return notes;
      case 1:
        notes.push_back(
            {inc[0], inc[1], inc[2], uint64_t(v ? v : 65536) * uint64_t(tempo ? tempo : 65536)});
        break;
      case 2:
        tempo = v > 4095 ? uint16_t(tempo + (v & 0x0FFF)) : uint16_t(tempo - v);
        break;
      case 3:
        break;
      case 4:
        inc[0] = v;
        break;
      case 5:
        inc[1] = v;
        break;
      default:
        inc[2] = v;
        break;
    }
  }
  return notes;
}

// The machine: checks every pass against the notes expected, in order (a new
// playing of the same song starts again at its first note), and has a key
// waiting once `key_at` passes have been written.
struct Machine {
  std::vector<Note> expected;
  std::size_t next_note = 0;
  bool masked = false;
  uint64_t in_note = 0;
  uint16_t acc1 = 0, acc2 = 0, acc3 = 0;
  uint64_t passes = 0;
  uint64_t notes = 0;
  uint64_t key_at = UINT64_MAX;
  uint8_t key_code = 0;
  uint64_t status_checks = 0;
  bool key_read = false;
};
Machine g_pc;

void BeginNote(void*) {
  Check(!g_pc.masked, "a note begins inside a note");
  if (g_pc.next_note == g_pc.expected.size()) g_pc.next_note = 0;
  Check(g_pc.next_note < g_pc.expected.size(), "a note where the song has none");
  g_pc.masked = true;
  g_pc.in_note = 0;
  g_pc.acc1 = g_pc.acc2 = g_pc.acc3 = 0;
}

void Passes(void*, const pcio::PassLevels* levels, std::size_t count) {
  Check(g_pc.masked, "passes outside a note");
  const Note& note = g_pc.expected[g_pc.next_note];
  Check(g_pc.in_note + count <= note.passes, "a note longer than its Duration word says");
  for (std::size_t i = 0; i < count; ++i) {
    g_pc.acc3 = uint16_t(g_pc.acc3 + note.inc3);
    g_pc.acc2 = uint16_t(g_pc.acc2 + note.inc2);
    g_pc.acc1 = uint16_t(g_pc.acc1 + note.inc1);
    pcio::PassLevels want =
        pcio::PassLevels(((g_pc.acc3 >> 15) << 2) | ((g_pc.acc2 >> 15) << 1) | (g_pc.acc1 >> 15));
    Check(levels[i] == want, "a pass with the wrong levels");
  }
  g_pc.in_note += count;
  g_pc.passes += count;
}

void EndNote(void*) {
  Check(g_pc.masked, "a note ends that never began");
  Check(g_pc.in_note == g_pc.expected[g_pc.next_note].passes, "a note shorter than its word");
  g_pc.masked = false;
  g_pc.next_note++;
  g_pc.notes++;
}

bool Waiting(void*) {
  g_pc.status_checks++;
  return !g_pc.key_read && g_pc.passes >= g_pc.key_at;
}

int Read(void*) {
  Check(Waiting(nullptr), "a key read with none waiting");
  g_pc.key_read = true;
  return g_pc.key_code;
}

void StartMachine(const std::vector<Note>& expected, uint64_t key_at, uint8_t key_code) {
  g_pc = Machine{};
  g_pc.expected = expected;
  g_pc.key_at = key_at;
  g_pc.key_code = key_code;
  g_messages.clear();
}

std::string g_dir;
std::string g_song_path;

void RemoveDir() {
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

uint32_t Hash(const uint8_t* data, std::size_t size) {
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

std::string Message(const char* text) {
  return std::string("\r\nPlayTarv: ") + text + "\r\n";
}

// Loads `claimed` bytes' worth of the song from a stream that holds `size` bytes.
tarvfunc::OwnedSong LoadFromMemory(const uint8_t* data, std::size_t size, int32_t claimed,
                                   uint16_t tempo) {
  static const uint8_t kNothing = 0;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(size ? data : &kNothing), size ? size : 1, "rb");
  Check(f != nullptr, "fmemopen failed");
  if (size == 0) std::fgetc(f);  // at its end
  tarvfunc::OwnedSong b(tarvfunc::LoadTarvStream(f, claimed, tempo));
  std::fclose(f);
  return b;
}

// The passes sounded up to and including the note at whose end a key waits.
uint64_t PassesUntilKey(const std::vector<Note>& notes, uint64_t key_at, bool loop,
                        uint64_t* played_notes) {
  uint64_t passes = 0;
  uint64_t count = 0;
  for (std::size_t i = 0;; i = (i + 1) % notes.size()) {
    if (!loop && i == 0 && count != 0) break;
    if (notes.empty()) break;
    passes += notes[i].passes;
    ++count;
    if (passes >= key_at) break;
  }
  *played_notes = count;
  return passes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cookie_io_functions_t io{};
  io.write = [](void*, const char* buffer, std::size_t size) -> ssize_t {
    g_messages.append(buffer, size);
    return ssize_t(size);
  };
  std::FILE* sink = fopencookie(nullptr, "w", io);
  setvbuf(sink, nullptr, _IONBF, 0);
  stderr = sink;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarv_fuzz_XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
  g_dir = pattern;
  g_song_path = g_dir + "/song.trv";
  std::atexit(RemoveDir);

  pcio::InstallSpeaker({nullptr, BeginNote, Passes, EndNote, nullptr});
  pcio::InstallKeyboard({nullptr, Waiting, Read});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint32_t hash = Hash(data, size);
  uint16_t tempo = uint16_t(1 + hash % 4);
  uint8_t key_code = uint8_t(hash >> 24);

  // The load from memory.
  StartMachine({}, UINT64_MAX, 0);
  const tarvfunc::OwnedSong owned = LoadFromMemory(data, size, int32_t(size), tempo);
  const song::SongBuffer& b = owned.buffer();
  std::size_t words = size / 2;
  if (size == 0) {
    Check(b.words == nullptr && g_messages == Message("Error determining file length."),
          "an empty file is not refused as it should be");
  } else if (size > std::size_t(tarvfunc::kMaxTarvFileBytes)) {
    Check(b.words == nullptr && g_messages == Message("File too large."),
          "a file too large is not refused");
  } else if (words == 0) {
    Check(b.words == nullptr && g_messages == Message("Error reading entire file."),
          "a file of one byte is not refused");
  } else {
    Check(b.words != nullptr && g_messages.empty(), "a good file is refused");
    Check(b.count == 1 + words && b.words[0] == tempo, "the buffer has the wrong size");
    for (std::size_t i = 0; i < words; ++i) {
      Check(b.words[1 + i] == uint16_t(data[2 * i] | data[2 * i + 1] << 8), "a word misread");
    }
  }
  if (b.words == nullptr) return 0;

  // A stream that ends before the length it was said to have: only the words read count.
  if (size < std::size_t(tarvfunc::kMaxTarvFileBytes)) {
    int32_t claimed =
        int32_t(std::min<std::size_t>(size + 1 + hash % 300, tarvfunc::kMaxTarvFileBytes));
    const tarvfunc::OwnedSong short_read = LoadFromMemory(data, size, claimed, tempo);
    const song::SongBuffer& s = short_read.buffer();
    Check(s.words != nullptr && s.count == b.count, "a short read keeps the wrong words");
    Check(std::memcmp(s.words, b.words, b.count * 2) == 0, "a short read keeps other words");
  }

  std::vector<Note> notes = ReadNotes(b);
  uint64_t total = 0;
  for (const Note& n : notes) total += n.passes;
  Check(tarvfunc::SongPasses(b) == total, "SongPasses disagrees with the words");
  if (total > kBudget) return 0;

  // Both play calls on the buffer.
  StartMachine(notes, UINT64_MAX, 0);
  tarvfunc::PlayTarvBuffer(b);
  Check(!g_pc.masked && g_pc.passes == total && g_pc.notes == notes.size(),
        "PlayTarvBuffer does not play the song whole");
  Check(g_pc.status_checks == 0, "PlayTarvBuffer looks at the keyboard");

  uint64_t key_at = hash % (total + 2);
  uint64_t played = 0;
  uint64_t until_key = PassesUntilKey(notes, key_at, false, &played);
  StartMachine(notes, key_at, key_code);
  tarvfunc::PlayTarvBufferKey(b);
  Check(!g_pc.masked && g_pc.passes == until_key && g_pc.notes == played,
        "PlayTarvBufferKey does not stop after the note at whose end a key waits");
  Check(g_pc.status_checks == played, "one key check after every note");

  // The play calls that load by name.
  std::FILE* f = std::fopen(g_song_path.c_str(), "wb");
  Check(f != nullptr && std::fwrite(data, 1, size, f) == size && std::fclose(f) == 0,
        "cannot write the song file");
  int16_t key_result = total >= key_at ? key_code : 0;

  StartMachine(notes, key_at, key_code);
  Check(tarvfunc::PlayTarvFile(g_song_path.c_str(), tempo) == 0 && g_pc.passes == total,
        "PlayTarvFile does not play the song whole");
  Check(!g_pc.key_read && g_messages.empty(), "PlayTarvFile takes a key");

  StartMachine(notes, key_at, key_code);
  int16_t result = tarvfunc::PlayTarvFileKey(g_song_path.c_str(), tempo);
  Check(result == key_result && g_pc.passes == until_key, "PlayTarvFileKey's result is wrong");

  if (total > 0) {
    // Whole playings until a key waits, tested before each.
    uint64_t playings = (key_at + total - 1) / total;
    StartMachine(notes, key_at, key_code);
    result = tarvfunc::LoopTarvFile(g_song_path.c_str(), tempo);
    Check(result == key_code && g_pc.passes == playings * total, "LoopTarvFile's playings");

    uint64_t loop_until = key_at == 0 ? 0 : PassesUntilKey(notes, key_at, true, &played);
    StartMachine(notes, key_at, key_code);
    result = tarvfunc::LoopTarvFileKey(g_song_path.c_str(), tempo);
    Check(result == key_code && g_pc.passes == loop_until, "LoopTarvFileKey's stop");
  }
  Check(g_messages.empty(), "a message while playing");
  return 0;
}
