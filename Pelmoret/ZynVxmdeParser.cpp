#include "ZynVxmdeParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

namespace {
using C = ZynVxConstants::VxmdeParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

// Tree order; StrucId and StrucLength never become elements, and StrucLength is always written
// as 72. OriginalLength is taken as its integer value without the type and validity checks.
constexpr ZynVxField kFields[] = {
    F::structId("MDE "),
    F::integer(4, C::version).withDefault(ZynVxmdeParser::kVersion),
    F::text(20, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(12, C::encoding).withDefault(kZynVxNativeEncoding),
    F::integer(16, C::codedCharSetId),
    F::integer(28, C::iFlagsName),
    F::bytes(32, 24, C::iGroupIdName),
    F::integer(56, C::iMsgSeqNumberName).withDefault(1),
    F::integer(60, C::iOffsetName),
    F::integer(64, C::iMsgFlagsName),
    F::integer(68, C::iOriginalLengthName).withDefault(-1).unchecked(),
    F::hiddenInteger(8, ZynVxmdeParser::kLength),
};
static_assert(zynVxFieldsFit(kFields, ZynVxmdeParser::kLength));
static_assert(zynVxFieldCount(kFields) == ZynVxmdeParser::kElements + 2);

constexpr ZynVxHeaderLayout kLayout{
    u"MDE ",
    ZynVxmdeParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxmdeParser, writeVxmde),
    // A Version refusal (WOX5912) passes as it is, not nested in a second one.
    L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault | L::kWriteFailureNamesRoot |
        L::kOwnWriteFailurePasses | L::kStructIdMismatchForStructure,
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
  if (field.is(C::version) && image.integers[static_cast<std::size_t>(fieldIndex)] != kVersion) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.write,
                           ZynVxMessages::ExceptionWhilstWriting,
                           "Exception whilst writing field name")
             << rootName() << child->name() << value.valueAsCharacter());
  }
}
