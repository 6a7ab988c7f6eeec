// vxflow: the host program. It sets the start parameters, brings up the in-process queue
// manager they name, loads the library (whose connection manager connects once at load) and
// registers its parser factory; then it parses messages from files the way a flow would, or
// lists the named constants the factory reports.
//
//   vxflow [--queue-manager NAME] [--fast-path] [--library PATH] parse [--json] [--write OUT]
//   FILE...
//   vxflow [--queue-manager NAME] [--fast-path] [--library PATH] constants [--json]
//
// The queue manager is "VXFLOW.QM" unless named; the library is the one built with vxflow unless
// a path is given.
//
// Each file is one message: the 364-byte descriptor, its chained headers and the body. The tree
// is built with the root parser "VxRoot", parsed in full and printed; --write serialises it back
// (one file only). A message that cannot be read prints the exception chain to standard error
// and exits 1, and nothing is written.
//
// constants prints every entry of one report of the factory, in report order, one a line: scope,
// name and value separated by tabs, the value as the tree print shows it; --json prints an array
// of {"scope", "name", "value"} objects, the value in the tree print's JSON form.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "VxAdmin.hpp"
#include "VxClock.hpp"
#include "ZynException.hpp"
#include "ZynLibrary.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynResource.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vxflow [--queue-manager NAME] [--fast-path] [--library PATH] parse [--json] "
               "[--write OUT] FILE...\n"
               "       vxflow [--queue-manager NAME] [--fast-path] [--library PATH] constants "
               "[--json]\n");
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

// Start-up as the host does it: start parameters, the queue manager, then the library, whose
// static objects (the connection manager and its trial connect, the parser factory) are built
// as it loads. The registered factory, or null with a message when the library or its factory
// cannot be had.
ZynParserFactoryResource* startUp(const std::string& queueManager, bool fastPath,
                                  const std::string& library) {
  ZynStartParameters& parameters = ZynStartParameters::startParameters();
  parameters.setQueueManagerName(ZynString::fromUtf8(queueManager));
  parameters.setFastPath(fastPath);
  parameters.setBrokerName(ZynString(u"vxflow"));
  parameters.setExecutionGroupLabel(ZynString(u"default"));

  vxSetClock(&ZynClock::nowMicroseconds);
  vx::admin::QueueManagerDefinition definition;
  definition.name = queueManager;
  vx::admin::defineQueueManager(definition);

  const ZynString path = ZynString::fromUtf8(library);
  std::string error;
  if (!ZynLibrary::load(path, &error)) {
    std::fprintf(stderr, "vxflow: cannot load %s: %s\n", library.c_str(), error.c_str());
    return nullptr;
  }
  using FactoryEntry = ZynParserFactoryResource* (*)();
  auto entry = reinterpret_cast<FactoryEntry>(
      ZynLibrary::getFunctionPointer(path, ZynString(u"woxGetVXParserFactory")));
  if (!entry) {
    std::fprintf(stderr, "vxflow: %s has no parser factory\n", library.c_str());
    return nullptr;
  }
  ZynParserFactoryResource* factory = entry();
  ZynParserManager::parserManager().registerFactory(factory);
  return factory;
}

}  // namespace

int main(int argc, char** argv) {
  std::string queueManager = "VXFLOW.QM";
  std::string library = PELMORET_LIBRARY;
  bool fastPath = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--queue-manager") && i + 1 < argc) {
      queueManager = argv[++i];
    } else if (!std::strcmp(argv[i], "--library") && i + 1 < argc) {
      library = argv[++i];
    } else if (!std::strcmp(argv[i], "--fast-path")) {
      fastPath = true;
    } else {
      return usage();
    }
  }
  if (i >= argc || (std::strcmp(argv[i], "parse") && std::strcmp(argv[i], "constants")))
    return usage();
  int status = 1;
  if (ZynParserFactoryResource* factory = startUp(queueManager, fastPath, library))
    status = !std::strcmp(argv[i], "parse") ? parse(i + 1, argc, argv)
                                            : constants(i + 1, argc, argv, *factory);
  // No thread clean-up may reach the library once its statics start going.
  ZynThreadManager::instance().beginTeardown();
  return status;
}
