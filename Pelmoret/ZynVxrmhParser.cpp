#include "ZynVxrmhParser.hpp"

#include <limits>
#include <string>

#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"

namespace {
using C = ZynVxConstants::VxrmhParser;
using F = ZynVxField;
using L = ZynVxHeaderLayout;

constexpr std::int32_t kStrucLengthOffset = 8;
// The first string's length and offset; each next string's pair follows 8 bytes on.
constexpr std::int32_t kFirstStringOffset = 64;

// Tree order; a string's field spans its length and offset, which are no elements themselves.
constexpr ZynVxField kFields[] = {
    F::structId("RMH "),
    F::integer(4, C::version).withDefault(1),
    F::text(20, 8, C::format).withDefaultText("        ").paddedWith(u' '),
    F::integer(12, C::encoding).withDefault(kZynVxNativeEncoding),
    F::integer(16, C::codedCharSetId),
    F::integer(28, C::iFlagsName),
    F::text(32, 8, C::iObjectTypeName).withDefaultText("        "),
    F::bytes(40, 24, C::iObjectInstanceIdName),
    F::custom(64, 8, C::iSrcEnvName),
    F::custom(72, 8, C::iSrcNameName),
    F::custom(80, 8, C::iDestEnvName),
    F::custom(88, 8, C::iDestNameName),
    F::integer(96, C::iDataLogicalLengthName),
    F::integer(100, C::iDataLogicalOffsetName),
    F::integer(104, C::iDataLogicalOffset2Name),
    // Set by the writer: StrucLength, then each string's length and offset.
    F::hiddenInteger(kStrucLengthOffset, ZynVxrmhParser::kFixedLength),
    F::hiddenInteger(64, 0),
    F::hiddenInteger(68, 0),
    F::hiddenInteger(72, 0),
    F::hiddenInteger(76, 0),
    F::hiddenInteger(80, 0),
    F::hiddenInteger(84, 0),
    F::hiddenInteger(88, 0),
    F::hiddenInteger(92, 0),
};
static_assert(zynVxFieldsFit(kFields, ZynVxrmhParser::kFixedLength));
constexpr std::size_t kStrucLengthIndex = 15;
constexpr std::size_t kFirstStringIndex = 16;
static_assert(kFields[kStrucLengthIndex].offset == kStrucLengthOffset);
static_assert(kFields[kFirstStringIndex].offset == kFirstStringOffset);

constexpr ZynVxTraceLabels labels() {
  ZynVxTraceLabels l = ZYN_VX_TRACE_LABELS(ZynVxrmhParser, writeVxrmh);
  // "encodingproperty" in lower case is this header's fixed trace label: keep it so.
  l.encodingProperty = "ZynVxrmhParser::encodingproperty";
  return l;
}

constexpr ZynVxHeaderLayout kLayout{
    u"RMH ",
    ZynVxrmhParser::kFixedLength,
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

const ZynConstText* const kStringNames[ZynVxrmhParser::kStrings] = {
    &C::iSrcEnvName, &C::iSrcNameName, &C::iDestEnvName, &C::iDestNameName};

// The string of a Custom field: 0 to 3 in header order.
std::size_t stringOf(const ZynVxField& field) {
  return static_cast<std::size_t>((field.offset - kFirstStringOffset) / 8);
}

// The header value that puts a string of length bytes at offset outside a header of
// strucLength bytes, 0 when it lies inside. 64-bit, so that no sum of header integers overflows;
// a string of length 0 reads nothing, whatever its offset.
std::int64_t offendingValue(std::int64_t length, std::int64_t offset, std::int64_t strucLength) {
  if (length == 0) return 0;
  if (length < 0) return length;
  if (offset < 0) return offset;
  if (offset + length > strucLength) return offset + length;
  return 0;
}
}  // namespace

ZynVxrmhParser::ZynVxrmhParser(ZynMessageGroup* group) : ZynVxFixedHeaderParser(group, kLayout) {}

ZynVxrmhParser::~ZynVxrmhParser() = default;

ZynString ZynVxrmhParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxrmhParser::rootName() {
  return ZynString(C::rootElementName);
}
const ZynVxHeaderLayout& ZynVxrmhParser::headerLayout() {
  return kLayout;
}

void ZynVxrmhParser::refuse(const char* label, long long value, const ZynString* stringName) {
  ZynParserException refusal =
      ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidStructureLength,
                    "Invalid buffer parameters");
  refusal << rootName() << className() << value;
  if (stringName) refusal << *stringName;
  zynThrow(refusal);
}

