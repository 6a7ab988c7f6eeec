// vxflow parse, and the reading of message files that run shares with it.
#include "ParseCommand.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"

namespace vxflow {

namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string lowerHex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string jsonValue(const ZynValue& value) {
  if (!value.isValid()) return "null";
  const std::string text = value.valueAsCharacter().toUtf8();
  switch (value.kind()) {
    case ZynValue::Integer:
      return text;
    case ZynValue::Character:
      return jsonString(text);
    case ZynValue::Boolean:
      return value.booleanValue() ? "true" : "false";
    case ZynValue::ByteArray:
      return "{\"blob\": \"" + lowerHex(value.byteArrayValue()) + "\"}";
    case ZynValue::Date:
      return "{\"date\": " + jsonString(text) + "}";
    case ZynValue::GmtTime:
      return "{\"gmttime\": " + jsonString(text) + "}";
    case ZynValue::Time:
      return "{\"time\": " + jsonString(text) + "}";
    case ZynValue::GmtTimeStamp:
      return "{\"gmttimestamp\": " + jsonString(text) + "}";
    case ZynValue::TimeStamp:
      return "{\"timestamp\": " + jsonString(text) + "}";
    case ZynValue::Interval:
      return "{\"interval\": " + jsonString(text) + "}";
    case ZynValue::Float:
      return "{\"float\": " + text + "}";
    default:
      return "null";
  }
}

// Walks the tree below root in document order without recursion: enter(element, depth, first)
// before an element's children (first: it is its parent's first child), leave(element) after
// them. The parent links lead back up, so a tree of any depth is walked in constant stack.
template <class Enter, class Leave>
void walkTree(ZynSyntaxElement* root, Enter&& enter, Leave&& leave) {
  ZynSyntaxElement* at = root;
  std::size_t depth = 0;
  bool first = true;
  for (;;) {
    enter(*at, depth, first);
    if (ZynSyntaxElement* child = at->firstChild()) {
      at = child;
      ++depth;
      first = true;
      continue;
    }
    for (;;) {
      leave(*at);
      if (at == root) return;
      if (ZynSyntaxElement* next = at->nextSibling()) {
        at = next;
        first = false;
        break;
      }
      at = at->parent();
      --depth;
    }
  }
}

// One object per element; the type is the type word without the parse-state flags.
void printJson(ZynSyntaxElement* root, std::string& out) {
  walkTree(
      root,
      [&](ZynSyntaxElement& element, std::size_t, bool first) {
        if (!first) out += ", ";
        out += "{\"name\": " + jsonString(element.name().toUtf8()) +
               ", \"type\": " + std::to_string(element.typeWithoutFlags());
        const ZynValue value = element.value();
        if (value.kind() != ZynValue::None) out += ", \"value\": " + jsonValue(value);
        out += ", \"children\": [";
      },
      [&](ZynSyntaxElement&) { out += "]}"; });
}

std::string plainValue(const ZynValue& value) {
  if (!value.isValid()) return "NULL";
  if (value.kind() == ZynValue::Character) return "'" + value.valueAsCharacter().toUtf8() + "'";
  if (value.kind() == ZynValue::ByteArray) return "X'" + lowerHex(value.byteArrayValue()) + "'";
  return value.valueAsCharacter().toUtf8();
}

// Two spaces of indent a level down to kIndentLevels; deeper elements keep that indent and show
// their level, so that a line never outgrows the element it shows.
constexpr std::size_t kIndentLevels = 32;

void printPlain(ZynSyntaxElement* root, std::string& out) {
  walkTree(
      root,
      [&](ZynSyntaxElement& element, std::size_t depth, bool) {
        out.append(std::min(depth, kIndentLevels) * 2, ' ');
        if (depth > kIndentLevels) out += "[" + std::to_string(depth) + "] ";
        out += element.name().toUtf8();
        const ZynValue value = element.value();
        if (value.kind() != ZynValue::None) out += " = " + plainValue(value);
        out += '\n';
      },
      [](ZynSyntaxElement&) {});
}

// Every element and value read, as the printers read them, and nothing kept.
void parseInFull(ZynSyntaxElement* root) {
  walkTree(
      root, [](ZynSyntaxElement& element, std::size_t, bool) { (void)element.value(); },
      [](ZynSyntaxElement&) {});
}

// A message's length is 32-bit.
constexpr std::uint64_t kLongestMessage = 0xFFFFFFFFu;
constexpr std::size_t kDescriptorLength = 364;

// The file's bytes; false with why not.
bool readFile(const char* file, std::vector<std::uint8_t>& bytes, std::string& why) {
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    why = "it is a directory";
    return false;
  }
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kLongestMessage) {
    why = "it has " + std::to_string(status.st_size) + " bytes, and a message has at most " +
          std::to_string(kLongestMessage);
    return false;
  }
  try {
    bytes.clear();
    if (S_ISREG(status.st_mode)) bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > kLongestMessage) {
        why = "it has more than " + std::to_string(kLongestMessage) +
              " bytes, the most a message has";
        return false;
      }
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    bytes = {};
    why = "out of memory";
    return false;
  }
  return true;
}

}  // namespace

