/*
 * Reads and writes binary headers of a fixed layout, driven by a table of fields (name, offset,
 * width, kind) that a ZynVxHeaderLayout supplies. A refresh selects the input converter, checks
 * length and structure id and then publishes iHeader; after that the child elements are created
 * one at a time, in table order, as the tree is navigated. Questions about the next parser are
 * answered from the bytes when fromBytes() allows it, and from the element tree otherwise. Writing
 * copies an image of defaults, lays the tree's values over it, adjusts the coding fields and
 * appends the result. iHeader, iFieldCounter, iBranchElements and the two converters are shared by
 * these paths, so the byte readers depend on a refresh that has succeeded.
 */
#include "ZynVxFixedHeader.hpp"

#include <algorithm>
#include <cstring>

#include "ZynException.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxParser.hpp"

using Element = ZynSyntaxElement;
using Layout = ZynVxHeaderLayout;

namespace {
constexpr int kTypeNamespaceAndName = 14;
constexpr int kTypeAndName = 6;
// Starting size of iScratch in UTF-16 units. checkStructId passes it as the output limit, so
// iScratch must not become smaller than this; readCharacters enlarges it for wider fields.
constexpr std::int32_t kScratchUnits = 50;

constexpr ZynConstText kEmptyField{u""};

// Built on the first call, so it does not depend on the initialization order of statics in other
// translation units. namedChild takes both the text and its hash from here.
const ZynString& emptyText() {
  static const ZynString empty(u"");
  return empty;
}
}  // namespace

// Turns the field table into indexes. A tree-order counter counts named fields, while a table
// index counts entries. With A (Characters), an unnamed entry, B (Integer) and C (Characters),
// iNamedFields becomes 0, 2, 3, iTextFields 0, 3 and iTextCounters 0, 2. The layout is also read
// by later calls through iLayout.
template <class Base>
ZynVxFixedHeader<Base>::ZynVxFixedHeader(ZynMessageGroup* group, const ZynVxHeaderLayout& layout)
    : Base(group, static_cast<int>(sizeof(ZynSyntaxElement))),
      iLayout(layout),
      iClassName(*layout.className) {
  ZynTraceScope trace(layout.labels.constructor, static_cast<const void*>(group));
  // Every element of the pool is the host's own (callElementConstructor is final).
  this->elementPool().template destroysAs<ZynHostSyntaxElement>();
  // The index arrays have a fixed size, so an entry at or beyond kMaxFields gets no counter and
  // therefore no element of its own.
  for (std::int32_t i = 0; i < layout.fieldCount && i < kMaxFields; ++i) {
    if (!layout.fields[i].name) continue;
    if (layout.fields[i].kind == ZynVxField::Characters) {
      // Table index and counter are stored in eight signed bits, so kMaxFields must not exceed
      // 128.
      iTextFields[static_cast<std::size_t>(iTextFieldCount)] = static_cast<std::int8_t>(i);
      // Taken before iElementCount is incremented, so it is this field's own counter and not that
      // of the next one.
      iTextCounters[static_cast<std::size_t>(iTextFieldCount)] =
          static_cast<std::int8_t>(iElementCount);
      ++iTextFieldCount;
    }
    iNamedFields[static_cast<std::size_t>(iElementCount)] = i;
    ++iElementCount;
  }
  iScratch.resize(kScratchUnits);
  // Looked up once here because the next-parser questions come with each message of a chain. The
  // result holds the counter as well, which tells whether the field belongs to the branch at hand.
  iFormatField = namedField(layout.formatName);
  iEncodingField = namedField(layout.encodingName);
  iCcsidField = namedField(layout.codedCharSetIdName);
}

// Finds a field by name together with its tree-order counter. Unnamed entries are passed over
// without counting, which keeps the counter in step with iNamedFields: in the constructor's
// example C has table index 3 but counter 2. A null or unknown name gives a default NamedField,
// whose field pointer callers test before use.
template <class Base>
typename ZynVxFixedHeader<Base>::NamedField ZynVxFixedHeader<Base>::namedField(
    const ZynConstText* name) const {
  NamedField named;
  if (!name) return named;
  for (std::int32_t i = 0, counter = 0; i < iLayout.fieldCount; ++i) {
    const ZynVxField& field = iLayout.fields[i];
    if (!field.name) continue;
    if (field.name->view() == name->view()) {
      named.field = &field;
      named.counter = counter;
      return named;
    }
    ++counter;
  }
  return named;
}

// A header may have fewer elements than the table has named fields. A field whose counter is at or
// past iBranchElements has no element in the tree, so it must not be answered from the bytes
// either.
template <class Base>
const ZynVxField* ZynVxFixedHeader<Base>::fieldInBranch(const NamedField& named) const {
  return named.field && named.counter < iBranchElements ? named.field : nullptr;
}

// Forgets what belongs to one message. The converters, the remembered structure id and the
// remembered Format bytes are left alone here, since they are matched by code page and content and
// can serve the next message.
template <class Base>
void ZynVxFixedHeader<Base>::reset(bool flag) {
  Base::reset(flag);
  // The bit stream goes with the message: nothing may read it before the next refresh.
  iHeader = nullptr;
  iFieldCounter = 0;
  iRefreshedLength = 0;
  iFieldTextsState = FieldTexts::NotConverted;
  iFieldTexts = ZynString();
}

template <class Base>
ZynVxFixedHeader<Base>::~ZynVxFixedHeader() = default;

template <class Base>
const ZynString& ZynVxFixedHeader<Base>::parserGroupName() const {
  return parserClass();
}
template <class Base>
const ZynString& ZynVxFixedHeader<Base>::parserDomainName() const {
  return parserClass();
}
// Returns the parser's own copy of the layout's class name, so the reference stays good for as
// long as the parser exists. Group and domain name are the same text.
template <class Base>
const ZynString& ZynVxFixedHeader<Base>::parserClass() const {
  return iClassName;
}

// The base goes first, then the new root is installed, and the counter returns to zero because the
// new root has no children yet.
template <class Base>
void ZynVxFixedHeader<Base>::initializeInner() {
  ZynTraceScope trace(iLayout.labels.initializeInner);
  Base::initializeInner();
  setRootElement(this->initialRoot(Element::NameType, *iLayout.rootElementName));
  iFieldCounter = 0;
}

template <class Base>
void ZynVxFixedHeader<Base>::renew() {
  this->renewRoot(Element::NameType, *iLayout.rootElementName);
  this->initialize();
}

