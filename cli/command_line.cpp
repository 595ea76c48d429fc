/*
 * Takes long options out of the argument list, reads them against per-program rules, parses
 * bounded decimal numbers and compares files by device and node. TakeLongOptions compacts argv in
 * place and collects the options in order. ReadOptions builds its list of options that take a
 * value from the rules, calls TakeLongOptions, then checks each option against the rules, with
 * help and version added as switches. KeepStandardStreamsOpen must run before any other open so
 * that descriptors 0-2 stay the standard streams. SameFile and IsOpenFile both rest on SameNode's
 * device-and-node test.
 */
#include "cli/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace cli {
namespace {

// One file: the same device and the same node on it.
bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool TakeLongOptions(int& argc, char** argv, const std::vector<std::string_view>& takes_value,
                     std::vector<LongOption>& options, std::string& error) {
  // kept starts at 1 so argv[0] stays put; positional arguments are copied down in order, and kept
  // never passes i.
  int kept = 1;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" or anything not starting with "--" is positional, and after "--" every argument
    // is.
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
    // The first "=" splits the argument, so "--a=b=c" gives name "a" and value "b=c", and
    // "--name=" gives an empty value with has_value set.
    std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
      option.name = std::string(body.substr(0, eq));
      option.value = std::string(body.substr(eq + 1));
      option.has_value = true;
    } else {
      option.name = std::string(body);
      bool wants = std::find(takes_value.begin(), takes_value.end(), body) != takes_value.end();
      if (wants) {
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
  // kept never exceeds the original argc, so this slot lies within argv, whose entry at argc is a
  // null pointer by the C rules.
  argv[argc] = nullptr;
  return true;
}

bool ParseNumber(std::string_view text, NumberRange range, uint32_t& out) {
  // Ten digits keep the value below 10^10, so the uint64_t cannot overflow; since hi is a
  // uint32_t, "4294967296" passes the digit loop but fails the range check.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value < range.lo || value > range.hi) return false;
  out = uint32_t(value);
  return true;
}

bool ReadOptions(int& argc, char** argv, const std::vector<OptionRule>& rules,
                 std::vector<OptionFound>& found, std::string& error) {
  std::vector<std::string_view> takes_value;
  for (const OptionRule& rule : rules) {
    if (rule.value != OptionValue::kNone) takes_value.push_back(rule.name);
  }
  std::vector<LongOption> options;
  if (!TakeLongOptions(argc, argv, takes_value, options, error)) return false;
  for (const LongOption& option : options) {
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : rules) {
      // If names repeat, the last matching rule wins; the program's rules are searched before the
      // standard ones, so a program rule named "help" takes precedence.
      if (r.name == option.name) rule = &r;
    }
    static constexpr OptionRule kStandard[] = {{"help"}, {"version"}};
    for (const OptionRule& r : kStandard) {
      if (rule == nullptr && r.name == option.name) rule = &r;
    }
    if (rule == nullptr) {
      error = "unknown option --" + option.name + " (see --help)";
      return false;
    }
    if (rule->value == OptionValue::kNone && option.has_value) {
      error = TakesNoValue(option);
      return false;
    }
    OptionFound f{rule->name, option.value, 0};
    // A kText value stays text only, with number left at 0.
    if (rule->value == OptionValue::kNumber && !ParseNumber(option.value, rule->range, f.number)) {
      error = "--" + option.name + " " + option.value + " is no " + std::string(rule->what) +
              " from " + std::to_string(rule->range.lo) + " to " + std::to_string(rule->range.hi);
      return false;
    }
    found.push_back(std::move(f));
  }
  return true;
}

bool ReadReportForm(std::string_view value, ReportForm& form, std::string& error) {
  if (value == "gcc" || value == "json") {
    form = value == "gcc" ? ReportForm::kGcc : ReportForm::kJson;
    return true;
  }
  error = "--diagnostics takes gcc or json, not \"" + std::string(value) + "\"";
  return false;
}

StandardOption FindStandardOption(const LongOption& option) {
  if (option.name == "help") return StandardOption::kHelp;
  if (option.name == "version") return StandardOption::kVersion;
  return StandardOption::kNone;
}

std::string TakesNoValue(const LongOption& option) {
  return "option --" + option.name + " takes no value";
}

bool WriteText(std::FILE* out, const char* text) {
  const bool written = std::fputs(text, out) >= 0;
  return std::fflush(out) == 0 && written;
}

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails only for a closed descriptor; the open call then takes the lowest free one.
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free descriptor is this one, as the ones below it are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // When open lands on another number, that descriptor is closed again and fd stays closed.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Both names must exist; a missing file or an empty name gives false instead of comparing the
  // strings.
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
    return false;
  }
  return SameNode(sa, sb);
}

bool IsOpenFile(const std::string& name, int fd) {
  struct stat named, open;
  if (name.empty() || ::stat(name.c_str(), &named) != 0 || ::fstat(fd, &open) != 0) return false;
  return SameNode(named, open);
}

}  // namespace cli
