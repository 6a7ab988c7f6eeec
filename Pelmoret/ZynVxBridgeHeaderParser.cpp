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

void ZynVxBridgeHeaderParser::fixUpImage(Image& image, int, int) {
  // Whatever the tree says: the data after the header is in the coding of this write.
  const std::int32_t e = fieldIndex(*layout().encodingName);
  const std::int32_t c = fieldIndex(*layout().codedCharSetIdName);
  if (e >= 0) image.integers[static_cast<std::size_t>(e)] = iOwnEncoding;
  if (c >= 0) image.integers[static_cast<std::size_t>(c)] = iOwnCcsid;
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

void ZynVxBridgeHeaderParser::writeField(const ZynVxField& field, std::int32_t index,
                                         const ZynValue& value, Element* child, Image& image) {
  if (field.kind == ZynVxField::Characters && !field.checked) {
    writeCharacters(image.bytes.data() + field.offset, field.width, value.valueAsCharacter(),
                    field.pad);
    return;
  }
  ZynVxFixedHeaderParser::writeField(field, index, value, child, image);
}
