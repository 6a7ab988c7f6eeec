// The RFH2 parser: its construction, the refresh and the lazy drive, the parse steps and the
// full parse's fixed fields. Its element, tokeniser, writer and properties have units of their
// own.
#include "ZynVxRfh2Parser.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxRfh2Internal.hpp"

using ZynVxrfh2Internal::isNameElement;
using ZynVxrfh2Internal::kBothFlags;

namespace {

// The longest folder text decoded straight into its body, whose room a kept parser keeps for
// the next message, and the most such rooms it keeps.
constexpr std::int32_t kShortText = 1024;
constexpr std::size_t kSpareTexts = 4;

// The Format texts that headers carry are few, and every header's Format element holds one:
// each distinct text, up to kLastingFormats of them, is kept for the rest of the process, so that
// the elements hold it as they hold a constant, with no count to change and nothing to destroy.
// A text past those holds a body of its own. Never destroyed: a copy of one may outlive every
// parser, in a static object too.
constexpr std::size_t kLastingFormats = 64;
ZynString lastingFormatText(const char16_t* units, std::int32_t length) {
  static std::mutex mutex;
  static auto* const texts = new std::deque<std::u16string>;  // whose units never move
  const std::u16string_view text(units, static_cast<std::size_t>(length));
  const std::lock_guard<std::mutex> lock(mutex);
  const std::u16string* kept = nullptr;
  for (const std::u16string& t : *texts)
    if (t == text) kept = &t;
  if (!kept) {
    if (texts->size() >= kLastingFormats) return ZynString(units, length);
    kept = &texts->emplace_back(text);
  }
  ZynConstText constant(u"");
  constant.data = kept->data();
  constant.length = length;
  constant.hash = zynHash16(kept->data(), kept->size());
  return ZynString(constant);
}

const ZynString& classNameText() {
  static const ZynString text(K::Vxrfh2Parser::parserClassName);
  return text;
}

// The default fixed part, built when the library is loaded.
struct DefaultVxrfh2 {
  std::uint8_t bytes[ZynVxrfh2Parser::kFixedLength] = {};
  DefaultVxrfh2() {
    std::memcpy(bytes, "RFH ", 4);
    const std::int32_t integers[][2] = {{4, 2}, {8, 36}, {12, 546}, {16, 0}, {28, 0}, {32, 1208}};
    for (const auto& field : integers) std::memcpy(bytes + field[0], &field[1], 4);
  }
};
const DefaultVxrfh2 iDefaultVxrfh2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser: construction, the refresh and the lazy drive.

struct ZynVxrfh2Parser::Snapshot {
  int parseState;
  const std::uint8_t* header;
  ZynConverterCPP* converter;
  std::int32_t converterCcsid;
  std::int32_t nameValueCcsid;
  ZynConverterCPP* nameValueConverter;
  bool folderMode;
  std::int32_t strucLength, folderAreaStart, nextFolderOffset, folderStart, folderLength, position;
  char16_t currentChar;
  bool inStartTag;
  Element* currentParent;
  std::size_t folderCount;
  std::uint32_t currentText;
  const char16_t* text;
  ZynString rootName;
  std::uint16_t rootHash;
  std::u16string_view rootTag;
  std::uint32_t rootFlags;
  bool refreshed, unchanged;
  ZynBuffer bitStream;
  int encoding, ccsid;
};

ZynVxrfh2Parser::ZynVxrfh2Parser(ZynMessageGroup* group)
    : ZynVxParser(group, static_cast<int>(sizeof(ZynVxrfh2SyntaxElement))) {
  ZynTraceScope trace("ZynVxrfh2Parser::ZynVxrfh2Parser", static_cast<const void*>(group));
  ZynVxrfh2Internal::KnownNames::forget(iKnownNames);
}

ZynVxrfh2Parser::~ZynVxrfh2Parser() {
  ZynTraceScope trace("ZynVxrfh2Parser::~ZynVxrfh2Parser");
  elementPool().clearAs<ZynVxrfh2SyntaxElement>();
}

ZynString ZynVxrfh2Parser::className() {
  return ZynString(K::Vxrfh2Parser::parserClassName);
}

ZynString ZynVxrfh2Parser::rootName() {
  return ZynString(K::Vxrfh2Parser::rootElementName);
}

const std::uint8_t* ZynVxrfh2Parser::defaultVxrfh2() {
  return iDefaultVxrfh2.bytes;
}

std::int64_t ZynVxrfh2Parser::adjustedIndex(std::int64_t offset) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfh2Parser::adjustedIndex",
                      static_cast<long long>(offset));
  return (offset + 3) & ~std::int64_t{3};
}

