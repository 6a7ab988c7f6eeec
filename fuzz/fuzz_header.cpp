// Arbitrary bytes through one header parser, made by the factory for FUZZ_CLASS: refresh, full
// parse, write back; an unchanged header written as it was read must be the very bytes read.
// A header rebuilt from its fully parsed tree must be stable: once the writer's fix-ups are in
// (the first rebuild), reading a rebuild and rebuilding it again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

std::unique_ptr<ZynParser> makeParser(ZynMessageGroup& group) {
  std::unique_ptr<ZynParser> parser(
      woxGetVXParserFactory()->createMessage(ZynString(FUZZ_CLASS), &group));
  if (!parser) std::abort();
  parser->initialize();
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the encoding and coded character set; the rest is the bit stream.
  const fuzz::Coding coding = fuzz::codingOf(data[0]);
  if (fuzz::writesTextInHostCodePage(ZynString(FUZZ_CLASS)))
    ZynParser::iDefaultCcsid = coding.ccsid;
  const fuzz::ExactCopy bytes(data + 1, size - 1);
  const std::size_t length = bytes.size();
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser = makeParser(group);
  try {
    const int taken = parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(), bytes.buffer(), coding.encoding, coding.ccsid);
    if (taken < 0 || static_cast<std::size_t>(taken) > length) std::abort();
    bool parsed = false;
    try {
      fuzz::walk(parser->rootElement());
      parsed = true;
    } catch (const ZynRecoverableException&) {
    }
    try {
      ZynWriteBuffer out;
      const int written = parser->refreshBitStreamFromElements(
          ZynMessageOptions(), out, parser->rootElement(), coding.encoding, coding.ccsid);
      if (written != taken || std::memcmp(out.data(), bytes.data(), out.length()) != 0)
        std::abort();
    } catch (const ZynRecoverableException&) {
    }
    try {
      parser->nextParserClassName();
      parser->nextParserEncoding();
      parser->nextParserCodedCharSetId();
    } catch (const ZynRecoverableException&) {
    }
    if (parsed && fuzz::rebuildReadsBack(*parser))
      fuzz::checkRebuildStable(makeParser, *parser, ZynMessageOptions(), coding);
  } catch (const ZynRecoverableException&) {
  }
  return 0;
}
