/*
 * Remembers the encoding and coded character set given to the latest refresh or write and answers
 * the next parser's two queries from them, without looking at the header's fields. Reading and
 * writing the header itself is left to the fixed-header base, and a reset puts both values back to
 * 0.
 */
#include "ZynVxBridgeHeaderParser.hpp"

using Element = ZynSyntaxElement;

ZynVxBridgeHeaderParser::ZynVxBridgeHeaderParser(ZynMessageGroup* group,
                                                 const ZynVxHeaderLayout& layout)
    : ZynVxFixedHeaderParser(group, layout) {}

ZynVxBridgeHeaderParser::~ZynVxBridgeHeaderParser() = default;

int ZynVxBridgeHeaderParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                          const ZynMessageOptions& options,
                                                          const ZynBuffer& buffer, int encoding,
                                                          int ccsid) {
  const int taken = ZynVxFixedHeaderParser::refreshElementsFromBitStream(defaults, options, buffer,
                                                                         encoding, ccsid);
  // Stored after the base refresh has returned: if that throws, the pair of the previous refresh
  // or write stays. A write works the other way round and has replaced the pair even if it then
  // fails.
  iOwnEncoding = encoding;
  iOwnCcsid = ccsid;
  return taken;
}

int ZynVxBridgeHeaderParser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                          ZynWriteBuffer& buffer, Element* element,
                                                          int encoding, int ccsid) {
  // Before anything else: the byte copy of an unchanged header is a write in this coding too.
  iOwnEncoding = encoding;
  iOwnCcsid = ccsid;
  return ZynVxFixedHeaderParser::refreshBitStreamFromElements(options, buffer, element, encoding,
                                                              ccsid);
}

int ZynVxBridgeHeaderParser::nextParserEncoding() {
  ZynTraceScope trace(layout().labels.nextParserEncoding);
  trace.setResult(iOwnEncoding);
  return iOwnEncoding;
}

int ZynVxBridgeHeaderParser::nextParserCodedCharSetId() {
  ZynTraceScope trace(layout().labels.nextParserCodedCharSetId);
  trace.setResult(iOwnCcsid);
  return iOwnCcsid;
}

void ZynVxBridgeHeaderParser::reset(bool flag) {
  // The base resets first; until the next refresh or write both queries then answer 0.
  ZynVxFixedHeaderParser::reset(flag);
  iOwnEncoding = iOwnCcsid = 0;
}
