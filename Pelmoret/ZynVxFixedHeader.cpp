#include "ZynVxFixedHeader.hpp"

#include <cstring>

#include "ZynException.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxParser.hpp"

using Element = ZynSyntaxElement;

namespace {
constexpr int kTypeNamespaceAndName = 14;
constexpr int kTypeAndName = 6;
constexpr std::int32_t kScratchUnits = 50;

const ZynString& emptyText() {
  static const ZynString empty(u"");
  return empty;
}
}  // namespace

ZynVxFixedHeaderParser::ZynVxFixedHeaderParser(ZynMessageGroup* group,
                                               const ZynVxHeaderLayout& layout)
    : ZynParser(group, static_cast<int>(sizeof(ZynSyntaxElement))),
      iLayout(layout),
      iClassName(*layout.className) {
  ZynTraceScope trace(layout.labels.constructor, static_cast<const void*>(group));
  for (std::int32_t i = 0; i < layout.fieldCount; ++i)
    if (layout.fields[i].name) ++iElementCount;
  iScratch.resize(kScratchUnits);
}

ZynVxFixedHeaderParser::~ZynVxFixedHeaderParser() = default;

const ZynString& ZynVxFixedHeaderParser::parserGroupName() const { return parserClass(); }
const ZynString& ZynVxFixedHeaderParser::parserDomainName() const { return parserClass(); }
const ZynString& ZynVxFixedHeaderParser::parserClass() const { return iClassName; }

void ZynVxFixedHeaderParser::initializeInner() {
  ZynTraceScope trace(iLayout.labels.initializeInner);
  ZynParser::initializeInner();
  Element* root = createElement();
  root->setType(Element::NameType);
  root->setName(*iLayout.rootElementName);
  setRootElement(root);
  iFieldCounter = 0;
}

std::int32_t ZynVxFixedHeaderParser::headerLength(const std::uint8_t*, std::int32_t, int) {
  return iLayout.length;
}

int ZynVxFixedHeaderParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                         const ZynMessageOptions& options,
                                                         const ZynBuffer& buffer, int encoding,
                                                         int ccsid) {
  ZynTraceScope trace(iLayout.labels.refreshElementsFromBitStream,
                      static_cast<const void*>(defaults), buffer.length(), encoding, ccsid);
  if (buffer.length() < static_cast<std::uint32_t>(iLayout.length)) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.refreshElementsFromBitStream,
                           ZynVxMessages::InvalidBufferParameters, "Invalid buffer parameters")
             << ZynString(*iLayout.rootElementName) << ZynString(*iLayout.className));
  }
  if (!iInputConverter || ccsid != codedCharSetId())
    iInputConverter = ZynConverter::setCodepage(ccsid, 0);
  const std::int32_t available =
      buffer.length() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(buffer.length());
  std::int32_t length = headerLength(buffer.data(), available, encoding);
  // Never more than the buffer holds, never less than the fixed part.
  if (length > available) length = available;
  if (length < iLayout.length) length = iLayout.length;
  ZynParser::refreshElementsFromBitStream(defaults, options,
                                          ZynBuffer(buffer, 0, static_cast<std::uint32_t>(length)),
                                          encoding, ccsid);
  iFieldCounter = 0;
  iHeader = buffer.data();
  iRefreshedLength = length;

  // Bytes that are not even text in the announced code page are not this header either.
  std::int32_t n = 0;
  try {
    n = iInputConverter->toUnicodeAtMost(&iScratch[0], kScratchUnits, iHeader, 4, false, u'\0');
  } catch (const ZynConversionException&) {
    n = -1;
  }
  if (n != 4 ||
      std::u16string_view(iScratch.data(), 4) != std::u16string_view(iLayout.structId, 4)) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.refreshElementsFromBitStream,
                           ZynVxMessages::StructureIdMismatch, "Structure id mismatch at offset")
             << 0);
  }
  rootElement()->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
  trace.setResult(length);
  return length;
}

void ZynVxFixedHeaderParser::parseFirstChild(Element*) {
  ZynTraceScope trace(iLayout.labels.parseFirstChild);
  parseNextItem();
}

