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
#include <sstream>
#include <string>
#include <vector>

#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynString.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"

namespace vxflow {

namespace {

// The control character at text[i] that is written escaped, in both prints: C0 and DEL, and C1
// (U+0080 to U+009F, 0xC2 0x80 to 0xC2 0x9F in UTF-8), which terminals may take as commands.
// Its code point, or -1 for any other character.
int controlAt(const std::string& text, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return c;
  if (c != 0xC2 || i + 1 == text.size()) return -1;
  const unsigned char next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9F ? next : -1;
}

// The printers write as they walk, and a value's text in pieces: the memory of a print stays
// that of the message, however large its values. Both prints write a control character as an
// escape and a backslash as two; JSON also escapes a quote and writes C0 as \u00HH, the text
// print as \xHH.
void writeEscaped(std::ostream& out, const std::string& text, bool json) {
  std::size_t plain = 0;  // where the run of characters written as they are starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int control = controlAt(text, i);
    if (control < 0 && c != '\\' && !(json && c == '"')) continue;
    out.write(text.data() + plain, static_cast<std::streamsize>(i - plain));
    char escaped[8];
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        if (control >= 0x80) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(control));
          ++i;
        } else {
          std::snprintf(escaped, sizeof escaped, json ? "\\u%04x" : "\\x%02x", c);
        }
        out << escaped;
    }
    plain = i + 1;
  }
  out.write(text.data() + plain, static_cast<std::streamsize>(text.size() - plain));
}

void writeJsonString(std::ostream& out, const std::string& text) {
  out << '"';
  writeEscaped(out, text, true);
  out << '"';
}

void writeLowerHex(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  char chunk[8192];
  std::size_t n = 0;
  for (std::uint8_t b : bytes) {
    chunk[n++] = digits[b >> 4];
    chunk[n++] = digits[b & 0xF];
    if (n == sizeof chunk) {
      out.write(chunk, static_cast<std::streamsize>(n));
      n = 0;
    }
  }
  out.write(chunk, static_cast<std::streamsize>(n));
}

