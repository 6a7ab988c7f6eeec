/*
 * Turns a header made of a fixed part and an option text into name-value elements under one root,
 * and turns such a tree back into bytes. Taking in a bit stream just checks the header and resets
 * the parse state; the elements are made later, one item per parseNextItem call, as the tree is
 * walked. States 0 to 4 take the fixed fields, state 5 converts the option text and reads its
 * first pair, state 6 reads the other pairs, and 7 is the end. The rest answers from that tree
 * which parser comes next and maps message properties to fields and pairs.
 */
#include "ZynVxRfhParser.hpp"

#include <array>
#include <cstring>
#include <string>

#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynVxBranchHelpers.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxParser.hpp"

using Element = ZynSyntaxElement;
using C = ZynVxConstants::VxrfhParser;

namespace {

constexpr std::uint32_t kNoPairs = zynMessageNumber(ZynSeverity::Error, 6021);
constexpr std::uint32_t kNoPairedValue = zynMessageNumber(ZynSeverity::Error, 6022);
constexpr std::uint32_t kCannotAlign = zynMessageNumber(ZynSeverity::Error, 6041);

constexpr int kTypeNamespaceAndName = 14;
constexpr int kTypeAndName = 6;
constexpr int kNamespaceAndName = 12;
constexpr std::int32_t kScratchUnits = 50;

// Where the fixed part keeps its fields.
constexpr std::int32_t kVersionOffset = 4;
// The length gets no element in the tree. It is read from the bytes while parsing and counted anew
// by writeVxrfh.
constexpr std::int32_t kStrucLengthOffset = 8;
constexpr std::int32_t kEncodingOffset = 12;
constexpr std::int32_t kCodedCharSetIdOffset = 16;
constexpr std::int32_t kFormatOffset = 20;
constexpr std::int32_t kFlagsOffset = 28;
constexpr std::int32_t kFormatWidth = 8;

// States below this one are indexes into fieldNames and into the offsets of fixedFieldValue, so
// the order of the fixed fields must be the same in both.
constexpr int kOptionState = 5;
constexpr int kPairState = 6;
constexpr int kCompleteState = 7;

constexpr ZynConstText kStructId{u"RFH "};
// The value of an application-group option that names the other firm's own parser class
// through its named constants.
constexpr ZynConstText kRoutingValue{u"NEONMSG"};
constexpr ZynConstText kParserClassNameConstant{u"ParserClassName"};

// The names the class fills at its first construction.
struct Statics {
  // WOX5902's field name by parse state: the option text is made in state 5, its pairs are
  // read in state 6.
  std::array<ZynString, 7> fieldNames{ZynString(C::version),        ZynString(C::encoding),
                                      ZynString(C::codedCharSetId), ZynString(C::format),
                                      ZynString(C::flags),          ZynString(u"OptionBuffer"),
                                      ZynString(u"OptionBuffer")};
  ZynString appGroupOption{C::optAppGrp};
  ZynString msgTypeOption{C::optMsgType};
  ZynString topicOption{u"VXPSTopic"};
};

// Built by the first call, on whichever thread; every later call sees it complete.
const Statics& statics() {
  static const Statics names;
  return names;
}

const ZynString& emptyText() {
  static const ZynString empty(u"");
  return empty;
}

// A name-value element carries both bits, so testing for the value bit alone would let it pass.
bool isPureValue(const Element* e) {
  return (e->type() & Element::ValueType) && !(e->type() & Element::NameType);
}

const char* const kLabelNextClass = "ZynVxrfhMessage::nextParserClassName";

}  // namespace

// ---------------------------------------------------------------------------------------------
ZynVxrfhSyntaxElement::ZynVxrfhSyntaxElement(ZynVxrfhParser* parser) : ZynSyntaxElement(parser) {}

ZynVxrfhSyntaxElement::~ZynVxrfhSyntaxElement() = default;

ZynValue ZynVxrfhSyntaxElement::value() {
  bool simple = false;
  return simpleValue(simple);
}

