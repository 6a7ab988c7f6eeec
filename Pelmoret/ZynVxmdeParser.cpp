#include "ZynVxmdeParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

namespace {
using C = ZynVxConstants::VxmdeParser;
using F = ZynVxField;

// Tree order; StrucId and StrucLength never become elements, and StrucLength is always written
// as 72. OriginalLength is taken as its integer value without the type and validity checks.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "MDE ", u' ', true},
    {4, 4, F::Integer, &C::version, ZynVxmdeParser::kVersion, nullptr, u'\0', true},
    {20, 8, F::Characters, &C::format, 0, "        ", u' ', true},
    {12, 4, F::Integer, &C::encoding, 546, nullptr, u'\0', true},
    {16, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {28, 4, F::Integer, &C::iFlagsName, 0, nullptr, u'\0', true},
    {32, 24, F::Bytes, &C::iGroupIdName, 0, nullptr, u'\0', true},
    {56, 4, F::Integer, &C::iMsgSeqNumberName, 1, nullptr, u'\0', true},
    {60, 4, F::Integer, &C::iOffsetName, 0, nullptr, u'\0', true},
    {64, 4, F::Integer, &C::iMsgFlagsName, 0, nullptr, u'\0', true},
    {68, 4, F::Integer, &C::iOriginalLengthName, -1, nullptr, u'\0', false},
    {8, 4, F::Integer, nullptr, ZynVxmdeParser::kLength, nullptr, u'\0', true},
};
static_assert(zynVxFieldsFit(kFields, ZynVxmdeParser::kLength));
static_assert(sizeof kFields / sizeof kFields[0] == ZynVxmdeParser::kElements + 2);

constexpr ZynVxHeaderLayout kLayout{
    u"MDE ",
    ZynVxmdeParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    ZYN_VX_TRACE_LABELS(ZynVxmdeParser, writeVxmde),
    false,
    false,
    true,
    false,
    "Structure id mismatch for structure at offset",
    true,
    true,
    "Exception whilst writing field name",
    // a Version refusal (WOX5912) passes as it is, not nested in a second one.
    true,
};
}  // namespace

ZynVxmdeParser::ZynVxmdeParser(ZynMessageGroup* group) : ZynVxFixedHeaderParser(group, kLayout) {}

ZynVxmdeParser::~ZynVxmdeParser() = default;

ZynString ZynVxmdeParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxmdeParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxmdeParser::headerLayout() {
  return kLayout;
}

void ZynVxmdeParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                const ZynValue& value, Element* child, Image& image) {
  ZynVxFixedHeaderParser::writeField(field, fieldIndex, value, child, image);
  // A header read in another version is parsed, but only a version-2 one is written.
  if (field.name == &C::version &&
      image.integers[static_cast<std::size_t>(fieldIndex)] != kVersion) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.write,
                           ZynVxMessages::ExceptionWhilstWriting,
                           "Exception whilst writing field name")
             << rootName() << child->name() << value.valueAsCharacter());
  }
}
