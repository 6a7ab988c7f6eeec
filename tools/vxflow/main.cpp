// vxflow: the host program. It loads the library's parsers into the stand-in host and, for now,
// parses messages from files the way a flow would.
//
//   vxflow parse [--json] [--write OUT] FILE...
//
// Each file is one message: the 364-byte descriptor, its chained headers and the body. The tree
// is built with the root parser "VxRoot", parsed in full and printed; --write serialises it back
// (one file only). A message that cannot be read prints the exception chain to standard error
// and exits 1, and nothing is written.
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
#include "ZynVxParserFactory.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vxflow parse [--json] [--write OUT] FILE...\n");
  return 2;
}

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

void printPlain(ZynSyntaxElement* element, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += element->name().toUtf8();
  const ZynValue value = element->value();
  if (value.kind() != ZynValue::None) {
    out += " = ";
    if (!value.isValid()) {
      out += "NULL";
    } else if (value.kind() == ZynValue::Character) {
      out += "'" + value.valueAsCharacter().toUtf8() + "'";
    } else if (value.kind() == ZynValue::ByteArray) {
      out += "X'" + lowerHex(value.byteArrayValue()) + "'";
    } else {
      out += value.valueAsCharacter().toUtf8();
    }
  }
  out += '\n';
  for (ZynSyntaxElement* child = element->firstChild(); child; child = child->nextSibling())
    printPlain(child, depth + 1, out);
}

void printException(const ZynException& e, int depth) {
  std::cerr << std::string(static_cast<std::size_t>(depth) * 2, ' ') << e.messageId() << " "
            << e.text();
  for (const auto& insert : e.inserts())
    if (insert.kind != ZynInsert::Kind::Exception) std::cerr << " [" << insert.text << "]";
  std::cerr << '\n';
  for (std::size_t i = 0; i < e.nestedCount(); ++i) printException(*e.nested(i), depth + 1);
}

bool readFile(const char* path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int parse(int argc, char** argv) {
  bool json = false;
  const char* out = nullptr;
  std::vector<const char*> files;
  for (int i = 2; i < argc; ++i) {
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

  ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
  int status = 0;
  for (const char* file : files) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(file, bytes)) {
      std::fprintf(stderr, "vxflow: cannot read %s\n", file);
      status = 1;
      continue;
    }
    ZynMessageGroup group;
    ZynMessage message(&group, nullptr, ZynMessageOptions(),
                       ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                       ZynString(u"VxRoot"));
    std::string text;
    std::vector<std::uint8_t> written;
    try {
      message.refreshElementsFromBitStream();
      if (json) {
        printJson(message.rootElement(), text);
        text += '\n';
      } else {
        printPlain(message.rootElement(), 0, text);
      }
      if (out) {
        const ZynBuffer serialised = message.refreshBitStreamFromElements();
        written.assign(serialised.data(), serialised.data() + serialised.length());
      }
    } catch (const ZynException& e) {
      std::cerr << "vxflow: " << file << ":\n";
      printException(e, 1);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "parse")) return parse(argc, argv);
  return usage();
}