// An element with the value bit returns its own value. A Name gets the joined text of its direct
// Value children, so "a" and "b" give "ab", and the result is also stored as its actual value. The
// simple flag reports whether that text may stand for the element.
ZynValue ZynVxrfhSyntaxElement::simpleValue(bool& simple) {
  if (type() & ValueType) {
    simple = true;
    return ZynSyntaxElement::value();
  }
  if (!(type() & NameType)) {
    simple = false;
    setActualValue(ZynValue());
    return ZynValue();
  }
  ZynString text(u"");
  bool plainValueChild = false;   // a Value child without 0x04000000
  bool markedValueChild = false;  // a Value child with it
  bool nameChild = false;
  // The lazy accessors parse the children that are not there yet, one question each.
  for (Element* child = firstChild(); child; child = child->nextSibling()) {
    if (child->type() & NameType) nameChild = true;
    if (!isPureValue(child)) continue;
    text.append(child->actualValue().valueAsCharacter());
    (child->type() & 0x04000000 ? markedValueChild : plainValueChild) = true;
  }
  // One unmarked Value child is enough. Marked ones count just when no child has the name bit, so
  // a marked Value beside a named child leaves the flag false.
  simple = plainValueChild || (!nameChild && markedValueChild);
  const ZynValue joined(text);
  setActualValue(joined);
  return joined;
}

ZynString ZynVxrfhSyntaxElement::asLogString() {
  ZynString text;
  text.reserve(1024);
  text.append(ZynString(u"ZynRfhSyntaxElement state follows..."));
  text.append(ZynString(u"Base class state follows..."));
  text.append(ZynSyntaxElement::asLogString());
  text.append(ZynString(u"... end of base class state..."));
  text.append(ZynString(u"... end of ZynRfhSyntaxElement state"));
  return text;
}

// ---------------------------------------------------------------------------------------------
ZynVxrfhParser::ZynVxrfhParser(ZynMessageGroup* group)
    : ZynParser(group, static_cast<int>(sizeof(ZynVxrfhSyntaxElement))) {
  ZynTraceScope trace("ZynVxrfhParser::ZynVxrfhParser", static_cast<const void*>(group));
  statics();
}

ZynVxrfhParser::~ZynVxrfhParser() = default;

ZynString ZynVxrfhParser::className() {
  return ZynString(C::parserClassName);
}

ZynString ZynVxrfhParser::rootName() {
  return ZynString(C::rootElementName);
}

const ZynString& ZynVxrfhParser::parserGroupName() const {
  return parserClass();
}
const ZynString& ZynVxrfhParser::parserDomainName() const {
  return parserClass();
}
const ZynString& ZynVxrfhParser::parserClass() const {
  static const ZynString name(C::parserClassName);
  return name;
}

// Builds the element in memory supplied by the caller; the constructor gave the base class the
// size to provide. The null test is needed because placement new must not be given a null address.
Element* ZynVxrfhParser::callElementConstructor(void* memory) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::callElementConstructor", memory);
  if (!memory) return nullptr;
  return new (memory) ZynVxrfhSyntaxElement(this);
}

void ZynVxrfhParser::initializeInner() {
  ZynTraceScope trace("ZynVxrfhParser::initializeInner");
  ZynParser::initializeInner();
  zynVxCreateRoot(*this, C::rootElementName);
  iParseState = 0;
}

// Checks the header and makes it the current bit stream without building any element. The result
// is the length stated in the header, which may be less than the buffer holds; the bytes after it
// are not this parser's.
int ZynVxrfhParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                 const ZynMessageOptions& options,
                                                 const ZynBuffer& buffer, int encoding, int ccsid) {
  static const char* const label = "ZynVxrfhParser::refreshElementsFromBitStream";
  ZynTraceScope trace(label, static_cast<const void*>(defaults), buffer.length(), encoding, ccsid);
  // Must come first, since the structure id and the length field are read from the fixed part
  // next.
  if (buffer.length() < static_cast<std::uint32_t>(kFixedLength)) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidBufferParameters,
                           "Invalid buffer parameters")
             << rootName() << className());
  }
  // Every check first: a refused bit stream leaves this parser, its converter and the host
  // base's bit stream as they were.
  ZynConverterCPP* converter =
      iConverter && ccsid == iConverterCcsid ? iConverter : ZynConverter::setCodepage(ccsid, 0);
  const std::int32_t length = zynVxReadInt32(buffer.data() + kStrucLengthOffset, encoding);
  // The field is signed, so a negative length fails the first comparison, and the cast in the
  // second one sees positive numbers.
  if (length < kFixedLength || static_cast<std::uint32_t>(length) > buffer.length()) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidStructureLength,
                           "Invalid buffer parameters")
             << rootName() << className() << length);
  }
  // Bytes that are not even text in the announced code page are not this header either.
  std::int32_t units = -1;
  // A conversion that throws leaves units at -1, so undecodable bytes end in the same structure id
  // error as wrong ones.
  try {
    units = converter->toUnicodeAtMost(iScratch, kScratchUnits, buffer.data(), 4, false, u'\0');
  } catch (const ZynConversionException&) {
  }
  // The count is tested before the characters. After a short or failed conversion iScratch may
  // still hold text from an earlier use.
  if (units < 4 || std::u16string_view(iScratch, 4) != kStructId.view()) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::StructureIdMismatch,
                           "Structure id mismatch at offset")
             << 0);
  }

  iConverter = converter;
  iConverterCcsid = ccsid;
  // Just the address is kept. The bytes must stay in place until the parse is complete, because
  // parseNextItem and strucLength read through it later.
  iHeader = buffer.data();
  Element* root = rootElement();
  root->parserDetachChildren();  // a new bit stream starts the branch again
  // The base class gets the header's own bytes, cut at the stated length, and not what follows
  // them in the buffer.
  ZynParser::refreshElementsFromBitStream(
      defaults, options, ZynBuffer(buffer, 0, static_cast<std::uint32_t>(length)), encoding, ccsid);
  iParseState = 0;
  iPosition = 0;
  iOptionText = ZynString(u"");
  iOptionLength = 0;
  // parseNextItem may have set both flags for an earlier bit stream. Clearing them marks the root
  // as not parsed again.
  root->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
  trace.setResult(length);
  return length;
}

