/*
 * Supplies a parser base class that builds nothing and reports every property as absent, a cache
 * of parsers to use again, and the registry that maps class names to factories. A request for a
 * parser tries the cache first, then the cache's list of names found unknown, and last the
 * registry under its mutex. Each change to the set of factories raises a generation number.
 * Parsers are stamped with the generation of their lookup, and a cache refuses what was looked up
 * under another generation than its own.
 */
#include "ZynParser.hpp"

#include <algorithm>

#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"

// A negative size becomes 0 before the cast, which would otherwise turn -1 into a huge size. The
// pool then raises 0 to the size of a ZynSyntaxElement.
ZynParser::ZynParser(ZynMessageGroup* group, int elementSize)
    : iGroup(group), iPool(this, elementSize < 0 ? 0 : static_cast<std::size_t>(elementSize)) {}

ZynParser::~ZynParser() = default;

int ZynParser::refreshBitStreamFromElements(const ZynMessageOptions&, ZynWriteBuffer&,
                                            ZynSyntaxElement*, int, int) {
  return 0;
}

// No child is built. With the flag set, ZynSyntaxElement::firstChild returns what is already
// linked and does not ask the parser again.
void ZynParser::parseFirstChild(ZynSyntaxElement* element) {
  element->setFlags(ZynSyntaxElement::FirstChildParsed);
}

// Both flags are needed: firstChild() tests one, while lastChild() and the loop in
// completeOwnParse test the other.
void ZynParser::parseLastChild(ZynSyntaxElement* element) {
  element->setFlags(ZynSyntaxElement::FirstChildParsed | ZynSyntaxElement::AllChildrenParsed);
}

// The flag belongs on the parent, because that is where nextSibling() looks before it asks for
// more. An element without a parent has nothing to mark.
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

// The answer is given without looking at the element.
#define ZYN_ABSENT_GETTER(name)                                  \
  ZynParser::PropertyStatus ZynParser::name(ZynSyntaxElement*) { \
    return FieldAbsent;                                          \
  }
// Nothing is stored; the status tells the caller that the value was not taken.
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
  return new (memory) ZynHostSyntaxElement(this);
}

void ZynKeptParsers::renew(std::uint64_t generation) {
  // A kept parser may be of a factory that is gone, or no longer the one for its name, and a
  // name no factory reported may be reported now.
  clear();
  iUnknown.clear();
  iGeneration = generation;
}

// The registry check comes first, so that names remembered under an older generation are not
// trusted for this answer.
bool ZynKeptParsers::isUnknown(const ZynString& className) {
  checkRegistry();
  for (const ZynString& name : iUnknown)
    if (sameName(name, className)) return true;
  return false;
}

// The generation passed in is the one the failed lookup saw. If the lookup missed at generation 4
// and this cache has since moved to 5, a new factory may report the name, so it is not noted. Once
// kMaxUnknown names are held, further ones are simply looked up each time.
void ZynKeptParsers::rememberUnknown(const ZynString& className, std::uint64_t generation) {
  checkRegistry();
  if (iLimit == 0 || generation != iGeneration || iUnknown.size() >= kMaxUnknown) return;
  iUnknown.push_back(className);
}

// Hands ownership to the caller and leaves no entry behind, so one parser cannot be given out
// twice. Null means that none was kept for the name.
std::unique_ptr<ZynParser> ZynKeptParsers::take(const ZynString& className) {
  checkRegistry();
  // Goes from the newest to the oldest. The test comes before the decrement, so the unsigned index
  // stops at 0 instead of wrapping: with 3 parsers it visits 2, 1 and 0.
  for (std::size_t i = iParsers.size(); i-- > 0;) {
    if (!sameName(iParsers[i]->madeFor(), className)) continue;
    std::unique_ptr<ZynParser> parser = std::move(iParsers[i]);
    if (i + 1 == iParsers.size())
      iParsers.pop_back();  // the one mostly asked for
    else
      iParsers.erase(iParsers.begin() + static_cast<std::ptrdiff_t>(i));
    return parser;
  }
  return nullptr;
}