ZynString ZynVxrfh2Parser::folderFieldName(int state) {
  switch (state) {
    case VersionNext:
      return ZynString(K::Vxrfh2Parser::version);
    case FormatNext:
      return ZynString(K::Vxrfh2Parser::format);
    case EncodingNext:
      return ZynString(K::Vxrfh2Parser::encoding);
    case CodedCharSetIdNext:
      return ZynString(K::Vxrfh2Parser::codedCharSetId);
    case FlagsNext:
      return ZynString(K::Vxrfh2Parser::flags);
    case NameValueCcsidNext:
      return ZynString(K::Vxrfh2Parser::nameValueCCSID);
    case NextFolder:
      return ZynString(u"NameValueLength");
    case InFolder:
      return ZynString(u"NameValueData");
    default:
      return ZynString(u"");
  }
}

bool ZynVxrfh2Parser::isFolderMode(const ZynMessageOptions& options) {
  return (options.iWords[2] & 0xFFFF0000u) == 0x10000u;
}

const ZynString& ZynVxrfh2Parser::parserGroupName() const {
  return classNameText();
}
const ZynString& ZynVxrfh2Parser::parserDomainName() const {
  return classNameText();
}
const ZynString& ZynVxrfh2Parser::parserClass() const {
  return classNameText();
}

ZynSyntaxElement* ZynVxrfh2Parser::callElementConstructor(void* memory) {
  // No trace here: the pool calls it for every element the parse makes.
  // The constructor sets what initialize sets.
  if (!memory) return nullptr;
  return new (memory) ZynVxrfh2SyntaxElement(this);
}

void ZynVxrfh2Parser::initializeInner() {
  ZynTraceScope trace("ZynVxrfh2Parser::initializeInner");
  ZynVxParser::initializeInner();
  // In an empty pool (a renew cleared it) the root is made as the element class itself.
  Element* root = nullptr;
  if (elementPool().empty()) {
    root = elementPool().createAs<ZynVxrfh2SyntaxElement>(
        this, Element::NameType, K::Vxrfh2Parser::rootElementName, origin().initialWord,
        [] { return ZynValue(); });
  } else {
    root = initialRoot(Element::NameType, K::Vxrfh2Parser::rootElementName);
  }
  setRootElement(root);
  iCurrentParent = root;
  iParseState = VersionNext;
  iInStartTag = false;
  iFolderMode = false;
}

