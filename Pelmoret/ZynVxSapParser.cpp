/*
 * Describes the SAPH header as a constant field table and binds it into the layout the
 * fixed-header base class works from. The code beyond that concerns failures: the two overrides
 * build or adjust the error inserts so that the header's password is not put into them from the
 * bit stream or the element's value.
 */
#include "ZynVxSapParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

namespace {
using C = ZynVxConstants::VxSapParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

// Tree order; StrucId and StrucLength never become elements.
constexpr ZynVxField kFields[] = {
    F::structId("SAPH"),
    F::integer(4, C::version).withDefault(1),
    F::text(20, 8, C::format).withDefaultText("VXSTR   ").paddedWith(u' '),
    F::integer(12, C::encoding).withDefault(kZynVxNativeEncoding),
    F::integer(16, C::codedCharSetId),
    F::integer(28, C::flags),
    F::text(32, 3, C::client).withDefaultText("   ").paddedWith(u' '),
    F::text(35, 1, C::language).withDefaultText(" ").paddedWith(u' '),
    F::text(36, 48, C::hostName).paddedWith(u' '),
    F::text(84, 12, C::userId).paddedWith(u' '),
    F::text(96, 8, C::password).paddedWith(u' '),
    F::text(104, 2, C::systemNumber).withDefaultText("00").paddedWith(u' '),
    F::bytes(106, 2, C::reserved),
    F::hiddenInteger(8, ZynVxSapParser::kLength),
};
// Reserved ends the table's highest range at 108 (106 + 2); the hidden length comes last although
// its offset is 8.
static_assert(zynVxFieldsFit(kFields, ZynVxSapParser::kLength));

// Takes the standard label set and replaces one entry; it must stay constexpr because kLayout is
// built from it at compile time.
constexpr ZynVxTraceLabels labels() {
  ZynVxTraceLabels l = ZYN_VX_TRACE_LABELS(ZynVxSapParser, writeVxSap);
  // "encodingproperty" in lower case is this header's fixed trace label: keep it so.
  l.encodingProperty = "ZynVxSapParser::encodingproperty";
  return l;
}

constexpr ZynVxHeaderLayout kLayout{
    u"SAPH",
    ZynVxSapParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    labels(),
    L::kAttachBeforeValue | L::kCcsidZeroIsHostDefault | L::kWriteFailureNamesRoot |
        L::kStructIdMismatchForStructure,
};
}  // namespace

ZynVxSapParser::ZynVxSapParser(ZynMessageGroup* group) : ZynVxFixedHeaderParser(group, kLayout) {}

ZynVxSapParser::~ZynVxSapParser() = default;

ZynString ZynVxSapParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxSapParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxSapParser::headerLayout() {
  return kLayout;
}
// The mask is a constant and never derived from the password, so an empty one gives eight
// asterisks too.
ZynString ZynVxSapParser::maskedPassword() {
  return ZynString(u"********");
}

// No bit stream in the insert: the header's bytes hold the password.
void ZynVxSapParser::throwParseFailure(const ZynVxField& field,
                                       const ZynRecoverableException& caught) {
  // The inserts are the root name, the field name and the caught exception. The field's name
  // pointer is dereferenced, so the field passed here must have one.
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.parseNextItem,
                         ZynVxMessages::ExceptionWhilstParsing, "Exception whilst parsing")
           << rootName() << ZynString(*field.name) << caught);
}

void ZynVxSapParser::throwWriteFailure(ZynSyntaxElement* child, const ZynValue& value,
                                       const ZynRecoverableException& caught) {
  // Masked whatever it holds, so that not even its length shows.
  const bool secret = child->name().view() == C::password.view();
  // The base does the throwing; only the value insert changes. A password of "AB" goes on as
  // "********", a client of "100" as it is. The match is by element name, through the same
  // constant the field table uses.
  ZynVxFixedHeaderParser::throwWriteFailure(child, secret ? ZynValue(maskedPassword()) : value,
                                            caught);
}
