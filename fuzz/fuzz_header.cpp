// Arbitrary bytes through one header parser, made by the factory for FUZZ_CLASS: refresh, full
// parse, write back; an unchanged header written as it was read must be the very bytes read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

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
  const std::size_t length = size - 1;
  // A copy of exactly the given length, so reading past it is caught.
  std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(length ? length : 1));
  std::memcpy(bytes, data + 1, length);
  {
    ZynMessageGroup group;
    std::unique_ptr<ZynParser> parser(
        woxGetVXParserFactory()->createMessage(ZynString(FUZZ_CLASS), &group));
    if (!parser) std::abort();
    parser->initialize();
    try {
      const int taken = parser->refreshElementsFromBitStream(
          nullptr, ZynMessageOptions(), ZynBuffer(bytes, static_cast<std::uint32_t>(length)),
          encoding, ccsid);
      if (taken < 0 || static_cast<std::size_t>(taken) > length) std::abort();
      try {
        walk(parser->rootElement());
      } catch (const ZynRecoverableException&) {
      }
      try {
        ZynWriteBuffer out;
        const int written = parser->refreshBitStreamFromElements(
            ZynMessageOptions(), out, parser->rootElement(), encoding, ccsid);
        if (written != taken || std::memcmp(out.data(), bytes, out.length()) != 0) std::abort();
      } catch (const ZynRecoverableException&) {
      }
      parser->nextParserClassName();
      parser->nextParserEncoding();
      parser->nextParserCodedCharSetId();
    } catch (const ZynRecoverableException&) {
    }
  }
  std::free(bytes);
  return 0;
}
