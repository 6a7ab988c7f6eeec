#include "ZynVxmdParser.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "ZynVxConstants.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

namespace {
using C = ZynVxConstants::VxmdParser;
using F = ZynVxField;

constexpr int kTypeAndName = 6;
constexpr std::int32_t kPersistenceOffset = 44;
constexpr std::int32_t kPriorityOffset = 40;
constexpr std::int32_t kEncodingOffset = 24;
constexpr std::int32_t kCcsidOffset = 28;
constexpr std::int32_t kFormatOffset = 32;
constexpr std::int32_t kCorrelIdOffset = 72;
constexpr std::int32_t kPutDateOffset = 304;
constexpr std::int32_t kPutTimeOffset = 312;
constexpr std::int32_t kExpiryOffset = 16;

// Tree order; the first two come from the message context. Integers not checked by the writer
// are taken as their integer value whatever their kind.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "MD  ", u' ', true},
    {0, 0, F::Custom, &C::sourceQueueName, 0, nullptr, u'\0', false},
    {0, 0, F::Custom, &C::transactional, 0, nullptr, u'\0', false},
    {24, 4, F::Integer, &C::encoding, 546, nullptr, u'\0', true},
    {28, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {32, 8, F::Characters, &C::format, 0, nullptr, u' ', false},
    {4, 4, F::Integer, &C::version, 2, nullptr, u'\0', true},
    {8, 4, F::Integer, &C::report, 0, nullptr, u'\0', true},
    {12, 4, F::Integer, &C::msgType, 8, nullptr, u'\0', true},
    {16, 4, F::Integer, &C::expiry, -1, nullptr, u'\0', true},
    {20, 4, F::Integer, &C::feedback, 0, nullptr, u'\0', true},
    {40, 4, F::Integer, &C::priority, -1, nullptr, u'\0', true},
    {44, 4, F::Integer, &C::persistence, 2, nullptr, u'\0', true},
    {48, 24, F::Bytes, &C::msgId, 0, nullptr, u'\0', true},
    {72, 24, F::Bytes, &C::correlId, 0, nullptr, u'\0', true},
    {96, 4, F::Integer, &C::backoutCount, 0, nullptr, u'\0', true},
    {100, 48, F::Characters, &C::replyToQ, 0, nullptr, u'\0', true},
    {148, 48, F::Characters, &C::replyToQMgr, 0, nullptr, u'\0', true},
    {196, 12, F::Characters, &C::userId, 0, nullptr, u'\0', true},
    {208, 32, F::Bytes, &C::accountingToken, 0, nullptr, u'\0', true},
    {240, 32, F::Characters, &C::applIdentityData, 0, nullptr, u'\0', true},
    {272, 4, F::Integer, &C::putApplType, 0, nullptr, u'\0', true},
    {276, 28, F::Characters, &C::putApplName, 0, nullptr, u'\0', true},
    {304, 8, F::Characters, &C::putDate, 0, nullptr, u'\0', true},
    {312, 8, F::Characters, &C::putTime, 0, nullptr, u'\0', true},
    {320, 4, F::Characters, &C::applOriginData, 0, nullptr, u'\0', true},
    {324, 24, F::Bytes, &C::groupId, 0, nullptr, u'\0', true},
    {348, 4, F::Integer, &C::sequenceNumber, 1, nullptr, u'\0', false},
    {352, 4, F::Integer, &C::offset, 0, nullptr, u'\0', false},
    {356, 4, F::Integer, &C::msgFlags, 0, nullptr, u'\0', false},
    {360, 4, F::Integer, &C::originalLength, -1, nullptr, u'\0', false},
};
static_assert(zynVxFieldsFit(kFields, ZynVxmdParser::kLength));
static_assert(sizeof kFields / sizeof kFields[0] == ZynVxmdParser::kElements + 1);

constexpr ZynVxHeaderLayout kLayout{
    u"MD  ",
    ZynVxmdParser::kLength,
    kFields,
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    ZYN_VX_TRACE_LABELS(ZynVxmdParser, writeVxmd),
    true,
    true,
    false,
    true,
    "Structure id mismatch at offset",
    false,
    true,
    "Exception whilst writing field named",
};

// The double one unit in the last place below 0.00001: tenths of a second per microsecond.
double tenthsPerMicrosecond() {
  const std::uint64_t bits = 0x3EE4F8B588E368F0ull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool is(const ZynVxField& field, const ZynConstText& name) {
  return field.name == &name;
}

}  // namespace

ZynVxmdParser::ZynVxmdParser(ZynMessageGroup* group) : ZynVxFixedHeader(group, kLayout) {}

ZynVxmdParser::~ZynVxmdParser() = default;

ZynString ZynVxmdParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxmdParser::rootName() {
  return ZynString(C::rootElementName);
}

ZynString ZynVxmdParser::fieldName(std::int32_t index) {
  if (index < 0 || index >= kElements) return ZynString(u"");
  return ZynString(*kFields[index + 1].name);
}

const VXMD& ZynVxmdParser::defaultVxmd() {
  static const VXMD md = [] {
    VXMD d;
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.StrucId, "MD  ", 4);
    d.Version = 2;
    d.MsgType = 8;
    d.Expiry = -1;
    d.Encoding = 546;
    d.Priority = -1;
    d.Persistence = 2;
    d.MsgSeqNumber = 1;
    d.OriginalLength = -1;
    return d;
  }();
  return md;
}

