#include "songlang/text_buffer.h"

#include <algorithm>
#include <cstdint>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace songlang {
namespace {

// The size runs this far ahead of the length, so that it is seldom set.
constexpr std::size_t kSizeStep = 65536;
// The most room a repeat's promise reserves.
constexpr double kMostExpected = 64.0 * 1024 * 1024;

}  // namespace

void StartText(TextBuffer& b, std::string& text) {
  text.clear();
  b.text = &text;
  b.base = text.data();
  b.sized = text.size();
  b.length = 0;
}

void ReserveText(TextBuffer& b, std::size_t n) {
  std::string& text = *b.text;
  text.reserve(n);
  b.base = text.data();
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = (begin + text.capacity()) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void GrowText(TextBuffer& b, std::size_t n) {
  std::string& text = *b.text;
  // The capacity is reserved ahead; the size grows a step at a time within it.
  if (b.length + n + kSizeStep > text.capacity()) ReserveText(b, 2 * text.capacity() + kSizeStep);
  text.resize(b.length + n + kSizeStep);
  b.sized = text.size();
  b.base = text.data();
}

void ExpectText(TextBuffer& b, std::size_t before, int count, std::size_t read, std::size_t size) {
  double whole = double(before) + double(b.length - before) * count;
  // Half as much again: a text that runs past the guess is copied whole,
  // while room never written is never touched.
  whole =
      std::min(kMostExpected, whole * double(size) / double(std::max<std::size_t>(read, 1)) * 1.5);
  if (whole > double(b.text->capacity())) ReserveText(b, std::size_t(whole));
}

void FinishText(TextBuffer& b) {
  b.text->resize(b.length);
  b.sized = b.length;
  b.base = b.text->data();
}

}  // namespace songlang
