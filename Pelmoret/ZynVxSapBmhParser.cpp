#include "ZynVxSapBmhParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

namespace {
using C = ZynVxConstants::VxSapBmhParser;
using F = ZynVxField;

// Tree order; StrucId never becomes an element.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "BMH ", u'\0', true},
    {4, 4, F::Integer, &C::version, 1, nullptr, u'\0', true},
    {24, 8, F::Characters, &C::format, 0, "        ", u' ', true},
    {16, 4, F::Integer, &C::encoding, 546, nullptr, u'\0', true},
    {20, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {8, 4, F::Integer, &C::errorType, 1, nullptr, u'\0', true},
    {12, 4, F::Integer, &C::reason, 0, nullptr, u'\0', true},
    {32, 4, F::Integer, &C::putApplType, 0, nullptr, u'\0', true},
    {36, 28, F::Characters, &C::putApplName, 0, nullptr, u' ', true},
    {64, 8, F::Custom, &C::putDate, 0, nullptr, u'\0', true},
    {72, 8, F::Custom, &C::putTime, 0, nullptr, u'\0', false},
};
static_assert(zynVxFieldsFit(kFields, ZynVxSapBmhParser::kLength));

constexpr ZynVxHeaderLayout kLayout{
    u"BMH ",
    ZynVxSapBmhParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    ZYN_VX_TRACE_LABELS(ZynVxSapBmhParser, writeVxSapBmh),
    false,
    false,
    true,
    false,
    "Structure id mismatch for structure at offset",
    true,
    true,
};

bool is(const ZynVxField& field, const ZynConstText& name) {
  return field.name == &name;
}

}  // namespace

ZynVxSapBmhParser::ZynVxSapBmhParser(ZynMessageGroup* group)
    : ZynVxFixedHeaderParser(group, kLayout) {}

ZynVxSapBmhParser::~ZynVxSapBmhParser() = default;

ZynString ZynVxSapBmhParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxSapBmhParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxSapBmhParser::headerLayout() {
  return kLayout;
}

ZynValue ZynVxSapBmhParser::readField(const ZynVxField& field, const std::uint8_t* header,
                                      int encoding) {
  if (!is(field, C::putDate) && !is(field, C::putTime))
    return ZynVxFixedHeaderParser::readField(field, header, encoding);
  const std::uint8_t* bytes = header + field.offset;
  if (is(field, C::putDate)) return readDate(bytes);
  // The header's time has no zone: a plain time value, not a GMT one.
  ZynValue time = readTime(bytes);
  if (time.kind() == ZynValue::GmtTime) time = ZynValue(time.timeValue());
  return time;
}

void ZynVxSapBmhParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                   const ZynValue& value, ZynSyntaxElement* child, Image& image) {
  std::uint8_t* bytes = image.bytes.data() + field.offset;
  if (is(field, C::putDate)) {
    if (writeDate(bytes, value)) return;
    value.checkType(ZynValue::Character);
    value.checkValid();
    writeCharacters(bytes, field.width, value.characterValue(), u'\0');
    return;
  }
  if (is(field, C::putTime)) {
    // Any other value is taken as its text, unchecked.
    if (!writeTime(bytes, value))
      writeCharacters(bytes, field.width, value.characterValue(), u'\0');
    return;
  }
  ZynVxFixedHeaderParser::writeField(field, fieldIndex, value, child, image);
}