// The plain case: the length comes from the layout and the bytes are not looked at. Callers clamp
// the answer to the buffer and to minimumLength(), so an override may return a length it merely
// read from the header.
template <class Base>
std::int32_t ZynVxFixedHeader<Base>::headerLength(const std::uint8_t*, std::int32_t, int) {
  return iLayout.length;
}

// Accepts any header. It is called after the structure id has passed and before iHeader is set, so
// an override has to work from its arguments, and it can refuse only by throwing.
template <class Base>
void ZynVxFixedHeader<Base>::checkHeader(const std::uint8_t*, std::int32_t, int) {}

// Takes over a new bit stream and returns the number of bytes the header occupies, without
// creating any field elements. The order matters: length check, converter, clamped length,
// structure id, further checks, and only then iHeader.
template <class Base>
int ZynVxFixedHeader<Base>::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                         const ZynMessageOptions& options,
                                                         const ZynBuffer& buffer, int encoding,
                                                         int ccsid) {
  ZynTraceScope trace(iLayout.labels.refreshElementsFromBitStream,
                      static_cast<const void*>(defaults), buffer.length(), encoding, ccsid);
  // Until every check has passed, no parse step or byte copy may read this buffer or the one
  // before it.
  iHeader = nullptr;
  // This must come before the structure id is read, because checkStructId takes its bytes without
  // looking at the buffer length.
  if (buffer.length() < static_cast<std::uint32_t>(minimumLength())) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.refreshElementsFromBitStream,
                           ZynVxMessages::InvalidBufferParameters, "Invalid buffer parameters")
             << ZynString(*iLayout.rootElementName) << ZynString(*iLayout.className));
  }
  // The lookup is skipped while the ccsid stays the same. The ccsid is stored after the converter,
  // so if setCodepage throws, the old converter and the old ccsid still belong together.
  if (!iInputConverter || ccsid != iInputCcsid) {
    iInputConverter = ZynConverter::setCodepage(ccsid, 0);
    iInputCcsid = ccsid;
  }
  // The buffer length is unsigned. Without the cap, 0x80000000 would turn into a negative number
  // and the comparisons below would go wrong.
  const std::int32_t available =
      buffer.length() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(buffer.length());
  std::int32_t length = headerLength(buffer.data(), available, encoding);
  // Never more than the buffer holds, never less than the fixed part.
  if (length > available) length = available;
  // With 100 bytes available and a minimum of 36, an answer of 120 becomes 100 and one of 20
  // becomes 36. Raising the length cannot pass the end of the buffer, because shorter buffers were
  // refused above.
  if (length < minimumLength()) length = minimumLength();
  // Kept as a lambda because layouts differ in when it runs. With kStructIdBeforeBase a refused
  // header leaves the branch and the base untouched; otherwise the old children are already
  // detached when the structure id check throws.
  const auto refreshBase = [&] {
    rootElement()->parserDetachChildren();  // a new bit stream starts the branch again
    Base::refreshElementsFromBitStream(defaults, options,
                                       ZynBuffer(buffer, 0, static_cast<std::uint32_t>(length)),
                                       encoding, ccsid);
    iFieldCounter = 0;
    // fieldCharacters uses this length to decide which fields it may convert together.
    iRefreshedLength = length;
  };
  if (!iLayout.has(Layout::kStructIdBeforeBase)) refreshBase();

  checkStructId(buffer.data());
  checkHeader(buffer.data(), length, encoding);
  if (iLayout.has(Layout::kStructIdBeforeBase)) refreshBase();
  // This is a pointer into the caller's buffer, not a copy, so the bytes must stay in place until
  // the next refresh or reset.
  iHeader = buffer.data();
  // Asked after iHeader is set and then kept, so parseNextItem and fieldInBranch work with the
  // same count for the whole life of this header.
  iBranchElements = elementCount();
  // Values read before keep their texts; this header's are converted when first asked for.
  iFieldTextsState = FieldTexts::NotConverted;
  iFieldTexts = ZynString();
  // Without this the root would still count as parsed from the previous message, and its new
  // children would not be asked for. parseNextItem sets the flags again as it goes.
  rootElement()->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
  trace.setResult(length);
  return length;
}

// Looks ahead at a header without a refresh: iHeader, the field counter and the tree are left
// alone. False means that no quick answer is possible and the ordinary refresh has to decide,
// including which error to raise. On true, step holds the length and the next parser's class,
// encoding and ccsid.
template <class Base>
bool ZynVxFixedHeader<Base>::stepUnread(const ZynBuffer& buffer, int encoding, int ccsid,
                                        ZynChainStep& step) {
  // The refresh's checks, each only where it cannot fail: the converter it keeps, the struct id
  // bytes that passed in that code page. A member with checks or a length of its own answers
  // false (headerLength and checkHeader may refuse).
  if (!iInputConverter || ccsid != iInputCcsid || iStructIdConverter != iInputConverter)
    return false;
  // Too short is answered with false here and not with an exception; it also protects the byte
  // comparison below.
  if (buffer.length() < static_cast<std::uint32_t>(minimumLength())) return false;
  const std::int32_t available =
      buffer.length() > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(buffer.length());
  std::int32_t length = headerLength(buffer.data(), available, encoding);
  if (length > available) length = available;
  if (length < minimumLength()) length = minimumLength();
  if (std::memcmp(buffer.data(), iStructIdBytes.data(), iStructIdBytes.size()) != 0) return false;
  if (!nextUnread(buffer.data(), encoding, step)) return false;
  step.length = length;
  return true;
}

// Gives the class name found for the last Format bytes if this header carries the same ones in the
// same code page, else null. The header is a parameter because stepUnread asks about bytes that
// iHeader does not point to.
template <class Base>
const ZynString* ZynVxFixedHeader<Base>::rememberedFormatClass(const std::uint8_t* header) const {
  const ZynVxField* field = iFormatField.field;
  // A null iFormatConverter means that nothing valid is remembered. It has to be tested
  // separately, since two null converters would compare equal.
  if (!field || !iFormatConverter || iFormatConverter != iInputConverter) return nullptr;
  const auto width = static_cast<std::size_t>(field->width);
  // Fields wider than iFormatBytes are not remembered, so the width must be tested before
  // sameBytes reads that many bytes.
  if (width > iFormatBytes.size() || !sameBytes(header + field->offset, width)) return nullptr;
  return &iFormatClass;
}

