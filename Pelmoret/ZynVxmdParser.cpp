/*
 * Maps the message descriptor VXMD to a tree of named elements and back. The field table drives
 * both directions through the base class; readField and writeField step in for Expiry, and
 * readField also for the two elements that come from the message context. The next-parser
 * questions and the property getters share one rule: while fromBytes() holds they answer from the
 * descriptor bytes, otherwise from the tree. The property setters change only the tree under the
 * root passed in and leave the bytes alone.
 */
#include "ZynVxmdParser.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "ZynVxConstants.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxMessages.hpp"

using Element = ZynSyntaxElement;

namespace {
using C = ZynVxConstants::VxmdParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

// Used both to look an element up in treeField and to set one in setField; the two must agree, or
// a field that was set would not be found again.
constexpr int kTypeAndName = 6;
// These offsets serve the reads that go straight to the descriptor bytes without a tree. Taken
// from the structure itself, they follow VXMD and cannot drift from it.
constexpr std::int32_t kPersistenceOffset = offsetof(VXMD, Persistence);
constexpr std::int32_t kPriorityOffset = offsetof(VXMD, Priority);
constexpr std::int32_t kEncodingOffset = offsetof(VXMD, Encoding);
constexpr std::int32_t kCcsidOffset = offsetof(VXMD, CodedCharSetId);
constexpr std::int32_t kCorrelIdOffset = offsetof(VXMD, CorrelId);
constexpr std::int32_t kPutDateOffset = offsetof(VXMD, PutDate);
constexpr std::int32_t kPutTimeOffset = offsetof(VXMD, PutTime);
constexpr std::int32_t kExpiryOffset = offsetof(VXMD, Expiry);

// The defaults of the integers are those of the interface header's default descriptor, whose
// texts and bytes are all NUL.
constexpr VXMD kDefault = vxmdDefault();

// Tree order; the first two come from the message context. Integers not checked by the writer
// are taken as their integer value whatever their kind.
constexpr ZynVxField kFields[] = {
    F::structId(VXMD_STRUC_ID),
    F::custom(0, 0, C::sourceQueueName),
    F::custom(0, 0, C::transactional),
    F::integer(24, C::encoding).withDefault(kDefault.Encoding),
    F::integer(28, C::codedCharSetId).withDefault(kDefault.CodedCharSetId),
    F::text(32, 8, C::format).paddedWith(u' ').unchecked(),
    F::integer(4, C::version).withDefault(kDefault.Version),
    F::integer(8, C::report).withDefault(kDefault.Report),
    F::integer(12, C::msgType).withDefault(kDefault.MsgType),
    F::integer(16, C::expiry).withDefault(kDefault.Expiry),
    F::integer(20, C::feedback).withDefault(kDefault.Feedback),
    F::integer(40, C::priority).withDefault(kDefault.Priority),
    F::integer(44, C::persistence).withDefault(kDefault.Persistence),
    F::bytes(48, 24, C::msgId),
    F::bytes(72, 24, C::correlId),
    F::integer(96, C::backoutCount).withDefault(kDefault.BackoutCount),
    F::text(100, 48, C::replyToQ),
    F::text(148, 48, C::replyToQMgr),
    F::text(196, 12, C::userId),
    F::bytes(208, 32, C::accountingToken),
    F::text(240, 32, C::applIdentityData),
    F::integer(272, C::putApplType).withDefault(kDefault.PutApplType),
    F::text(276, 28, C::putApplName),
    F::date(304, C::putDate),
    F::gmtTime(312, C::putTime),
    F::text(320, 4, C::applOriginData),
    F::bytes(324, 24, C::groupId),
    F::integer(348, C::sequenceNumber).withDefault(kDefault.MsgSeqNumber).unchecked(),
    F::integer(352, C::offset).withDefault(kDefault.Offset).unchecked(),
    F::integer(356, C::msgFlags).withDefault(kDefault.MsgFlags).unchecked(),
    F::integer(360, C::originalLength).withDefault(kDefault.OriginalLength).unchecked(),
};
// In byte order the last field starts at 360 and is 4 wide, so the table reaches to 364.
static_assert(zynVxFieldsFit(kFields, ZynVxmdParser::kLength));
// The 1 is the struct id, which is no element: 31 entries make 30 elements. An element's number is
// therefore its table index less one, which fieldName relies on.
static_assert(zynVxFieldCount(kFields) == ZynVxmdParser::kElements + 1);

// The table is the layout of VXMD, field by field; the two context elements have no bytes.
static_assert(sizeof(VXMD) == ZynVxmdParser::kLength);
// The number is the position in kFields, so a field that is inserted or moved means renumbering
// the lines after it. Indexes 1 and 2 are left out because the context elements have no member in
// VXMD to be compared with.
ZYN_VX_FIELD_IS(kFields, 0, VXMD, StrucId);
ZYN_VX_FIELD_IS(kFields, 3, VXMD, Encoding);
ZYN_VX_FIELD_IS(kFields, 4, VXMD, CodedCharSetId);
ZYN_VX_FIELD_IS(kFields, 5, VXMD, Format);
ZYN_VX_FIELD_IS(kFields, 6, VXMD, Version);
ZYN_VX_FIELD_IS(kFields, 7, VXMD, Report);
ZYN_VX_FIELD_IS(kFields, 8, VXMD, MsgType);
ZYN_VX_FIELD_IS(kFields, 9, VXMD, Expiry);
ZYN_VX_FIELD_IS(kFields, 10, VXMD, Feedback);
ZYN_VX_FIELD_IS(kFields, 11, VXMD, Priority);
ZYN_VX_FIELD_IS(kFields, 12, VXMD, Persistence);
ZYN_VX_FIELD_IS(kFields, 13, VXMD, MsgId);
ZYN_VX_FIELD_IS(kFields, 14, VXMD, CorrelId);
ZYN_VX_FIELD_IS(kFields, 15, VXMD, BackoutCount);
ZYN_VX_FIELD_IS(kFields, 16, VXMD, ReplyToQ);
ZYN_VX_FIELD_IS(kFields, 17, VXMD, ReplyToQMgr);
ZYN_VX_FIELD_IS(kFields, 18, VXMD, UserIdentifier);
ZYN_VX_FIELD_IS(kFields, 19, VXMD, AccountingToken);
ZYN_VX_FIELD_IS(kFields, 20, VXMD, ApplIdentityData);
ZYN_VX_FIELD_IS(kFields, 21, VXMD, PutApplType);
ZYN_VX_FIELD_IS(kFields, 22, VXMD, PutApplName);
ZYN_VX_FIELD_IS(kFields, 23, VXMD, PutDate);
ZYN_VX_FIELD_IS(kFields, 24, VXMD, PutTime);
ZYN_VX_FIELD_IS(kFields, 25, VXMD, ApplOriginData);
ZYN_VX_FIELD_IS(kFields, 26, VXMD, GroupId);
ZYN_VX_FIELD_IS(kFields, 27, VXMD, MsgSeqNumber);
ZYN_VX_FIELD_IS(kFields, 28, VXMD, Offset);
ZYN_VX_FIELD_IS(kFields, 29, VXMD, MsgFlags);
ZYN_VX_FIELD_IS(kFields, 30, VXMD, OriginalLength);

constexpr ZynVxHeaderLayout kLayout{
    u"MD  ",
    ZynVxmdParser::kLength,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxmdParser, writeVxmd),
    L::kIntegersLittleEndian | L::kStructIdBeforeBase | L::kWriterSkipsNull | L::kNoFixUps |
        L::kWriteFailureNamesRoot | L::kWriteFailureSaysNamed,
};

}  // namespace

