// Reports of the richer song language are the compiler's diagnostics
// (compiler/diagnostics.h): the same data, written by the same gcc and JSON
// writers. Places count in the text the user wrote, lines and columns as
// editors count them (columns in UTF-8 characters).
#pragma once

#include <vector>

#include "compiler/diagnostics.h"

namespace songlang {

using Diagnostic = compiler::Diagnostic;
using Severity = compiler::Severity;

// True when any of `ds` is an error.
bool HasError(const std::vector<Diagnostic>& ds);

}  // namespace songlang
