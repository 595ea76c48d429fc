// The command-line front the programs share: extension options of the forms
// --name, --name VALUE and --name=value taken out of the argument list before
// the programs read their positional arguments (so the original command lines
// keep their meaning), whole numbers read against one table of ranges, --help
// and --version recognised alike, and the check that two names reach one file.
// What each option means, and the words of most messages, stay with each program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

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

// The values a number option accepts, both ends included.
struct NumberRange {
  uint32_t lo;
  uint32_t hi;
};

// --rate, in every program: passes per second of the emulated machine.
constexpr NumberRange kPassRateRange{1, 100000000};
// --tempo: a tempo count, one 16-bit word (0 counts as 65536 where it is used).
constexpr NumberRange kTempoCountRange{0, 65535};
// --sample-rate: output rates the line renderer steps the line at directly.
constexpr NumberRange kSampleRateRange{8000, 192000};

// How an option's value is read.
enum class OptionValue : uint8_t {
  kNone,    // a switch: --name alone
  kText,    // --name VALUE or --name=value, any text
  kNumber,  // the same, a whole number in the rule's range
};

// One option a program accepts.
struct OptionRule {
  std::string_view name;  // without the leading "--"
  OptionValue value = OptionValue::kNone;
  NumberRange range{0, 0};     // for kNumber
  std::string_view what = "";  // for kNumber: what the number is, for the error
};

// An option as read against its rule.
struct OptionFound {
  std::string_view name;  // the rule's name
  std::string text;       // the value as written (kText, kNumber)
  uint32_t number = 0;    // the value (kNumber)
};

// Takes the --options out of argv (TakeLongOptions) and reads each against
// `rules`, --help and --version among them as switches. Gives false with
// `error` set at the first that does not read: "unknown option --NAME (see
// --help)", "option --NAME takes no value", "option --NAME needs a value", or
// "--NAME VALUE is no WHAT from LO to HI" for a number out of its range.
bool ReadOptions(int& argc, char** argv, const std::vector<OptionRule>& rules,
                 std::vector<OptionFound>& found, std::string& error);

// How compile reports are written (--diagnostics): TarvComp's classic report,
// the form of compilers (gcc), or one JSON object a line (json).
enum class ReportForm : uint8_t { kClassic, kGcc, kJson };

// Reads the value of --diagnostics, for every program that takes it. Gives
// false with `error` set ("--diagnostics takes gcc or json, not "VALUE"").
bool ReadReportForm(std::string_view value, ReportForm& form, std::string& error);

// Reads a whole decimal number in `range`: digits only, no sign, no spaces, at
// most ten of them. Gives false, leaving `out` alone, for anything else.
bool ParseNumber(std::string_view text, NumberRange range, uint32_t& out);

// The two options every program offers, read alike everywhere.
enum class StandardOption { kNone, kHelp, kVersion };

// kHelp for --help, kVersion for --version (with a value or without: the caller
// rejects a value in its own words), kNone for any other option.
StandardOption FindStandardOption(const LongOption& option);

// "option --NAME takes no value", for an option that is a switch.
std::string TakesNoValue(const LongOption& option);

// Writes `text` to `out` and flushes it. Gives false when it could not be
// written whole (a full disk, a closed pipe), so --help is no false success.
bool WriteText(std::FILE* out, const char* text);

// Opens /dev/null on each of the descriptors 0-2 that is closed, so that no file
// the program opens later takes the place of a standard stream (a sound file on
// descriptor 1 would get the console's lines in its samples). Call it first.
void KeepStandardStreamsOpen();

// True when both names reach one existing file, however they are written
// (links, "./", ".."). An empty name reaches no file.
bool SameFile(const std::string& a, const std::string& b);

// True when `name` reaches the file open on descriptor `fd`.
bool IsOpenFile(const std::string& name, int fd);

}  // namespace cli