// Built on ZynVxFixedHeader directly, not on the ZynVxFixedHeaderParser that simpler headers use.
ZynVxmdParser::ZynVxmdParser(ZynMessageGroup* group) : ZynVxFixedHeader(group, kLayout) {}

ZynVxmdParser::~ZynVxmdParser() = default;

ZynString ZynVxmdParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxmdParser::rootName() {
  return ZynString(C::rootElementName);
}

// Counts elements from 0 in tree order. An index outside the range gives an empty text, not a
// failure.
ZynString ZynVxmdParser::fieldName(std::int32_t index) {
  if (index < 0 || index >= kElements) return ZynString(u"");
  // The added 1 steps over the struct id: index 0 gives the sourceQueueName entry and kElements -
  // 1 the originalLength entry.
  return ZynString(*kFields[index + 1].name);
}

// The same constant that supplies the integer defaults in the field table, so both stay in step.
const VXMD& ZynVxmdParser::defaultVxmd() {
  return kDefault;
}

// Null when there is no message group or the group has no context, so whoever uses the result must
// allow for null.
ZynMessageContext* ZynVxmdParser::context() const {
  return messageGroup() ? messageGroup()->messageContext() : nullptr;
}

// Does not check that there are header bytes: callers first make sure with fromBytes() or
// header().
std::int32_t ZynVxmdParser::headerInt(std::int32_t offset) const {
  return zynVxReadInt32(header() + offset, kZynVxNativeEncoding);
}