void ZynVxFixedHeaderParser::parseRightSibling(Element*) {
  ZynTraceScope trace(iLayout.labels.parseRightSibling);
  parseNextItem();
}

void ZynVxFixedHeaderParser::parseLastChild(Element*) {
  ZynTraceScope trace(iLayout.labels.parseLastChild);
  while (iFieldCounter < iElementCount) parseNextItem();
  rootElement()->setFlags(Element::FirstChildParsed);
}

void ZynVxFixedHeaderParser::parseNextItem() {
  ZynTraceScope trace(iLayout.labels.parseNextItem, iFieldCounter);
  if (!iHeader) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.parseNextItem,
                           ZynVxMessages::ParseWithNullBuffer,
                           "parseNextItem called when the buffer was null"));
  }
  Element* root = rootElement();
  if (iFieldCounter >= iElementCount) {
    // Nothing is left to create: end the asking instead of reading past the field table.
    root->setFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
    return;
  }
  // The field of the current tree-order index.
  const ZynVxField* field = nullptr;
  for (std::int32_t i = 0, seen = 0; i < iLayout.fieldCount; ++i) {
    if (!iLayout.fields[i].name) continue;
    if (seen++ == iFieldCounter) {
      field = &iLayout.fields[i];
      break;
    }
  }
  try {
    Element* element = createElement();
    element->setType(Element::NameValueType);
    root->parserAttachAsLastChild(element);
    element->setName(*field->name);
    element->setActualValue(readField(*field, iHeader, encoding()));
  } catch (const ZynRecoverableException& caught) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.parseNextItem,
                           ZynVxMessages::ExceptionWhilstParsing, "Exception whilst parsing")
             << ZynString(*iLayout.rootElementName) << ZynString(*field->name)
             << bitStream().asLogString() << caught);
  }
  if (iFieldCounter == 0) root->setFlags(Element::FirstChildParsed);
  if (++iFieldCounter == iElementCount) root->setFlags(Element::AllChildrenParsed);
}

ZynValue ZynVxFixedHeaderParser::readField(const ZynVxField& field, const std::uint8_t* header,
                                           int encoding) {
  const std::uint8_t* bytes = header + field.offset;
  switch (field.kind) {
    case ZynVxField::Integer:
      return ZynValue(static_cast<long long>(zynVxReadInt32(bytes, encoding)));
    case ZynVxField::Characters:
      return ZynValue(readCharacters(bytes, field.width));
    case ZynVxField::Bytes:
      return ZynValue(ZynByteArray(bytes, field.width));
    case ZynVxField::Custom:
      break;
  }
  return ZynValue();
}

ZynString ZynVxFixedHeaderParser::readCharacters(const std::uint8_t* bytes, std::int32_t width) {
  if (static_cast<std::int32_t>(iScratch.size()) < width + 1)
    iScratch.resize(static_cast<std::size_t>(width) + 1);
  const std::int32_t n = iInputConverter->toUnicodeAtMost(
      &iScratch[0], width + 1, bytes, width, false, u'\0');
  std::int32_t end = 0;
  while (end < n && iScratch[static_cast<std::size_t>(end)] != u'\0') ++end;
  return ZynString(iScratch.data(), end);
}

void ZynVxFixedHeaderParser::writeCharacters(std::uint8_t* bytes, std::int32_t width,
                                             const ZynString& text, char16_t pad) {
  iOutputConverter->fromUnicodeAtMost(bytes, width, text, true, pad);
}

void ZynVxFixedHeaderParser::checkLength(const ZynString& fieldName, std::int32_t actual,
                                         std::int32_t expected) {
  if (actual != expected) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.checkLength,
                           ZynVxMessages::LengthMustBeCorrect, "The length must be correct")
             << fieldName << actual << expected);
  }
}

std::int32_t ZynVxFixedHeaderParser::fieldIndex(const ZynConstText& name) const {
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i)
    if (iLayout.fields[i].name && iLayout.fields[i].name->view() == name.view()) return i;
  return -1;
}

