#include "ZynVxTbhParser.hpp"

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

namespace {
using C = ZynVxConstants::VxtbhParser;
using F = ZynVxField;

constexpr std::int32_t kVersionOffset = 4;
// Indexes into kFields.
constexpr std::size_t kVersionField = 1;
constexpr std::size_t kStrucLengthField = 37;

// Tree order; StrucId and StrucLength never become elements. The last four are version 2 only
// and, like Reserved3, are written from any kind of value.
constexpr ZynVxField kFields[] = {
    {0, 4, F::Characters, nullptr, 0, "TBH ", u' ', true},
    {4, 4, F::Integer, &C::version, 2, nullptr, u'\0', true},
    {20, 8, F::Characters, &C::format, 0, "        ", u' ', true},
    {12, 4, F::Integer, &C::encoding, 0, nullptr, u'\0', true},
    {16, 4, F::Integer, &C::codedCharSetId, 0, nullptr, u'\0', true},
    {28, 4, F::Integer, &C::iFlagsName, 0, nullptr, u'\0', true},
    {32, 4, F::Integer, &C::iReturnCodeName, 0, nullptr, u'\0', true},
    {36, 4, F::Integer, &C::iCompCodeName, 0, nullptr, u'\0', true},
    {40, 4, F::Integer, &C::iReasonName, 0, nullptr, u'\0', true},
    {44, 4, F::Integer, &C::iUOWControlName, 273, nullptr, u'\0', true},
    {48, 4, F::Integer, &C::iGetWaitIntervalName, -2, nullptr, u'\0', true},
    {52, 4, F::Integer, &C::iLinkTypeName, 1, nullptr, u'\0', true},
    {56, 4, F::Integer, &C::iOutputDataLengthName, -1, nullptr, u'\0', true},
    {60, 4, F::Integer, &C::iFacilityKeepTimeName, 0, nullptr, u'\0', true},
    {64, 4, F::Integer, &C::iADSDescriptorName, 0, nullptr, u'\0', true},
    {68, 4, F::Integer, &C::iConversationalTaskName, 0, nullptr, u'\0', true},
    {72, 4, F::Integer, &C::iTaskEndStatusName, 0, nullptr, u'\0', true},
    {76, 8, F::Bytes, &C::iFacilityName, 0, nullptr, u'\0', true},
    {84, 4, F::Characters, &C::iFunctionName, 0, "    ", u'\0', true},
    {88, 4, F::Characters, &C::iAbendCodeName, 0, "    ", u'\0', true},
    {92, 8, F::Characters, &C::iAuthenticatorName, 0, "        ", u'\0', true},
    {100, 8, F::Characters, &C::iReserved1Name, 0, "        ", u'\0', true},
    {108, 8, F::Characters, &C::iReplyToFormatName, 0, "        ", u'\0', true},
    {116, 4, F::Characters, &C::iRemoteSysIdName, 0, "    ", u'\0', true},
    {120, 4, F::Characters, &C::iRemoteTransIdName, 0, "    ", u'\0', true},
    {124, 4, F::Characters, &C::iTransactionIdName, 0, "    ", u'\0', true},
    {128, 4, F::Characters, &C::iFacilityLikeName, 0, "    ", u'\0', true},
    {132, 4, F::Characters, &C::iAttentionIdName, 0, "    ", u'\0', true},
    {136, 4, F::Characters, &C::iStartCodeName, 0, "    ", u'\0', true},
    {140, 4, F::Characters, &C::iCancelCodeName, 0, "    ", u'\0', true},
    {144, 4, F::Characters, &C::iNextTransactionIdName, 0, "    ", u'\0', true},
    {148, 8, F::Characters, &C::iReserved2Name, 0, "        ", u'\0', true},
    {156, 8, F::Characters, &C::iReserved3Name, 0, "        ", u'\0', false},
    {164, 4, F::Integer, &C::iCursorPositionName, 0, nullptr, u'\0', false},
    {168, 4, F::Integer, &C::iErrorOffsetName, 0, nullptr, u'\0', false},
    {172, 4, F::Integer, &C::iInputItemName, 0, nullptr, u'\0', false},
    {176, 4, F::Integer, &C::iReserved4Name, 0, nullptr, u'\0', false},
    {8, 4, F::Integer, nullptr, ZynVxtbhParser::kVersion2Length, nullptr, u'\0', true},
};
static_assert(zynVxFieldsFit(kFields, ZynVxtbhParser::kVersion2Length));
static_assert(sizeof kFields / sizeof kFields[0] == ZynVxtbhParser::kVersion2Elements + 2);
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
    static_cast<std::int32_t>(sizeof kFields / sizeof kFields[0]),
    &C::parserClassName,
    &C::rootElementName,
    &C::format,
    &C::encoding,
    &C::codedCharSetId,
    0,
    ZYN_VX_TRACE_LABELS(ZynVxtbhParser, writeVxtbh),
    false,
    false,
    true,
    false,
    "Structure id mismatch at offset",
    false,
    true,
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

std::int32_t ZynVxtbhParser::appendImage(ZynWriteBuffer& buffer, Image& image, ZynSyntaxElement*,
                                         int encoding, int) {
  const std::int32_t length =
      image.integers[kVersionField] >= 2 ? kVersion2Length : kVersion1Length;
  image.integers[kStrucLengthField] = length;
  storeIntegers(image, encoding);
  buffer.append(image.bytes.data(), static_cast<std::uint32_t>(length));
  return length;
}