// Fills step only after its tests have passed, so a false answer leaves step as it was. The class
// name it lends lives in iFormatClass, which changes when formatTextFromBytes converts another
// Format; the view must be used before that.
template <class Base>
bool ZynVxFixedHeader<Base>::nextUnread(const std::uint8_t* header, int encoding,
                                        ZynChainStep& step) {
  // nextParserClassName, nextParserEncoding and nextParserCodedCharSetId from the bytes: each
  // field in the branch and of the kind they read.
  const std::int32_t elements = elementCount();
  // Asks elementCount() and not iBranchElements, because the latter describes the last refreshed
  // header and not the one being looked at.
  auto inBranch = [elements](const NamedField& named, ZynVxField::Kind kind) {
    return named.field && named.counter < elements && named.field->kind == kind;
  };
  if (!inBranch(iFormatField, ZynVxField::Characters) ||
      !inBranch(iEncodingField, ZynVxField::Integer) || !inBranch(iCcsidField, ZynVxField::Integer))
    return false;
  const ZynString* className = rememberedFormatClass(header);
  if (!className) return false;
  const int order = integerEncoding(encoding);
  // A view of the class name this parser keeps, not a copy counted on its body.
  step.nextClassName.borrow(className->data(), className->length());
  step.nextEncoding = zynVxReadInt32(header + iEncodingField.field->offset, order);
  step.nextCcsid = zynVxReadInt32(header + iCcsidField.field->offset, order);
  // The same substitution as in nextParserCodedCharSetId; both must give the same answer for the
  // same bytes.
  if (step.nextCcsid == 0) step.nextCcsid = iLayout.codedCharSetIdForAbsentOrZero;
  return true;
}

// Compares the first four bytes, as text in the input code page, with the layout's structure id
// and throws on a difference. The result is remembered, so a run of messages in one code page
// costs a byte comparison instead of a conversion.
template <class Base>
void ZynVxFixedHeader<Base>::checkStructId(const std::uint8_t* bytes) {
  // The same bytes in the same code page read as they did the last time.
  if (iStructIdConverter == iInputConverter &&
      std::memcmp(bytes, iStructIdBytes.data(), iStructIdBytes.size()) == 0)
    return;
  // Bytes that are not even text in the announced code page are not this header either.
  std::int32_t n = 0;
  try {
    // The limit is kScratchUnits and not the size of iScratch, which may have grown; iScratch is
    // at least that large.
    n = iInputConverter->toUnicodeAtMost(&iScratch[0], kScratchUnits, bytes, 4, false, u'\0');
  } catch (const ZynConversionException&) {
    // A value that cannot equal 4, so a failed conversion ends in the same mismatch exception as a
    // wrong id.
    n = -1;
  }
  // The count is tested first. If only three units came out, the fourth could be left over from an
  // earlier conversion and make the comparison succeed by chance.
  if (n != 4 ||
      std::u16string_view(iScratch.data(), 4) != std::u16string_view(iLayout.structId, 4)) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.refreshElementsFromBitStream,
                           ZynVxMessages::StructureIdMismatch,
                           iLayout.has(Layout::kStructIdMismatchForStructure)
                               ? "Structure id mismatch for structure at offset"
                               : "Structure id mismatch at offset")
             << 0);
  }
  // Reached only after a match, so the remembered bytes are those of an accepted id; a refused
  // header does not replace them.
  std::memcpy(iStructIdBytes.data(), bytes, iStructIdBytes.size());
  iStructIdConverter = iInputConverter;
}

// Converts the Format field and keeps bytes, text and class name together for the next header. The
// caller must have made sure that iHeader and iFormatField.field are not null, as
// nextParserClassName does.
template <class Base>
const ZynString& ZynVxFixedHeader<Base>::formatTextFromBytes() {
  const ZynVxField& field = *iFormatField.field;
  const std::uint8_t* bytes = iHeader + field.offset;
  const auto width = static_cast<std::size_t>(field.width);
  const bool rememberable = width <= iFormatBytes.size();
  if (rememberable && iFormatConverter == iInputConverter && sameBytes(bytes, width))
    return iFormatText;
  // Both the conversion and the registry lookup may throw. With the converter cleared first, the
  // old bytes cannot later be matched with a text or class name that was only half replaced.
  iFormatConverter = nullptr;  // until the new text is there
  iFormatText = readCharacters(bytes, field.width);
  // The registry's own string of a class it knows: copies of it (the root parser's, for each
  // message) then share no counted text.
  iFormatClass = ZynParserManager::parserManager().reportedClassName(zynVxCutAtBlank(iFormatText));
  // For a field too wide to remember, iFormatConverter stays null and the next call converts
  // again.
  if (rememberable) {
    std::memcpy(iFormatBytes.data(), bytes, width);
    iFormatConverter = iInputConverter;
  }
  return iFormatText;
}

// The width must not exceed iFormatBytes.size(); both callers test this before they call.
template <class Base>
bool ZynVxFixedHeader<Base>::sameBytes(const std::uint8_t* bytes, std::size_t width) const {
  // Every header's Format is eight bytes: one comparison of a word.
  if (width == 8) {
    std::uint64_t a, b;
    // Copied with memcpy because the header may lie at any address. Only equality is tested, so
    // the machine's byte order plays no part.
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, iFormatBytes.data(), 8);
    return a == b;
  }
  return std::memcmp(bytes, iFormatBytes.data(), width) == 0;
}

// The call is made for its effect: it leaves iFormatClass matching the current header, whether the
// Format was remembered or newly converted. A conversion failure passes through to the caller.
template <class Base>
const ZynString& ZynVxFixedHeader<Base>::formatClassFromBytes() {
  formatTextFromBytes();
  return iFormatClass;
}

// Reads from the current header with the parser's own encoding(), so it needs a non-null iHeader.
template <class Base>
int ZynVxFixedHeader<Base>::integerFromBytes(const ZynVxField& field) const {
  return zynVxReadInt32(iHeader + field.offset, integerEncoding(encoding()));
}

// The element argument is not needed: children are created strictly in counter order, so the next
// item of an unparsed branch is its first child.
template <class Base>
void ZynVxFixedHeader<Base>::parseFirstChild(Element*) {
  ZynTraceScope trace(iLayout.labels.parseFirstChild);
  parseNextItem();
}

// One step creates one sibling, the one at iFieldCounter. The same step serves both the first
// child and those after it.
template <class Base>
void ZynVxFixedHeader<Base>::parseRightSibling(Element*) {
  ZynTraceScope trace(iLayout.labels.parseRightSibling);
  parseNextItem();
}

// The last child cannot be created alone, since children are appended in order; the loop creates
// those still missing before it.
template <class Base>
void ZynVxFixedHeader<Base>::parseLastChild(Element*) {
  ZynTraceScope trace(iLayout.labels.parseLastChild);
  while (iFieldCounter < branchElements()) parseNextItem();
  // parseNextItem sets this flag with the first element, but for a branch without elements the
  // loop does not run at all.
  rootElement()->setFlags(Element::FirstChildParsed);
}