// Turns an Expiry, a count of tenths of a second, into the moment the message expires, reckoned
// from the context's receive time: 300 becomes a time about 30 seconds after receipt. The integer
// -1 is given for an Expiry of -1 and also when no context supplies a receive time, so the result
// has one of two kinds.
ZynValue ZynVxmdParser::expiryValue(std::int32_t expiry) const {
  ZynMessageContext* ctx = context();
  if (expiry == -1 || !ctx) return ZynValue(-1);
  // Tenths of a second in the single-precision factor, multiplied out in double.
  const double seconds = static_cast<double>(expiry) * static_cast<double>(0.1f);
  return ZynValue(ctx->receiveTime() + ZynInterval(1, seconds));
}

// Handles the three elements the base class cannot read as plain fields; the rest go on to it.
// Without a suitable context the queue name is empty and transactional is false.
ZynValue ZynVxmdParser::readField(const ZynVxField& field, const std::uint8_t* bytes,
                                  int encoding) {
  if (field.is(C::sourceQueueName)) {
    ZynVxMessageContext* vx = ZynVxMessageContext::of(context());
    return ZynValue(vx ? vx->iQueueName : ZynString(u""));
  }
  if (field.is(C::transactional)) {
    ZynMessageContext* ctx = context();
    return ZynValue(ctx ? ctx->transactional() : false);
  }
  // Read in the native encoding, as headerInt does, and not in the encoding passed in.
  if (field.is(C::expiry))
    return expiryValue(zynVxReadInt32(bytes + field.offset, kZynVxNativeEncoding));
  return ZynVxFixedHeader::readField(field, bytes, encoding);
}

// Turns a moment of expiry back into tenths of a second counted from the reference time. The
// result is at least 1, even for a moment already past, so it cannot be taken for the special
// value -1.
std::int32_t ZynVxmdParser::expiryOf(const ZynGmtTimeStamp& expiration,
                                     const ZynTimeStamp& reference) {
  const std::int64_t remaining = timestampSubtract(expiration, reference, 1).signedMicroseconds();
  if (remaining <= 0) return 1;
  const double tenths = static_cast<double>(remaining) * zynVxTenthsPerMicrosecond();
  // Far in the future saturates instead of overflowing.
  constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
  // Compared with largest - 1 because 1 is added below. The test also has to come before the cast,
  // since converting a double too large for the integer type is undefined.
  if (tenths >= static_cast<double>(largest - 1)) return largest;
  // Part of a tenth is dropped and one added: 2.55 seconds are 25.5 tenths, cut to 25, and give
  // 26.
  return 1 + static_cast<std::int32_t>(tenths);
}

// Only Expiry is handled here, because its element can hold a number or a timestamp while the
// descriptor needs a number. The result goes into the image's integer slot for this field, not
// into its bytes. Other fields go to the base class.
void ZynVxmdParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                               const ZynValue& value, Element* child, Image& image) {
  if (field.is(C::expiry)) {
    std::int32_t& expiry = image.integers[static_cast<std::size_t>(fieldIndex)];
    ZynMessageContext* ctx = context();
    // Without a context the read shows every Expiry as -1, which is no caller's word: an element
    // nobody edited keeps what the bytes held, so a rebuild does not make the message immortal.
    if (!ctx && header() && child && child->parser() == this && !child->isEdited()) {
      // The -1 shown by the element is passed over and the number is read from the original bytes
      // again: with 300 in the header, 300 is written.
      expiry = headerInt(kExpiryOffset);
      return;
    }
    // An integer is taken as the Expiry itself, already in tenths, and not as a time. Only its low
    // 32 bits are kept, and -1 stays -1.
    if (value.kind() == ZynValue::Integer) {
      expiry = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
      return;
    }
    // Any kind other than an integer has to be a GMT timestamp at this point.
    value.checkType(ZynValue::GmtTimeStamp);
    // The receive time is the base that expiryValue adds to, so both directions count from the
    // same moment. Without a context the current time takes its place. The chosen time is kept as
    // a value of its own, not as a reference.
    const ZynTimeStamp reference =
        ctx ? static_cast<const ZynTimeStamp&>(ctx->receiveTime())
            : static_cast<const ZynTimeStamp&>(ZynTimeStamp::currentGMTTime());
    expiry = expiryOf(value.gmtTimeStampValue(), reference);
    return;
  }
  ZynVxFixedHeader::writeField(field, fieldIndex, value, child, image);
}