int ZynVxrfh2Parser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                  const ZynMessageOptions& options,
                                                  const ZynBuffer& buffer, int encoding,
                                                  int ccsid) {
  static const char* const label = "ZynVxrfh2Parser::refreshElementsFromBitStream";
  ZynTraceScope trace(label, static_cast<const void*>(defaults), buffer.length(), encoding, ccsid);
  // Nothing is taken until everything is known to be right: a refused refresh leaves the parser
  // reading what it read before.
  ZynConverterCPP* converter = iConverter;
  if (!converter || ccsid != iConverterCcsid) converter = ZynConverter::setCodepage(ccsid, 0);
  Element* root = rootElement();
  const auto startBranch = [&](std::uint32_t length) {
    iConverter = converter;
    iConverterCcsid = ccsid;
    root->parserDetachChildren();  // a new bit stream starts the branch again
    const ZynConstText& rootName = K::Vxrfh2Parser::rootElementName;
    if (root->name().data() != rootName.data || root->name().length() != rootName.length ||
        root->nameHash() != rootName.hash)
      root->parserSetName(rootName);
    iRootTag = rootName.view();
    ZynVxParser::refreshElementsFromBitStream(defaults, options, ZynBuffer(buffer, 0, length),
                                              encoding, ccsid);
    iFolderCount = 0;
    iCurrentText = 0;
    iText = u"";
    iFolderLength = iPosition = 0;
    iCurrentChar = 0;
    iCurrentParent = root;
    iParseState = VersionNext;
    iInStartTag = false;
    root->clearFlags(kBothFlags);
  };

  if (isFolderMode(options)) {
    // The refresh parses the first element, so that the root carries the folder's first tag; if
    // that fails, the parser goes back to what it had.
    const Snapshot before{iParseState,
                          iHeader,
                          iConverter,
                          iConverterCcsid,
                          iNameValueCcsid,
                          iNameValueConverter,
                          iFolderMode,
                          iStrucLength,
                          iFolderAreaStart,
                          iNextFolderOffset,
                          iFolderStart,
                          iFolderLength,
                          iPosition,
                          iCurrentChar,
                          iInStartTag,
                          iCurrentParent,
                          iFolderCount,
                          iCurrentText,
                          iText,
                          root->name(),
                          root->nameHash(),
                          iRootTag,
                          root->type() & Element::FlagMask,
                          isRefreshed(),
                          isUnchanged(),
                          bitStream(),
                          this->encoding(),
                          codedCharSetId()};
    std::vector<Element*> children;
    for (Element* c = root->firstChildRaw(); c; c = c->nextSiblingRaw()) children.push_back(c);
    try {
      startBranch(buffer.length());
      iHeader = nullptr;
      iFolderMode = true;
      iFolderStart = 0;
      iFolderLength = static_cast<std::int32_t>(
          std::min<std::uint32_t>(buffer.length(), std::numeric_limits<std::int32_t>::max()));
      parseNextItem();
    } catch (...) {
      iParseState = before.parseState;
      iHeader = before.header;
      iConverter = before.converter;
      iConverterCcsid = before.converterCcsid;
      iNameValueCcsid = before.nameValueCcsid;
      iNameValueConverter = before.nameValueConverter;
      iFolderMode = before.folderMode;
      iStrucLength = before.strucLength;
      iFolderAreaStart = before.folderAreaStart;
      iNextFolderOffset = before.nextFolderOffset;
      iFolderStart = before.folderStart;
      iFolderLength = before.folderLength;
      iPosition = before.position;
      iCurrentChar = before.currentChar;
      iInStartTag = before.inStartTag;
      iCurrentParent = before.currentParent;
      iFolderCount = before.folderCount;
      iCurrentText = before.currentText;
      iText = before.text;
      root->parserDetachChildren();
      for (Element* c : children) root->parserAttachAsLastChild(c);
      root->parserSetName(before.rootName, before.rootHash);
      iRootTag = before.rootTag;
      root->clearFlags(Element::FlagMask);
      root->setFlags(before.rootFlags);
      if (before.refreshed || before.bitStream.data())
        ZynVxParser::refreshElementsFromBitStream(defaults, options, before.bitStream,
                                                  before.encoding, before.ccsid);
      if (!before.unchanged) setChanged();
      throw;
    }
    const int taken = static_cast<int>(bitStream().length());
    trace.setResult(taken);
    return taken;
  }

  if (buffer.length() < static_cast<std::uint32_t>(kFixedLength)) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidBufferParameters,
                           "Invalid buffer parameters")
             << rootName() << className());
  }
  const std::int32_t strucLength = zynVxReadInt32(buffer.data() + 8, encoding);
  if (strucLength < kFixedLength || static_cast<std::uint32_t>(strucLength) > buffer.length()) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::InvalidStructureLength,
                           "Invalid buffer parameters")
             << rootName() << className() << strucLength);
  }
  // The same bytes in the same code page read as they did the last time.
  if (converter != iStructIdConverter || std::memcmp(buffer.data(), iStructIdBytes, 4) != 0) {
    // Bytes that are not even text in the announced code page are no struct id either.
    std::int32_t n = -1;
    try {
      n = converter->toUnicodeAtMost(iScratch, 10, buffer.data(), 4, false, u'\0');
    } catch (const ZynConversionException&) {
    }
    if (n < 4 || std::u16string_view(iScratch, 4) != u"RFH ") {
      zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::StructureIdMismatch,
                             "Structure id mismatch at offset")
               << 0);
    }
    std::memcpy(iStructIdBytes, buffer.data(), 4);
    iStructIdConverter = converter;
  }
  startBranch(static_cast<std::uint32_t>(strucLength));
  iHeader = buffer.data();
  iFolderMode = false;
  iStrucLength = strucLength;
  iFolderAreaStart = iNextFolderOffset = kFixedLength;
  trace.setResult(strucLength);
  return strucLength;
}

void ZynVxrfh2Parser::reset(bool flag) {
  ZynTraceScope trace("ZynVxrfh2Parser::reset", flag);
  ZynVxParser::reset(flag);
  iFolderCount = 0;
  iCurrentText = 0;  // kept while the elements that view it exist
  iText = u"";
  iFolderLength = iPosition = 0;
  // The bit stream may go with the message: a parse step before the next refresh must not read
  // it.
  iHeader = nullptr;
  iFolderMode = false;
  iWriteText = std::u16string();
}