// Creates the element for iFieldCounter, gives it its value, attaches it and advances the counter.
// The counter moves only on success, so after a failure the next request tries the same field
// again.
template <class Base>
void ZynVxFixedHeader<Base>::parseNextItem() {
  ZynTraceScope trace(iLayout.labels.parseNextItem, iFieldCounter);
  // The state after a reset or after a refresh that threw: there is a parser and a root but no
  // bytes to read.
  if (!iHeader) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.parseNextItem,
                           ZynVxMessages::ParseWithNullBuffer,
                           "parseNextItem called when the buffer was null"));
  }
  Element* root = rootElement();
  const std::int32_t elements = iBranchElements;  // branchElements(): the header is there
  if (iFieldCounter >= elements) {
    // Nothing is left to create: end the asking instead of reading past the field table.
    root->setFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
    return;
  }
  // The result is used without a null test, so elementCount() must not return more than
  // iElementCount.
  const ZynVxField& field = *fieldOfCounter(iFieldCounter);
  // Layouts differ in whether the element is already in the tree while its value is read. The
  // catch below handles both orders by testing for a parent.
  const bool attachFirst = iLayout.has(Layout::kAttachBeforeValue);
  // The class callElementConstructor builds, built here without the call through the parser.
  Element* element = this->elementPool().template createAs<ZynHostSyntaxElement>(this);
  element->parserSetName(*field.name);
  element->parserSetType(Element::NameValueType);
  try {
    if (attachFirst) root->parserAttachAsLastChild(element);
    // The value is made in the element: no temporary to move from.
    element->parserBuildValue([&] { return readField(field, iHeader, encoding()); });
    if (!attachFirst) root->parserAttachAsLastChild(element);
  } catch (const ZynRecoverableException& caught) {
    // The half-made element goes: asking again must not give the branch a second one of the
    // same name.
    if (element->parent()) element->parserUnlink();
    throwParseFailure(field, caught);
  }
  // Tested before the counter is advanced. With three elements, the call at counter 0 sets
  // FirstChildParsed and the one that brings the counter to 3 sets AllChildrenParsed; with one
  // element the same call sets both.
  if (iFieldCounter == 0) root->setFlags(Element::FirstChildParsed);
  if (++iFieldCounter == elements) root->setFlags(Element::AllChildrenParsed);
}

// Maps a tree-order counter back to its table entry, the reverse of what namedField delivers. A
// counter outside the named fields gives null.
template <class Base>
const ZynVxField* ZynVxFixedHeader<Base>::fieldOfCounter(std::int32_t counter) const {
  if (counter < 0 || counter >= iElementCount) return nullptr;
  return &iLayout.fields[iNamedFields[static_cast<std::size_t>(counter)]];
}

// Wraps the cause in a parser exception that names the root element, the field and the bit stream.
// It does not return, and parseNextItem and nextParserClassName share it so that a bad field is
// reported alike on both ways.
template <class Base>
void ZynVxFixedHeader<Base>::throwParseFailure(const ZynVxField& field,
                                               const ZynRecoverableException& caught) {
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.parseNextItem,
                         ZynVxMessages::ExceptionWhilstParsing, "Exception whilst parsing")
           << ZynString(*iLayout.rootElementName) << ZynString(*field.name)
           << bitStream().asLogString() << caught);
}

template <class Base>
void ZynVxFixedHeader<Base>::throwWriteFailure(Element* child, const ZynValue& value,
                                               const ZynRecoverableException& caught) {
  // A failure that already carries this number was wrapped once. Layouts with this flag let it
  // pass unchanged instead of wrapping it a second time.
  if (iLayout.has(Layout::kOwnWriteFailurePasses) &&
      caught.number() == ZynVxMessages::ExceptionWhilstWriting)
    caught.throwThis();
  zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.write,
                         ZynVxMessages::ExceptionWhilstWriting,
                         iLayout.has(Layout::kWriteFailureSaysNamed)
                             ? "Exception whilst writing field named"
                             : "Exception whilst writing field name")
           << ZynString(iLayout.has(Layout::kWriteFailureNamesRoot) ? *iLayout.rootElementName
                                                                    : *iLayout.className)
           << child->name() << value.valueAsCharacter() << caught);
}

// Makes the value of one field from the header given. The header is a parameter, so it need not be
// the current one; a Custom field gets an empty value here.
template <class Base>
ZynValue ZynVxFixedHeader<Base>::readField(const ZynVxField& field, const std::uint8_t* header,
                                           int encoding) {
  const std::uint8_t* bytes = header + field.offset;
  switch (field.kind) {
    case ZynVxField::Integer:
      return ZynValue(static_cast<long long>(zynVxReadInt32(bytes, integerEncoding(encoding))));
    case ZynVxField::Characters:
      // The texts converted together belong to the bytes at iHeader. For another header the field
      // has to be converted from its own bytes.
      if (header == iHeader) return ZynValue(fieldCharacters(field));
      return ZynValue(readCharacters(bytes, field.width));
    case ZynVxField::Bytes:
      return ZynValue(ZynByteArray(bytes, field.width));
    case ZynVxField::Date:
      return readDate(bytes);
    case ZynVxField::GmtTime:
      return readTime(bytes);
    case ZynVxField::Time: {
      const ZynValue time = readTime(bytes);
      // readTime gives either a GmtTime or, if the bytes are no time, the text. Only the former is
      // turned into a local-kind Time; the text goes through as it is.
      return time.kind() == ZynValue::GmtTime ? ZynValue(time.timeValue()) : time;
    }
    case ZynVxField::Custom:
      break;
  }
  return ZynValue();
}

// The text ends at the first NUL, but trailing blanks stay: four bytes reading AB and two NULs
// give two units, AB and two blanks give four.
template <class Base>
ZynString ZynVxFixedHeader<Base>::readCharacters(const std::uint8_t* bytes, std::int32_t width) {
  // One unit more than the width, for the NUL that a conversion may write after the text. The
  // buffer grows to the widest field met and is not shrunk.
  if (static_cast<std::int32_t>(iScratch.size()) < width + 1)
    iScratch.resize(static_cast<std::size_t>(width) + 1);
  const std::int32_t end = convertCharacters(&iScratch[0], bytes, width);
  // An empty field (all NULs, often) is the empty constant: no text of its own to allocate.
  if (end == 0) return ZynString(kEmptyField);
  return ZynString(iScratch.data(), end);
}

namespace {
// The number of units before the first U+0000 of count units.
std::int32_t beforeNul(const char16_t* units, std::int32_t count) {
  // Without a NUL, find returns the end and the result is count: A, B, NUL, C gives 2, and four
  // units without a NUL give 4.
  return static_cast<std::int32_t>(std::find(units, units + count, u'\0') - units);
}
}  // namespace

