#include "ZynVxSapParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

namespace {
using C = ZynVxConstants::VxSapParser;
using F = ZynVxField;

// Tree order; StrucId and StrucLength never become elements.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "SAPH", u'\0', true},
    {4, 4, F::Integer, &C::version, 1, nullptr, u'\0', true},
    {20, 8, F::Characters, &C::format, 0, "VXSTR   ", u' ', true},
    {12, 4, F::Integer, &C::encoding, 546, nullptr, u'\0', true},
    {16, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {28, 4, F::Integer, &C::flags, 0, nullptr, u'\0', true},
    {32, 3, F::Characters, &C::client, 0, "   ", u' ', true},
    {35, 1, F::Characters, &C::language, 0, " ", u' ', true},
    {36, 48, F::Characters, &C::hostName, 0, nullptr, u' ', true},
    {84, 12, F::Characters, &C::userId, 0, nullptr, u' ', true},
    {96, 8, F::Characters, &C::password, 0, nullptr, u' ', true},
    {104, 2, F::Characters, &C::systemNumber, 0, "00", u' ', true},
    {106, 2, F::Bytes, &C::reserved, 0, nullptr, u'\0', true},
    {8, 4, F::Integer, nullptr, ZynVxSapParser::kLength, nullptr, u'\0', true},
};
static_assert(zynVxFieldsFit(kFields, ZynVxSapParser::kLength));

constexpr ZynVxTraceLabels labels() {
  ZynVxTraceLabels l = ZYN_VX_TRACE_LABELS(ZynVxSapParser, writeVxSap);
  l.encodingProperty = "ZynVxSapParser::encodingproperty";
  return l;
}

constexpr ZynVxHeaderLayout kLayout{
    u"SAPH",
    ZynVxSapParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    labels(),
    false,
    false,
    true,
    false,
    "Structure id mismatch for structure at offset",
    true,
    true,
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
ZynString ZynVxSapParser::maskedPassword() {
  return ZynString(u"********");
}

// No bit stream in the insert: the header's bytes hold the password.
void ZynVxSapParser::throwParseFailure(const ZynVxField& field,
                                       const ZynRecoverableException& caught) {
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.parseNextItem,
                         ZynVxMessages::ExceptionWhilstParsing, "Exception whilst parsing")
           << rootName() << ZynString(*field.name) << caught);
}

void ZynVxSapParser::throwWriteFailure(ZynSyntaxElement* child, const ZynValue& value,
                                       const ZynRecoverableException& caught) {
  // Masked whatever it holds, so that not even its length shows.
  const bool secret = child->name().view() == C::password.view();
  ZynVxFixedHeaderParser::throwWriteFailure(child, secret ? ZynValue(maskedPassword()) : value,
                                            caught);
}
