/*
 * Describes the work-information header as a constant field table and leaves the reading and
 * writing to the fixed-header base class. The table gives each field's place, width and default,
 * and the layout joins it with the names, the length and the rule flags. The class adds no
 * behaviour of its own, so a change to the header's form is made in the table.
 */
#include "ZynVxWihParser.hpp"

#include "ZynVxConstants.hpp"

namespace {
using C = ZynVxConstants::VxwihParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

// Tree order; StrucId and StrucLength never become elements.
constexpr ZynVxField kFields[] = {
    F::structId("WIH "),
    F::integer(4, C::version).withDefault(1),
    F::text(20, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(12, C::encoding),
    F::integer(16, C::codedCharSetId),
    F::integer(28, C::iFlagsName),
    F::text(32, 32, C::iServiceNameName).withDefaultText("                                "),
    F::text(64, 8, C::iServiceStepName).withDefaultText("        "),
    F::bytes(72, 16, C::iMsgTokenName),
    F::text(88, 32, C::iReservedName)
        .withDefaultText("                                ")
        .unchecked(),
    F::hiddenInteger(8, ZynVxwihParser::kLength),
};
// Offsets place the bytes, not table order: Format at 20 stands before Encoding at 12. The field
// furthest back starts at 88 and is 32 wide, which ends at 120, the header's length.
static_assert(zynVxFieldsFit(kFields, ZynVxwihParser::kLength));

constexpr ZynVxHeaderLayout kLayout{
    u"WIH ",
    ZynVxwihParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxwihParser, writeVxwih),
    L::kAttachBeforeValue,
    kZynVxInheritCcsid,
};
}  // namespace

// The layout is a constant of static storage, so it outlives the parsers that are built on it.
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