// The element passed in is not needed: items come in the order of the header and all hang under
// the root, so the first child and a right sibling both mean one more step.
void ZynVxrfhParser::parseFirstChild(Element*) {
  ZynTraceScope trace("ZynVxrfhParser::parseFirstChild");
  parseNextItem();
}

void ZynVxrfhParser::parseRightSibling(Element*) {
  ZynTraceScope trace("ZynVxrfhParser::parseRightSibling");
  parseNextItem();
}

// Runs the parse to its end. Each step raises the state, consumes a pair or throws, so the loop
// cannot stand still.
void ZynVxrfhParser::parseLastChild(Element*) {
  ZynTraceScope trace("ZynVxrfhParser::parseLastChild");
  while (iParseState < kCompleteState) parseNextItem();
  rootElement()->setFlags(Element::FirstChildParsed);
}

std::int32_t ZynVxrfhParser::strucLength() const {
  return zynVxReadInt32(iHeader + kStrucLengthOffset, encoding());
}

ZynValue ZynVxrfhParser::fixedFieldValue(int state) {
  // The order is that of the states. The zero for state 3 is not used, because the format is read
  // as text below.
  static const std::int32_t offsets[] = {kVersionOffset, kEncodingOffset, kCodedCharSetIdOffset, 0,
                                         kFlagsOffset};
  if (state != 3)
    return ZynValue(static_cast<long long>(zynVxReadInt32(iHeader + offsets[state], encoding())));
  // At most eight characters, up to the first U+0000; trailing blanks stay.
  const std::int32_t units = iConverter->toUnicodeAtMost(
      iScratch, kFormatWidth + 1, iHeader + kFormatOffset, kFormatWidth, false, u'\0');
  std::int32_t end = 0;
  while (end < units && iScratch[end] != u'\0') ++end;
  return ZynValue(ZynString(iScratch, end));
}

