#include "ZynHostParsers.hpp"

#include <new>

#include "ZynConverter.hpp"
#include "ZynException.hpp"

using Element = ZynSyntaxElement;

namespace {

const ZynConstText kRootName{u"Root"};
const ZynConstText kPropertiesName{u"Properties"};
const ZynConstText kBlobName{u"BLOB"};
const ZynConstText kNoName{u""};  // a string of it allocates nothing

using Getter = ZynParser::PropertyStatus (ZynParser::*)(Element*);
using Setter = ZynParser::PropertyStatus (ZynParser::*)(Element*, Element*,
                                                        ZynParser::PropertyAction);
struct Property {
  ZynConstText name;
  Getter get;
  Setter set;
};
const Property kProperties[] = {
    {u"Encoding", &ZynParser::encodingProperty, &ZynParser::setEncodingProperty},
    {u"CodedCharSetId", &ZynParser::codedCharSetIdProperty, &ZynParser::setCodedCharSetIdProperty},
    {u"Transactional", &ZynParser::transactionalProperty, &ZynParser::setTransactionalProperty},
    {u"Persistence", &ZynParser::persistenceProperty, &ZynParser::setPersistenceProperty},
    {u"CreationTime", &ZynParser::creationTimeProperty, &ZynParser::setCreationTimeProperty},
    {u"ExpirationTime", &ZynParser::expirationTimeProperty, &ZynParser::setExpirationTimeProperty},
    {u"Priority", &ZynParser::priorityProperty, &ZynParser::setPriorityProperty},
    {u"ReplyIdentifier", &ZynParser::replyIdentifierProperty,
     &ZynParser::setReplyIdentifierProperty},
};
constexpr int kPropertyCount = static_cast<int>(sizeof kProperties / sizeof kProperties[0]);

void startLazy(Element* root) {
  root->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
}
void endLazy(Element* root) {
  root->setFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
ZynRootParser::ZynRootParser(ZynMessageGroup* group, const ZynString& propertyParserClassName,
                             int encoding, int ccsid)
    : ZynParser(group, sizeof(Element)),
      iPropertyClass(propertyParserClassName),
      iInitialEncoding(encoding),
      iInitialCcsid(ccsid) {}

ZynRootParser::~ZynRootParser() {
  // Header parsers go first: their elements hang below this parser's root.
  iHeaders.clear();
  iProperties = nullptr;
  iPlaces.clear();
  iPropertyPlace.parser.reset();
  iKept.clear();
}

void ZynRootParser::initializeInner() {
  ZynParser::initializeInner();
  setRootElement(initialRoot(Element::NameType, kRootName));
}

void ZynRootParser::renew() {
  renewRoot(Element::NameType, kRootName);
  initialize();
}

namespace {
// A place's parser of the chain that ended goes back to its place: reset, or destroyed when it
// is not reusable.
template <class Place>
void release(Place& place) {
  if (!place.parser) return;
  if (place.reusable)
    place.parser->reset(true);
  else
    place.parser.reset();
}
}  // namespace

void ZynRootParser::releaseChain() {
  iHeaders.clear();
  iCodings.clear();
  iProperties = nullptr;
  for (std::size_t k = 0; k < iUsed; ++k) release(iPlaces[k]);
  iUsed = 0;
  if (iTakenProperties) release(iPropertyPlace);
  iTakenProperties = nullptr;
  iAttached = 0;
}

void ZynRootParser::keepPlacesFrom(std::size_t first) {
  // Last first, so that the kept ones are taken in chain order again.
  while (iPlaces.size() > first) {
    iKept.keep(std::move(iPlaces.back().parser));
    iPlaces.pop_back();
  }
}

void ZynRootParser::abandonPlaces() {
  // As at the chain's end: only a reusable parser stays for a next chain to renew.
  for (std::size_t k = iHeaders.size(); k < iUsed; ++k) release(iPlaces[k]);
  iUsed = iHeaders.size();
}

void ZynRootParser::reset(bool flag) {
  ZynParser::reset(flag);
  // While the branches are all there: the root element keeps no link to them.
  if (Element* root = rootElement()) root->parserDetachChildren();
  releaseChain();
  iStopped = true;
  iPinned = false;
}

bool ZynRootParser::asInitialized() {
  Element* root = rootElement();
  return root && elementPool().holdsOne() && root->isAsMade(Element::NameType, kRootName);
}

int ZynRootParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                const ZynMessageOptions& options,
                                                const ZynBuffer& buffer, int encoding, int ccsid) {
  // A new bit stream starts a new tree; a tree just as initializeInner made it is one already.
  releaseChain();
  if (!asInitialized()) {
    elementPool().clear();
    initializeInner();
  }
  return refreshAsMade(defaults, options, buffer, encoding, ccsid);
}

int ZynRootParser::refreshAsMade(const ZynDefaultProperties* defaults,
                                 const ZynMessageOptions& options, const ZynBuffer& buffer,
                                 int encoding, int ccsid) {
  ZynParser::refreshElementsFromBitStream(defaults, options, buffer, encoding, ccsid);
  iDefaults = defaults;
  iOptions = options;
  iOffset = 0;
  iRead = false;
  iStopped = false;
  iPinned = false;
  startLazy(rootElement());
  return static_cast<int>(buffer.length());
}

std::unique_ptr<ZynParser> ZynRootParser::chainParser(const ZynString& className) {
  return ZynParserManager::parserManager().createParser(className, messageGroup(), iKept);
}

ZynParser* ZynRootParser::takePlace(Place& place, const ZynString& className, bool orBody) {
  if (serves(place, className)) {
    place.parser->renew();
    return place.parser.get();
  }
  std::unique_ptr<ZynParser> parser;
  if (!className.isEmpty()) parser = chainParser(className);
  // A class no factory makes (none reported it, or its factory gives none) leaves the body.
  if (!parser && orBody) parser = chainParser(ZynBlobParser::className());
  if (!parser) {
    const ZynString& refused = orBody ? ZynBlobParser::className() : className;
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynRootParser::makeParser",
                           ZynHostMessages::ElementNotFound, "Parser class not found")
             << refused);
  }
  iKept.keep(std::move(place.parser));
  place.reusable = parser->isReusable();
  place.parser = std::move(parser);
  place.askedFor = className;
  return place.parser.get();
}

