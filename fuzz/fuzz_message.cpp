// Arbitrary bytes as a whole message: the root parser, a full parse, a write back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

namespace {
void walk(ZynSyntaxElement* element) {
  for (ZynSyntaxElement* c = element->firstChild(); c; c = c->nextSibling()) walk(c);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
    return true;
  }();
  (void)registered;
  // A copy of exactly the given length, so reading past it is caught.
  std::uint8_t* bytes = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  std::memcpy(bytes, data, size);
  {
    ZynMessageGroup group;
    ZynMessage message(&group, nullptr, ZynMessageOptions(),
                       ZynBuffer(bytes, static_cast<std::uint32_t>(size)), ZynString(u"VxRoot"));
    bool parsed = false;
    try {
      message.refreshElementsFromBitStream();
      walk(message.rootElement());
      parsed = true;
    } catch (const ZynRecoverableException&) {
    }
    if (parsed) {
      try {
        const ZynBuffer out = message.refreshBitStreamFromElements();
        // Untouched, every header is copied through: the message comes back as it was.
        if (out.length() != size || std::memcmp(out.data(), bytes, size) != 0) std::abort();
      } catch (const ZynRecoverableException&) {
      }
    }
  }
  std::free(bytes);
  return 0;
}