// Takes one item from the header and moves the state on. A failure is thrown again with the field
// name and the bit stream added. After the last item the state stays at 7, and a further call does
// no more than set the root's flag again.
void ZynVxrfhParser::parseNextItem() {
  static const char* const label = "ZynVxrfhParser::parseNextItem";
  ZynTraceScope trace(label, iParseState);
  try {
    if (!iHeader) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ParseWithNullBuffer,
                             "parseNextItem called when the buffer was null"));
    }
    Element* root = rootElement();
    if (iParseState < kOptionState) {
      // Read before the element is made, so a format that cannot be converted attaches nothing and
      // leaves the state where it is.
      const ZynValue value = fixedFieldValue(iParseState);
      Element* element = createElement();
      element->parserSetType(Element::NameValueType);
      element->parserSetName(statics().fieldNames[static_cast<std::size_t>(iParseState)]);
      element->setActualValue(value);
      root->parserAttachAsLastChild(element);
    } else if (iParseState == kOptionState) {
      // Option bytes that cannot be converted leave the state as it is: the next step meets
      // them again.
      prepareOptionBuffer();
      // Must be set before parsePair, which raises the state to complete itself when the text ends
      // with its first pair. Set afterwards, it would undo that.
      iParseState = kPairState;
      if (iOptionText.isEmpty()) {
        iParseState = kCompleteState;
      } else {
        skipBlanks();
        // A text of nothing but blanks is refused, unlike an empty one: with three blanks,
        // skipBlanks leaves iPosition at 3, equal to the length.
        if (iPosition >= iOptionLength) {
          zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, kNoPairs,
                                 "No name/value pairs in Rfh Option Buffer, buffer length "
                                 "calculated as: ")
                   << iOptionLength);
        }
        parsePair();
      }
    } else if (iParseState == kPairState) {
      parsePair();
    }
    if (iParseState == 0) root->setFlags(Element::FirstChildParsed);
    // This raises the fixed field states, so that 4 becomes 5 after the flags. State 5 does not
    // get here, as its branch has already set 6 or 7.
    if (iParseState != kPairState && iParseState != kCompleteState) ++iParseState;
    if (iParseState == kCompleteState) root->setFlags(Element::AllChildrenParsed);
  } catch (const ZynRecoverableException& caught) {
    // The state still names the item being read, because it is raised after the item is complete.
    // States 5 and 6 share one name, so the change between them does not matter here.
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ExceptionWhilstParsing,
                           "Exception whilst parsing")
             << rootName() << statics().fieldNames[static_cast<std::size_t>(iParseState)]
             << bitStream().asLogString() << caught);
  }
}

// Reads one name and one value, so A 1 B 2 takes two calls. The element is attached before its
// tokens are read and therefore stays in the tree if the value is missing.
void ZynVxrfhParser::parsePair() {
  static const char* const label = "ZynVxrfhParser::parseNextItem";
  Element* element = createElement();
  element->parserSetType(Element::NameValueType);
  rootElement()->parserAttachAsLastChild(element);
  const ZynString name = nextToken();
  element->parserSetName(name);
  skipBlanks();
  // The pair stays without a value; the next step reads on from the end of the text.
  if (iPosition >= iOptionLength && !name.isEmpty()) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, kNoPairedValue,
                           "No paired value given for Name - ")
             << name);
  }
  element->setActualValue(ZynValue(nextToken()));
  // Trailing blanks are skipped before the end is tested. Otherwise "A 1  " would leave the state
  // at 6, and the next step would add a pair without a name.
  skipBlanks();
  if (iPosition >= iOptionLength) iParseState = kCompleteState;
}

// Converts the option bytes, which end at the first zero byte or, without one, at the end of the
// structure. Text and length are emptied first, so a conversion that throws leaves no text from
// before.
void ZynVxrfhParser::prepareOptionBuffer() {
  iOptionText = ZynString(u"");
  iOptionLength = 0;
  const std::uint8_t* options = iHeader + kFixedLength;
  // Cannot be negative, since a length below the fixed part was refused when the bit stream came
  // in. It may be zero; the search then finds nothing and the text is empty.
  const std::int32_t available = strucLength() - kFixedLength;
  const void* zero = std::memchr(options, 0, static_cast<std::size_t>(available));
  const std::int32_t bytes =
      zero ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(zero) - options)
           : available;
  // The text and its length change together, so no token is read past a text that failed.
  iOptionText = iConverter->toUnicode(options, bytes, false, u' ');
  iOptionLength = iOptionText.length();
  skipBlanks();
}

void ZynVxrfhParser::skipBlanks() {
  while (iPosition < iOptionLength && iOptionText[iPosition] == u' ') ++iPosition;
}

// Returns the next name or value and moves iPosition past it. An unquoted token ends at a blank, a
// quoted one at a single double quote, and two in a row stand for one character: "a ""b""" gives a
// "b". The caller skips the blanks before the token.
ZynString ZynVxrfhParser::nextToken() {
  char16_t terminator = u' ';
  if (iPosition < iOptionLength && iOptionText[iPosition] == u'"') {
    terminator = u'"';
    ++iPosition;
  }
  ZynString token(u"");
  // Reached at the end of the text, also when a lone double quote was its last character. The
  // token is empty then, and the loop below must not read past the end.
  if (iPosition >= iOptionLength) return token;
  for (;;) {
    const char16_t c = iOptionText[iPosition];
    if (c == terminator) {
      if (terminator == u' ') {
        ++iPosition;
        return token;
      }
      // A double quote at the end of the text or before another character closes the token. The
      // end is tested first so that the look ahead stays inside the text.
      if (iPosition + 1 >= iOptionLength || iOptionText[iPosition + 1] != u'"') {
        ++iPosition;
        return token;
      }
      ++iPosition;  // the second of two double quotes
      token.append(u'"');
    } else {
      token.append(c);
    }
    // The end of the text also ends a token, even a quoted one whose closing quote is absent.
    if (++iPosition >= iOptionLength) return token;
  }
}