ZynParser* ZynRootParser::takeHeaderPlace(const ZynString& className, bool orBody) {
  if (iUsed < iPlaces.size()) {
    Place& place = iPlaces[iUsed];
    if (serves(place, className, readGeneration())) {
      place.parser->renew();
      ++iUsed;
      return place.parser.get();
    }
    keepPlacesFrom(iUsed);  // another shape from here on: its parsers may serve other places
  }
  iPlaces.emplace_back();
  ZynParser* parser = takePlace(iPlaces.back(), className, orBody);
  ++iUsed;
  return parser;
}

ZynPropertyParser* ZynRootParser::takeProperties() {
  ZynParser* parser = takePlace(iPropertyPlace, iPropertyClass, false);
  ZynPropertyParser* properties = parser->asPropertyParser();
  if (!properties) {
    parser->reset(true);  // back to its place, as one not taken
    zynThrow(ZYN_EXCEPTION(ZynFatalException, this, "ZynRootParser::addNextBranch",
                           ZynHostMessages::ElementNotFound, "Not a property parser")
             << iPropertyClass);
  }
  iTakenProperties = properties;
  return properties;
}

const ZynString& ZynRootParser::boundClassName() {
  // A property parser kept for its place names its bound class as a new one would.
  ZynPropertyParser* properties = iTakenProperties;
  if (!properties && serves(iPropertyPlace, iPropertyClass, readGeneration()))
    properties = iPropertyPlace.parser->asPropertyParser();
  if (!properties) properties = takeProperties();
  return properties->boundParserClassName();
}