// Takes ownership in every case: a parser that is refused is destroyed on return. Refused are
// those that are not reusable, have no class name, come from another generation or find the cache
// full.
void ZynKeptParsers::keep(std::unique_ptr<ZynParser> parser) {
  if (!parser) return;
  checkRegistry();
  if (!parser->isReusable() || parser->madeFor().isEmpty() ||
      parser->madeAtGeneration() != iGeneration || iParsers.size() >= iLimit)
    return;
  parser->reset(true);
  iParsers.push_back(std::move(parser));
}

void ZynKeptParsers::clear() {
  while (!iParsers.empty()) iParsers.pop_back();
}

ZynParserManager& ZynParserManager::parserManager() {
  // Used from static objects at load, so built on first use and never destroyed.
  static ZynParserManager* instance = [] {
    auto* manager = new ZynParserManager;
    // The manager is passed as an argument, since a call to parserManager() from inside would
    // re-enter the initialisation of the static.
    zynRegisterHostParsers(*manager);
    return manager;
  }();
  return *instance;
}

void ZynParserManager::registerFactory(ZynParserFactory* factory) {
  std::vector<ZynString> classes;
  // The factory is asked before the mutex is taken, so it may call the manager while it reports;
  // std::mutex cannot be locked twice by one thread.
  factory->reportAllClasses(classes, nullptr);
  std::vector<ConstantEntry> constants;
  factory->reportAllConstants(constants, nullptr);
  std::lock_guard<std::mutex> lock(iMutex);
  iFactories.push_back(factory);
  for (const ConstantEntry& entry : constants) iConstants.push_back({entry, factory});
  for (const ZynString& name : classes) {
    // The first factory to report a class keeps it; a later one with the same name is not entered,
    // so iClasses holds a name once.
    const bool known = std::any_of(iClasses.begin(), iClasses.end(),
                                   [&](const Entry& e) { return e.className == name; });
    if (!known) iClasses.push_back({name, factory});
  }
  // Raised under the mutex, after the lists have changed, so that createParser reads a factory and
  // a generation that belong together.
  iGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// Drops the pointers only; the factory itself is not deleted here. The new generation keeps
// parsers it made from being cached again.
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

// Constants are not checked for duplicates when registered, so the earliest entry wins. A default
// ZynValue means that none was found.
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

ZynString ZynParserManager::reportedClassName(const ZynString& className) const {
  std::lock_guard<std::mutex> lock(iMutex);
  for (const Entry& e : iClasses)
    if (e.className == className) return e.className;
  return className;
}

std::unique_ptr<ZynParser> ZynParserManager::createParser(const ZynString& className,
                                                          ZynMessageGroup* group) const {
  if (group) return createParser(className, group, group->keptParsers());
  // Without a group there is no cache to consult. This empty one lives for the call, so the search
  // goes on to the registry.
  ZynKeptParsers none(0);
  return createParser(className, group, none);
}

std::unique_ptr<ZynParser> ZynParserManager::createParser(const ZynString& className,
                                                          ZynMessageGroup* group,
                                                          ZynKeptParsers& kept) const {
  // A kept parser was initialised when first made, so it gets renew() in place of initialize().
  if (std::unique_ptr<ZynParser> parser = kept.take(className)) {
    parser->renew();
    return parser;
  }
  if (kept.isUnknown(className)) return nullptr;
  ZynParserFactory* factory = nullptr;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(iMutex);
    for (const Entry& e : iClasses)
      if (e.className == className) factory = e.factory;
    // Relaxed order is enough: the writers change the number under this same mutex.
    generation = iGeneration.load(std::memory_order_relaxed);
  }
  if (!factory) {
    kept.rememberUnknown(className, generation);
    return nullptr;
  }
  // Made outside the lock, so that a factory may use the manager while it builds the parser.
  std::unique_ptr<ZynParser> parser(factory->createMessage(className, group));
  if (!parser) return nullptr;
  // The stamps are set before initialize(). Later take() matches on the name and keep() on the
  // generation.
  parser->iMadeFor = className;
  parser->iMadeAt = generation;
  parser->initialize();
  return parser;
}
