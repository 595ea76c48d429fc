// Preloaded into a program under measurement: the file named by
// SDL_DISKAUDIOFILE is opened without a stdio buffer, so each device buffer
// that SDL's disk driver writes reaches the file at once, not a block later.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" FILE* fopen64(const char* path, const char* mode);

namespace {
using OpenFn = FILE* (*)(const char*, const char*);

FILE* Unbuffered(FILE* f, const char* path) {
  const char* stream = std::getenv("SDL_DISKAUDIOFILE");
  if (f && stream && std::strcmp(path, stream) == 0) std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}
}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
  static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "fopen"));
  return Unbuffered(real(path, mode), path);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
  static OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "fopen64"));
  return Unbuffered(real(path, mode), path);
}
