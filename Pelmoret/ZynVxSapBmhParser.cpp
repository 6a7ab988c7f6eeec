/*
 * Describes the 80-byte BMH header as a constant field table and binds it, with its names, trace
 * labels and rule flags, into one layout handed to the fixed-header base class. The class adds no
 * parsing or writing steps of its own, so a change to the header is a change to the table. Table
 * order is independent of byte order: Format at offset 24 comes before Encoding at 16.
 */
#include "ZynVxSapBmhParser.hpp"

#include "ZynVxConstants.hpp"

namespace {
using C = ZynVxConstants::VxSapBmhParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

// Tree order; StrucId never becomes an element.
constexpr ZynVxField kFields[] = {
    F::structId("BMH "),
    F::integer(4, C::version).withDefault(1),
    F::text(24, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(16, C::encoding).withDefault(kZynVxNativeEncoding),
    F::integer(20, C::codedCharSetId),
    F::integer(8, C::errorType).withDefault(1),
    F::integer(12, C::reason),
    F::integer(32, C::putApplType),
    F::text(36, 28, C::putApplName).paddedWith(u' '),
    F::date(64, C::putDate),
    // The header's time has no zone; any value that is no time is taken as its text, unchecked.
    F::time(72, C::putTime).unchecked(),
};
// A moved or resized field must still fit its neighbours: the 28 bytes at 36 end at 64, where the
// date starts.
static_assert(zynVxFieldsFit(kFields, ZynVxSapBmhParser::kLength));

constexpr ZynVxHeaderLayout kLayout{
    u"BMH ",
    ZynVxSapBmhParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxSapBmhParser, writeVxSapBmh),
    L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault | L::kWriteFailureNamesRoot |
        L::kStructIdMismatchForStructure,
};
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
// The same constant the constructor passes to the base; it has static storage, so the reference
// stays valid.
const ZynVxHeaderLayout& ZynVxSapBmhParser::headerLayout() {
  return kLayout;
}