const ZynVxFixedHeaderParser::Image& ZynVxFixedHeaderParser::defaultImage() {
  // Built once per output code page: the default texts, local code page to Unicode to output.
  if (iDefaultImageConverter == iOutputConverter) return iDefaultImage;
  iDefaultImage = Image{};
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
    const ZynVxField& field = iLayout.fields[i];
    if (field.kind == ZynVxField::Integer) {
      iDefaultImage.integers[static_cast<std::size_t>(i)] = field.defaultInteger;
    } else if (field.defaultText) {
      iOutputConverter->fromUnicodeAtMost(iDefaultImage.bytes.data() + field.offset, field.width,
                                          ZynConverter::localToUnicode(field.defaultText), true,
                                          u'\0');
    }
  }
  iDefaultImageConverter = iOutputConverter;
  return iDefaultImage;
}

int ZynVxFixedHeaderParser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                         ZynWriteBuffer& buffer, Element* element,
                                                         int encoding, int ccsid) {
  ZynTraceScope trace(iLayout.labels.refreshBitStreamFromElements,
                      static_cast<const void*>(&options), static_cast<const void*>(element),
                      encoding, ccsid);
  if (!iOutputConverter || ccsid != iOutputCcsid) {
    iOutputConverter = ZynConverter::setCodepage(ccsid, 0);
    iOutputCcsid = ccsid;
  }
  if (isRefreshed() && isUnchanged() && element == rootElement() && encoding == this->encoding() &&
      ccsid == codedCharSetId()) {
    buffer.append(bitStream());
    trace.setResult(bitStream().length());
    return static_cast<int>(bitStream().length());
  }
  Image image = defaultImage();
  writeFromTree(image, element);
  fixUpImage(image, encoding, ccsid);
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
    const ZynVxField& field = iLayout.fields[i];
    if (field.kind == ZynVxField::Integer)
      zynVxWriteInt32(image.bytes.data() + field.offset,
                      image.integers[static_cast<std::size_t>(i)], encoding);
  }
  buffer.append(image.bytes.data(), static_cast<std::uint32_t>(iLayout.length));
  trace.setResult(iLayout.length);
  return iLayout.length;
}

void ZynVxFixedHeaderParser::fixUpImage(Image& image, int, int) {
  const std::int32_t e = fieldIndex(*iLayout.encodingName);
  const std::int32_t c = fieldIndex(*iLayout.codedCharSetIdName);
  if (e >= 0 && image.integers[static_cast<std::size_t>(e)] == 0)
    image.integers[static_cast<std::size_t>(e)] = ZynParser::iDefaultEncoding;
  if (c >= 0) {
    std::int32_t& value = image.integers[static_cast<std::size_t>(c)];
    if (value == 0 || value == -2) value = iOutputCcsid;
  }
}

void ZynVxFixedHeaderParser::writeFromTree(Image& image, Element* element) {
  ZynTraceScope trace(iLayout.labels.write, static_cast<const void*>(element));
  // The lazy accessors complete the parse of the branch while it is written.
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    std::int32_t index = -1;
    for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
      if (iLayout.fields[i].name && iLayout.fields[i].name->view() == child->name().view()) {
        index = i;
        break;
      }
    }
    if (index < 0) continue;
    const ZynValue value = child->value();
    try {
      writeField(iLayout.fields[index], index, value, child, image);
    } catch (const ZynRecoverableException& caught) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.write,
                             ZynVxMessages::ExceptionWhilstWriting,
                             "Exception whilst writing field name")
               << ZynString(*iLayout.className) << child->name() << value.valueAsCharacter()
               << caught);
    }
  }
}

void ZynVxFixedHeaderParser::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                        const ZynValue& value, Element* child, Image& image) {
  std::uint8_t* bytes = image.bytes.data() + field.offset;
  switch (field.kind) {
    case ZynVxField::Integer:
      value.checkType(ZynValue::Integer);
      value.checkValid();
      image.integers[static_cast<std::size_t>(fieldIndex)] =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
      break;
    case ZynVxField::Characters:
      if (field.checked) {
        value.checkType(ZynValue::Character);
        value.checkValid();
      }
      writeCharacters(bytes, field.width, value.characterValue(), field.pad);
      break;
    case ZynVxField::Bytes:
      value.checkType(ZynValue::ByteArray);
      value.checkValid();
      checkLength(child->name(), value.byteArrayLength(), field.width);
      std::memcpy(bytes, value.byteArrayValue().data(), static_cast<std::size_t>(field.width));
      break;
    case ZynVxField::Custom:
      break;
  }
}