// Converts width bytes and returns the length of the text before its first NUL. The target must
// have room for width + 1 units, because the slower way may add a NUL.
template <class Base>
std::int32_t ZynVxFixedHeader<Base>::convertCharacters(char16_t* units, const std::uint8_t* bytes,
                                                       std::int32_t width) {
  // The table first: the same units, without the call through the converter's interface.
  if (iInputConverter->toUnicodeByTable(units, bytes, width)) return beforeNul(units, width);
  // In a multi-byte code page fewer units than bytes can come out, so the search is limited to the
  // count the converter reports and not to the width.
  return beforeNul(units,
                   iInputConverter->toUnicodeAtMost(units, width + 1, bytes, width, false, u'\0'));
}

// The first request converts the branch's character fields into one string; later requests take
// substrings of it. A field that could not join, or a batch that failed, falls back to
// readCharacters for that field alone.
template <class Base>
ZynString ZynVxFixedHeader<Base>::fieldCharacters(const ZynVxField& field) {
  // The table index is derived from the field's address. A field described outside this layout's
  // table, or beyond kMaxFields, has no slot in the start and length arrays and is read directly.
  const std::ptrdiff_t index = &field - iLayout.fields;
  if (index < 0 || index >= iLayout.fieldCount || index >= kMaxFields)
    return readCharacters(iHeader + field.offset, field.width);
  if (iFieldTextsState == FieldTexts::NotConverted) {
    // If the conversion below throws, this state remains. The batch is then not tried again for
    // this header, and each field succeeds or fails by its own bytes.
    iFieldTextsState = FieldTexts::EachAlone;  // until every text is there
    // The branch's character fields, each with room for its width and a NUL (as readCharacters
    // converts it), which is more than the runs below take.
    const std::int32_t elements = branchElements();
    std::int32_t count = 0;
    std::int32_t total = 0;
    // iTextCounters rises with the table, so the loop may stop at the first field outside the
    // branch. Widths 4, 8 and 8 give a total of 23.
    for (; count < iTextFieldCount && iTextCounters[static_cast<std::size_t>(count)] < elements;
         ++count)
      total += textField(count).width + 1;
    // The string keeps this size until it is moved away, so the pointers taken into it below stay
    // valid.
    std::u16string units(static_cast<std::size_t>(total), u'\0');
    // A negative start marks a field without a converted text, such as one outside the branch or
    // beyond the refreshed length.
    iFieldTextStart.fill(-1);
    // Only what lies in the refreshed header; anything else is read alone.
    const auto refreshed = [this](const ZynVxField& f) {
      return f.offset >= 0 && f.offset + f.width <= iRefreshedLength;
    };
    std::int32_t at = 0;
    try {
      for (std::int32_t t = 0; t < count;) {
        const ZynVxField& first = textField(t);
        if (!refreshed(first)) {
          ++t;
          continue;
        }
        // A run of fields whose bytes follow each other goes through the table in one call, one
        // unit a byte, so each field's units are those of its own bytes; a run the table does
        // not take is converted field by field.
        std::int32_t end = t + 1;
        std::int32_t width = first.width;
        // Fields at offsets 20, 24 and 40 with widths 4, 8 and 8 form a run of 12 bytes and a run
        // of 8. Their texts start at units 0, 4 and 13, and the work ends at unit 22 of the 23
        // reserved.
        while (end < count && textField(end).offset == first.offset + width &&
               refreshed(textField(end)))
          width += textField(end++).width;
        const bool byTable = iInputConverter->toUnicodeByTable(&units[static_cast<std::size_t>(at)],
                                                               iHeader + first.offset, width);
        // The order must stay ascending. Converted alone, a field may write its NUL onto the first
        // unit of the next field, which is harmless because that field is converted afterwards.
        for (; t < end; ++t) {
          const ZynVxField& f = textField(t);
          char16_t* room = &units[static_cast<std::size_t>(at)];
          const auto i = static_cast<std::size_t>(iTextFields[static_cast<std::size_t>(t)]);
          iFieldTextStart[i] = at;
          iFieldTextLength[i] = byTable ? beforeNul(room, f.width)
                                        : convertCharacters(room, iHeader + f.offset, f.width);
          at += f.width;
        }
        ++at;  // the NUL a conversion of the run's last field writes after it
      }
    } catch (const ZynConversionException&) {
      // Some field of the batch was unreadable, perhaps not the one asked for. Reading this one
      // alone raises an exception only if its own bytes are at fault.
      return readCharacters(iHeader + field.offset, field.width);
    }
    iFieldTexts = ZynString(std::move(units));
    iFieldTextsState = FieldTexts::Shared;
  }
  const auto i = static_cast<std::size_t>(index);
  // Covers both the failed batch and a single field that was left out of a successful one.
  if (iFieldTextsState != FieldTexts::Shared || iFieldTextStart[i] < 0)
    return readCharacters(iHeader + field.offset, field.width);
  // An empty field (all NULs, often) is the empty constant, as readCharacters gives it.
  if (iFieldTextLength[i] == 0) return ZynString(kEmptyField);
  return iFieldTexts.sharedSubstring(iFieldTextStart[i], iFieldTextLength[i]);
}

// Uses iOutputConverter, so refreshBitStreamFromElements must have selected it for the current
// ccsid beforehand.
template <class Base>
void ZynVxFixedHeader<Base>::writeCharacters(std::uint8_t* bytes, std::int32_t width,
                                             const ZynString& text, char16_t pad) {
  iOutputConverter->fromUnicodeAtMost(bytes, width, text, true, pad);
}

namespace {
// Eight decimal digits, the only text that is read as a date or a time: a field of blanks, NULs
// or letters keeps its text, so a rebuild writes back what was read.
bool eightDigits(const ZynString& text) {
  // Texts are cut at the first NUL, so a partly filled field is shorter than eight and is refused
  // before its units are looked at.
  if (text.length() != 8) return false;
  for (std::int32_t i = 0; i < 8; ++i)
    if (text[i] < u'0' || text[i] > u'9') return false;
  return true;
}

// The number in count characters from from, never past the end of the text.
std::int32_t digitsAt(const ZynString& text, std::int32_t from, std::int32_t count) {
  // The count is limited to what the text still holds; a start at or past the end gives 0.
  if (from >= text.length()) return 0;
  return zynWcsToInt(text.data() + from, std::min(count, text.length() - from));
}

// Right-aligned, zero-filled decimal digits of value into text[at, at + width); false when the
// value does not fit.
bool putDigits(std::u16string& text, std::size_t at, std::size_t width, std::int64_t value) {
  // A negative value would give negative remainders, and so characters below the digit zero.
  if (value < 0) return false;
  for (std::size_t i = 0; i < width; ++i) {
    text[at + width - 1 - i] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  }
  // A remainder means that the value was too large: 7 in width 2 gives 07 and true, while 123
  // leaves 23 in the text and gives false. The text has been changed in either case, so callers
  // must not use it after false.
  return value == 0;
}
}  // namespace