// ---------------------------------------------------------------------------------------------
ZynString ZynVxrfhParser::quoteToken(const ZynString& token) {
  // Such a token can be read back as it is. An empty one must be quoted, because written bare it
  // would vanish and the reader would take the next token in its place.
  if (!token.isEmpty() && token.find(u'"') < 0 && token.find(u' ') < 0) return token;
  ZynString quoted(u"\"");
  for (std::int32_t i = 0; i < token.length(); ++i) {
    quoted.append(token[i]);
    // Doubled as nextToken expects it: the token say "hi" is written as "say ""hi""".
    if (token[i] == u'"') quoted.append(u'"');
  }
  return quoted.append(u'"');
}

const ZynVxrfhParser::Image& ZynVxrfhParser::defaultImage() {
  // Built once per output code page: the default texts, local code page to Unicode to output.
  if (iDefaultImageConverter == iOutputConverter) return iDefaultImage;
  // Built in a local first and stored together with its converter at the end. If a conversion
  // throws, the kept image still matches the converter noted for it.
  Image image{};
  iOutputConverter->fromUnicodeAtMost(image.structId, 4, ZynConverter::localToUnicode("RFH "), true,
                                      u' ');
  iOutputConverter->fromUnicodeAtMost(image.format, kFormatWidth,
                                      ZynConverter::localToUnicode("        "), true, u' ');
  image.version = 1;
  image.encoding = kZynVxNativeEncoding;
  // Zero is a request: writeVxrfh puts the parser's default code page here unless the tree
  // supplies a value.
  image.codedCharSetId = 0;
  image.flags = 0;
  iDefaultImage = image;
  iDefaultImageConverter = iOutputConverter;
  return iDefaultImage;
}

// Appends the header to whatever the buffer holds and returns the number of bytes added. The
// output converter, code page and encoding are stored in members because writeVxrfh reads them
// from there.
int ZynVxrfhParser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                 ZynWriteBuffer& buffer, Element* element,
                                                 int encoding, int ccsid) {
  ZynTraceScope trace("ZynVxrfhParser::refreshBitStreamFromElements",
                      static_cast<const void*>(&options), static_cast<const void*>(element),
                      encoding, ccsid);
  if (!iOutputConverter || ccsid != iOutputCcsid) {
    iOutputConverter = ZynConverter::setCodepage(ccsid, 0);
    iOutputCcsid = ccsid;
  }
  iOutputEncoding = encoding;
  const std::uint32_t start = buffer.length();
  // The parsed bytes can be used again just for the whole unchanged tree in the encoding and code
  // page it came in. Any other request is written from the elements.
  if (iHeader && isRefreshed() && isUnchanged() && element == rootElement() &&
      encoding == this->encoding() && ccsid == codedCharSetId()) {
    buffer.append(bitStream());
  } else {
    // A copy, because writeVxrfh overwrites it with the values of the tree and the kept default
    // must stay as it is.
    Image image = defaultImage();
    writeVxrfh(image, buffer, element);
  }
  const int appended = static_cast<int>(buffer.length() - start);
  trace.setResult(appended);
  return appended;
}

