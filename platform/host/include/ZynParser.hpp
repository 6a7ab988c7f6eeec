// Parsers: ZynParser, the parser registry ZynParserManager and the factory interface.
//
// Contract:
// - A parser is built on a message group with an element size (raised to the host element's
//   size when smaller); its pool builds elements through callElementConstructor.
// - The host drives a parser: initialize (which calls initializeInner; the override runs the
//   base's first and then makes its root element), refreshElementsFromBitStream (the base
//   records the bit stream, encoding and coded character set and sets the unchanged mark),
//   the lazy parse slots (asked by the tree's navigation), refreshBitStreamFromElements
//   (appends the branch, returns the bytes appended), the next-parser questions and the
//   property getters and setters.
// - The unchanged mark is cleared by setChanged and by the tree's change operations on the
//   parser's elements, renames and retypes included (see ZynSyntaxElement.hpp); a parser's own
//   setters of its elements (parserSetName, parserSetType, setActualValue, ...) leave it.
// - The base parse slots end the asking: parseFirstChild sets 0x10000000, parseLastChild sets
//   both flags, parseRightSibling sets 0x20000000 on the parent.
// - Property operations return a PropertyStatus: 0 folder absent, 1 field absent, 2 done. The
//   base answers 1 for every property it is asked about (it holds no fields).
// - iDefaultEncoding and iDefaultCcsid are the defaults that writers put in place of 0; they
//   start at 0 and 0 (the first queue-manager connect sets them) and are safe to read from any
//   thread.
// - ZynParserManager::parserManager is the process's registry. Registering a factory asks it for
//   its classes (reportAllClasses) and its named constants (reportAllConstants), once each;
//   queryClass(name) then tells whether a registered factory reported a class of exactly that
//   name (case-sensitive), createParser asks the factory that reported it (createMessage), and
//   constant(scope, name) answers from the reported constants (the first one reported wins).
//   Given a group, createParser first takes a parser the group keeps for that class name
//   (ZynMessageGroup.hpp) and initializes it as it would a new one, and it asks the registry only
//   once for a name no factory reported. generation() changes with every registration and
//   unregistration, and everything kept for reuse is dropped when it does.
// - Reuse: a parser class whose initializeInner and refresh make all its per-message state
//   afresh, and whose reset(true) lets go of what it holds of the message that ended (its bit
//   stream, other parsers), answers isReusable; a group then keeps it for its next message
//   instead of destroying it. reset(true) is called on it when it is kept, and renew before it
//   is handed out again: renew makes it what initialize makes of a new parser. The base's renew
//   clears the element pool and initializes; a class may keep its root element instead when the
//   element is exactly what its initializeInner makes (ZynSyntaxElement::parserRenew), and still
//   runs initialize. Until renewed, a kept parser's elements are not to be used: their links may
//   point at elements of a message that has ended. The base is not reusable.
// - writesRefreshedBytes: a parser that answers true lets whoever writes it (the root parser)
//   append its bit stream in place of the write, several parsers' at once where their bytes
//   follow each other; so its write must then have no other effect worth keeping, traces aside
//   (the root parser calls every parser while service trace is on).
// - stepUnread: a parser that answers true for a buffer, encoding and ccsid promises that,
//   renewed, a refresh with them would succeed and take step.length bytes (at least one, at
//   most the buffer's), that it would then write exactly those bytes (writesRefreshedBytes) and
//   answer the next-parser questions with step's class name, encoding and ccsid. It tells so
//   from what it kept of the messages before, changes nothing and traces nothing; whatever it
//   could only learn by a refresh, it answers false to. The base answers false. step's class
//   name may borrow the parser's own text (ZynString::borrow): it is good until that parser
//   changes or the step is set again, and whoever keeps it longer keeps a copy.
// - Threads: a parser belongs to its message and is used by one thread at a time (not locked).
//   The registry is locked and may be used from any thread. It calls a factory outside its
//   lock (registerFactory asks for the classes and constants, createParser for a parser), so a
//   factory must allow createMessage on several threads at once, and must not be unregistered
//   or destroyed while another thread may still be creating through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ZynBuffer.hpp"
#include "ZynLog.hpp"
#include "ZynString.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"

class ZynMessageGroup;
class ZynPropertyParser;
class ZynRootParser;

// What a refresh of a chain's header would take and announce (ZynParser::stepUnread).
struct ZynChainStep {
  std::int32_t length = 0;
  ZynString nextClassName;
  int nextEncoding = 0;
  int nextCcsid = 0;
};