ZynMessageContext* ZynVxmdParser::context() const {
  return messageGroup() ? messageGroup()->messageContext() : nullptr;
}

std::int32_t ZynVxmdParser::headerInt(std::int32_t offset) const {
  return zynVxReadInt32(header() + offset, 546);
}

ZynString ZynVxmdParser::formatFromBytes() {
  return readCharacters(header() + kFormatOffset, 8);
}

ZynValue ZynVxmdParser::expiryValue(std::int32_t expiry) const {
  ZynMessageContext* ctx = context();
  if (expiry == -1 || !ctx) return ZynValue(-1);
  // Tenths of a second in the single-precision factor, multiplied out in double.
  const double seconds = static_cast<double>(expiry) * static_cast<double>(0.1f);
  return ZynValue(ctx->receiveTime() + ZynInterval(1, seconds));
}

ZynValue ZynVxmdParser::readField(const ZynVxField& field, const std::uint8_t* bytes,
                                  int encoding) {
  if (is(field, C::sourceQueueName)) {
    ZynVxMessageContext* vx = ZynVxMessageContext::of(context());
    return ZynValue(vx ? vx->iQueueName : ZynString(u""));
  }
  if (is(field, C::transactional)) {
    ZynMessageContext* ctx = context();
    return ZynValue(ctx ? ctx->transactional() : false);
  }
  if (is(field, C::expiry)) return expiryValue(zynVxReadInt32(bytes + field.offset, 546));
  if (is(field, C::putDate)) return readDate(bytes + field.offset);
  if (is(field, C::putTime)) return readTime(bytes + field.offset);
  return ZynVxFixedHeader::readField(field, bytes, encoding);
}

std::int32_t ZynVxmdParser::expiryOf(const ZynGmtTimeStamp& expiration,
                                     const ZynTimeStamp& reference) {
  const std::int64_t remaining = timestampSubtract(expiration, reference, 1).signedMicroseconds();
  if (remaining <= 0) return 1;
  const double tenths = static_cast<double>(remaining) * tenthsPerMicrosecond();
  // Far in the future saturates instead of overflowing.
  constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
  if (tenths >= static_cast<double>(largest - 1)) return largest;
  return 1 + static_cast<std::int32_t>(tenths);
}

void ZynVxmdParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                               const ZynValue& value, Element* child, Image& image) {
  std::uint8_t* bytes = image.bytes.data() + field.offset;
  if (is(field, C::expiry)) {
    std::int32_t& expiry = image.integers[static_cast<std::size_t>(fieldIndex)];
    if (value.kind() == ZynValue::Integer) {
      expiry = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
      return;
    }
    value.checkType(ZynValue::GmtTimeStamp);
    ZynMessageContext* ctx = context();
    const ZynTimeStamp reference =
        ctx ? static_cast<const ZynTimeStamp&>(ctx->receiveTime())
            : static_cast<const ZynTimeStamp&>(ZynTimeStamp::currentGMTTime());
    expiry = expiryOf(value.gmtTimeStampValue(), reference);
    return;
  }
  if (is(field, C::putDate) || is(field, C::putTime)) {
    if (is(field, C::putDate) ? writeDate(bytes, value) : writeTime(bytes, value)) return;
    value.checkType(ZynValue::Character);
    value.checkValid();
    writeCharacters(bytes, 8, value.characterValue(), u'\0');
    return;
  }
  ZynVxFixedHeader::writeField(field, fieldIndex, value, child, image);
}