void ZynRootParser::addHeader(ZynParser* parser, Next readWith) {
  iHeaders.push_back(parser);
  // Field by field: a whole record built aside and copied in is slower to store.
  Coding& coding = iCodings.emplace_back();
  coding.readWith = readWith;
}

ZynRootParser::Next ZynRootParser::announcedBy(Next answers, int ownEncoding, int ownCcsid,
                                               Next defaults) {
  Next next = answers;
  if (next.encoding == 0) next.encoding = defaults.encoding ? defaults.encoding : ownEncoding;
  if (next.ccsid == -2) {
    next.ccsid = ownCcsid;
  } else if (next.ccsid == 0) {
    next.ccsid = defaults.ccsid ? defaults.ccsid : ownCcsid;
  }
  return next;
}

ZynRootParser::Next ZynRootParser::announced(ZynParser* parser, int ownEncoding, int ownCcsid) {
  const Next answers{parser->nextParserEncoding(), parser->nextParserCodedCharSetId()};
  return announcedBy(answers, ownEncoding, ownCcsid,
                     {ZynParser::iDefaultEncoding.load(), ZynParser::iDefaultCcsid.load()});
}

ZynRootParser::Next ZynRootParser::announcedByBytes(std::size_t k, ZynString& className) {
  ZynParser* parser = iHeaders[k];
  if (!parser->isUnchanged()) {
    // A caller changed the header before the one after it was read: its answers now say how it
    // is to be written, not how the bytes after it were. A parser of its class refreshed with
    // the same bytes in the same coding answers as this one did before the change.
    std::unique_ptr<ZynParser> fresh = chainParser(iPlaces[k].askedFor);
    if (fresh) {
      Next answers{0, 0};
      bool answered = false;
      try {
        fresh->refreshElementsFromBitStream(iDefaults, iOptions, parser->bitStream(),
                                            parser->encoding(), parser->codedCharSetId());
        answers = {fresh->nextParserEncoding(), fresh->nextParserCodedCharSetId()};
        className = fresh->nextParserClassName();
        answered = true;
      } catch (const ZynRecoverableException&) {
        // The same bytes refreshed the header itself; should they not now, its answers stand.
      }
      fresh->reset(true);
      iKept.keep(std::move(fresh));
      if (answered) return answers;
    }
  }
  className = parser->nextParserClassName();
  return {parser->nextParserEncoding(), parser->nextParserCodedCharSetId()};
}

ZynRootParser::Next ZynRootParser::readDefaults() const {
  if (iPinned) return iPinnedDefaults;
  return {ZynParser::iDefaultEncoding.load(), ZynParser::iDefaultCcsid.load()};
}

bool ZynRootParser::unreadChainWritesAsRead(Next defaults, std::uint64_t generation) {
  const ZynBuffer& stream = bitStream();
  if (stream.length() == 0) return false;
  // The class the read would ask first: the bound class of the parser kept for the property
  // place, which is not taken for it.
  ZynPropertyParser* properties = iTakenProperties;
  if (!properties && serves(iPropertyPlace, iPropertyClass, generation))
    properties = iPropertyPlace.parser->asPropertyParser();
  if (!properties) return false;
  const ZynString* className = &properties->boundParserClassName();
  Next coding{iInitialEncoding, iInitialCcsid};
  std::uint32_t offset = 0;
  ZynChainStep step;
  for (const Place& place : iPlaces) {
    if (!serves(place, *className, generation)) return false;
    const ZynBuffer rest(stream, offset, stream.length() - offset);
    if (!place.parser->stepUnread(rest, coding.encoding, coding.ccsid, step) || step.length <= 0 ||
        static_cast<std::uint32_t>(step.length) > rest.length())
      return false;
    offset += static_cast<std::uint32_t>(step.length);
    if (offset == stream.length()) return true;
    coding =
        announcedBy({step.nextEncoding, step.nextCcsid}, coding.encoding, coding.ccsid, defaults);
    // The step's own name, read before the next step sets it again: no copy, and no count.
    className = &step.nextClassName;
  }
  return false;
}