// The host's default properties handed to a refresh (not read by the library's parsers).
class ZynDefaultProperties {
 public:
  ZynValue iValues[4];
};

// The host's message options: four 32-bit words.
class ZynMessageOptions {
 public:
  std::uint32_t iWords[4] = {0, 0, 0, 0};
};

class ZynParser : public ZynLogSource {
 public:
  enum PropertyStatus { FolderAbsent = 0, FieldAbsent = 1, Done = 2 };
  enum PropertyAction { Create = 0, ChangeExisting = 1, Remove = 2 };

  static inline std::atomic<std::int32_t> iDefaultEncoding{0};
  static inline std::atomic<std::int32_t> iDefaultCcsid{0};

  ZynParser(ZynMessageGroup* group, int elementSize);
  ~ZynParser() override;
  ZynParser(const ZynParser&) = delete;
  ZynParser& operator=(const ZynParser&) = delete;

  // The host's entry; calls initializeInner.
  void initialize() { initializeInner(); }
  // The base's own parts are inline: every parser's override calls them for every message.
  virtual void initializeInner() {
    iRoot = nullptr;
    iRefreshed = false;
    iUnchanged = false;
  }
  virtual int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                           const ZynMessageOptions& options,
                                           const ZynBuffer& buffer, int encoding, int ccsid) {
    (void)defaults;
    (void)options;
    iBitStream = buffer;
    iEncoding = encoding;
    iCcsid = ccsid;
    iRefreshed = true;
    iUnchanged = true;
    return static_cast<int>(buffer.length());
  }
  virtual int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                           ZynSyntaxElement* element, int encoding, int ccsid);
  virtual void parseFirstChild(ZynSyntaxElement* element);
  virtual void parseLastChild(ZynSyntaxElement* element);
  virtual void parseRightSibling(ZynSyntaxElement* element);
  virtual const ZynString& parserGroupName() const = 0;
  virtual const ZynString& parserDomainName() const = 0;
  virtual const ZynString& parserClass() const = 0;
  virtual void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element,
                                      bool flag);
  virtual ZynString nextParserClassName();
  virtual int nextParserEncoding();
  virtual int nextParserCodedCharSetId();
  // Releases per-message state; the base does nothing.
  virtual void reset(bool flag) { (void)flag; }
  // True when a message group may keep the parser for a next message (see the contract above).
  virtual bool isReusable() const { return false; }
  // True when a write of the parser's root element in the encoding and ccsid of its latest
  // refresh would now append exactly the bit stream of that refresh and do nothing else (see the
  // contract above); the base: false.
  virtual bool writesRefreshedBytes() const { return false; }
  // What a renewed parser's refresh of the buffer would take and announce, when it can tell
  // without one (see the contract above); the base: false.
  virtual bool stepUnread(const ZynBuffer& buffer, int encoding, int ccsid, ZynChainStep& step) {
    (void)buffer;
    (void)encoding;
    (void)ccsid;
    (void)step;
    return false;
  }
  // Makes a kept parser what initialize makes of a new one (see the contract above).
  virtual void renew() {
    elementPool().clear();
    initialize();
  }
  // The parser as the host's root or property parser, or null: the casts the host makes for
  // every message, without a dynamic_cast across libraries.
  virtual ZynRootParser* asRootParser() { return nullptr; }
  virtual ZynPropertyParser* asPropertyParser() { return nullptr; }

  // Property getters (the target element gets the value) and setters (from a source element).
  virtual PropertyStatus encodingProperty(ZynSyntaxElement* target);
  virtual PropertyStatus codedCharSetIdProperty(ZynSyntaxElement* target);
  virtual PropertyStatus transactionalProperty(ZynSyntaxElement* target);
  virtual PropertyStatus persistenceProperty(ZynSyntaxElement* target);
  virtual PropertyStatus creationTimeProperty(ZynSyntaxElement* target);
  virtual PropertyStatus expirationTimeProperty(ZynSyntaxElement* target);
  virtual PropertyStatus priorityProperty(ZynSyntaxElement* target);
  virtual PropertyStatus replyIdentifierProperty(ZynSyntaxElement* target);
  virtual PropertyStatus messageSetProperty(ZynSyntaxElement* target);
  virtual PropertyStatus messageTypeProperty(ZynSyntaxElement* target);
  virtual PropertyStatus messageFormatProperty(ZynSyntaxElement* target);
  virtual PropertyStatus topicProperty(ZynSyntaxElement* target);
  virtual PropertyStatus setEncodingProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                             PropertyAction action);
  virtual PropertyStatus setCodedCharSetIdProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                   PropertyAction action);
  virtual PropertyStatus setTransactionalProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                  PropertyAction action);
  virtual PropertyStatus setPersistenceProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                PropertyAction action);
  virtual PropertyStatus setCreationTimeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                 PropertyAction action);
  virtual PropertyStatus setExpirationTimeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                   PropertyAction action);
  virtual PropertyStatus setPriorityProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                             PropertyAction action);
  virtual PropertyStatus setReplyIdentifierProperty(ZynSyntaxElement* source,
                                                    ZynSyntaxElement* root, PropertyAction action);
  virtual PropertyStatus setMessageSetProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                               PropertyAction action);
  virtual PropertyStatus setMessageTypeProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                PropertyAction action);
  virtual PropertyStatus setMessageFormatProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                                  PropertyAction action);
  virtual PropertyStatus setTopicProperty(ZynSyntaxElement* source, ZynSyntaxElement* root,
                                          PropertyAction action);

  // Builds an element of this parser's element class in memory of elementSize bytes; the base
  // builds the host's own, a ZynHostSyntaxElement.
  virtual ZynSyntaxElement* callElementConstructor(void* memory);

  ZynString logName() const override { return parserClass(); }

  ZynMessageGroup* messageGroup() const { return iGroup; }
  // The class name the registry made the parser for and the registry's generation then; the
  // empty name and 0 for a parser the registry did not make.
  const ZynString& madeFor() const { return iMadeFor; }
  std::uint64_t madeAtGeneration() const { return iMadeAt; }
  ZynSyntaxElementPool& elementPool() { return iPool; }
  ZynSyntaxElement* createElement() { return iPool.createElement(); }
  ZynSyntaxElement* rootElement() const { return iRoot; }
  void setRootElement(ZynSyntaxElement* root) { iRoot = root; }

  // What the last refresh recorded.
  const ZynBuffer& bitStream() const { return iBitStream; }
  // For a class's renew and initializeInner that keep the root element (see the contract above).
  // renewRoot: true, and the root as it comes from the pool again, when the pool holds the root
  // element only and it is exactly of this type and name; otherwise the pool is cleared. The
  // initializeInner that follows takes its root from initialRoot: the one renewRoot kept, or a
  // new element of that type and name.
  bool renewRoot(std::uint32_t type, const ZynConstText& name) {
    ZynSyntaxElement* only = iPool.only();
    iKeepRoot = only && only == iRoot && only->parserRenew(type, name);
    if (!iKeepRoot) iPool.clear();
    return iKeepRoot;
  }
  ZynSyntaxElement* initialRoot(std::uint32_t type, const ZynConstText& name) {
    if (iKeepRoot) {
      iKeepRoot = false;
      if (ZynSyntaxElement* kept = iPool.only()) return kept;
    }
    ZynSyntaxElement* root = createElement();
    root->parserSetType(type);
    root->parserSetName(name);
    return root;
  }
  int encoding() const { return iEncoding; }
  int codedCharSetId() const { return iCcsid; }
  bool isRefreshed() const { return iRefreshed; }
  bool isUnchanged() const { return iUnchanged; }
  void setChanged() { iUnchanged = false; }

 private:
  ZynMessageGroup* iGroup;
  // What a kept parser is asked message after message (whether it serves a class name at the
  // registry's generation, its root) lies beside its table of virtual functions, in the line a
  // call of one reads anyway; the pool's state follows in the next.
  std::uint64_t iMadeAt = 0;
  ZynSyntaxElement* iRoot = nullptr;
  ZynString iMadeFor;
  ZynSyntaxElementPool iPool;
  ZynBuffer iBitStream;
  int iEncoding = 0;
  int iCcsid = 0;
  bool iRefreshed = false;
  bool iUnchanged = false;
  bool iKeepRoot = false;  // set by renewRoot for the initialRoot that follows
  friend class ZynParserManager;
};