std::int32_t ZynVxrmhParser::headerLength(const std::uint8_t* header, std::int32_t available,
                                          int encoding) {
  const int order = integerEncoding(encoding);
  const std::int32_t strucLength = zynVxReadInt32(header + kStrucLengthOffset, order);
  const char* label = kLayout.labels.refreshElementsFromBitStream;
  // Shorter than the fixed part is no header either: its fields would lie beyond it.
  if (strucLength < kFixedLength || strucLength > available) refuse(label, strucLength, nullptr);
  for (std::int32_t i = 0; i < kStrings; ++i) {
    const std::uint8_t* pair = header + kFirstStringOffset + 8 * i;
    const std::int64_t bad =
        offendingValue(zynVxReadInt32(pair, order), zynVxReadInt32(pair + 4, order), strucLength);
    if (bad != 0) {
      const ZynString name(*kStringNames[i]);
      refuse(label, bad, &name);
    }
  }
  return strucLength;
}

ZynValue ZynVxrmhParser::readField(const ZynVxField& field, const std::uint8_t* bytes,
                                   int encoding) {
  if (field.kind != F::Custom) return ZynVxFixedHeaderParser::readField(field, bytes, encoding);
  const int order = integerEncoding(encoding);
  const std::int32_t length = zynVxReadInt32(bytes + field.offset, order);
  const std::int32_t offset = zynVxReadInt32(bytes + field.offset + 4, order);
  if (length == 0) return ZynValue(ZynString(u""));
  // The refresh refused such a header already; the check stays next to the read all the same.
  if (const std::int64_t bad = offendingValue(length, offset, refreshedLength())) {
    const ZynString name(*field.name);
    refuse(kLayout.labels.parseNextItem, bad, &name);
  }
  return ZynValue(inputConverter()->toUnicode(bytes + offset, length));
}

void ZynVxrmhParser::checkCharacter(const ZynString& elementName, const ZynValue& value) {
  if (value.kind() != ZynValue::Character) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, "ZynVxrmhParser::checkCharacter",
                           ZynVxMessages::ValueMustBeCharacter, "The value must be a character")
             << elementName << value.valueAsCharacter());
  }
}

int ZynVxrmhParser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                 ZynWriteBuffer& buffer, ZynSyntaxElement* element,
                                                 int encoding, int ccsid) {
  iStrings.fill(ZynValue());
  const int appended = ZynVxFixedHeaderParser::refreshBitStreamFromElements(
      options, buffer, element, encoding, ccsid);
  iStrings.fill(ZynValue());
  return appended;
}

void ZynVxrmhParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                const ZynValue& value, ZynSyntaxElement* child, Image& image) {
  if (field.kind != F::Custom) {
    ZynVxFixedHeaderParser::writeField(field, fieldIndex, value, child, image);
    return;
  }
  checkCharacter(child->name(), value);
  // A later element of the same name replaces an earlier one.
  iStrings[stringOf(field)] = value;
}

std::int32_t ZynVxrmhParser::appendImage(ZynWriteBuffer& buffer, Image& image, ZynSyntaxElement*,
                                         int encoding, int) {
  // The strings first, so that their lengths and offsets go into the fixed part before it is
  // appended; they follow it and each other without fill.
  std::array<std::string, kStrings> strings;
  std::int64_t total = kFixedLength;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    std::int32_t length = 0;
    std::int32_t offset = 0;
    if (iStrings[i].kind() != ZynValue::None) {
      iStrings[i].checkValid();
      strings[i] = outputConverter()->fromUnicode(iStrings[i].characterValue());
      if (total + static_cast<std::int64_t>(strings[i].size()) >
          std::numeric_limits<std::int32_t>::max()) {
        refuse(kLayout.labels.refreshBitStreamFromElements,
               total + static_cast<std::int64_t>(strings[i].size()), nullptr);
      }
      length = static_cast<std::int32_t>(strings[i].size());
      if (length > 0) offset = static_cast<std::int32_t>(total);
      total += length;
    }
    image.integers[kFirstStringIndex + 2 * i] = length;
    image.integers[kFirstStringIndex + 2 * i + 1] = offset;
  }
  image.integers[kStrucLengthIndex] = static_cast<std::int32_t>(total);
  storeIntegers(image, encoding);
  buffer.append(image.bytes.data(), static_cast<std::uint32_t>(kFixedLength));
  for (const std::string& s : strings)
    buffer.append(reinterpret_cast<const std::uint8_t*>(s.data()),
                  static_cast<std::uint32_t>(s.size()));
  return static_cast<std::int32_t>(total);
}
