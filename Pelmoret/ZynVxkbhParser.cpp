#include "ZynVxkbhParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

// ---------------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------------
namespace {
using C = ZynVxConstants::VxkbhParser;
using F = ZynVxField;

// Tree order; StrucId and StrucLength never become elements. The one-character fields take any
// value's character form.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "KBH ", u' ', true},
    {4, 4, F::Integer, &C::version, 1, nullptr, u'\0', true},
    {20, 8, F::Characters, &C::format, 0, "        ", u' ', true},
    {12, 4, F::Integer, &C::encoding, 0, nullptr, u'\0', true},
    {16, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {28, 4, F::Integer, &C::iFlagsName, 0, nullptr, u'\0', true},
    {32, 8, F::Characters, &C::iOverrideNameName, 0, "        ", u'\0', true},
    {40, 8, F::Characters, &C::iMapNameName, 0, "        ", u'\0', true},
    {48, 8, F::Characters, &C::iReplyToFormatName, 0, "        ", u'\0', true},
    {56, 8, F::Characters, &C::iAuthenticatorName, 0, "        ", u'\0', true},
    {64, 16, F::Bytes, &C::iTranInstanceIdName, 0, nullptr, u'\0', true},
    {80, 1, F::Characters, &C::iTranStateName, 0, " ", u'\0', false},
    {81, 1, F::Characters, &C::iCommitModeName, 0, "0", u'\0', false},
    {82, 1, F::Characters, &C::iSecurityScopeName, 0, "C", u'\0', false},
    {83, 1, F::Characters, &C::iReserved, 0, " ", u'\0', false},
    {8, 4, F::Integer, nullptr, ZynVxkbhParser::kLength, nullptr, u'\0', true},
};
static_assert(zynVxFieldsFit(kFields, ZynVxkbhParser::kLength));
static_assert(sizeof kFields / sizeof kFields[0] == ZynVxkbhParser::kElements + 2);

constexpr ZynVxHeaderLayout kLayout{
    u"KBH ",
    ZynVxkbhParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    ZYN_VX_TRACE_LABELS(ZynVxkbhParser, writeVxkbh),
    false,
    false,
    true,
    false,
    "Structure id mismatch for structure at offset",
    false,
    true,
};
}  // namespace

ZynVxkbhParser::ZynVxkbhParser(ZynMessageGroup* group) : ZynVxBridgeHeaderParser(group, kLayout) {}

ZynVxkbhParser::~ZynVxkbhParser() = default;

ZynString ZynVxkbhParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxkbhParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxkbhParser::headerLayout() {
  return kLayout;
}
