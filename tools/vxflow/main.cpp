// vxflow: the host program. For now it reads a work-information header image from a file,
// parses it with the library's parser through the stand-in host and prints the tree.
//
//   vxflow wih [--encoding N] [--ccsid N] FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxWihParser.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vxflow wih [--encoding N] [--ccsid N] FILE\n");
  return 2;
}

void printTree(ZynSyntaxElement* element, int depth) {
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += element->name().toUtf8();
  const ZynValue value = element->value();
  if (value.kind() != ZynValue::None) {
    line += " = ";
    if (!value.isValid()) {
      line += "NULL";
    } else if (value.kind() == ZynValue::Character) {
      line += "'" + value.valueAsCharacter().toUtf8() + "'";
    } else if (value.kind() == ZynValue::ByteArray) {
      line += "X'" + value.valueAsCharacter().toUtf8() + "'";
    } else {
      line += value.valueAsCharacter().toUtf8();
    }
  }
  std::cout << line << '\n';
  for (ZynSyntaxElement* child = element->firstChild(); child; child = child->nextSibling())
    printTree(child, depth + 1);
}

void printException(const ZynException& e, int depth) {
  std::cerr << std::string(static_cast<std::size_t>(depth) * 2, ' ') << e.messageId() << " "
            << e.text();
  for (const auto& insert : e.inserts())
    if (insert.kind != ZynInsert::Kind::Exception) std::cerr << " [" << insert.text << "]";
  std::cerr << '\n';
  for (std::size_t i = 0; i < e.nestedCount(); ++i) printException(*e.nested(i), depth + 1);
}

int parseWih(int argc, char** argv) {
  int encoding = 546;
  int ccsid = 1208;
  const char* file = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--encoding") && i + 1 < argc) {
      encoding = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--ccsid") && i + 1 < argc) {
      ccsid = std::atoi(argv[++i]);
    } else if (argv[i][0] != '-' && !file) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vxflow: cannot read %s\n", file);
    return 1;
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  ZynMessageGroup group;
  ZynVxwihParser parser(&group);
  parser.initialize();
  try {
    parser.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), encoding, ccsid);
    printTree(parser.rootElement(), 0);
    std::cout << "next parser: '" << parser.nextParserClassName().toUtf8() << "' encoding "
              << parser.nextParserEncoding() << " ccsid " << parser.nextParserCodedCharSetId()
              << '\n';
  } catch (const ZynException& e) {
    printException(e, 0);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "wih")) return parseWih(argc, argv);
  return usage();
}
