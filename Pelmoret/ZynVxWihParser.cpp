#include "ZynVxWihParser.hpp"

#include "ZynVxConstants.hpp"

namespace {
using C = ZynVxConstants::VxwihParser;
using F = ZynVxField;

// Tree order; StrucId and StrucLength never become elements.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "WIH ", u' ', true},
    {4, 4, F::Integer, &C::version, 1, nullptr, u'\0', true},
    {20, 8, F::Characters, &C::format, 0, "        ", u' ', true},
    {12, 4, F::Integer, &C::encoding, 0, nullptr, u'\0', true},
    {16, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {28, 4, F::Integer, &C::iFlagsName, 0, nullptr, u'\0', true},
    {32, 32, F::Characters, &C::iServiceNameName, 0, "                                ", u'\0',
     true},
    {64, 8, F::Characters, &C::iServiceStepName, 0, "        ", u'\0', true},
    {72, 16, F::Bytes, &C::iMsgTokenName, 0, nullptr, u'\0', true},
    {88, 32, F::Characters, &C::iReservedName, 0, "                                ", u'\0', false},
    {8, 4, F::Integer, nullptr, ZynVxwihParser::kLength, nullptr, u'\0', true},
};
static_assert(zynVxFieldsFit(kFields, ZynVxwihParser::kLength));

constexpr ZynVxHeaderLayout kLayout{
    u"WIH ",
    ZynVxwihParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    -2,
    ZYN_VX_TRACE_LABELS(ZynVxwihParser, writeVxwih),
    false,
    false,
    true,
    false,
};
}  // namespace

ZynVxwihParser::ZynVxwihParser(ZynMessageGroup* group) : ZynVxFixedHeaderParser(group, kLayout) {}

ZynVxwihParser::~ZynVxwihParser() = default;

ZynString ZynVxwihParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxwihParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxwihParser::headerLayout() {
  return kLayout;
}
