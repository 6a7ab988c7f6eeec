#include "ZynVxdlhParser.hpp"

#include <cstddef>

#include "VxApi.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

namespace {
using C = ZynVxConstants::VxdlhParser;
using F = ZynVxField;

constexpr std::int32_t kPutApplNameWidth = 28;

// Tree order: Format, Encoding and CodedCharSetId right after Version, although the header has
// them after DestQMgrName. StrucId never becomes an element; there is no StrucLength.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "DLH ", u' ', true},
    {4, 4, F::Integer, &C::version, 1, nullptr, u'\0', true},
    {116, 8, F::Characters, &C::format, 0, "        ", u' ', true},
    {108, 4, F::Integer, &C::encoding, 0, nullptr, u'\0', true},
    {112, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {8, 4, F::Integer, &C::iReasonName, 0, nullptr, u'\0', true},
    {12, 48, F::Characters, &C::iDestQNameName, 0, nullptr, u'\0', true},
    {60, 48, F::Characters, &C::iDestQMgrNameName, 0, nullptr, u'\0', true},
    {124, 4, F::Integer, &C::iPutApplicationTypeName, 0, nullptr, u'\0', true},
    {128, kPutApplNameWidth, F::Characters, &C::iPutApplicationNameName, 0, nullptr, u'\0', true},
    {156, 8, F::Custom, &C::iPutDate, 0, nullptr, u'\0', true},
    {164, 8, F::Custom, &C::iPutTime, 0, nullptr, u'\0', true},
};
static_assert(zynVxFieldsFit(kFields, ZynVxdlhParser::kLength));
static_assert(sizeof kFields / sizeof kFields[0] == ZynVxdlhParser::kElements + 1);

// The table is the layout of VXDLH, field by field.
static_assert(sizeof(VXDLH) == ZynVxdlhParser::kLength);
#define ZYN_VXDLH_FIELD(index, member)                                                        \
  static_assert(static_cast<std::size_t>(kFields[index].offset) == offsetof(VXDLH, member) && \
                    static_cast<std::size_t>(kFields[index].width) == sizeof(VXDLH::member),  \
                "VXDLH " #member)
ZYN_VXDLH_FIELD(0, StrucId);
ZYN_VXDLH_FIELD(1, Version);
ZYN_VXDLH_FIELD(2, Format);
ZYN_VXDLH_FIELD(3, Encoding);
ZYN_VXDLH_FIELD(4, CodedCharSetId);
ZYN_VXDLH_FIELD(5, Reason);
ZYN_VXDLH_FIELD(6, DestQName);
ZYN_VXDLH_FIELD(7, DestQMgrName);
ZYN_VXDLH_FIELD(8, PutApplType);
ZYN_VXDLH_FIELD(9, PutApplName);
ZYN_VXDLH_FIELD(10, PutDate);
ZYN_VXDLH_FIELD(11, PutTime);
#undef ZYN_VXDLH_FIELD

constexpr ZynVxHeaderLayout kLayout{
    u"DLH ",
    ZynVxdlhParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    ZYN_VX_TRACE_LABELS(ZynVxdlhParser, writeVxdlh),
    false,
    false,
    true,
    false,
    "Structure id mismatch at offset",
    true,
    true,
    "Exception whilst writing field name",
    // a PutApplName refusal (WOX5912) passes as it is, not nested in a second one.
    true,
};

bool is(const ZynVxField& field, const ZynConstText& name) {
  return field.name == &name;
}

}  // namespace

ZynVxdlhParser::ZynVxdlhParser(ZynMessageGroup* group) : ZynVxFixedHeaderParser(group, kLayout) {}

ZynVxdlhParser::~ZynVxdlhParser() = default;

ZynString ZynVxdlhParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxdlhParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxdlhParser::headerLayout() {
  return kLayout;
}

ZynValue ZynVxdlhParser::readField(const ZynVxField& field, const std::uint8_t* header,
                                   int encoding) {
  const bool date = is(field, C::iPutDate);
  if (!date && !is(field, C::iPutTime))
    return ZynVxFixedHeaderParser::readField(field, header, encoding);
  return date ? readDate(header + field.offset) : readTime(header + field.offset);
}

void ZynVxdlhParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                const ZynValue& value, Element* child, Image& image) {
  std::uint8_t* bytes = image.bytes.data() + field.offset;
  if (is(field, C::iPutApplicationNameName)) {
    value.checkType(ZynValue::Character);
    value.checkValid();
    const ZynString& text = value.characterValue();
    // Measured whole, not by the NULs a wider area ends with: a cut never splits a character, so
    // one that crosses the end of that area is dropped and the name would pass cut short.
    if (outputConverter()->fromUnicode(text).size() > static_cast<std::size_t>(field.width)) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.write,
                             ZynVxMessages::ExceptionWhilstWriting,
                             "Exception whilst writing field name")
               << rootName() << child->name() << value.valueAsCharacter());
    }
    writeCharacters(bytes, field.width, text, u'\0');
    return;
  }
  // Dates and times go through the mechanism, which refuses a part too large for its digits
  // instead of writing it over the neighbouring part.
  if (is(field, C::iPutDate)) {
    if (writeDate(bytes, value)) return;
    value.checkType(ZynValue::Character);
    value.checkValid();
    writeCharacters(bytes, field.width, value.characterValue(), u'\0');
    return;
  }
  if (is(field, C::iPutTime)) {
    if (writeTime(bytes, value)) return;
    writeCharacters(bytes, field.width, value.characterValue(), u'\0');
    return;
  }
  ZynVxFixedHeaderParser::writeField(field, fieldIndex, value, child, image);
}