// Characters 0 to 3 are the year, 4 and 5 the month, 6 and 7 the day, while ZynDate takes them as
// day, month, year. Digits that ZynDate refuses are kept as text instead of failing the parse.
template <class Base>
ZynValue ZynVxFixedHeader<Base>::readDate(const std::uint8_t* bytes) {
  const ZynString text = readCharacters(bytes, 8);
  if (!eightDigits(text)) return ZynValue(text);
  try {
    return ZynValue(ZynDate(digitsAt(text, 6, 2), digitsAt(text, 4, 2), digitsAt(text, 0, 4)));
  } catch (const ZynRecoverableException&) {
    return ZynValue(text);
  }
}

template <class Base>
ZynValue ZynVxFixedHeader<Base>::readTime(const std::uint8_t* bytes) {
  const ZynString text = readCharacters(bytes, 8);
  if (!eightDigits(text)) return ZynValue(text);
  try {
    // The last four digits are hundredths of a second. For 12304550 that is hour 12, minute 30 and
    // 4550 * 10000 = 45,500,000 microseconds, or 45.5 seconds.
    return ZynValue(ZynGmtTime(digitsAt(text, 0, 2), digitsAt(text, 2, 2),
                               std::int64_t{digitsAt(text, 4, 4)} * 10000));
  } catch (const ZynRecoverableException&) {
    return ZynValue(text);
  }
}

// False means that the value is not a Date and that nothing was written, so the caller can write
// it as text. A Date that does not fit the eight digits is an error, not a false.
template <class Base>
bool ZynVxFixedHeader<Base>::writeDate(std::uint8_t* bytes, const ZynValue& value) {
  if (value.kind() != ZynValue::Date) return false;
  value.checkValid();
  const ZynDate d = value.dateValue();
  std::u16string digits(8, u'0');
  // putDigits reports a part that needs more digits than it has, such as a year above 9999.
  if (!putDigits(digits, 0, 4, d.year()) || !putDigits(digits, 4, 2, d.month()) ||
      !putDigits(digits, 6, 2, d.day())) {
    // Thrown as a recoverable exception, so writeFromTree catches it and adds the field's name and
    // value.
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, iLayout.labels.write,
                           ZynHostMessages::InvalidDateTime, "Invalid date or time")
             << d.day() << d.month() << d.year());
  }
  writeCharacters(bytes, 8, ZynString(digits), u'\0');
  return true;
}

// Accepts both kinds of time and writes hours, minutes, seconds and hundredths, the arrangement
// readTime expects. False again leaves the value to be written as text.
template <class Base>
bool ZynVxFixedHeader<Base>::writeTime(std::uint8_t* bytes, const ZynValue& value) {
  if (value.kind() != ZynValue::Time && value.kind() != ZynValue::GmtTime) return false;
  value.checkValid();
  const ZynTime t = value.timeValue();
  std::u16string digits(8, u'0');
  // The microseconds hold seconds and fraction together: 45,509,999 gives 45 and 509,999 / 10000 =
  // 50. What is smaller than a hundredth is cut off, not rounded.
  if (!putDigits(digits, 0, 2, t.hours()) || !putDigits(digits, 2, 2, t.minutes()) ||
      !putDigits(digits, 4, 2, t.microseconds() / 1000000) ||
      !putDigits(digits, 6, 2, (t.microseconds() % 1000000) / 10000)) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, iLayout.labels.write,
                           ZynHostMessages::InvalidDateTime, "Invalid date or time")
             << t.hours() << t.minutes() << static_cast<long long>(t.microseconds()));
  }
  writeCharacters(bytes, 8, ZynString(digits), u'\0');
  return true;
}

// Byte fields must match exactly. They are neither padded nor cut, and writeField relies on this
// before it copies.
template <class Base>
void ZynVxFixedHeader<Base>::checkLength(const ZynString& fieldName, std::int32_t actual,
                                         std::int32_t expected) {
  if (actual != expected) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, iLayout.labels.checkLength,
                           ZynVxMessages::LengthMustBeCorrect, "The length must be correct")
             << fieldName << actual << expected);
  }
}

// Returns the table index, not the tree-order counter, because image.integers is indexed by table
// entry. Gives -1 for a name the layout does not have.
template <class Base>
std::int32_t ZynVxFixedHeader<Base>::fieldIndex(const ZynConstText& name) const {
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i)
    if (iLayout.fields[i].name && iLayout.fields[i].name->view() == name.view()) return i;
  return -1;
}

// Returns a reference to the kept image. A writer has to copy it before changing it, or its values
// would become the defaults of later headers.
template <class Base>
const typename ZynVxFixedHeader<Base>::Image& ZynVxFixedHeader<Base>::defaultImage() {
  // Built once per output code page: the default texts, local code page to Unicode to output.
  if (iDefaultImageConverter == iOutputConverter) return iDefaultImage;
  iDefaultImage = Image{};
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
    const ZynVxField& field = iLayout.fields[i];
    if (field.kind == ZynVxField::Integer) {
      // Integers stay numbers in the image and are put into bytes by storeIntegers. The kept image
      // is therefore independent of the encoding and needs rebuilding only for another code page.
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

// Appends the header for the given element and returns the number of bytes added. The steps build
// on each other: defaults, then the tree's values, then the coding fields, then the bytes.
template <class Base>
int ZynVxFixedHeader<Base>::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                         ZynWriteBuffer& buffer, Element* element,
                                                         int encoding, int ccsid) {
  ZynTraceScope trace(iLayout.labels.refreshBitStreamFromElements,
                      static_cast<const void*>(&options), static_cast<const void*>(element),
                      encoding, ccsid);
  if (!iOutputConverter || ccsid != iOutputCcsid) {
    iOutputConverter = ZynConverter::setCodepage(ccsid, 0);
    iOutputCcsid = ccsid;
  }
  // The bytes as read can go out again only if nothing was changed, the element is this parser's
  // own root, and both encoding and ccsid are those of the input. With any difference the header
  // is built anew.
  if (iHeader && isRefreshed() && isUnchanged() && element == rootElement() &&
      encoding == this->encoding() && ccsid == codedCharSetId()) {
    buffer.append(bitStream());
    trace.setResult(bitStream().length());
    return static_cast<int>(bitStream().length());
  }
  // A copy, so the changes below do not reach the kept defaults.
  Image image = defaultImage();
  writeFromTree(image, element);
  fixUpImage(image, encoding, ccsid);
  const std::int32_t appended = appendImage(buffer, image, element, encoding, ccsid);
  trace.setResult(appended);
  return appended;
}

// Puts the numbers into the image in the byte order of this write. It has to run after fixUpImage,
// whose changes are made to image.integers and not to the bytes.
template <class Base>
void ZynVxFixedHeader<Base>::storeIntegers(Image& image, int encoding) {
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
    const ZynVxField& field = iLayout.fields[i];
    if (field.kind == ZynVxField::Integer)
      zynVxWriteInt32(image.bytes.data() + field.offset,
                      image.integers[static_cast<std::size_t>(i)], integerEncoding(encoding));
  }
}

