#include "ZynVxkbhParser.hpp"

#include "ZynVxConstants.hpp"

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
