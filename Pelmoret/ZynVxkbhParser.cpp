/*
 * Describes the 84-byte bridge header as a constant field table and gives it to the bridge-header
 * base class, which does the parsing and writing. The layout ties the table to the element names,
 * the length and the rule flags. Nothing is overridden here, so a change in behaviour comes from
 * the table, the flags or the base class.
 */
#include "ZynVxkbhParser.hpp"

#include "ZynVxConstants.hpp"

namespace {
using C = ZynVxConstants::VxkbhParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

// Tree order; StrucId and StrucLength never become elements. The one-character fields take any
// value's character form.
constexpr ZynVxField kFields[] = {
    F::structId("KBH "),
    F::integer(4, C::version).withDefault(1),
    F::text(20, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(12, C::encoding),
    F::integer(16, C::codedCharSetId),
    F::integer(28, C::iFlagsName),
    F::text(32, 8, C::iOverrideNameName).withDefaultText("        "),
    F::text(40, 8, C::iMapNameName).withDefaultText("        "),
    F::text(48, 8, C::iReplyToFormatName).withDefaultText("        "),
    F::text(56, 8, C::iAuthenticatorName).withDefaultText("        "),
    F::bytes(64, 16, C::iTranInstanceIdName),
    F::text(80, 1, C::iTranStateName).withDefaultText(" ").anyAsText(),
    F::text(81, 1, C::iCommitModeName).withDefaultText("0").anyAsText(),
    F::text(82, 1, C::iSecurityScopeName).withDefaultText("C").anyAsText(),
    F::text(83, 1, C::iReserved).withDefaultText(" ").anyAsText(),
    F::hiddenInteger(8, ZynVxkbhParser::kLength),
};
// The four one-character fields fill bytes 80 to 83, so the last one ends at 84, the header's
// length.
static_assert(zynVxFieldsFit(kFields, ZynVxkbhParser::kLength));
// The 2 are the struct id and the hidden length at offset 8: 16 table entries make 14 elements.
static_assert(zynVxFieldCount(kFields) == ZynVxkbhParser::kElements + 2);

// The first three flags are also those of the ZynVxtbhParser layout, which has the same base
// class; kStructIdMismatchForStructure is set here in addition.
constexpr ZynVxHeaderLayout kLayout{
    u"KBH ",
    ZynVxkbhParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxkbhParser, writeVxkbh),
    L::kAttachBeforeValue | L::kWritesOwnCoding | L::kWriteFailureNamesRoot |
        L::kStructIdMismatchForStructure,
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
