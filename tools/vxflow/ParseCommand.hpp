// vxflow parse, and the reading of message files that run shares with it.
//
// Each file is one message: the 364-byte descriptor, its chained headers and the body. Its tree
// is built with the root parser "VxRoot" and parsed in full; a message that cannot be read
// prints the exception chain to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ZynException;

namespace vxflow {

enum class Print { plain, json };

// The usage line on standard error; answers the exit status 2.
int usage();

// Prints an exception and what it nests, indented by depth.
void printException(const ZynException& e, int depth);

// Reads the file and parses its message in full, printing the tree into text; with write,
// serialises it back into written. False, with the reason on standard error, when the file
// cannot be read or its message does not parse.
bool readMessage(const char* file, Print print, bool write, std::string& text,
                 std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& written);

// Every file's bytes, each checked as readMessage checks it; false at the first that fails.
bool readMessages(const std::vector<std::string>& files,
                  std::vector<std::vector<std::uint8_t>>& messages);

// vxflow parse [--json] [--write OUT] FILE...: the exit status.
int parse(int first, int argc, char** argv);

}  // namespace vxflow