bool ZynRootParser::readNextHeader() {
  const ZynBuffer& stream = bitStream();
  try {
    if (iHeaders.empty()) {
      ZynParser* first = takeHeaderPlace(boundClassName(), false);
      const int taken = first->refreshElementsFromBitStream(iDefaults, iOptions, stream,
                                                            iInitialEncoding, iInitialCcsid);
      iOffset = static_cast<std::uint32_t>(taken);
      addHeader(first, {iInitialEncoding, iInitialCcsid});
      iRead = iOffset >= stream.length();
      return true;
    }
    if (iRead || iOffset >= stream.length()) {
      iRead = true;
      return false;
    }
    Coding& coding = iCodings.back();
    const Next defaults = readDefaults();
    ZynString className(u"");
    const Next answers = announcedByBytes(iHeaders.size() - 1, className);
    const Next next =
        announcedBy(answers, coding.readWith.encoding, coding.readWith.ccsid, defaults);
    coding.announced = next;
    coding.defaultEncoding = defaults.encoding;
    coding.defaultCcsid = defaults.ccsid;
    coding.known = true;
    ZynParser* parser = takeHeaderPlace(className, true);
    const ZynBuffer rest(stream, iOffset, stream.length() - iOffset);
    const int taken =
        parser->refreshElementsFromBitStream(iDefaults, iOptions, rest, next.encoding, next.ccsid);
    iOffset += static_cast<std::uint32_t>(taken > 0 ? taken : 0);
    addHeader(parser, next);
    // A parser that takes nothing would chain forever: the rest becomes the body then.
    if (taken <= 0 && iOffset < stream.length()) {
      ZynParser* body = takeHeaderPlace(ZynBlobParser::className(), false);
      const ZynBuffer left(stream, iOffset, stream.length() - iOffset);
      iOffset += static_cast<std::uint32_t>(
          body->refreshElementsFromBitStream(iDefaults, iOptions, left, next.encoding, next.ccsid));
      addHeader(body, next);
    }
    iRead = iOffset >= stream.length();
    return true;
  } catch (...) {
    abandonPlaces();
    throw;
  }
}

void ZynRootParser::attachProperties() {
  ZynPropertyParser* properties = iTakenProperties ? iTakenProperties : takeProperties();
  if (iHeaders.empty()) readNextHeader();
  properties->refreshElementsFromBitStream(iDefaults, iOptions, ZynBuffer(), iInitialEncoding,
                                           iInitialCcsid);
  properties->bind(iHeaders.front());
  iProperties = properties;
  Element* root = rootElement();
  root->parserAttachAsLastChild(properties->rootElement());
  root->setFlags(Element::FirstChildParsed);
}

bool ZynRootParser::addNextBranch() {
  if (iStopped) return false;
  if (!iProperties) {
    attachProperties();
    return true;
  }
  Element* root = rootElement();
  if (iAttached == iHeaders.size() && !readNextHeader()) {
    endLazy(root);
    return false;
  }
  // By the chain's own state: a flow may have removed a branch attached before.
  root->parserAttachAsLastChild(iHeaders[iAttached++]->rootElement());
  if (iAttached == iHeaders.size() && iRead) endLazy(root);
  return true;
}

void ZynRootParser::parseFirstChild(Element* element) {
  if (!addNextBranch()) endLazy(element);
}

void ZynRootParser::parseRightSibling(Element* element) {
  if (!addNextBranch() && element->parent()) endLazy(element->parent());
}

void ZynRootParser::parseLastChild(Element* element) {
  while (addNextBranch()) {
  }
  endLazy(element);
}