// Names the root element and the field, and hands on the caught exception as the cause. The
// field's name is dereferenced, so this must be called only for a field that has one.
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
  // The Format text is taken from the descriptor bytes and passed along while they are still the
  // source; otherwise the base class is called without one.
  if (fromBytes())
    ZynVxParser::setNextParserClassName(className, element, flag, formatTextFromBytes());
  else
    ZynVxParser::setNextParserClassName(className, element, flag);
}

// Must choose its source by the same test as the encoding and coded character set questions below,
// or the three answers could describe different states of the header.
ZynString ZynVxmdParser::nextParserClassName() {
  ZynTraceScope trace(kLayout.labels.nextParserClassName);
  const ZynString result =
      fromBytes() ? formatClassFromBytes() : ZynVxParser::nextParserClassName();
  trace.setResult(result);
  return result;
}

// Fills in the next parser's class, encoding and coded character set from the header passed in,
// without building a tree. The step borrows the class name, so it must not be used after this
// parser has dropped or replaced that name.
bool ZynVxmdParser::nextUnread(const std::uint8_t* header, int, ZynChainStep& step) {
  // As the three questions answer from the bytes.
  const ZynString* className = rememberedFormatClass(header);
  // Without a remembered class for this header the answer is false and the step is left as it was.
  if (!className) return false;
  // A view of the class name this parser keeps, not a copy counted on its body.
  step.nextClassName.borrow(className->data(), className->length());
  step.nextEncoding = zynVxReadInt32(header + kEncodingOffset, kZynVxNativeEncoding);
  step.nextCcsid = zynVxReadInt32(header + kCcsidOffset, kZynVxNativeEncoding);
  return true;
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
  // Null when there is no tree yet or it has no such element; the callers turn that into
  // FieldAbsent.
  return rootElement()
             ? rootElement()->firstChild(kTypeAndName, Element::NameValueType, ZynString(name))
             : nullptr;
}

// Hands the element's value on in whatever kind it has, without a type check. When the field is
// absent the target keeps its value.
ZynParser::PropertyStatus ZynVxmdParser::copyFromTree(const ZynConstText& name, Element* target) {
  Element* field = treeField(name);
  if (!field) return FieldAbsent;
  target->setActualValue(field->value());
  return Done;
}

// The common path of the property setters. It works under the root passed in, whereas treeField
// looks under this parser's own rootElement().
ZynParser::PropertyStatus ZynVxmdParser::setField(Element* root, const ZynConstText& name,
                                                  const ZynValue& value) {
  root->setValue(kTypeAndName, Element::NameValueType, ZynString(name), 0, value, true);
  return Done;
}

// The label must be a string literal, as it is joined to the prefix at compile time, and at least
// one further argument is needed after it. The macro declares a local named trace, so it can stand
// only once in a scope.
#define ZYN_VXMD_TRACE(label, ...) \
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxmdParser::" label, __VA_ARGS__)

// The pattern of most getters: the number comes straight from the descriptor while the bytes are
// the source, otherwise the element is copied from the tree, where it may have been changed.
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
  // The descriptor has no bytes for this element, so even in the bytes case the answer comes from
  // the message context, and is false without one.
  ZynMessageContext* ctx = context();
  target->setActualValue(ctx ? ctx->transactional() : false);
  return Done;
}

