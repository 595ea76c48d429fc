/*
 * Removes long options from argv in place: a write index copies each kept argument down over the
 * removed ones, while each option, with its value if it has one, is appended to `options`.
 */
#include "song/command_line.h"

#include <algorithm>

namespace song {

bool TakeLongOptions(int& argc, char** argv, const std::vector<std::string_view>& takes_value,
                     std::vector<LongOption>& options, std::string& error) {
  // Starts at 1 so argv[0] stays; `kept` never passes `i`, so copying down never overwrites an
  // unread argument.
  int kept = 1;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // "-", "-x" and every argument after "--" stay as positional arguments.
    if (options_ended || arg.size() < 2 || arg.substr(0, 2) != "--") {
      argv[kept++] = argv[i];
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    LongOption option;
    std::string_view body = arg.substr(2);
    std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
      option.name = std::string(body.substr(0, eq));
      option.value = std::string(body.substr(eq + 1));
      option.has_value = true;
    } else {
      option.name = std::string(body);
      // Only a name without "=" looks for its value in the next argument; "--name=" gives an empty
      // value with has_value true.
      bool wants = std::find(takes_value.begin(), takes_value.end(), body) != takes_value.end();
      if (wants) {
        // On this early return argc is unchanged, while argv may already be partly shifted.
        if (i + 1 >= argc) {
          error = "option --" + option.name + " needs a value";
          return false;
        }
        option.value = argv[++i];
        option.has_value = true;
      }
    }
    options.push_back(std::move(option));
  }
  argc = kept;
  // Restores the terminating null; `kept` is at most the original argc.
  argv[argc] = nullptr;
  return true;
}

}  // namespace song