ZynRootParser::Next ZynRootParser::announcedAtWrite(std::size_t k, int encoding, int ccsid) {
  ZynParser* parser = iHeaders[k];
  const Coding& read = iCodings[k];
  if (read.known && parser->isUnchanged() && encoding == read.readWith.encoding &&
      ccsid == read.readWith.ccsid &&
      read.defaultEncoding == ZynParser::iDefaultEncoding.load(std::memory_order_relaxed) &&
      read.defaultCcsid == ZynParser::iDefaultCcsid.load(std::memory_order_relaxed))
    return read.announced;
  return announced(parser, encoding, ccsid);
}

ZynRootParser::Next ZynRootParser::writeHeader(ZynParser* parser, Element* branch, std::size_t& k,
                                               bool last, const ZynMessageOptions& options,
                                               ZynWriteBuffer& buffer, Next coding, Copy& copy) {
  if (copy.allowed && branch == parser->rootElement() && coding.encoding == parser->encoding() &&
      coding.ccsid == parser->codedCharSetId() && parser->writesRefreshedBytes()) {
    copy.add(parser->bitStream(), buffer);
  } else {
    copy.flush(buffer);
    parser->refreshBitStreamFromElements(options, buffer, branch, coding.encoding, coding.ccsid);
  }
  const bool inOrder = k < iHeaders.size() && iHeaders[k] == parser;
  Next next = coding;
  if (!last)
    next = inOrder ? announcedAtWrite(k, coding.encoding, coding.ccsid)
                   : announced(parser, coding.encoding, coding.ccsid);
  k = inOrder ? k + 1 : iHeaders.size();
  return next;
}

int ZynRootParser::refreshBitStreamFromElements(const ZynMessageOptions& options,
                                                ZynWriteBuffer& buffer, Element* element, int,
                                                int) {
  return write(options, buffer, element, nullptr);
}

bool ZynRootParser::writeUnlessAsRead(const ZynMessageOptions& options, ZynWriteBuffer& buffer) {
  bool asRead = false;
  write(options, buffer, rootElement(), &asRead);
  return asRead;
}

int ZynRootParser::write(const ZynMessageOptions& options, ZynWriteBuffer& buffer, Element* element,
                         bool* asRead) {
  const std::uint32_t start = buffer.length();
  Next coding{iInitialEncoding, iInitialCcsid};
  std::size_t k = 0;  // the header a branch in chain order has
  Copy copy;
  copy.allowed = !ZynLog::isTraceActive();
  if (element != rootElement()) {
    // Some other element's children: each branch through its parser, the parse completed first.
    element->lastChild();
    for (Element* branch = element->firstChild(); branch; branch = branch->nextSibling()) {
      ZynParser* parser = branch->parser();
      if (!parser || parser == this) continue;
      coding =
          writeHeader(parser, branch, k, !branch->nextSibling(), options, buffer, coding, copy);
    }
    copy.flush(buffer);
    return static_cast<int>(buffer.length() - start);
  }
  // The whole chain is read first, as the parse would read it: what is written may change what
  // the headers announce. A walk over the branches attached so far alone would stop early when
  // a flow has removed them, and the headers not reached yet would be lost: those come after.
  if (!iStopped) {
    // Nothing read and nothing else to write: the bit stream, when each header tells unread
    // that the read would copy it as it is.
    if (asRead && start == 0 && copy.allowed && iHeaders.empty() && !element->firstChildRaw()) {
      const Next defaults{ZynParser::iDefaultEncoding.load(), ZynParser::iDefaultCcsid.load()};
      const std::uint64_t generation = ZynParserManager::generation();
      const bool samePins =
          !iPinned || (iPinnedDefaults.encoding == defaults.encoding &&
                       iPinnedDefaults.ccsid == defaults.ccsid && iPinnedGeneration == generation);
      if (samePins && unreadChainWritesAsRead(defaults, generation)) {
        if (!iPinned) {
          iPinned = true;
          iPinnedDefaults = defaults;
          iPinnedGeneration = generation;
        }
        *asRead = true;
        return static_cast<int>(bitStream().length());
      }
    }
    while (readNextHeader()) {
    }
  }
  const std::size_t unattached = iHeaders.size() - iAttached;
  for (Element* branch = element->firstChildRaw(); branch; branch = branch->nextSiblingRaw()) {
    ZynParser* parser = branch->parser();
    if (!parser || parser == this) continue;
    if (parser == iProperties) {
      copy.flush(buffer);
      parser->refreshBitStreamFromElements(options, buffer, branch, coding.encoding, coding.ccsid);
      continue;
    }
    const bool last = !branch->nextSiblingRaw() && unattached == 0;
    coding = writeHeader(parser, branch, k, last, options, buffer, coding, copy);
  }
  for (std::size_t h = iAttached; h < iHeaders.size(); ++h) {
    ZynParser* parser = iHeaders[h];
    if (k != h) k = iHeaders.size();  // out of chain order since a branch was removed
    coding = writeHeader(parser, parser->rootElement(), k, h + 1 == iHeaders.size(), options,
                         buffer, coding, copy);
  }
  // Nothing written yet and all of it one copy of the bit stream: the bit stream is the write.
  const ZynBuffer& stream = bitStream();
  if (asRead && start == 0 && buffer.length() == 0 && copy.length == stream.length() &&
      copy.length != 0 && copy.data == stream.data()) {
    *asRead = true;
    return static_cast<int>(copy.length);
  }
  copy.flush(buffer);
  return static_cast<int>(buffer.length() - start);
}