void ZynVxrfh2Parser::renew() {
  // renewRoot keeps a pool of the root alone and clears any other: the clear is made here, as
  // the elements' own class, and the pool it empties is not given to renewRoot to clear again
  // (initializeInner then makes a new root).
  if (!elementPool().holdsOne())
    elementPool().clearAs<ZynVxrfh2SyntaxElement>();
  else
    renewRoot(Element::NameType, K::Vxrfh2Parser::rootElementName);
  // No element views a folder text any more: a kept root is as initializeInner makes it. The
  // rooms of a few short texts that nothing else holds now stay where they are, for the next
  // message's folders; the others go.
  ZynString* const texts = iKeptTexts.data();
  const std::size_t count = iKeptTexts.size();
  std::size_t rooms = 0;
  for (std::size_t i = 0; i < count && rooms < kSpareTexts; ++i) {
    bool small = false;
    texts[i].refillBody([&small](std::u16string& units) {
      small = units.capacity() <= static_cast<std::size_t>(kShortText);
    });
    if (!small) continue;
    if (rooms != i) texts[rooms] = std::move(texts[i]);
    ++rooms;
  }
  if (rooms != count) iKeptTexts.resize(rooms);
  iKeptCount = 0;
  initialize();
}

void ZynVxrfh2Parser::parseFirstChild(Element* element) {
  ZynTraceScope trace("ZynVxrfh2Parser::parseFirstChild");
  // The root's children are the header's, whatever a flow retyped it to (a tag the parse has not
  // finished is read to its end before it is retyped).
  const bool hasChildrenToCome = isNameElement(element) || element == rootElement();
  if (hasChildrenToCome)
    while (!element->hasFlags(Element::AllChildrenParsed) && !element->firstChildRaw() && canStep())
      parseNextItem();
  if (iParseState == Complete || !hasChildrenToCome) element->setFlags(kBothFlags);
}

// Inline in parseLastChild, the one full parse that takes them.
[[gnu::always_inline]] inline void ZynVxrfh2Parser::parseFixedFields() {
  // Only the first steps of a header, and only while nothing is traced: the steps trace.
  if (iParseState != VersionNext || iFolderMode || !iHeader || ZynLog::isTraceActive()) return;
  // What may fail first, before anything is made: the Format's text (the same bytes in the same
  // converter read as they did in the message before) and the folder converter.
  const int order = zynVxConverterByteOrder(encoding());
  const std::int32_t ccsid = readInt32(32);
  std::uint64_t format;
  std::memcpy(&format, iHeader + 20, sizeof format);
  try {
    if (iFormatConverter != iConverter || std::memcmp(iFormatBytes, &format, sizeof format) != 0) {
      iFormatConverter = nullptr;  // until the new text is there
      const std::int32_t n = iConverter->toUnicodeAtMost(iScratch, 9, iHeader + 20, 8, true, 0);
      iFormatText = lastingFormatText(iScratch, n);
      std::memcpy(iFormatBytes, &format, sizeof format);
      iFormatConverter = iConverter;
    }
    if (!iFieldsFolderConverter || ccsid != iFieldsFolderCcsid || order != iFieldsFolderByteOrder) {
      iFieldsFolderConverter = ZynConverter::setCodepage(ccsid, order);
      iFieldsFolderCcsid = ccsid;
      iFieldsFolderByteOrder = order;
    }
  } catch (const ZynRecoverableException&) {
    return;  // the step that reads it fails as it always does
  }
  // Each field as its step makes it: a name-value element of the root with both flags, named by
  // the field's constant, its value set through the element's actual-value setter (the state
  // becomes Computed), NameValueCCSID's through the host's own (the state stays Initial).
  Element* const root = rootElement();
  Maker maker(elementPool(), this);
  const std::uint32_t initialWord = origin().initialWord;
  const std::uint32_t computedWord =
      ZynVxrfh2SyntaxElement::folderWord(initialWord, ZynVxrfh2SyntaxElement::Computed);
  // Read before any element is made: the stores that make one might, for all the compiler knows,
  // change the parser's encoding or bit stream.
  const auto integer = [](std::int32_t value) {
    return [value] { return ZynValue(static_cast<long long>(value)); };
  };
  const std::int32_t version = readInt32(4);
  const std::int32_t fieldsEncoding = readInt32(12);
  const std::int32_t codedCharSetId = readInt32(16);
  const std::int32_t flags = readInt32(28);
  const auto field = [&](const ZynConstText& name, std::uint32_t word, auto make)
      __attribute__((always_inline)) {
    maker.makeLastChild(root, this, Element::NameValueType, name, word, make);
  };
  field(K::Vxrfh2Parser::version, computedWord, integer(version));
  root->setFlags(Element::FirstChildParsed);
  // A Format text with a body of its own is noted in the pool: set once the element is there.
  const auto formatText = [this] { return ZynValue(iFormatText); };
  if (!iFormatText.holdsBody())
    field(K::Vxrfh2Parser::format, computedWord, formatText);
  else
    maker
        .makeLastChild(root, this, Element::NameValueType, K::Vxrfh2Parser::format, computedWord,
                       [] { return ZynValue(); })
        ->parserBuildValue(formatText);
  field(K::Vxrfh2Parser::encoding, computedWord, integer(fieldsEncoding));
  field(K::Vxrfh2Parser::codedCharSetId, computedWord, integer(codedCharSetId));
  field(K::Vxrfh2Parser::flags, computedWord, integer(flags));
  field(K::Vxrfh2Parser::nameValueCCSID, initialWord, [ccsid] { return ZynValue(ccsid); });
  iNameValueConverter = iFieldsFolderConverter;
  iNameValueCcsid = ccsid;
  iParseState = NextFolder;
  if (iStrucLength == kFixedLength) {
    iParseState = Complete;
    root->setFlags(Element::AllChildrenParsed);
  }
}