void writeJsonValue(std::ostream& out, const ZynValue& value) {
  if (!value.isValid()) {
    out << "null";
    return;
  }
  if (value.kind() == ZynValue::ByteArray) {
    out << "{\"blob\": \"";
    writeLowerHex(out, value.byteArrayValue());
    out << "\"}";
    return;
  }
  const std::string text = value.valueAsCharacter().toUtf8();
  // The times, dates and intervals: their text as the one member of an object.
  const char* member = nullptr;
  switch (value.kind()) {
    case ZynValue::Integer:
      out << text;
      return;
    case ZynValue::Character:
      writeJsonString(out, text);
      return;
    case ZynValue::Boolean:
      out << (value.booleanValue() ? "true" : "false");
      return;
    case ZynValue::Float:
      out << "{\"float\": " << text << '}';
      return;
    case ZynValue::Date:
      member = "date";
      break;
    case ZynValue::GmtTime:
      member = "gmttime";
      break;
    case ZynValue::Time:
      member = "time";
      break;
    case ZynValue::GmtTimeStamp:
      member = "gmttimestamp";
      break;
    case ZynValue::TimeStamp:
      member = "timestamp";
      break;
    case ZynValue::Interval:
      member = "interval";
      break;
    default:
      out << "null";
      return;
  }
  out << "{\"" << member << "\": ";
  writeJsonString(out, text);
  out << '}';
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
void printJson(ZynSyntaxElement* root, std::ostream& out) {
  walkTree(
      root,
      [&](ZynSyntaxElement& element, std::size_t, bool first) {
        if (!first) out << ", ";
        out << "{\"name\": ";
        writeJsonString(out, element.name().toUtf8());
        out << ", \"type\": " << element.typeWithoutFlags();
        const ZynValue value = element.value();
        if (value.kind() != ZynValue::None) {
          out << ", \"value\": ";
          writeJsonValue(out, value);
        }
        out << ", \"children\": [";
      },
      [&](ZynSyntaxElement&) { out << "]}"; });
  out << '\n';
}

// Text for the indented print: a control character would forge a line of the tree or reach the
// terminal as a command, so each is written as an escape, and a backslash as two, so that an
// escape is told from the same characters in the data.
void writePlainText(std::ostream& out, const std::string& text) {
  writeEscaped(out, text, false);
}

void writePlainValue(std::ostream& out, const ZynValue& value) {
  if (!value.isValid()) {
    out << "NULL";
  } else if (value.kind() == ZynValue::Character) {
    out << '\'';
    writePlainText(out, value.valueAsCharacter().toUtf8());
    out << '\'';
  } else if (value.kind() == ZynValue::ByteArray) {
    out << "X'";
    writeLowerHex(out, value.byteArrayValue());
    out << '\'';
  } else {
    out << value.valueAsCharacter().toUtf8();
  }
}

// Two spaces of indent a level down to kIndentLevels; deeper elements keep that indent and show
// their level, so that a line never outgrows the element it shows.
constexpr std::size_t kIndentLevels = 32;

void printPlain(ZynSyntaxElement* root, std::ostream& out) {
  static const std::string indent(kIndentLevels * 2, ' ');
  walkTree(
      root,
      [&](ZynSyntaxElement& element, std::size_t depth, bool) {
        out.write(indent.data(), static_cast<std::streamsize>(std::min(depth, kIndentLevels) * 2));
        if (depth > kIndentLevels) out << '[' << depth << "] ";
        writePlainText(out, element.name().toUtf8());
        const ZynValue value = element.value();
        if (value.kind() != ZynValue::None) {
          out << " = ";
          writePlainValue(out, value);
        }
        out << '\n';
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

// Writes the bytes into the file, made or emptied first; false, with the reason on standard
// error, when a write or the close fails.
bool writeFile(const char* file, const std::uint8_t* data, std::size_t length) {
  errno = 0;
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "vxflow: cannot write %s: %s\n", file,
               errno ? std::strerror(errno) : "write failed");
  return false;
}

}  // namespace

namespace {

// The length of the UTF-8 character that starts at text[i]; 0 when the bytes there are none.
// The second byte's range is what rules out overlong forms (after E0 and F0), surrogates (after
// ED) and code points above U+10FFFF (after F4); C0, C1 and F5 to FF start nothing.
std::size_t characterAt(const std::string& text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

bool isUtf8(const std::string& text) {
  for (std::size_t i = 0, n = 0; i < text.size(); i += n)
    if ((n = characterAt(text, i)) == 0) return false;
  return true;
}

std::string escaped(const std::string& text) {
  std::ostringstream out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i;
    for (std::size_t n = 0; end < text.size() && (n = characterAt(text, end)) != 0;) end += n;
    writeEscaped(out, text.substr(i, end - i), false);
    if (end < text.size()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[end++]));
      out << hex;
    }
    i = end;
  }
  return out.str();
}

bool readMessage(const char* file, Print print, const char* out, std::ostream& output,
                 std::vector<std::uint8_t>& bytes) {
  std::string why;
  if (!readFile(file, bytes, why)) {
    std::fprintf(stderr, "vxflow: cannot read %s: %s\n", file, why.c_str());
    return false;
  }
  if (bytes.size() < kDescriptorLength) {
    std::fprintf(stderr,
                 "vxflow: %s is too short: %s, and a message starts with its %zu-byte "
                 "descriptor\n",
                 file, counted(bytes.size(), "byte").c_str(), kDescriptorLength);
    return false;
  }
  try {
    ZynMessageGroup group;
    ZynMessage message(&group, nullptr, ZynMessageOptions(),
                       ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                       ZynString(u"VxRoot"));
    try {
      message.refreshElementsFromBitStream();
      // All of it read before anything is written or printed, and written before it is
      // printed: a message that fails, or a write that fails, prints nothing.
      parseInFull(message.rootElement());
      if (out) {
        const ZynBuffer serialised = message.refreshBitStreamFromElements();
        if (!writeFile(out, serialised.data(), serialised.length())) return false;
      }
      if (print == Print::json)
        printJson(message.rootElement(), output);
      else if (print == Print::plain)
        printPlain(message.rootElement(), output);
    } catch (const ZynException& e) {
      std::cerr << "vxflow: " << file << ":\n";
      printException(e, 1);
      return false;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vxflow: cannot read %s: out of memory for its tree\n", file);
    return false;
  }
  return true;
}

bool readMessages(const std::vector<std::string>& files,
                  std::vector<std::vector<std::uint8_t>>& messages) {
  for (const std::string& file : files) {
    std::vector<std::uint8_t> bytes;
    if (!readMessage(file.c_str(), Print::none, nullptr, std::cout, bytes)) return false;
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
  int status = 0;
  for (const char* file : options.files) {
    std::vector<std::uint8_t> bytes;
    if (!readMessage(file, options.json ? Print::json : Print::plain, options.out, std::cout,
                     bytes))
      status = 1;
    // Each tree out before the next file's news on standard error.
    std::cout.flush();
  }
  return status;
}

int constantsOptions(int first, int argc, char** argv, bool& json) {
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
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
  std::ostream& out = std::cout;
  if (json) out << "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ConstantEntry& entry = entries[i];
    if (json) {
      out << "  {\"scope\": ";
      writeJsonString(out, entry.scope().toUtf8());
      out << ", \"name\": ";
      writeJsonString(out, entry.name().toUtf8());
      out << ", \"value\": ";
      writeJsonValue(out, entry.value());
      out << (i + 1 < entries.size() ? "},\n" : "}\n");
    } else {
      out << entry.scope().toUtf8() << '\t' << entry.name().toUtf8() << '\t';
      writePlainValue(out, entry.value());
      out << '\n';
    }
  }
  if (json) out << "]\n";
  return 0;
}

}  // namespace vxflow