// One named constant for flow expressions: scope, name and value.
class ConstantEntry {
 public:
  ConstantEntry() = default;
  ConstantEntry(const ZynString& scope, const ZynString& name, const ZynValue& value)
      : iScope(scope), iName(name), iValue(value) {}
  const ZynString& scope() const { return iScope; }
  const ZynString& name() const { return iName; }
  const ZynValue& value() const { return iValue; }

 private:
  ZynString iScope;
  ZynString iName;
  ZynValue iValue;
};

// What a parser factory offers the registry.
class ZynParserFactory {
 public:
  virtual ~ZynParserFactory() = default;
  // Appends the class names the factory makes.
  virtual void reportAllClasses(std::vector<ZynString>& classes, void* unused) = 0;
  // Appends the named constants the factory knows; the base knows none.
  virtual void reportAllConstants(std::vector<ConstantEntry>& constants, void* unused) {
    (void)constants;
    (void)unused;
  }
  // A new parser of the class on the group, owned by the caller; null for an unknown class.
  virtual ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) = 0;
};

// Parsers kept for reuse by a message group or a root parser (the reuse contract above): each
// under the class name the registry made it for. Used by one thread at a time.
class ZynKeptParsers {
 public:
  explicit ZynKeptParsers(std::size_t limit) : iLimit(limit) {}
  ~ZynKeptParsers() { clear(); }
  ZynKeptParsers(const ZynKeptParsers&) = delete;
  ZynKeptParsers& operator=(const ZynKeptParsers&) = delete;