// Sorts the children in one walk: those with the name of a fixed field go into image, where a
// later one replaces an earlier one, and all others become option pairs in tree order. Pairs A = 1
// and B = x y give A 1 B "x y".
void ZynVxrfhParser::writeVxrfh(Image& image, ZynWriteBuffer& buffer, Element* element) {
  static const char* const label = "ZynVxrfhParser::writeVxrfh";
  ZynTraceScope trace(label, static_cast<const void*>(element));
  ZynString optionText(u"");
  // The lazy accessors complete the parse as the walk goes.
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    ZynValue value = child->value();
    try {
      const std::u16string_view name = child->name().view();
      std::int32_t* integer = name == C::version.view()          ? &image.version
                              : name == C::encoding.view()       ? &image.encoding
                              : name == C::codedCharSetId.view() ? &image.codedCharSetId
                              : name == C::flags.view()          ? &image.flags
                                                                 : nullptr;
      // A fixed field must hold a valid integer. A wrong type is thrown here and reported by the
      // handler below with the name and the value.
      if (integer) {
        value.checkType(ZynValue::Integer);
        value.checkValid();
        *integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
      } else if (name == C::format.view()) {
        value.checkType(ZynValue::Character);
        value.checkValid();
        iOutputConverter->fromUnicodeAtMost(image.format, kFormatWidth, value.characterValue(),
                                            true, u' ');
      } else {
        // A Name element carries its value in its first child.
        if ((child->type() & Element::NameValueType) != Element::NameValueType) {
          if (Element* first = child->firstChild()) value = first->value();
        }
        if (!optionText.isEmpty()) optionText.append(u' ');
        // Option values must already be text. An integer is refused, not converted.
        value.checkType(ZynValue::Character);
        value.checkValid();
        optionText.append(quoteToken(child->name()))
            .append(u' ')
            .append(quoteToken(value.characterValue()));
      }
    } catch (const ZynRecoverableException& caught) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ExceptionWhilstWriting,
                             "Exception whilst writing field name")
               << rootName() << child->name() << value.valueAsCharacter() << caught);
    }
  }
  // The zero ends the option text for prepareOptionBuffer, so the alignment blanks after it are
  // not taken for options. It is written even when there are no pairs.
  optionText.append(u'\0');

  if (image.encoding == 0) image.encoding = ZynParser::iDefaultEncoding.load();
  if (image.codedCharSetId == 0)
    image.codedCharSetId = ZynParser::iDefaultCcsid.load();
  else if (image.codedCharSetId == kZynVxInheritCcsid)
    image.codedCharSetId = iOutputCcsid;

  // The whole header is made here and appended in one piece: a failure appends nothing. The
  // option text and its alignment blanks go in the byte order the reader converts with.
  std::string bytes(static_cast<std::size_t>(kFixedLength), '\0');
  // This pointer holds until the string grows. The appends below may move the bytes, which is why
  // the length field further down takes the address afresh.
  auto* fixed = reinterpret_cast<std::uint8_t*>(&bytes[0]);
  std::memcpy(fixed, image.structId, 4);
  zynVxWriteInt32(fixed + kVersionOffset, image.version, iOutputEncoding);
  zynVxWriteInt32(fixed + kEncodingOffset, image.encoding, iOutputEncoding);
  zynVxWriteInt32(fixed + kCodedCharSetIdOffset, image.codedCharSetId, iOutputEncoding);
  std::memcpy(fixed + kFormatOffset, image.format, kFormatWidth);
  zynVxWriteInt32(fixed + kFlagsOffset, image.flags, iOutputEncoding);
  bytes += iOutputConverter->fromUnicode(optionText);
  const std::string blank = iOutputConverter->fromUnicode(ZynString(u" "));
  // Adds at most three blanks. With one-byte blanks 37 bytes grow to 38, 39 and 40; with two-byte
  // blanks an odd size stays odd, and the fourth turn throws.
  for (int blanks = 1; bytes.size() % 4 != 0; ++blanks) {
    if (blanks == 4) {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, kCannotAlign,
                             "Impossible to align this message using codepage ")
               << iOutputCcsid);
    }
    bytes += blank;
  }
  // Counts everything: fixed part, option text, its zero and the blanks. The field held zero until
  // now because the size was not known earlier.
  zynVxWriteInt32(reinterpret_cast<std::uint8_t*>(&bytes[0]) + kStrucLengthOffset,
                  static_cast<std::int32_t>(bytes.size()), iOutputEncoding);
  buffer.append(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                static_cast<std::uint32_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
void ZynVxrfhParser::setNextParserClassName(const ZynString& className, Element* element,
                                            bool flag) {
  ZynTraceScope trace("ZynVxrfhParser::setNextParserClassName", className,
                      static_cast<const void*>(element), flag);
  // Without the flag the class name is stored in the format field. With it the call works the
  // other way and may take that field out.
  if (!flag) {
    element->setValue(kTypeAndName, Element::NameValueType, ZynString(C::format), 0,
                      ZynValue(className), true);
    return;
  }
  Element* format = element->child(ZynPath(ZynVxConstants::CommonVxFields::format));
  if (!format) return;
  const ZynValue value = format->value();
  value.checkType(ZynValue::Character);
  value.checkValid();
  // The field goes just when its text, cut at the first blank, is a class the parser manager
  // finds. Any other format is left in the tree.
  if (ZynParserManager::parserManager().queryClass(zynVxCutAtBlank(value.characterValue())))
    format->detach();
}

// A header with an application group or message type option is routed by that option; without
// either, the format cut at a blank names the next parser. The result is empty when there is no
// format either.
ZynString ZynVxrfhParser::nextParserClassName() {
  ZynTraceScope trace(kLabelNextClass);
  const Statics& names = statics();
  Element* root = rootElement();
  ZynString result(u"");
  Element* routed = nullptr;
  for (Element* child = root ? root->firstChild() : nullptr; child && !routed;
       child = child->nextSibling()) {
    if (child->name() == names.appGroupOption || child->name() == names.msgTypeOption)
      routed = child;
  }
  if (!routed) {
    if (Element* format =
            root ? root->firstChild(kNamespaceAndName, 0, emptyText(), ZynString(C::format))
                 : nullptr)
      result = zynVxCutAtBlank(format->value().valueAsCharacter());
  } else {
    // Looked up again because the walk stops at the first of the two options, which may have been
    // the message type.
    Element* appGroup = root->firstChild(kNamespaceAndName, 0, emptyText(), names.appGroupOption);
    const ZynValue routing = appGroup ? appGroup->value() : ZynValue();
    // Kind and validity are tested before the text is read, since the value may be empty when the
    // application group is absent.
    if (routing.kind() == ZynValue::Character && routing.isValid() &&
        routing.characterValue().view() == kRoutingValue.view()) {
      const ZynValue named = ZynParserManager::parserManager().constant(
          ZynString(kRoutingValue), ZynString(kParserClassNameConstant));
      // If the constant is missing or not text, the result stays empty; the class name of the
      // other branch does not step in.
      if (named.kind() == ZynValue::Character && named.isValid()) result = named.characterValue();
    } else {
      result = ZynString(ZynVxConstants::NeonParser::parserClassName);
    }
  }
  trace.setResult(result);
  return result;
}

Element* ZynVxrfhParser::fixedField(const ZynConstText& name) {
  Element* root = rootElement();
  return root ? root->firstChild(kTypeNamespaceAndName, Element::NameValueType, emptyText(),
                                 emptyText().hash(), ZynString(name), name.hash)
              : nullptr;
}

// Gives 0 for an absent field, so a caller cannot tell that from a stored zero. A value that is
// not a valid integer throws instead.
int ZynVxrfhParser::integerField(const ZynConstText& name) {
  Element* field = fixedField(name);
  if (!field) return 0;
  const ZynValue value = field->value();
  value.checkType(ZynValue::Integer);
  value.checkValid();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
}

// Returns the field as the tree has it. The default that writeVxrfh puts in place of a zero is not
// applied here.
int ZynVxrfhParser::nextParserEncoding() {
  ZynTraceScope trace("ZynVxrfhParser::nextParserEncoding");
  const int result = integerField(C::encoding);
  trace.setResult(result);
  return result;
}

// As with the encoding, zero and kZynVxInheritCcsid come back as they are and are not replaced by
// a real code page.
int ZynVxrfhParser::nextParserCodedCharSetId() {
  ZynTraceScope trace("ZynVxrfhParser::nextParserCodedCharSetId");
  const int result = integerField(C::codedCharSetId);
  trace.setResult(result);
  return result;
}

// ---------------------------------------------------------------------------------------------
ZynParser::PropertyStatus ZynVxrfhParser::encodingProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::encodingProperty");
  return zynVxPathProperty(rootElement(), ZynPath(C::encoding), target);
}