Element* ZynVxFixedHeaderParser::namedChild(Element* element, const ZynConstText& name) {
  return element ? element->firstChild(kTypeNamespaceAndName, Element::NameValueType,
                                       emptyText(), emptyText().hash(), name, name.hash)
                 : nullptr;
}

void ZynVxFixedHeaderParser::setNextParserClassName(const ZynString& className, Element* element,
                                                    bool flag) {
  ZynTraceScope trace(iLayout.labels.setNextParserClassName, className,
                      static_cast<const void*>(element), flag);
  if (!flag) {
    element->setValue(kTypeAndName, Element::NameValueType, *iLayout.formatName, 0,
                      ZynValue(className), true);
    return;
  }
  Element* format = element->child(ZynPath(ZynVxConstants::CommonVxFields::format));
  if (!format) return;
  const ZynValue value = format->value();
  value.checkType(ZynValue::Character);
  value.checkValid();
  if (ZynParserManager::parserManager().queryClass(zynVxCutAtBlank(value.characterValue())))
    format->detach();
}

ZynString ZynVxFixedHeaderParser::nextParserClassName() {
  ZynTraceScope trace(iLayout.labels.nextParserClassName);
  ZynString result(u"");
  if (Element* format = namedChild(rootElement(), *iLayout.formatName)) {
    const ZynValue value = format->value();
    value.checkType(ZynValue::Character);
    value.checkValid();
    result = zynVxCutAtBlank(value.characterValue());
  }
  trace.setResult(result);
  return result;
}

int ZynVxFixedHeaderParser::integerOf(const ZynConstText& name) {
  Element* child = namedChild(rootElement(), name);
  if (!child) return 0;
  const ZynValue value = child->value();
  value.checkValid();
  value.checkType(ZynValue::Integer);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
}

int ZynVxFixedHeaderParser::nextParserEncoding() {
  ZynTraceScope trace(iLayout.labels.nextParserEncoding);
  const int result = integerOf(*iLayout.encodingName);
  trace.setResult(result);
  return result;
}

int ZynVxFixedHeaderParser::nextParserCodedCharSetId() {
  ZynTraceScope trace(iLayout.labels.nextParserCodedCharSetId);
  int result = integerOf(*iLayout.codedCharSetIdName);
  if (result == 0) result = iLayout.codedCharSetIdForAbsentOrZero;
  trace.setResult(result);
  return result;
}

ZynParser::PropertyStatus ZynVxFixedHeaderParser::encodingProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.encodingProperty);
  try {
    if (!rootElement()) return FieldAbsent;
    target->setActualValue(rootElement()->value(ZynPath(*iLayout.encodingName)));
  } catch (const ZynRecoverableException&) {
    return FieldAbsent;
  }
  return Done;
}

ZynParser::PropertyStatus ZynVxFixedHeaderParser::codedCharSetIdProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.codedCharSetIdProperty);
  try {
    if (!rootElement()) return FieldAbsent;
    target->setActualValue(rootElement()->value(ZynPath(*iLayout.codedCharSetIdName)));
  } catch (const ZynRecoverableException&) {
    return FieldAbsent;
  }
  return Done;
}

ZynParser::PropertyStatus ZynVxFixedHeaderParser::setEncodingProperty(Element* source,
                                                                      Element* root,
                                                                      PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.setEncodingProperty);
  root->setValue(kTypeAndName, Element::NameValueType, *iLayout.encodingName, 0, source->value(),
                 true);
  return Done;
}

ZynParser::PropertyStatus ZynVxFixedHeaderParser::setCodedCharSetIdProperty(Element* source,
                                                                            Element* root,
                                                                            PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.setCodedCharSetIdProperty);
  root->setValue(kTypeAndName, Element::NameValueType, *iLayout.codedCharSetIdName, 0,
                 source->value(), true);
  return Done;
}