// Writes the fixed part and returns its length, which becomes the result of
// refreshBitStreamFromElements. The element and the ccsid are not needed for a header without
// further parts.
template <class Base>
std::int32_t ZynVxFixedHeader<Base>::appendImage(ZynWriteBuffer& buffer, Image& image, Element*,
                                                 int encoding, int) {
  storeIntegers(image, encoding);
  buffer.append(image.bytes.data(), static_cast<std::uint32_t>(iLayout.length));
  return iLayout.length;
}

// Settles the Encoding and CodedCharSetId fields once the tree's values are in place. A layout
// without one of these fields gives index -1, and that step is skipped.
template <class Base>
void ZynVxFixedHeader<Base>::fixUpImage(Image& image, int encoding, int ccsid) {
  if (iLayout.has(Layout::kNoFixUps)) return;
  const std::int32_t e = fieldIndex(*iLayout.encodingName);
  const std::int32_t c = fieldIndex(*iLayout.codedCharSetIdName);
  if (iLayout.has(Layout::kWritesOwnCoding)) {
    // Whatever the tree says: what follows the header is in the coding of this write.
    if (e >= 0) image.integers[static_cast<std::size_t>(e)] = encoding;
    if (c >= 0) image.integers[static_cast<std::size_t>(c)] = ccsid;
    return;
  }
  if (e >= 0 && image.integers[static_cast<std::size_t>(e)] == 0)
    image.integers[static_cast<std::size_t>(e)] = ZynParser::iDefaultEncoding.load();
  if (c >= 0) {
    // A reference, so the assignments below change the image. Zero becomes the host default or the
    // ccsid of this write, depending on the layout; the inherit value becomes the ccsid of this
    // write; other values stay as they are.
    std::int32_t& value = image.integers[static_cast<std::size_t>(c)];
    if (value == 0)
      value = iLayout.has(Layout::kCcsidZeroIsHostDefault) ? ZynParser::iDefaultCcsid.load()
                                                           : iOutputCcsid;
    else if (value == kZynVxInheritCcsid)
      value = iOutputCcsid;
  }
}

// Lays the children's values over the defaults, so a field without a child keeps its default. If
// two children have the same name, the later one wins, because both write to the same place.
template <class Base>
void ZynVxFixedHeader<Base>::writeFromTree(Image& image, Element* element) {
  ZynTraceScope trace(iLayout.labels.write, static_cast<const void*>(element));
  // Complete the parse first: a walk over what is parsed so far would stop early when a flow has
  // removed every element parsed so far, and the fields not reached yet would go out as defaults.
  element->lastChild();
  std::int32_t expected = 0;  // the tree-order index the next child has in a branch as parsed
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    const std::int32_t index = fieldIndexOf(child->name(), expected);
    // A child whose name is not in the table has no place in the header and is passed over without
    // an error.
    if (index < 0) continue;
    const ZynValue value = child->value();
    // With this flag a null value leaves the default in the image. Without it the value goes to
    // writeField, where the field's own checks decide.
    if (iLayout.has(Layout::kWriterSkipsNull) && !value.isValid()) continue;
    try {
      writeField(iLayout.fields[index], index, value, child, image);
    } catch (const ZynRecoverableException& caught) {
      throwWriteFailure(child, value, caught);
    }
  }
}

// Finds the table index for a child's name, trying the field expected at this place first. For a
// branch as parsed, each child matches at once. If B is missing from A, B, C, then C does not
// match, is found by the search, and the children after it are searched for as well. A name that
// is not found leaves expected unchanged, so an extra child does not spoil the order.
template <class Base>
std::int32_t ZynVxFixedHeader<Base>::fieldIndexOf(const ZynString& name,
                                                  std::int32_t& expected) const {
  // A child in its parsed place carries the name of that very field: the layout's own text.
  if (expected >= 0 && expected < iElementCount) {
    const std::int32_t index = iNamedFields[static_cast<std::size_t>(expected)];
    const ZynConstText& field = *iLayout.fields[index].name;
    // Lengths are compared first; a shared pointer then settles the match without comparing
    // characters.
    if (name.length() == field.length &&
        (name.data() == field.data || name.view() == field.view())) {
      ++expected;
      return index;
    }
  }
  for (std::int32_t i = 0; i < iLayout.fieldCount; ++i) {
    if (iLayout.fields[i].name && iLayout.fields[i].name->view() == name.view()) {
      expected = -1;  // out of order: search from here on
      return i;
    }
  }
  return -1;
}

template <class Base>
void ZynVxFixedHeader<Base>::writeField(const ZynVxField& field, std::int32_t fieldIndex,
                                        const ZynValue& value, Element* child, Image& image) {
  std::uint8_t* bytes = image.bytes.data() + field.offset;
  switch (field.kind) {
    case ZynVxField::Integer:
      if (field.check == ZynVxField::Checked) {
        value.checkType(ZynValue::Integer);
        value.checkValid();
      }
      // Stored under the table index and not in the bytes. The cast keeps the low 32 bits, so
      // 4294967295 is written as -1.
      image.integers[static_cast<std::size_t>(fieldIndex)] =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
      break;
    case ZynVxField::Date:
      // A date goes out as digits. A value of another kind, such as text that readDate left alone,
      // is written as characters with the field's own pad.
      if (writeDate(bytes, value)) break;
      writeCharacters(bytes, field.width, textOf(field, value), field.pad);
      break;
    case ZynVxField::GmtTime:
    case ZynVxField::Time:
      if (writeTime(bytes, value)) break;
      writeCharacters(bytes, field.width, textOf(field, value), field.pad);
      break;
    case ZynVxField::Characters:
      writeCharacters(bytes, field.width, textOf(field, value), field.pad);
      break;
    case ZynVxField::Bytes:
      value.checkType(ZynValue::ByteArray);
      value.checkValid();
      // Must come before the copy, which takes field.width bytes from the value whatever its real
      // length.
      checkLength(child->name(), value.byteArrayLength(), field.width);
      std::memcpy(bytes, value.byteArrayValue().data(), static_cast<std::size_t>(field.width));
      break;
    case ZynVxField::Custom:
      break;
  }
}

