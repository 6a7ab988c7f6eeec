// The options of vxflow run.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "ParseCommand.hpp"
#include "RunCommand.hpp"
#include "VxAdmin.hpp"

namespace vxflow {

namespace {

// A whole decimal number from min to max.
bool number(const char* text, std::int64_t min, std::int64_t max, std::int64_t& value) {
  // The first character must be a digit because strtoll would also take leading blanks and a sign:
  // " 5", "+5" and "-5" are refused here, and so is an empty text, whose first character is the
  // NUL.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoll reports an overflow through errno and never clears it, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  // Text after the digits, as in "10x", leaves end short of the NUL. On failure value keeps what
  // it held.
  if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

// NAME=VALUE with a name that is not empty.
bool assignment(const std::string& text, std::string& name, std::string& value) {
  // The first equals sign splits, so "a=b=c" gives "a" and "b=c", and "a=" gives an empty value.
  const std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string::npos) return false;
  name = text.substr(0, equals);
  value = text.substr(equals + 1);
  return true;
}

}  // namespace

// Fields are filled as the arguments are read, so after a false return options may be half set and
// must not be used. A repeated option with a single field keeps its last value, while files, --set
// and --flow add up in the order given.
bool parseRunOptions(int first, int argc, char** argv, RunOptions& options, std::string& error) {
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  FlowSettings& flow = options.flow;
  bool sized = false;
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    // A lone "-" or an empty argument counts as a file; "--" does not end the options but is
    // refused as unknown.
    if (option.size() < 2 || option[0] != '-') {
      options.files.push_back(option);
      continue;
    }
    if (option == "--json") {
      options.json = true;
      continue;
    }
    // Each name here must be handled by a branch below. A new numeric one also needs a row in
    // kRanges, since the last branch uses the row it looks up without testing for the end.
    static const char* const kWithValue[] = {
        "--input",    "--output", "--requeue", "--dead-letter",       "--catch",
        "--failure",  "--set",    "--flow",    "--backout-threshold", "--fail-every",
        "--generate", "--size",   "--timeout", "--write-dir"};
    if (std::none_of(std::begin(kWithValue), std::end(kWithValue),
                     [&](const char* known) { return option == known; })) {
      error = "unknown option " + option;
      return false;
    }
    if (i + 1 >= argc) {
      error = option + " needs a value";
      return false;
    }
    // The next argument is taken whatever it looks like: "--input --json" names a queue "--json".
    const char* value = argv[++i];
    std::int64_t n = 0;
    std::string* queue = option == "--input"         ? &flow.input
                         : option == "--output"      ? &flow.output
                         : option == "--requeue"     ? &flow.requeue
                         : option == "--dead-letter" ? &flow.deadLetter
                         : option == "--catch"       ? &flow.catchQueue
                         : option == "--failure"     ? &flow.failureQueue
                                                     : nullptr;
    if (queue) {
      // As the queue manager reads the name from its field: trailing blanks are padding.
      *queue = vx::admin::fieldText(value, std::strlen(value));
      // The length is checked after the trimming, so a name of blanks alone is refused as empty.
      if (queue->empty() || queue->size() > 48) {
        error = option + " needs a queue name of 1 to 48 bytes";
        return false;
      }
      if (!isUtf8(*queue)) {
        error = option + " needs a queue name in UTF-8, and \"" + escaped(*queue) + "\" is not";
        return false;
      }
    } else if (option == "--set" || option == "--flow") {
      // Names and values reach the host as its text: other bytes would be another name there,
      // a queue's say, that no put could convert.
      if (!isUtf8(value)) {
        error = option + " needs UTF-8, and \"" + escaped(value) + "\" is not";
        return false;
      }
      Setting setting;
      std::string name;
      if (!assignment(value, name, setting.value)) {
        error = option + " needs NAME=VALUE, not " + value;
        return false;
      }
      if (option == "--flow") {
        setting.name = name;
        flow.properties.push_back(setting);
        continue;
      }
      // The first dot splits, so "input.a.b=1" sets "a.b" on "input". Whether such a node exists
      // is not checked here.
      const std::size_t dot = name.find('.');
      if (dot == 0 || dot == std::string::npos || dot + 1 == name.size()) {
        error = "--set needs NODE.ATTRIBUTE=VALUE, not " + std::string(value);
        return false;
      }
      setting.node = name.substr(0, dot);
      setting.name = name.substr(dot + 1);
      flow.attributes.push_back(setting);
    } else if (option == "--write-dir") {
      if (!*value) {
        error = "bad value for --write-dir: it is empty";
        return false;
      }
      options.writeDir = value;
    } else {
      // The numbers, each a whole decimal number in its range.
      const struct {
        const char* option;
        std::int64_t min, max;
      } kRanges[] = {{"--backout-threshold", 0, kInt32Max},
                     {"--fail-every", 1, kInt32Max},
                     {"--generate", 1, kInt32Max},
                     {"--size", 0, 100 * 1024 * 1024},
                     {"--timeout", 0, 24 * 3600}};
      const auto* range = std::find_if(std::begin(kRanges), std::end(kRanges),
                                       [&](const auto& r) { return option == r.option; });
      if (!number(value, range->min, range->max, n)) {
        error = "bad value for " + option + ": " + value + " (a whole number from " +
                std::to_string(range->min) + " to " + std::to_string(range->max) + ")";
        return false;
      }
      // The range's upper limit is the largest int32, so the cast loses nothing.
      if (option == "--backout-threshold") flow.backoutThreshold = static_cast<std::int32_t>(n);
      if (option == "--fail-every") options.failEvery = n;
      if (option == "--generate") options.generate = n;
      if (option == "--size") {
        options.size = static_cast<std::size_t>(n);
        sized = true;
      }
      if (option == "--timeout") options.timeout = static_cast<double>(n);
    }
  }
  // The size has a default, so only the flag tells that --size was given. Checking after the loop
  // lets --size stand before --generate, and a count of 0 can only mean no --generate, as its
  // range starts at 1.
  if (sized && options.generate == 0) {
    error = "--size needs --generate";
    return false;
  }
  if (options.files.empty() && options.generate == 0) {
    error = "run needs message files or --generate N";
    return false;
  }
  return true;
}

}  // namespace vxflow
