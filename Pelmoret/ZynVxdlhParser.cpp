#include "ZynVxdlhParser.hpp"

#include <cstddef>

#include "VxApi.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

namespace {
using C = ZynVxConstants::VxdlhParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

constexpr std::int32_t kPutApplNameWidth = 28;

// Tree order: Format, Encoding and CodedCharSetId right after Version, although the header has
// them after DestQMgrName. StrucId never becomes an element; there is no StrucLength.
constexpr ZynVxField kFields[] = {
    F::structId(VXDLH_STRUC_ID),
    F::integer(4, C::version).withDefault(VXDLH_VERSION_1),
    F::text(116, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(108, C::encoding),
    F::integer(112, C::codedCharSetId),
    F::integer(8, C::iReasonName),
    F::text(12, 48, C::iDestQNameName),
    F::text(60, 48, C::iDestQMgrNameName),
    F::integer(124, C::iPutApplicationTypeName),
    F::text(128, kPutApplNameWidth, C::iPutApplicationNameName),
    F::date(156, C::iPutDate),
    // Any value that is no time is taken as its text, unchecked.
    F::gmtTime(164, C::iPutTime).unchecked(),
};
static_assert(zynVxFieldsFit(kFields, ZynVxdlhParser::kLength));
static_assert(zynVxFieldCount(kFields) == ZynVxdlhParser::kElements + 1);

// The table is the layout of VXDLH, field by field.
static_assert(sizeof(VXDLH) == ZynVxdlhParser::kLength);
ZYN_VX_FIELD_IS(kFields, 0, VXDLH, StrucId);
ZYN_VX_FIELD_IS(kFields, 1, VXDLH, Version);
ZYN_VX_FIELD_IS(kFields, 2, VXDLH, Format);
ZYN_VX_FIELD_IS(kFields, 3, VXDLH, Encoding);
ZYN_VX_FIELD_IS(kFields, 4, VXDLH, CodedCharSetId);
ZYN_VX_FIELD_IS(kFields, 5, VXDLH, Reason);
ZYN_VX_FIELD_IS(kFields, 6, VXDLH, DestQName);
ZYN_VX_FIELD_IS(kFields, 7, VXDLH, DestQMgrName);
ZYN_VX_FIELD_IS(kFields, 8, VXDLH, PutApplType);
ZYN_VX_FIELD_IS(kFields, 9, VXDLH, PutApplName);
ZYN_VX_FIELD_IS(kFields, 10, VXDLH, PutDate);
ZYN_VX_FIELD_IS(kFields, 11, VXDLH, PutTime);

constexpr ZynVxHeaderLayout kLayout{
    u"DLH ",
    ZynVxdlhParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxdlhParser, writeVxdlh),
    // A PutApplName refusal (WOX5912) passes as it is, not nested in a second one.
    L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault | L::kWriteFailureNamesRoot |
        L::kOwnWriteFailurePasses,
};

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

void ZynVxdlhParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                const ZynValue& value, Element* child, Image& image) {
  if (field.is(C::iPutApplicationNameName)) {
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
    writeCharacters(image.bytes.data() + field.offset, field.width, text, field.pad);
    return;
  }
  ZynVxFixedHeaderParser::writeField(field, fieldIndex, value, child, image);
}
