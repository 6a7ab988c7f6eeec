#include "ZynParser.hpp"

#include <algorithm>

#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"

ZynParser::ZynParser(ZynMessageGroup* group, int elementSize)
    : iGroup(group), iPool(this, elementSize < 0 ? 0 : static_cast<std::size_t>(elementSize)) {}

ZynParser::~ZynParser() = default;

void ZynParser::initialize() {
  initializeInner();
}

void ZynParser::initializeInner() {
  iRoot = nullptr;
  iRefreshed = false;
  iUnchanged = false;
}

int ZynParser::refreshElementsFromBitStream(const ZynDefaultProperties*, const ZynMessageOptions&,
                                            const ZynBuffer& buffer, int encoding, int ccsid) {
  iBitStream = buffer;
  iEncoding = encoding;
  iCcsid = ccsid;
  iRefreshed = true;
  iUnchanged = true;
  return static_cast<int>(buffer.length());
}

int ZynParser::refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer&,
                                            ZynSyntaxElement*, int, int) {
  return 0;
}

void ZynParser::parseFirstChild(ZynSyntaxElement* element) {
  element->setFlags(ZynSyntaxElement::FirstChildParsed);
}

void ZynParser::parseLastChild(ZynSyntaxElement* element) {
  element->setFlags(ZynSyntaxElement::FirstChildParsed | ZynSyntaxElement::AllChildrenParsed);
}

void ZynParser::parseRightSibling(ZynSyntaxElement* element) {
  if (element->parent()) element->parent()->setFlags(ZynSyntaxElement::AllChildrenParsed);
}

void ZynParser::setNextParserClassName(const ZynString&, ZynSyntaxElement*, bool) {}

ZynString ZynParser::nextParserClassName() {
  return ZynString(u"");
}

int ZynParser::nextParserEncoding() {
  return 0;
}

int ZynParser::nextParserCodedCharSetId() {
  return 0;
}

void ZynParser::reset(bool) {}

#define ZYN_ABSENT_GETTER(name)                                  \
  ZynParser::PropertyStatus ZynParser::name(ZynSyntaxElement*) { \
    return FieldAbsent;                                          \
  }
#define ZYN_ABSENT_SETTER(name)                                                   \
  ZynParser::PropertyStatus ZynParser::name(ZynSyntaxElement*, ZynSyntaxElement*, \
                                            PropertyAction) {                     \
    return FieldAbsent;                                                           \
  }
ZYN_ABSENT_GETTER(encodingProperty)
ZYN_ABSENT_GETTER(codedCharSetIdProperty)
ZYN_ABSENT_GETTER(transactionalProperty)
ZYN_ABSENT_GETTER(persistenceProperty)
ZYN_ABSENT_GETTER(creationTimeProperty)
ZYN_ABSENT_GETTER(expirationTimeProperty)
ZYN_ABSENT_GETTER(priorityProperty)
ZYN_ABSENT_GETTER(replyIdentifierProperty)
ZYN_ABSENT_GETTER(messageSetProperty)
ZYN_ABSENT_GETTER(messageTypeProperty)
ZYN_ABSENT_GETTER(messageFormatProperty)
ZYN_ABSENT_GETTER(topicProperty)
ZYN_ABSENT_SETTER(setEncodingProperty)
ZYN_ABSENT_SETTER(setCodedCharSetIdProperty)
ZYN_ABSENT_SETTER(setTransactionalProperty)
ZYN_ABSENT_SETTER(setPersistenceProperty)
ZYN_ABSENT_SETTER(setCreationTimeProperty)
ZYN_ABSENT_SETTER(setExpirationTimeProperty)
ZYN_ABSENT_SETTER(setPriorityProperty)
ZYN_ABSENT_SETTER(setReplyIdentifierProperty)
ZYN_ABSENT_SETTER(setMessageSetProperty)
ZYN_ABSENT_SETTER(setMessageTypeProperty)
ZYN_ABSENT_SETTER(setMessageFormatProperty)
ZYN_ABSENT_SETTER(setTopicProperty)

ZynSyntaxElement* ZynParser::callElementConstructor(void* memory) {
  return new (memory) ZynSyntaxElement(this);
}

ZynParserManager& ZynParserManager::parserManager() {
  // Used from static objects at load, so built on first use and never destroyed.
  static ZynParserManager* instance = [] {
    auto* manager = new ZynParserManager;
    zynRegisterHostParsers(*manager);
    return manager;
  }();
  return *instance;
}

void ZynParserManager::registerFactory(ZynParserFactory* factory) {
  std::vector<ZynString> classes;
  factory->reportAllClasses(classes, nullptr);
  std::vector<ConstantEntry> constants;
  factory->reportAllConstants(constants, nullptr);
  std::lock_guard<std::mutex> lock(iMutex);
  iFactories.push_back(factory);
  for (const ConstantEntry& entry : constants) iConstants.push_back({entry, factory});
  for (const ZynString& name : classes) {
    const bool known = std::any_of(iClasses.begin(), iClasses.end(),
                                   [&](const Entry& e) { return e.className == name; });
    if (!known) iClasses.push_back({name, factory});
  }
  iGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void ZynParserManager::unregisterFactory(ZynParserFactory* factory) {
  std::lock_guard<std::mutex> lock(iMutex);
  iFactories.erase(std::remove(iFactories.begin(), iFactories.end(), factory), iFactories.end());
  iClasses.erase(std::remove_if(iClasses.begin(), iClasses.end(),
                                [&](const Entry& e) { return e.factory == factory; }),
                 iClasses.end());
  iConstants.erase(std::remove_if(iConstants.begin(), iConstants.end(),
                                  [&](const Constant& c) { return c.factory == factory; }),
                   iConstants.end());
  iGeneration.fetch_add(1, std::memory_order_acq_rel);
}

ZynValue ZynParserManager::constant(const ZynString& scope, const ZynString& name) const {
  std::lock_guard<std::mutex> lock(iMutex);
  for (const Constant& c : iConstants)
    if (c.entry.scope() == scope && c.entry.name() == name) return c.entry.value();
  return ZynValue();
}

bool ZynParserManager::queryClass(const ZynString& className) const {
  std::lock_guard<std::mutex> lock(iMutex);
  return std::any_of(iClasses.begin(), iClasses.end(),
                     [&](const Entry& e) { return e.className == className; });
}

std::unique_ptr<ZynParser> ZynParserManager::createParser(const ZynString& className,
                                                          ZynMessageGroup* group) const {
  if (group) {
    if (std::unique_ptr<ZynParser> kept = group->takeParser(className)) {
      kept->initialize();
      return kept;
    }
  }
  if (group && group->isUnknownClass(className)) return nullptr;
  ZynParserFactory* factory = nullptr;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(iMutex);
    for (const Entry& e : iClasses)
      if (e.className == className) factory = e.factory;
    generation = iGeneration.load(std::memory_order_relaxed);
  }
  if (!factory) {
    if (group) group->rememberUnknownClass(className, generation);
    return nullptr;
  }
  std::unique_ptr<ZynParser> parser(factory->createMessage(className, group));
  if (!parser) return nullptr;
  parser->iMadeFor = className;
  parser->iMadeAt = generation;
  parser->initialize();
  return parser;
}
