// vxflow parse, and the reading of message files that run shares with it.
//
// Each file is one message: the 364-byte descriptor, its chained headers and the body. Its tree
// is built with the root parser "VxRoot" and parsed in full; a message that cannot be read
// prints the exception chain to standard error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class ZynException;
class ZynParserFactory;

namespace vxflow {

// The tree as indented text, as JSON, or parsed in full and not printed.
enum class Print { plain, json, none };

// The help of a verb ("parse", "constants", "run"; empty for the program's own) on standard
// output; answers the exit status 0.
int help(const std::string& verb);

// A bad command line: the reason and the short usage of the verb on standard error; answers the
// exit status, 2 unless given (run's is 1).
int usageError(const std::string& verb, const std::string& reason, int status = 2);

// The count and the noun, plural unless the count is 1: "1 byte", "2 bytes".
inline std::string counted(std::uint64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// True when the text is UTF-8 by UTF-8's own rule: no surrogates (ED A0 80 to ED BF BF), no
// overlong forms, nothing above U+10FFFF. A name in other bytes would reach the library as
// another name than the one given, or as one the queue manager's code page cannot hold.
bool isUtf8(const std::string& text);

// The text as a refusal quotes it: control characters and a backslash escaped as the tree print
// writes them, and every byte that is not part of a UTF-8 character as \xHH.
std::string escaped(const std::string& text);

// Prints an exception and what it nests, indented by depth.
void printException(const ZynException& e, int depth);

// Reads the file and parses its message in full; with out, serialises the tree back into that
// file; then prints the tree on output as it walks it. False, with the reason on standard error,
// when the file cannot be read, its message does not parse or out cannot be written: nothing is
// printed then.
bool readMessage(const char* file, Print print, const char* out, std::ostream& output,
                 std::vector<std::uint8_t>& bytes);

// Every file's bytes, each checked as readMessage checks it; false at the first that fails.
bool readMessages(const std::vector<std::string>& files,
                  std::vector<std::vector<std::uint8_t>>& messages);

struct ParseOptions {
  bool json = false;
  const char* out = nullptr;  // --write OUT
  std::vector<const char*> files;
};

// vxflow parse [--json] [--write OUT] FILE...: the options from argv[first] on, read before
// anything is brought up (the program has answered a --help already); -1 when they are good,
// else the exit status of the usage error given.
int parseOptions(int first, int argc, char** argv, ParseOptions& options);

// The parse itself: the exit status.
int parse(const ParseOptions& options);

// vxflow constants [--json]: every entry of one report of the factory, in report order, one a
// line (scope, name and value separated by tabs, the value as the tree print shows it); with
// --json an array of {"scope", "name", "value"} objects, the value in the tree print's JSON
// form. constantsOptions reads the command line as parseOptions does; constants answers the
// exit status.
int constantsOptions(int first, int argc, char** argv, bool& json);
int constants(bool json, ZynParserFactory& factory);

}  // namespace vxflow