// Gets the text to write, as strictly as the table entry demands: Checked insists on a valid
// character value, Unchecked leaves the decision to characterValue, and AnyAsText also takes
// values of other types.
template <class Base>
ZynString ZynVxFixedHeader<Base>::textOf(const ZynVxField& field, const ZynValue& value) const {
  switch (field.check) {
    case ZynVxField::Checked:
      value.checkType(ZynValue::Character);
      value.checkValid();
      return value.characterValue();
    case ZynVxField::Unchecked:
      return value.characterValue();
    case ZynVxField::AnyAsText:
      return value.valueAsCharacter();
  }
  return value.characterValue();
}

// Looks for a name-value child with an empty namespace, passing hashes that are already known. A
// null element gives null, so callers need only test the result.
template <class Base>
Element* ZynVxFixedHeader<Base>::namedChild(Element* element, const ZynConstText& name) {
  return element ? element->firstChild(kTypeNamespaceAndName, Element::NameValueType, emptyText(),
                                       emptyText().hash(), name, name.hash)
                 : nullptr;
}

// Works in two ways. With flag false it sets the Format child to className. With flag true
// className is merely traced, and an existing Format child is detached if it names a class the
// parser manager knows; an unknown name stays in the tree.
template <class Base>
void ZynVxFixedHeader<Base>::setNextParserClassName(const ZynString& className, Element* element,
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

// Answers from the bytes when it can, which spares creating the Format element, and otherwise from
// the tree. A missing Format child gives an empty name.
template <class Base>
ZynString ZynVxFixedHeader<Base>::nextParserClassName() {
  ZynTraceScope trace(iLayout.labels.nextParserClassName);
  const ZynVxField* field = fromBytes() ? fieldInBranch(iFormatField) : nullptr;
  if (field && field->kind == ZynVxField::Characters) {
    // What the element would hold: the character rule, and its failure as the parse's.
    try {
      const ZynString& result = formatClassFromBytes();
      trace.setResult(result);
      return result;
    } catch (const ZynRecoverableException& caught) {
      // Does not return, so control does not reach the tree lookup below with a field whose bytes
      // are bad.
      throwParseFailure(*field, caught);
    }
  }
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

// The tree's answer for an integer field: 0 when there is no such child, an exception when the
// child is null or not an integer. Larger values are reduced to their low 32 bits, as in
// writeField.
template <class Base>
int ZynVxFixedHeader<Base>::integerOf(const ZynConstText& name) {
  Element* child = namedChild(rootElement(), name);
  if (!child) return 0;
  const ZynValue value = child->value();
  value.checkValid();
  value.checkType(ZynValue::Integer);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
}

// An absent Encoding gives 0, and that 0 is passed on; unlike the ccsid, it is not replaced here.
template <class Base>
int ZynVxFixedHeader<Base>::nextParserEncoding() {
  ZynTraceScope trace(iLayout.labels.nextParserEncoding);
  const ZynVxField* field = fromBytes() ? fieldInBranch(iEncodingField) : nullptr;
  const int result = field && field->kind == ZynVxField::Integer ? integerFromBytes(*field)
                                                                 : integerOf(*iLayout.encodingName);
  trace.setResult(result);
  return result;
}

template <class Base>
int ZynVxFixedHeader<Base>::nextParserCodedCharSetId() {
  ZynTraceScope trace(iLayout.labels.nextParserCodedCharSetId);
  const ZynVxField* field = fromBytes() ? fieldInBranch(iCcsidField) : nullptr;
  int result = field && field->kind == ZynVxField::Integer ? integerFromBytes(*field)
                                                           : integerOf(*iLayout.codedCharSetIdName);
  // Runs after both ways of reading, so a stored zero and a missing field lead to the same
  // substitute.
  if (result == 0) result = iLayout.codedCharSetIdForAbsentOrZero;
  trace.setResult(result);
  return result;
}

// Copies the root's Encoding into target. A recoverable failure on the way is reported as
// FieldAbsent and not as an exception, so the caller can look elsewhere.
template <class Base>
typename ZynVxFixedHeader<Base>::PropertyStatus ZynVxFixedHeader<Base>::encodingProperty(
    Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.encodingProperty);
  try {
    if (!rootElement()) return ZynParser::FieldAbsent;
    target->setActualValue(rootElement()->value(ZynPath(*iLayout.encodingName)));
  } catch (const ZynRecoverableException&) {
    return ZynParser::FieldAbsent;
  }
  return ZynParser::Done;
}

template <class Base>
typename ZynVxFixedHeader<Base>::PropertyStatus ZynVxFixedHeader<Base>::codedCharSetIdProperty(
    Element* target) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.codedCharSetIdProperty);
  try {
    if (!rootElement()) return ZynParser::FieldAbsent;
    target->setActualValue(rootElement()->value(ZynPath(*iLayout.codedCharSetIdName)));
  } catch (const ZynRecoverableException&) {
    return ZynParser::FieldAbsent;
  }
  return ZynParser::Done;
}

// Writes to the root passed in, which need not be this parser's own, and ignores the action.
// Unlike the reading counterpart it catches nothing, so a failure to set the value reaches the
// caller.
template <class Base>
typename ZynVxFixedHeader<Base>::PropertyStatus ZynVxFixedHeader<Base>::setEncodingProperty(
    Element* source, Element* root, PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.setEncodingProperty);
  root->setValue(kTypeAndName, Element::NameValueType, *iLayout.encodingName, 0, source->value(),
                 true);
  return ZynParser::Done;
}

template <class Base>
typename ZynVxFixedHeader<Base>::PropertyStatus ZynVxFixedHeader<Base>::setCodedCharSetIdProperty(
    Element* source, Element* root, PropertyAction) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, iLayout.labels.setCodedCharSetIdProperty);
  root->setValue(kTypeAndName, Element::NameValueType, *iLayout.codedCharSetIdName, 0,
                 source->value(), true);
  return ZynParser::Done;
}

// The member bodies are in a source file, so other translation units can link only against the
// bases instantiated here. A further base class needs its own line.
template class ZynVxFixedHeader<ZynParser>;
template class ZynVxFixedHeader<ZynVxParser>;
