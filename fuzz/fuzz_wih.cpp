// Arbitrary bytes through the work-information header parser: refresh, full parse, write back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxWihParser.hpp"

namespace {
const int kEncodings[] = {546, 273, 785, 0};
const int kCcsids[] = {1208, 819, 500, 37, 1200};

void walk(ZynSyntaxElement* element) {
  for (ZynSyntaxElement* c = element->firstChild(); c; c = c->nextSibling()) walk(c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the encoding and coded character set; the rest is the bit stream.
  const int encoding = kEncodings[data[0] % 4];
  const int ccsid = kCcsids[(data[0] >> 2) % 5];
  // A copy of exactly the given length, so reading past it is caught.
  std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(size - 1 ? size - 1 : 1));
  std::memcpy(bytes, data + 1, size - 1);
  ZynMessageGroup group;
  ZynVxwihParser parser(&group);
  parser.initialize();
  try {
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(),
                                        ZynBuffer(bytes, static_cast<std::uint32_t>(size - 1)),
                                        encoding, ccsid);
    try {
      walk(parser.rootElement());
    } catch (const ZynRecoverableException&) {
    }
    ZynWriteBuffer out;
    try {
      parser.refreshBitStreamFromElements(ZynMessageOptions(), out, parser.rootElement(), encoding,
                                          ccsid);
      // Unchanged and written as read: the very bytes of the header.
      if (out.length() != 120 || std::memcmp(out.data(), bytes, 120) != 0) std::abort();
    } catch (const ZynRecoverableException&) {
    }
    parser.nextParserClassName();
    parser.nextParserEncoding();
    parser.nextParserCodedCharSetId();
  } catch (const ZynRecoverableException&) {
  }
  std::free(bytes);
  return 0;
}