void ZynVxmdParser::fixUpImage(Image&, int, int) {
  // The descriptor's Encoding and CodedCharSetId are written as the tree holds them.
}

void ZynVxmdParser::throwParseFailure(const ZynVxField& field,
                                      const ZynRecoverableException& caught) {
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.parseNextItem,
                         ZynVxMessages::ExceptionWhilstParsing,
                         "Exception whilst reading field named")
           << rootName() << ZynString(*field.name) << caught);
}

// Next-parser operations: the descriptor bytes while unchanged, the tree otherwise.
void ZynVxmdParser::setNextParserClassName(const ZynString& className, Element* element,
                                           bool flag) {
  ZynTraceScope trace(kLayout.labels.setNextParserClassName, className,
                      static_cast<const void*>(element), flag);
  if (fromBytes())
    ZynVxParser::setNextParserClassName(className, element, flag, formatFromBytes());
  else
    ZynVxParser::setNextParserClassName(className, element, flag);
}

ZynString ZynVxmdParser::nextParserClassName() {
  ZynTraceScope trace(kLayout.labels.nextParserClassName);
  const ZynString result =
      fromBytes() ? zynVxCutAtBlank(formatFromBytes()) : ZynVxParser::nextParserClassName();
  trace.setResult(result);
  return result;
}

int ZynVxmdParser::nextParserEncoding() {
  ZynTraceScope trace(kLayout.labels.nextParserEncoding);
  const int result = fromBytes() ? headerInt(kEncodingOffset) : ZynVxParser::nextParserEncoding();
  trace.setResult(result);
  return result;
}

int ZynVxmdParser::nextParserCodedCharSetId() {
  ZynTraceScope trace(kLayout.labels.nextParserCodedCharSetId);
  const int result =
      fromBytes() ? headerInt(kCcsidOffset) : ZynVxParser::nextParserCodedCharSetId();
  trace.setResult(result);
  return result;
}

// Properties.
Element* ZynVxmdParser::treeField(const ZynConstText& name) {
  return rootElement()
             ? rootElement()->firstChild(kTypeAndName, Element::NameValueType, ZynString(name))
             : nullptr;
}

