/*
 * Tells whether any of the diagnostics is an error; an empty list gives false.
 */
#include "songlang/diagnostic.h"

namespace songlang {

bool HasError(const std::vector<Diagnostic>& ds) {
  for (const Diagnostic& d : ds) {
    if (d.severity == Severity::kError) return true;
  }
  return false;
}

}  // namespace songlang