// ---------------------------------------------------------------------------------------------
ZynPropertyParser::ZynPropertyParser(ZynMessageGroup* group, const ZynString& boundParserClassName)
    : ZynParser(group, sizeof(ZynPropertySyntaxElement)), iBoundClass(boundParserClassName) {}

ZynPropertyParser::~ZynPropertyParser() = default;

Element* ZynPropertyParser::callElementConstructor(void* memory) {
  return new (memory) ZynPropertySyntaxElement(this);
}

void ZynPropertyParser::initializeInner() {
  ZynParser::initializeInner();
  setRootElement(initialRoot(Element::NameType, kPropertiesName));
  iNext = 0;
}

void ZynPropertyParser::renew() {
  renewRoot(Element::NameType, kPropertiesName);
  initialize();
}

void ZynPropertyParser::reset(bool flag) {
  ZynParser::reset(flag);
  iBound = nullptr;  // its parser may go elsewhere
  iNext = 0;
}

int ZynPropertyParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                    const ZynMessageOptions& options,
                                                    const ZynBuffer& buffer, int encoding,
                                                    int ccsid) {
  ZynParser::refreshElementsFromBitStream(defaults, options, buffer, encoding, ccsid);
  iNext = 0;
  startLazy(rootElement());
  return 0;
}

bool ZynPropertyParser::addNext() {
  Element* root = rootElement();
  while (iBound && iNext < kPropertyCount) {
    const Property& property = kProperties[iNext++];
    Element* element = createElement();
    element->parserSetType(Element::NameValueType);
    element->parserSetName(property.name);
    if ((iBound->*property.get)(element) == Done) {
      root->parserAttachAsLastChild(element);
      root->setFlags(Element::FirstChildParsed);
      if (iNext == kPropertyCount) endLazy(root);
      return true;
    }
  }
  endLazy(root);
  return false;
}

void ZynPropertyParser::parseFirstChild(Element*) {
  addNext();
}
void ZynPropertyParser::parseRightSibling(Element*) {
  addNext();
}
void ZynPropertyParser::parseLastChild(Element*) {
  while (addNext()) {
  }
}

