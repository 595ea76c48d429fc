/*
 * Loads compiled song files and plays them: LoadTarvFile opens the file and hands it with its
 * length to LoadTarvStream, which allocates one word more than the file holds, puts the tempo
 * count in word 0 and converts the file's words from little-endian. Every load failure is written
 * to standard error and returns kNoSong. The play calls hold the buffer in an OwnedSong so it is
 * freed on each return, and PlayFile fixes at compile time which player runs and whether it loops.
 */
#include "tarvfunc/tarv_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "pcio/pcio.h"
#include "song/file_names.h"
#include "tarvfunc/tarv_synth.h"

namespace tarvfunc {
namespace {

using song::SongBuffer;
using song::SongWord;

constexpr const char* kMessages[] = {
    /* 0 */ "Unknown error.",
    /* 1 */ "Error opening file.",
    /* 2 */ "Error determining file length.",
    /* 3 */ "Error allocating memory.",
    /* 4 */ "Error reading entire file.",
    /* 5 */ "File too large.",
};
// Ties the table's length to the last code, so a new code needs its message here.
static_assert(std::size(kMessages) == kErrorFileTooLarge + 1);

constexpr SongBuffer kNoSong{nullptr, 0};

// The length of an open file in bytes, or -1 when it has none to tell (a pipe,
// a device). Lengths beyond 32 bits are given as the largest 32-bit one: too large either way.
int32_t FileLength(std::FILE* file) {
  struct stat st;
  // A file that is no regular file gets -1, which LoadTarvStream refuses as a length error.
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size > INT32_MAX ? INT32_MAX : int32_t(st.st_size);
}

template <void (*kPlay)(const SongBuffer&), bool kLoop>
int16_t PlayFile(const char* name, uint16_t tempo) {
  const OwnedSong song(LoadTarvFile(name, tempo));
  if (song.buffer().words == nullptr) return -1;
  if (kLoop) {
    while (!pcio::KeyTest()) kPlay(song.buffer());
  } else {
    kPlay(song.buffer());
  }
  return TakeWaitingKey();
}

}  // namespace

int16_t TakeWaitingKey() {
  if (!pcio::KeyTest()) return 0;
  int code = pcio::KeyRead();
  return code == pcio::kNoMoreInput ? 0 : int16_t(code & 0xFF);
}

const char* TarvErrorMessage(int code) {
  // Codes of 0, below 0 or above 5 all take message 0.
  if (code < kErrorOpening || code > kErrorFileTooLarge) code = 0;
  return kMessages[code];
}

void PlayTarvError(int code) {
  std::fprintf(stderr, "\r\nPlayTarv: %s\r\n", TarvErrorMessage(code));
}

void LoopTarvError(int code) {
  std::fprintf(stderr, "\r\nLoopTarv: %s\r\n", TarvErrorMessage(code));
}

SongBuffer LoadTarvStream(std::FILE* file, int32_t length, uint16_t tempo) {
  if (length <= 0) {
    PlayTarvError(kErrorLength);
    return kNoSong;
  }
  // Refused before anything is read: the buffer's byte count must fit 16 bits.
  if (length > kMaxTarvFileBytes) {
    PlayTarvError(kErrorFileTooLarge);
    return kNoSong;
  }
  // An odd last byte is left out: 7 bytes give 3 words and a buffer of 4.
  std::size_t file_words = std::size_t(length) / 2;
  auto* words = static_cast<SongWord*>(std::malloc((1 + file_words) * sizeof(SongWord)));
  if (words == nullptr) {
    PlayTarvError(kErrorMemory);
    return kNoSong;
  }
  words[0] = tempo;
  std::size_t read = std::fread(words + 1, 2, file_words, file);
  // A short read is kept; only a read giving no whole word at all fails.
  if (read == 0) {
    std::free(words);
    PlayTarvError(kErrorReading);
    return kNoSong;
  }
  // The file is little-endian whatever the machine is.
  for (std::size_t i = 1; i <= read; ++i) {
    unsigned char bytes[2];
    std::memcpy(bytes, &words[i], 2);
    words[i] = song::LoadWordLE(bytes);
  }
  return {words, 1 + read};
}

SongBuffer LoadTarvFile(const char* name, uint16_t tempo) {
  const std::string path = song::WithDefaultExtension(name, song::kCompiledExtension);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    PlayTarvError(kErrorOpening);
    return kNoSong;
  }
  SongBuffer song = LoadTarvStream(file, FileLength(file), tempo);
  // Closed on success and failure alike.
  std::fclose(file);
  return song;
}

void FreeTarvBuffer(const SongBuffer& buffer) {
  std::free(const_cast<SongWord*>(buffer.words));
}

OwnedSong& OwnedSong::operator=(OwnedSong&& other) noexcept {
  // Guards a self-move, which would otherwise free the buffer it keeps.
  if (this != &other) {
    FreeTarvBuffer(buffer_);
    buffer_ = other.buffer_;
    // Emptied so the source's destructor frees nothing.
    other.buffer_ = kNoSong;
  }
  return *this;
}

int16_t PlayTarvFile(const char* name, uint16_t tempo) {
  const OwnedSong song(LoadTarvFile(name, tempo));
  if (song.buffer().words == nullptr) return -1;
  PlayTarvBuffer(song.buffer());
  return 0;
}

int16_t PlayTarvFileKey(const char* name, uint16_t tempo) {
  return PlayFile<PlayTarvBufferKey, false>(name, tempo);
}

int16_t LoopTarvFile(const char* name, uint16_t tempo) {
  return PlayFile<PlayTarvBuffer, true>(name, tempo);
}

int16_t LoopTarvFileKey(const char* name, uint16_t tempo) {
  return PlayFile<PlayTarvBufferKey, true>(name, tempo);
}

}  // namespace tarvfunc
