// vxflow parse, and the reading of message files that run shares with it.
#include "ParseCommand.hpp"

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

// One object per element; the type is the type word without the parse-state flags.
void printJson(ZynSyntaxElement* element, std::string& out) {
  out += "{\"name\": " + jsonString(element->name().toUtf8()) +
         ", \"type\": " + std::to_string(element->typeWithoutFlags());
  const ZynValue value = element->value();
  if (value.kind() != ZynValue::None) out += ", \"value\": " + jsonValue(value);
  out += ", \"children\": [";
  bool first = true;
  for (ZynSyntaxElement* child = element->firstChild(); child; child = child->nextSibling()) {
    if (!first) out += ", ";
    first = false;
    printJson(child, out);
  }
  out += "]}";
}

std::string plainValue(const ZynValue& value) {
  if (!value.isValid()) return "NULL";
  if (value.kind() == ZynValue::Character) return "'" + value.valueAsCharacter().toUtf8() + "'";
  if (value.kind() == ZynValue::ByteArray) return "X'" + lowerHex(value.byteArrayValue()) + "'";
  return value.valueAsCharacter().toUtf8();
}

void printPlain(ZynSyntaxElement* element, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += element->name().toUtf8();
  const ZynValue value = element->value();
  if (value.kind() != ZynValue::None) out += " = " + plainValue(value);
  out += '\n';
  for (ZynSyntaxElement* child = element->firstChild(); child; child = child->nextSibling())
    printPlain(child, depth + 1, out);
}

}  // namespace

bool readMessage(const char* file, Print print, bool write, std::string& text,
                 std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& written) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vxflow: cannot read %s\n", file);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "vxflow: cannot read %s\n", file);
    return false;
  }
  ZynMessageGroup group;
  ZynMessage message(&group, nullptr, ZynMessageOptions(),
                     ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                     ZynString(u"VxRoot"));
  try {
    message.refreshElementsFromBitStream();
    if (print == Print::json) {
      printJson(message.rootElement(), text);
      text += '\n';
    } else {
      printPlain(message.rootElement(), 0, text);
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
  return true;
}

bool readMessages(const std::vector<std::string>& files,
                  std::vector<std::vector<std::uint8_t>>& messages) {
  for (const std::string& file : files) {
    std::string text;
    std::vector<std::uint8_t> bytes, written;
    if (!readMessage(file.c_str(), Print::plain, false, text, bytes, written)) return false;
    messages.push_back(std::move(bytes));
  }
  return true;
}

int parse(int first, int argc, char** argv) {
  bool json = false;
  const char* out = nullptr;
  std::vector<const char*> files;
  for (int i = first; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--json")) {
      json = true;
    } else if (!std::strcmp(argv[i], "--write") && i + 1 < argc) {
      out = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || (out && files.size() != 1)) return usage();

  int status = 0;
  for (const char* file : files) {
    std::string text;
    std::vector<std::uint8_t> bytes, written;
    if (!readMessage(file, json ? Print::json : Print::plain, out != nullptr, text, bytes,
                     written)) {
      status = 1;
      continue;
    }
    std::cout << text;
    if (out) {
      std::ofstream o(out, std::ios::binary);
      o.write(reinterpret_cast<const char*>(written.data()),
              static_cast<std::streamsize>(written.size()));
      if (!o) {
        std::fprintf(stderr, "vxflow: cannot write %s\n", out);
        status = 1;
      }
    }
  }
  return status;
}

int constants(int first, int argc, char** argv, ZynParserFactory& factory) {
  bool json = false;
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json")) return usage();
    json = true;
  }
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