void ZynVxrfh2Parser::parseLastChild(Element* element) {
  ZynTraceScope trace("ZynVxrfh2Parser::parseLastChild");
  parseFixedFields();
  // The end of a folder and the next folder's first element are one step: where that element
  // is not taken here, the step is parseNextItem's, and its failure leaves the parser at the end
  // of the folder before, where the step began.
  bool ended = false;
  FolderEnd endBefore{};
  while (iParseState != Complete) {
    FolderStart before;  // what a start that took place overwrote
    const bool started = iParseState == NextFolder && startFolderRun(before);
    if (iParseState == Complete) break;
    parseFolderRun(started);
    if (started && iPosition == 0) undoFolderStart(before);
    if (endFolderRun(endBefore, started)) {
      ended = true;
      continue;
    }
    if (ended && iParseState == NextFolder) {
      try {
        parseNextItem();
      } catch (...) {
        iParseState = InFolder;
        iCurrentParent = rootElement();
        iNextFolderOffset = endBefore.nextFolderOffset;
        iPosition = endBefore.position;
        iCurrentChar = endBefore.currentChar;
        throw;
      }
    } else {
      parseNextItem();
    }
    ended = false;
  }
  rootElement()->setFlags(Element::FirstChildParsed);
  element->setFlags(kBothFlags);
}

void ZynVxrfh2Parser::parseRightSibling(Element* element) {
  ZynTraceScope trace("ZynVxrfh2Parser::parseRightSibling");
  Element* parent = element->parent();
  if (!parent) return;
  while (!parent->hasFlags(Element::AllChildrenParsed) && !element->nextSiblingRaw() && canStep())
    parseNextItem();
  if (iParseState == Complete) parent->setFlags(kBothFlags);
}

// ---------------------------------------------------------------------------------------------
// Parse steps.

[[gnu::always_inline]] inline ZynVxrfh2SyntaxElement* ZynVxrfh2Parser::newElement(
    std::uint32_t type) {
  auto* element = elementPool().createAs<ZynVxrfh2SyntaxElement>(this);
  element->parserSetType(type);
  return element;
}