  // A kept parser made for the class name, not initialized, or null. The last kept goes first.
  std::unique_ptr<ZynParser> take(const ZynString& className);
  // Keeps a reusable parser that the registry made in its present generation, after its
  // reset(true); destroys any other, and any beyond the limit.
  void keep(std::unique_ptr<ZynParser> parser);
  // Destroys every kept parser, last kept first.
  void clear();
  std::size_t size() const { return iParsers.size(); }
  // Whether no factory reported the class name when the registry was asked for it in its
  // present generation; remembered only for the generation it was asked in.
  bool isUnknown(const ZynString& className);
  void rememberUnknown(const ZynString& className, std::uint64_t generation);

  static constexpr std::size_t kMaxUnknown = 16;

  // Whether a parser made for one class name is one for the other. Names asked for again are
  // mostly the very string asked for before (a root parser's own class names, a header's
  // remembered Format text), so the same storage answers first.
  static bool sameName(const ZynString& a, const ZynString& b) {
    return a.length() == b.length() && (a.data() == b.data() || a.view() == b.view());
  }

 private:
  // Drops everything once the registry has changed since it was kept.
  void checkRegistry();
  void renew(std::uint64_t generation);

  std::size_t iLimit;
  std::vector<std::unique_ptr<ZynParser>> iParsers;
  std::vector<ZynString> iUnknown;
  std::uint64_t iGeneration = 0;
};

class ZynParserManager {
 public:
  static ZynParserManager& parserManager();

  // Adds a factory (not owned), the classes it reports and its named constants; a class already
  // known keeps its first factory.
  void registerFactory(ZynParserFactory* factory);
  // The value of a reported named constant; the empty value (not valid) when none is known.
  ZynValue constant(const ZynString& scope, const ZynString& name) const;
  void unregisterFactory(ZynParserFactory* factory);
  bool queryClass(const ZynString& className) const;
  // The class name as the factory that reported it gave it (a string of the factory's own, often
  // a constant's), or the name given when no factory reported it.
  ZynString reportedClassName(const ZynString& className) const;
  // A new, initialised parser of the class, or null when no factory makes it; one the group
  // keeps for the class is taken first.
  std::unique_ptr<ZynParser> createParser(const ZynString& className, ZynMessageGroup* group) const;
  // The same with parsers kept elsewhere (a root parser's for its chain): one of those first,
  // and the registry asked only once for a name no factory reports.
  std::unique_ptr<ZynParser> createParser(const ZynString& className, ZynMessageGroup* group,
                                          ZynKeptParsers& kept) const;
  // Changes whenever a factory is registered or unregistered.
  static std::uint64_t generation() { return iGeneration.load(std::memory_order_acquire); }

 private:
  struct Entry {
    ZynString className;
    ZynParserFactory* factory;
  };
  mutable std::mutex iMutex;
  std::vector<ZynParserFactory*> iFactories;
  std::vector<Entry> iClasses;
  struct Constant {
    ConstantEntry entry;
    ZynParserFactory* factory;
  };
  std::vector<Constant> iConstants;
  // The registry is one per process, so its generation can be read without reaching it.
  static inline std::atomic<std::uint64_t> iGeneration{1};
};

inline void ZynKeptParsers::checkRegistry() {
  const std::uint64_t generation = ZynParserManager::generation();
  if (generation != iGeneration) renew(generation);
}