bool readMessage(const char* file, Print print, bool write, std::string& text,
                 std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& written) {
  std::string why;
  if (!readFile(file, bytes, why)) {
    std::fprintf(stderr, "vxflow: cannot read %s: %s\n", file, why.c_str());
    return false;
  }
  if (bytes.size() < kDescriptorLength) {
    std::fprintf(stderr,
                 "vxflow: %s is too short: %zu bytes, and a message starts with its %zu-byte "
                 "descriptor\n",
                 file, bytes.size(), kDescriptorLength);
    return false;
  }
  try {
    ZynMessageGroup group;
    ZynMessage message(&group, nullptr, ZynMessageOptions(),
                       ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                       ZynString(u"VxRoot"));
    try {
      message.refreshElementsFromBitStream();
      if (print == Print::json) {
        printJson(message.rootElement(), text);
        text += '\n';
      } else if (print == Print::plain) {
        printPlain(message.rootElement(), text);
      } else {
        parseInFull(message.rootElement());
      }
      if (write) {
        const ZynBuffer serialised = message.refreshBitStreamFromElements();
        written.assign(serialised.data(), serialised.data() + serialised.length());
      }
    } catch (const ZynException& e) {
      std::cerr << "vxflow: " << file << ":\n";
      printException(e, 1);
      return false;
    }
  } catch (const std::bad_alloc&) {
    text = {};
    written = {};
    std::fprintf(stderr, "vxflow: cannot read %s: out of memory for its tree\n", file);
    return false;
  }
  return true;
}

bool readMessages(const std::vector<std::string>& files,
                  std::vector<std::vector<std::uint8_t>>& messages) {
  for (const std::string& file : files) {
    std::string text;
    std::vector<std::uint8_t> bytes, written;
    if (!readMessage(file.c_str(), Print::none, false, text, bytes, written)) return false;
    messages.push_back(std::move(bytes));
  }
  return true;
}

int parseOptions(int first, int argc, char** argv, ParseOptions& options) {
  bool& json = options.json;
  const char*& out = options.out;
  std::vector<const char*>& files = options.files;
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") return help("parse");
    if (option == "--json") {
      json = true;
    } else if (option == "--write") {
      if (i + 1 >= argc) return usageError("parse", "--write needs a file to write");
      out = argv[++i];
    } else if (option.size() > 1 && option[0] == '-') {
      return usageError("parse", "unknown option " + option);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return usageError("parse", "parse needs a message file");
  if (out && files.size() != 1) return usageError("parse", "--write takes one message file");
  return -1;
}

int parse(const ParseOptions& options) {
  const bool json = options.json;
  const char* out = options.out;
  int status = 0;
  for (const char* file : options.files) {
    std::string text;
    std::vector<std::uint8_t> bytes, written;
    if (!readMessage(file, json ? Print::json : Print::plain, out != nullptr, text, bytes,
                     written)) {
      status = 1;
      continue;
    }
    // Written before the tree is printed: a write that fails prints nothing.
    if (out) {
      errno = 0;
      std::ofstream o(out, std::ios::binary);
      o.write(reinterpret_cast<const char*>(written.data()),
              static_cast<std::streamsize>(written.size()));
      o.close();
      if (!o) {
        std::fprintf(stderr, "vxflow: cannot write %s: %s\n", out,
                     errno ? std::strerror(errno) : "write failed");
        status = 1;
        continue;
      }
    }
    std::cout << text;
  }
  return status;
}

int constantsOptions(int first, int argc, char** argv, bool& json) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") return help("constants");
    if (option != "--json")
      return usageError("constants", option.size() > 1 && option[0] == '-'
                                         ? "unknown option " + option
                                         : "constants takes no file: " + option);
    json = true;
  }
  return -1;
}

int constants(bool json, ZynParserFactory& factory) {
  std::vector<ConstantEntry> entries;
  factory.reportAllConstants(entries, nullptr);
  std::string out = json ? "[\n" : "";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ConstantEntry& entry = entries[i];
    if (json) {
      out += "  {\"scope\": " + jsonString(entry.scope().toUtf8()) +
             ", \"name\": " + jsonString(entry.name().toUtf8()) +
             ", \"value\": " + jsonValue(entry.value()) + "}" +
             (i + 1 < entries.size() ? ",\n" : "\n");
    } else {
      out += entry.scope().toUtf8() + '\t' + entry.name().toUtf8() + '\t' +
             plainValue(entry.value()) + '\n';
    }
  }
  if (json) out += "]\n";
  std::cout << out;
  return 0;
}

}  // namespace vxflow