void ZynVxrfh2Parser::parseNextItem() {
  static const char* const label = "ZynVxrfh2Parser::parseNextItem";
  ZynTraceScope trace(label, iParseState);
  // A failed step is undone, so that asking again fails the same way instead of reading on from
  // the middle of what failed; the tokeniser attaches an element only once it is whole.
  const int state = iParseState;
  const std::int32_t nextFolderOffset = iNextFolderOffset, folderStart = iFolderStart,
                     folderLength = iFolderLength, position = iPosition;
  const char16_t currentChar = iCurrentChar;
  const bool inStartTag = iInStartTag;
  Element* const currentParent = iCurrentParent;
  const std::size_t folderCount = iFolderCount, keptCount = iKeptCount;
  const std::uint32_t currentText = iCurrentText;
  try {
    if (iFolderMode)
      parseFolderModeStep();
    else
      parseFullHeaderStep();
  } catch (const ZynRecoverableException& caught) {
    ZynParserException failure =
        ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ExceptionWhilstParsing,
                      "Exception whilst parsing");
    failure << rootName() << folderFieldName(iParseState) << bitStream().asLogString() << caught;
    iParseState = state;
    iNextFolderOffset = nextFolderOffset;
    iFolderStart = folderStart;
    iFolderLength = folderLength;
    iPosition = position;
    iCurrentChar = currentChar;
    iInStartTag = inStartTag;
    iCurrentParent = currentParent;
    if (iFolderCount > folderCount) {
      iFolderCount = folderCount;
      iCurrentText = currentText;
      iText = currentText ? keptFolderText(currentText)->data() : u"";
    }
    // The texts the step converted go too, or every request that meets the failure again would
    // keep one more. Nothing views them: the only name the step gave is the root's, in folder
    // mode's first step, and that one goes back first.
    if (iKeptCount > keptCount) {
      if (iFolderMode && state == VersionNext) {
        rootElement()->parserSetName(K::Vxrfh2Parser::rootElementName);
        iRootTag = K::Vxrfh2Parser::rootElementName.view();
      }
      iKeptCount = keptCount;  // their rooms serve the next folders
    }
    zynThrow(failure);
  }
}

void ZynVxrfh2Parser::parseFolderModeStep() {
  Element* root = rootElement();
  if (iParseState == VersionNext) {
    iParseState = InFolder;
    iNameValueConverter =
        ZynConverter::setCodepage(codedCharSetId(), zynVxConverterByteOrder(encoding()));
    convertFolderData();
    parseNextElement(true);
    if (iCurrentParent) parseNextElement(false);
    if (!iCurrentParent) iParseState = Complete;
    root->setFlags(Element::FirstChildParsed);
  } else if (iParseState != Complete) {
    parseNextElement(false);
    if (!iCurrentParent) iParseState = Complete;
  }
  if (iParseState == Complete) root->setFlags(Element::AllChildrenParsed);
}

void ZynVxrfh2Parser::parseFullHeaderStep() {
  static const char* const label = "ZynVxrfh2Parser::parseNextItem";
  if (!iHeader) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, ZynVxMessages::ParseWithNullBuffer,
                           "parseNextItem called when the buffer was null"));
  }
  Element* root = rootElement();
  Element* parentBefore = iCurrentParent;
  if (iParseState < NextFolder) {
    // The value first: a step that fails takes no element, so asking again keeps no more.
    static const ZynConstText* const names[] = {
        &K::Vxrfh2Parser::version,  &K::Vxrfh2Parser::format,
        &K::Vxrfh2Parser::encoding, &K::Vxrfh2Parser::codedCharSetId,
        &K::Vxrfh2Parser::flags,    &K::Vxrfh2Parser::nameValueCCSID};
    static constexpr std::int32_t offsets[] = {4, 20, 12, 16, 28, 32};
    ZynValue value;
    if (iParseState == FormatNext) {
      const std::int32_t n =
          iConverter->toUnicodeAtMost(iScratch, 9, iHeader + offsets[FormatNext], 8, true, 0);
      value = ZynValue(ZynString(iScratch, n));
    } else if (iParseState == NameValueCcsidNext) {
      const std::int32_t ccsid = readInt32(offsets[NameValueCcsidNext]);
      iNameValueConverter = ZynConverter::setCodepage(ccsid, zynVxConverterByteOrder(encoding()));
      iNameValueCcsid = ccsid;
      value = ZynValue(ccsid);
    } else {
      value = ZynValue(static_cast<long long>(readInt32(offsets[iParseState])));
    }
    Element* field = newElement(Element::NameValueType);
    field->parserSetName(*names[iParseState]);
    if (iParseState == NameValueCcsidNext)
      field->ZynSyntaxElement::setActualValue(value);  // the host's own: the state stays initial
    else
      field->setActualValue(value);
    root->parserAttachAsLastChild(field);
    if (iParseState == VersionNext) root->setFlags(Element::FirstChildParsed);
    ++iParseState;
    if (iParseState == NextFolder && iStrucLength == kFixedLength) iParseState = Complete;
  } else {
    // One step skips empty folders and ends the header after the last one.
    while (iParseState == NextFolder || iParseState == InFolder) {
      if (iParseState == NextFolder) {
        if (adjustedIndex(iNextFolderOffset) >= iStrucLength) {
          iParseState = Complete;
          break;
        }
        try {
          processFolderLength();
          convertFolderData();
        } catch (const ZynRecoverableException& caught) {
          zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::ErrorInFolder,
                                 "The error occured in the option buffer at offset")
                   << iPosition << caught);
        }
        iParseState = InFolder;
        iCurrentParent = root;
        parentBefore = root;
      }
      try {
        parseNextElement(false);
        if (iCurrentParent) break;
        if (parentBefore != root) {
          zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::NestingIncomplete,
                                 "Folder nesting incomplete")
                   << iPosition);
        }
      } catch (const ZynRecoverableException& caught) {
        zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::ErrorInFolder,
                               "The error occured in the option buffer at offset")
                 << iPosition << caught);
      }
      iNextFolderOffset = static_cast<std::int32_t>(
          std::min<std::int64_t>(adjustedIndex(iNextFolderOffset), iStrucLength));
      iParseState = NextFolder;
    }
  }
  if (iParseState == Complete) root->setFlags(Element::AllChildrenParsed);
}