ZynParser::PropertyStatus ZynVxmdParser::copyFromTree(const ZynConstText& name, Element* target) {
  Element* field = treeField(name);
  if (!field) return FieldAbsent;
  target->setActualValue(field->value());
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::setField(Element* root, const ZynConstText& name,
                                                  const ZynValue& value) {
  root->setValue(kTypeAndName, Element::NameValueType, ZynString(name), 0, value, true);
  return Done;
}

#define ZYN_VXMD_TRACE(label, ...) \
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxmdParser::" label, __VA_ARGS__)

ZynParser::PropertyStatus ZynVxmdParser::encodingProperty(Element* target) {
  ZYN_VXMD_TRACE("encodingProperty", static_cast<const void*>(target));
  if (!fromBytes()) return copyFromTree(C::encoding, target);
  target->setActualValue(static_cast<long long>(headerInt(kEncodingOffset)));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::codedCharSetIdProperty(Element* target) {
  ZYN_VXMD_TRACE("codedCharSetIdProperty", static_cast<const void*>(target));
  if (!fromBytes()) return copyFromTree(C::codedCharSetId, target);
  target->setActualValue(static_cast<long long>(headerInt(kCcsidOffset)));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::transactionalProperty(Element* target) {
  ZYN_VXMD_TRACE("transactionalProperty", static_cast<const void*>(target));
  if (!fromBytes()) return copyFromTree(C::transactional, target);
  ZynMessageContext* ctx = context();
  target->setActualValue(ctx ? ctx->transactional() : false);
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::persistenceProperty(Element* target) {
  ZYN_VXMD_TRACE("persistenceProperty", static_cast<const void*>(target));
  std::int64_t persistence;
  if (fromBytes()) {
    persistence = headerInt(kPersistenceOffset);
  } else {
    Element* field = treeField(C::persistence);
    if (!field) return FieldAbsent;
    const ZynValue value = field->value();
    value.checkType(ZynValue::Integer);
    value.checkValid();
    persistence = value.integerValue();
  }
  target->setActualValue(persistence == 1   ? ZynValue(true)
                         : persistence == 0 ? ZynValue(false)
                                            : ZynValue::null(ZynValue::Boolean));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::creationTimeProperty(Element* target) {
  ZYN_VXMD_TRACE("creationTimeProperty", static_cast<const void*>(target));
  ZynValue date, time;
  if (fromBytes()) {
    try {
      date = readDate(header() + kPutDateOffset);
      time = readTime(header() + kPutTimeOffset);
    } catch (const ZynRecoverableException&) {
      return FieldAbsent;
    }
  } else {
    Element* d = treeField(C::putDate);
    Element* t = treeField(C::putTime);
    if (!d || !t) return FieldAbsent;
    date = d->value();
    time = t->value();
  }
  if (date.kind() != ZynValue::Date || !date.isValid() || !time.isValid() ||
      (time.kind() != ZynValue::GmtTime && time.kind() != ZynValue::Time))
    return FieldAbsent;
  target->setActualValue(ZynGmtTimeStamp(date.dateValue(), ZynGmtTime(time.timeValue())));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::expirationTimeProperty(Element* target) {
  ZYN_VXMD_TRACE("expirationTimeProperty", static_cast<const void*>(target));
  if (!fromBytes()) return copyFromTree(C::expiry, target);
  target->setActualValue(expiryValue(headerInt(kExpiryOffset)));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::priorityProperty(Element* target) {
  ZYN_VXMD_TRACE("priorityProperty", static_cast<const void*>(target));
  if (!fromBytes()) return copyFromTree(C::priority, target);
  target->setActualValue(static_cast<long long>(headerInt(kPriorityOffset)));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::replyIdentifierProperty(Element* target) {
  ZYN_VXMD_TRACE("replyIdentifierProperty", static_cast<const void*>(target));
  if (!fromBytes()) return copyFromTree(C::correlId, target);
  target->setActualValue(ZynByteArray(header() + kCorrelIdOffset, 24));
  return Done;
}

ZynParser::PropertyStatus ZynVxmdParser::setEncodingProperty(Element* source, Element* root,
                                                             PropertyAction action) {
  ZYN_VXMD_TRACE("setEncodingProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  return setField(root, C::encoding, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setCodedCharSetIdProperty(Element* source, Element* root,
                                                                   PropertyAction action) {
  ZYN_VXMD_TRACE("setCodedCharSetIdProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  return setField(root, C::codedCharSetId, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setTransactionalProperty(Element* source, Element* root,
                                                                  PropertyAction action) {
  ZYN_VXMD_TRACE("setTransactionalProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  return setField(root, C::transactional, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setPersistenceProperty(Element* source, Element* root,
                                                                PropertyAction action) {
  ZYN_VXMD_TRACE("setPersistenceProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  const ZynValue value = source->value();
  long long persistence = 2;
  if (value.isValid()) {
    value.checkType(ZynValue::Boolean);
    persistence = value.booleanValue() ? 1 : 0;
  }
  return setField(root, C::persistence, ZynValue(persistence));
}

ZynParser::PropertyStatus ZynVxmdParser::setCreationTimeProperty(Element* source, Element* root,
                                                                 PropertyAction action) {
  ZYN_VXMD_TRACE("setCreationTimeProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  const ZynValue value = source->value();
  value.checkType(ZynValue::GmtTimeStamp);
  value.checkValid();
  const ZynGmtTimeStamp stamp = value.gmtTimeStampValue();
  setField(root, C::putDate, ZynValue(stamp.date()));
  return setField(root, C::putTime, ZynValue(stamp.gmtTime()));
}

ZynParser::PropertyStatus ZynVxmdParser::setExpirationTimeProperty(Element* source, Element* root,
                                                                   PropertyAction action) {
  ZYN_VXMD_TRACE("setExpirationTimeProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  return setField(root, C::expiry, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setPriorityProperty(Element* source, Element* root,
                                                             PropertyAction action) {
  ZYN_VXMD_TRACE("setPriorityProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  return setField(root, C::priority, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setReplyIdentifierProperty(Element* source, Element* root,
                                                                    PropertyAction action) {
  ZYN_VXMD_TRACE("setReplyIdentifierProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  return setField(root, C::correlId, source->value());
}