ZynParser::PropertyStatus ZynVxrfhParser::codedCharSetIdProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::codedCharSetIdProperty");
  return zynVxPathProperty(rootElement(), ZynPath(C::codedCharSetId), target);
}

// Copies the option's value into target. When the option is absent, target is left as it was and
// the status says so.
ZynParser::PropertyStatus ZynVxrfhParser::optionProperty(const ZynString& name, Element* target) {
  Element* option = rootElement() ? rootElement()->child(ZynPath(name)) : nullptr;
  if (!option) return FieldAbsent;
  target->setActualValue(option->value());
  return Done;
}

ZynParser::PropertyStatus ZynVxrfhParser::messageSetProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::messageSetProperty");
  return optionProperty(statics().appGroupOption, target);
}

ZynParser::PropertyStatus ZynVxrfhParser::messageTypeProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::messageTypeProperty");
  return optionProperty(statics().msgTypeOption, target);
}

// The header may hold several topic pairs. The first fills target and each further one gets a new
// element behind it, so topics A and B leave target with A, followed by a sibling with B.
ZynParser::PropertyStatus ZynVxrfhParser::topicProperty(Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::topicProperty");
  const ZynString& topicName = statics().topicOption;
  Element* topic = rootElement() ? rootElement()->child(ZynPath(topicName)) : nullptr;
  if (!topic) return FieldAbsent;
  for (Element* current = target;;) {
    current->setActualValue(topic->value());
    topic = topic->nextSibling(kNamespaceAndName, 0, emptyText(), topicName);
    if (!topic) return Done;
    // Made by the parser that owns target, because the new element joins that parser's tree and
    // not the header's.
    Element* next = current->parser()->createElement();
    next->parserSetType(Element::NameValueType);
    next->parserSetName(ZynPropertyDefinitions::topic);
    // A topic of the header, not a property the property parser made.
    if (auto* property = dynamic_cast<ZynPropertySyntaxElement*>(next))
      property->setPropertyFlag(0);
    current->parserAttachAfter(next);
    // The next topic goes behind the element just added, which keeps the order of the header.
    // Attaching each one behind target would reverse all after the first.
    current = next;
  }
}