// Inline in parseLastChild, which starts every folder with it.
[[gnu::always_inline]] inline bool ZynVxrfh2Parser::startFolderRun(FolderStart& before) {
  if (iFolderMode || !iHeader || ZynLog::isTraceActive()) return false;
  const std::int64_t at = iNextFolderOffset;
  if (((at + 3) & ~std::int64_t{3}) >= iStrucLength) {
    iParseState = Complete;
    rootElement()->setFlags(Element::AllChildrenParsed);
    return false;
  }
  // processFolderLength's and convertFolderData's checks, which the step would fail.
  if (at + 4 >= iStrucLength) return false;
  const std::int32_t length = readInt32(at);
  const std::int64_t start = at + 4;
  if (length <= 0 || length % 4 != 0 || length > kShortText || start + length > iStrucLength ||
      start >= bitStream().length())
    return false;
  const auto count = static_cast<std::int32_t>(
      std::min<std::int64_t>(length, std::int64_t{bitStream().length()} - start));
  before = {iNextFolderOffset, iFolderStart,   iFolderLength, iPosition,
            iCurrentChar,      iCurrentParent, iCurrentText,  iText};
  iPosition = 0;
  if (!startShortFolderText(bitStream().data() + start, count)) {
    iPosition = before.position;
    return false;
  }
  iFolderStart = static_cast<std::int32_t>(start);
  iNextFolderOffset = static_cast<std::int32_t>(start + length);
  iParseState = InFolder;
  iCurrentParent = rootElement();
  return true;
}

void ZynVxrfh2Parser::undoFolderStart(const FolderStart& before) {
  iParseState = NextFolder;
  iNextFolderOffset = before.nextFolderOffset;
  iFolderStart = before.folderStart;
  iFolderLength = before.folderLength;
  iPosition = before.position;
  iCurrentChar = before.currentChar;
  iCurrentParent = before.currentParent;
  iCurrentText = before.currentText;
  iText = before.text;
  --iFolderCount;
  --iKeptCount;  // nothing views the text: its room serves the step that converts it again
}

bool ZynVxrfh2Parser::endFolderRun(FolderEnd& before, bool started) {
  if (iParseState != InFolder || iCurrentParent != rootElement() ||
      (!started && (iFolderMode || !iHeader || ZynLog::isTraceActive())))
    return false;
  before = {iNextFolderOffset, iPosition, iCurrentChar};
  // White space up to the end (the padding of a folder) is the step's to skip, as it skips it.
  if (iPosition < iFolderLength) {
    if (!onlySpaceLeft()) return false;
    iPosition = iFolderLength;
    iCurrentChar = u'\0';
  }
  iCurrentParent = nullptr;
  iNextFolderOffset = static_cast<std::int32_t>(std::min<std::int64_t>(
      (std::int64_t{iNextFolderOffset} + 3) & ~std::int64_t{3}, iStrucLength));
  iParseState = NextFolder;
  // No folder follows: the header is complete, as the next start would find.
  if (iNextFolderOffset >= iStrucLength) {
    iParseState = Complete;
    rootElement()->setFlags(Element::AllChildrenParsed);
  }
  return true;
}