// Maps the descriptor's number to a Boolean, which is why the tree branch cannot use copyFromTree
// as other getters do.
ZynParser::PropertyStatus ZynVxmdParser::persistenceProperty(Element* target) {
  ZYN_VXMD_TRACE("persistenceProperty", static_cast<const void*>(target));
  std::int64_t persistence;
  if (fromBytes()) {
    persistence = headerInt(kPersistenceOffset);
  } else {
    Element* field = treeField(C::persistence);
    if (!field) return FieldAbsent;
    const ZynValue value = field->value();
    // The number is needed for the mapping, so the kind and validity are checked before
    // integerValue is read.
    value.checkType(ZynValue::Integer);
    value.checkValid();
    persistence = value.integerValue();
  }
  // A 1 gives true and a 0 false. Other numbers, such as the 2 that setPersistenceProperty stores
  // for a missing value, give a null Boolean.
  target->setActualValue(persistence == 1   ? ZynValue(true)
                         : persistence == 0 ? ZynValue(false)
                                            : ZynValue::null(ZynValue::Boolean));
  return Done;
}

// Joins PutDate and PutTime into one timestamp. Both halves are needed: if either is absent or
// unusable the property counts as absent and the target is not changed.
ZynParser::PropertyStatus ZynVxmdParser::creationTimeProperty(Element* target) {
  ZYN_VXMD_TRACE("creationTimeProperty", static_cast<const void*>(target));
  ZynValue date, time;
  if (fromBytes()) {
    // Date or time bytes that cannot be read mean an absent property here, not a failed message.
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
  // Elements in the tree can hold other kinds, such as text, so both are checked before their
  // values are taken. The time may be a GMT time or a plain one; the date must be a date.
  if (date.kind() != ZynValue::Date || !date.isValid() || !time.isValid() ||
      (time.kind() != ZynValue::GmtTime && time.kind() != ZynValue::Time))
    return FieldAbsent;
  // A plain time is taken as GMT as it stands, with no shift for a time zone here.
  target->setActualValue(ZynGmtTimeStamp(date.dateValue(), ZynGmtTime(time.timeValue())));
  return Done;
}

// The target can receive a timestamp or the integer -1, since the bytes go through the same
// expiryValue that readField uses to build the element.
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
  // The 24 is the width of CorrelId in the field table. All of its bytes are given, including
  // trailing zeros.
  target->setActualValue(ZynByteArray(header() + kCorrelIdOffset, 24));
  return Done;
}

// Stores the source's value in the tree as it is, with no check of its kind. As in the other
// setters below, action is only traced and does not change what is done.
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
  // Changes the element only; the message context that transactionalProperty may read from is not
  // touched.
  return setField(root, C::transactional, source->value());
}

// The reverse of persistenceProperty: true is stored as 1, false as 0 and a value that is not
// valid as 2.
ZynParser::PropertyStatus ZynVxmdParser::setPersistenceProperty(Element* source, Element* root,
                                                                PropertyAction action) {
  ZYN_VXMD_TRACE("setPersistenceProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  const ZynValue value = source->value();
  long long persistence = 2;
  // Validity comes first, so a null of any kind is accepted and keeps the 2; only a valid value
  // has to be a Boolean.
  if (value.isValid()) {
    value.checkType(ZynValue::Boolean);
    persistence = value.booleanValue() ? 1 : 0;
  }
  return setField(root, C::persistence, ZynValue(persistence));
}

// Splits one GMT timestamp into the PutDate and PutTime elements, which creationTimeProperty joins
// again.
ZynParser::PropertyStatus ZynVxmdParser::setCreationTimeProperty(Element* source, Element* root,
                                                                 PropertyAction action) {
  ZYN_VXMD_TRACE("setCreationTimeProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  const ZynValue value = source->value();
  // Both checks stand before the first setField, so a value they refuse changes neither element
  // and date and time stay a pair.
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
  // Stored unconverted. writeField later takes an integer as tenths of a second and turns a GMT
  // timestamp into them, so a value of another kind is refused only when the header is written.
  return setField(root, C::expiry, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setPriorityProperty(Element* source, Element* root,
                                                             PropertyAction action) {
  ZYN_VXMD_TRACE("setPriorityProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  // No range is checked here; the value goes into the tree as given.
  return setField(root, C::priority, source->value());
}

ZynParser::PropertyStatus ZynVxmdParser::setReplyIdentifierProperty(Element* source, Element* root,
                                                                    PropertyAction action) {
  ZYN_VXMD_TRACE("setReplyIdentifierProperty", static_cast<const void*>(source),
                 static_cast<const void*>(root), static_cast<int>(action));
  // The reply identifier is kept in correlId, the same field that replyIdentifierProperty reads.
  // Its length is not compared with the field's 24 bytes at this point.
  return setField(root, C::correlId, source->value());
}