// Shared by the four setters of single fields. Topics are handled apart, since there can be more
// than one.
void ZynVxrfhParser::setField(Element* root, const ZynString& name, Element* source) {
  root->setValue(kTypeAndName, Element::NameValueType, name, 0, source->value(), true);
}

// Encoding and CodedCharSetId answer "field absent" once set, the options "done".
ZynParser::PropertyStatus ZynVxrfhParser::setEncodingProperty(Element* source, Element* root,
                                                              PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::setEncodingProperty");
  setField(root, ZynString(C::encoding), source);
  return FieldAbsent;
}

ZynParser::PropertyStatus ZynVxrfhParser::setCodedCharSetIdProperty(Element* source, Element* root,
                                                                    PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::setCodedCharSetIdProperty");
  setField(root, ZynString(C::codedCharSetId), source);
  return FieldAbsent;
}

ZynParser::PropertyStatus ZynVxrfhParser::setMessageSetProperty(Element* source, Element* root,
                                                                PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::setMessageSetProperty");
  setField(root, statics().appGroupOption, source);
  return Done;
}

ZynParser::PropertyStatus ZynVxrfhParser::setMessageTypeProperty(Element* source, Element* root,
                                                                 PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::setMessageTypeProperty");
  setField(root, statics().msgTypeOption, source);
  return Done;
}

// Matches the header's topic pairs with the source topics in order. Two pairs and three sources
// give two new values and one new pair; two pairs and one source give one new value and one pair
// detached.
ZynParser::PropertyStatus ZynVxrfhParser::setTopicProperty(Element* source, Element* root,
                                                           PropertyAction action) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfhParser::setTopicProperty");
  const ZynString& topicName = statics().topicOption;
  const ZynString propertyTopic(ZynPropertyDefinitions::topic);
  // With Remove there is no source to take values from, so the loop below detaches each topic
  // pair.
  Element* from = action == Remove ? nullptr : source;
  // Every topic pair is visited, also those after one that goes.
  for (Element* topic = root->child(ZynPath(topicName)); topic;) {
    // Fetched before the pair can be detached, so the walk does not depend on the links of an
    // element that has left the tree.
    Element* next = topic->nextSibling(kNamespaceAndName, 0, emptyText(), topicName);
    if (from) {
      topic->setValue(from->value());
      from = from->nextSibling(kNamespaceAndName, 0, emptyText(), propertyTopic);
    } else {
      topic->detach();
    }
    topic = next;
  }
  if (action == Remove) return FieldAbsent;
  // Goes on where the loop above stopped, so just the source topics that found no pair are added,
  // as the last children of root.
  for (; from; from = from->nextSibling(kNamespaceAndName, 0, emptyText(), propertyTopic)) {
    Element* topic = root->createLastChild();
    topic->setType(Element::NameValueType);
    topic->setName(topicName);
    topic->setValue(from->value());
  }
  return Done;
}
