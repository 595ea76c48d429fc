// Extension options of the programs: arguments of the form --name, --name VALUE
// and --name=value are taken out of the argument list before the programs read
// their positional arguments, so the original command lines keep their meaning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace song {

struct LongOption {
  std::string name;  // without the leading "--"
  std::string value;
  bool has_value = false;
};

// Removes every "--name" argument from argv (shifting the rest down and lowering
// argc) and gives them in order. A name listed in `takes_value` takes the next
// argument as its value unless written as --name=value. A lone "--" ends the
// options and is removed. Gives false with `error` set when a value is missing.
bool TakeLongOptions(int& argc, char** argv, const std::vector<std::string_view>& takes_value,
                     std::vector<LongOption>& options, std::string& error);

}  // namespace song