int ZynPropertyParser::refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer&,
                                                    Element* element, int, int) {
  if (isUnchanged() || !iBound) return 0;
  Element* header = iBound->rootElement();
  // Only what a caller set: an element as the read made it shows the header as it was then, and
  // handing it back would undo an edit made to the header since.
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    if (!child->isEdited()) continue;
    for (const Property& property : kProperties) {
      if (child->name().view() == property.name.view())
        (iBound->*property.set)(child, header, Create);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
ZynBlobParser::ZynBlobParser(ZynMessageGroup* group) : ZynParser(group, sizeof(Element)) {}

const ZynString& ZynBlobParser::className() {
  static const ZynString* name = new ZynString(kBlobName);
  return *name;
}

void ZynBlobParser::initializeInner() {
  ZynParser::initializeInner();
  setRootElement(initialRoot(Element::NameType, kBlobName));
}

void ZynBlobParser::renew() {
  renewRoot(Element::NameType, kBlobName);
  initialize();
}

int ZynBlobParser::refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                                const ZynMessageOptions& options,
                                                const ZynBuffer& buffer, int encoding, int ccsid) {
  // The bytes taken are answered as an int and held as a byte array of a 32-bit signed length:
  // a longer body would be dropped, so it is refused.
  if (buffer.length() > kLongestBody)
    zynThrow(ZYN_EXCEPTION(ZynParserException, this, "ZynBlobParser::refreshElementsFromBitStream",
                           ZynHostMessages::ValueNotValid, "Body too long")
             << buffer.length() << kLongestBody);
  ZynParser::refreshElementsFromBitStream(defaults, options, buffer, encoding, ccsid);
  startLazy(rootElement());
  return static_cast<int>(buffer.length());
}

void ZynBlobParser::parseFirstChild(Element*) {
  parseLastChild(rootElement());
}
void ZynBlobParser::parseRightSibling(Element*) {
  endLazy(rootElement());
}
void ZynBlobParser::parseLastChild(Element*) {
  Element* root = rootElement();
  if (!root->firstChildRaw()) {
    Element* bytes = createElement();
    bytes->parserSetType(Element::NameValueType);
    bytes->parserSetName(kBlobName);
    bytes->setActualValue(
        ZynByteArray(bitStream().data(), static_cast<std::int32_t>(bitStream().length())));
    root->parserAttachAsLastChild(bytes);
  }
  endLazy(root);
}

bool ZynBlobParser::stepUnread(const ZynBuffer& buffer, int, int, ZynChainStep& step) {
  // A refresh takes every byte and cannot fail; the base's next-parser answers.
  if (buffer.length() == 0 || buffer.length() > kLongestBody) return false;
  step.length = static_cast<std::int32_t>(buffer.length());
  step.nextClassName = ZynString(kNoName);
  step.nextEncoding = 0;
  step.nextCcsid = 0;
  return true;
}

int ZynBlobParser::refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer& buffer,
                                                Element* element, int encoding, int ccsid) {
  const std::uint32_t start = buffer.length();
  if (isRefreshed() && isUnchanged() && element == rootElement()) {
    buffer.append(bitStream());
    return static_cast<int>(bitStream().length());
  }
  (void)encoding;
  for (Element* child = element->firstChild(); child; child = child->nextSibling()) {
    const ZynValue value = child->value();
    if (!value.isValid()) continue;
    if (value.kind() == ZynValue::ByteArray) {
      const auto& bytes = value.byteArrayValue();
      buffer.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    } else {
      ZynConverter::setCodepage(ccsid, 0)->fromUnicode(buffer, value.valueAsCharacter());
    }
  }
  return static_cast<int>(buffer.length() - start);
}

// ---------------------------------------------------------------------------------------------
namespace {
class HostParserFactory : public ZynParserFactory {
 public:
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(ZynBlobParser::className());
  }
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override {
    return className == ZynBlobParser::className() ? new ZynBlobParser(group) : nullptr;
  }
};
}  // namespace

void zynRegisterHostParsers(ZynParserManager& manager) {
  static HostParserFactory* factory = new HostParserFactory;
  manager.registerFactory(factory);
}
