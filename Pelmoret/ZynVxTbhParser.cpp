#include "ZynVxTbhParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

namespace {
using C = ZynVxConstants::VxtbhParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

constexpr std::int32_t kVersionOffset = 4;
// Indexes into kFields.
constexpr std::size_t kVersionField = 1;
constexpr std::size_t kStrucLengthField = 37;

// Tree order; StrucId and StrucLength never become elements. The last four are version 2 only
// and, like Reserved3, are written from any kind of value.
constexpr ZynVxField kFields[] = {
    F::structId("TBH "),
    F::integer(4, C::version).withDefault(2),
    F::text(20, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(12, C::encoding),
    F::integer(16, C::codedCharSetId),
    F::integer(28, C::iFlagsName),
    F::integer(32, C::iReturnCodeName),
    F::integer(36, C::iCompCodeName),
    F::integer(40, C::iReasonName),
    F::integer(44, C::iUOWControlName).withDefault(273),
    F::integer(48, C::iGetWaitIntervalName).withDefault(-2),
    F::integer(52, C::iLinkTypeName).withDefault(1),
    F::integer(56, C::iOutputDataLengthName).withDefault(-1),
    F::integer(60, C::iFacilityKeepTimeName),
    F::integer(64, C::iADSDescriptorName),
    F::integer(68, C::iConversationalTaskName),
    F::integer(72, C::iTaskEndStatusName),
    F::bytes(76, 8, C::iFacilityName),
    F::text(84, 4, C::iFunctionName).withDefaultText("    "),
    F::text(88, 4, C::iAbendCodeName).withDefaultText("    "),
    F::text(92, 8, C::iAuthenticatorName).withDefaultText("        "),
    F::text(100, 8, C::iReserved1Name).withDefaultText("        "),
    F::text(108, 8, C::iReplyToFormatName).withDefaultText("        "),
    F::text(116, 4, C::iRemoteSysIdName).withDefaultText("    "),
    F::text(120, 4, C::iRemoteTransIdName).withDefaultText("    "),
    F::text(124, 4, C::iTransactionIdName).withDefaultText("    "),
    F::text(128, 4, C::iFacilityLikeName).withDefaultText("    "),
    F::text(132, 4, C::iAttentionIdName).withDefaultText("    "),
    F::text(136, 4, C::iStartCodeName).withDefaultText("    "),
    F::text(140, 4, C::iCancelCodeName).withDefaultText("    "),
    F::text(144, 4, C::iNextTransactionIdName).withDefaultText("    "),
    F::text(148, 8, C::iReserved2Name).withDefaultText("        "),
    F::text(156, 8, C::iReserved3Name).withDefaultText("        ").anyAsText(),
    F::integer(164, C::iCursorPositionName).unchecked(),
    F::integer(168, C::iErrorOffsetName).unchecked(),
    F::integer(172, C::iInputItemName).unchecked(),
    F::integer(176, C::iReserved4Name).unchecked(),
    F::hiddenInteger(8, ZynVxtbhParser::kVersion2Length),
};
static_assert(zynVxFieldsFit(kFields, ZynVxtbhParser::kVersion2Length));
static_assert(zynVxFieldCount(kFields) == ZynVxtbhParser::kVersion2Elements + 2);
static_assert(kFields[kVersionField].offset == kVersionOffset);
static_assert(kFields[kStrucLengthField].offset == 8 && !kFields[kStrucLengthField].name);
// Every field a version 1 branch has lies within the version 1 length.
static_assert(kFields[ZynVxtbhParser::kVersion1Elements].offset +
                  kFields[ZynVxtbhParser::kVersion1Elements].width ==
              ZynVxtbhParser::kVersion1Length);

// The layout's length is the longest header; the refresh demands at least the shortest.
constexpr ZynVxHeaderLayout kLayout{
    u"TBH ",
    ZynVxtbhParser::kVersion2Length,
    kFields,
    zynVxFieldCount(kFields),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    ZYN_VX_TRACE_LABELS(ZynVxtbhParser, writeVxtbh),
    L::kAttachBeforeValue | L::kWritesOwnCoding | L::kWriteFailureNamesRoot,
};
}  // namespace

ZynVxtbhParser::ZynVxtbhParser(ZynMessageGroup* group) : ZynVxBridgeHeaderParser(group, kLayout) {}

ZynVxtbhParser::~ZynVxtbhParser() = default;

ZynString ZynVxtbhParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxtbhParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxtbhParser::headerLayout() {
  return kLayout;
}

std::int32_t ZynVxtbhParser::headerLength(const std::uint8_t* header, std::int32_t, int encoding) {
  // The refresh has made sure of at least the version 1 length, so the Version word is there.
  iHeaderVersion = zynVxReadInt32(header + kVersionOffset, integerEncoding(encoding));
  return iHeaderVersion >= 2 ? kVersion2Length : kVersion1Length;
}

void ZynVxtbhParser::checkHeader(const std::uint8_t*, std::int32_t length, int) {
  // After the struct id, so that bytes of another header are told as such; before the header is
  // taken, so that nothing of a refused one is parsed or copied.
  if (iHeaderVersion >= 2 && length < kVersion2Length) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, kLayout.labels.refreshElementsFromBitStream,
                           ZynVxMessages::InvalidBufferParameters, "Invalid buffer parameters")
             << rootName() << className());
  }
}

std::int32_t ZynVxtbhParser::minimumLength() const {
  return kVersion1Length;
}

std::int32_t ZynVxtbhParser::elementCount() const {
  // By the Version the refresh read; the version 2 fields only when their bytes were given.
  return iHeaderVersion >= 2 && refreshedLength() >= kVersion2Length ? kVersion2Elements
                                                                     : kVersion1Elements;
}

void ZynVxtbhParser::reset(bool flag) {
  ZynVxBridgeHeaderParser::reset(flag);
  iHeaderVersion = 0;
}

std::int32_t ZynVxtbhParser::appendImage(ZynWriteBuffer& buffer, Image& image, ZynSyntaxElement*,
                                         int encoding, int) {
  const std::int32_t length =
      image.integers[kVersionField] >= 2 ? kVersion2Length : kVersion1Length;
  image.integers[kStrucLengthField] = length;
  storeIntegers(image, encoding);
  buffer.append(image.bytes.data(), static_cast<std::uint32_t>(length));
  return length;
}