void ZynVxrfh2Parser::processFolderLength() {
  static const char* const label = "ZynVxrfh2Parser::processFolderLength";
  ZynTraceScope trace(ZynLog::DebugTraceLevel, label, iNextFolderOffset);
  if (std::int64_t{iNextFolderOffset} + 4 >= iStrucLength) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::EndOfMessage,
                           "End of message encountered unexpectedly")
             << iNextFolderOffset - iFolderAreaStart);
  }
  const std::int32_t length = readInt32(iNextFolderOffset);
  if (length < 0 || length % 4 != 0) {
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, label, M::FolderSizeInvalid,
                           "Size of folder invalid, less than zero or not a multiple of four")
             << length);
  }
  iNextFolderOffset += 4;
  if (std::int64_t{iNextFolderOffset} + length > iStrucLength) {
    zynThrow(
        ZYN_EXCEPTION(ZynParserException, this, label, M::FolderExceedsStructure,
                      "Size of folder invalid, processing would exceed the given structure size")
        << length);
  }
  iFolderLength = length;
  iFolderStart = iNextFolderOffset;
  iNextFolderOffset += length;
  iPosition = 0;
}

void ZynVxrfh2Parser::convertFolderData() {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxrfh2Parser::convertFolderData", iFolderStart,
                      iFolderLength);
  const ZynBuffer& stream = bitStream();
  (void)stream[static_cast<std::uint32_t>(iFolderStart)];  // WOX2114 at or past the end
  const std::int64_t available = std::int64_t{stream.length()} - iFolderStart;
  const std::int32_t count =
      static_cast<std::int32_t>(std::min<std::int64_t>(iFolderLength, available));
  const std::uint8_t* const bytes = stream.data() + iFolderStart;
  // A short text of bytes all in the converter's table (ASCII in UTF-8: most folders) is decoded
  // straight into the string's body, the room of a text of a message before where there is one
  // (see renew), and trimmed there; any other goes through the converter, which does not clear
  // the room of a long text before it decodes into it.
  if (count > 0 && count <= kShortText && startShortFolderText(bytes, count)) return;
  ZynString text = iNameValueConverter->toUnicode(bytes, count);
  std::int32_t end = text.length();
  while (end > 0 && text[end - 1] == u'\0') --end;
  if (end < text.length()) text.truncate(end);
  startFolderText(std::move(text));
}

// Decodes the short text into units, trimmed of the NULs at its end; false when a byte is not
// in the converter's table. A room of the size wanted (the same folder of the message before) is
// not resized at all.
[[gnu::always_inline]] inline bool ZynVxrfh2Parser::decodeShortText(std::u16string& units,
                                                                    const std::uint8_t* bytes,
                                                                    std::int32_t count) const {
  if (units.size() != static_cast<std::size_t>(count))
    units.resize(static_cast<std::size_t>(count));
  const bool decoded = iNameValueConverter->toUnicodeByTable(&units[0], bytes, count);
  std::size_t end = decoded ? units.size() : 0;
  while (end > 0 && units[end - 1] == u'\0') --end;
  if (end != units.size()) units.resize(end);
  return decoded;
}

// Inline where a folder starts: most short texts refill the room of the same folder of the
// message before.
[[gnu::always_inline]] inline bool ZynVxrfh2Parser::startShortFolderText(const std::uint8_t* bytes,
                                                                         std::int32_t count) {
  bool decoded = false;
  if (iKeptCount < iKeptTexts.size() &&
      iKeptTexts[iKeptCount].refillBody(
          [&](std::u16string& units) { decoded = decodeShortText(units, bytes, count); })) {
    if (!decoded) return false;  // the room stays a room
    ++iKeptCount;
    startKeptText();
    return true;
  }
  return startNewShortFolderText(bytes, count);
}

bool ZynVxrfh2Parser::startNewShortFolderText(const std::uint8_t* bytes, std::int32_t count) {
  std::u16string units;
  if (!decodeShortText(units, bytes, count)) return false;
  startFolderText(ZynString(std::move(units)));
  return true;
}

void ZynVxrfh2Parser::startFolderText(ZynString&& text) {
  if (iKeptCount < iKeptTexts.size())
    iKeptTexts[iKeptCount] = std::move(text);  // in place of a room
  else
    iKeptTexts.push_back(std::move(text));
  ++iKeptCount;
  startKeptText();
}

[[gnu::always_inline]] inline void ZynVxrfh2Parser::startKeptText() {
  iCurrentText = static_cast<std::uint32_t>(iKeptCount);
  ++iFolderCount;
  const ZynString& kept = iKeptTexts[iKeptCount - 1];
  iText = kept.data();
  iFolderLength = kept.length();
  iCurrentChar = iPosition < iFolderLength ? iText[iPosition] : u'\0';
}
