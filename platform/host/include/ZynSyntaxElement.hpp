// The message tree: ZynSyntaxElement, its pool and paths.
//
// Contract:
// - An element has a type word, a name with its 16-bit hash, a namespace, a value, its owning
//   parser and links to parent, siblings and children. The type word keeps the type in its low
//   28 bits (name 0x01000000, value 0x02000000, name-value 0x03000000, raw bytes 0x03000001)
//   and flags in the top four: 0x10000000 "first child parsed", 0x20000000 "all children
//   parsed". setType and parserSetType keep the flags; setFlags and clearFlags touch only flags.
// - Elements come from their parser's pool with both flags set, so the host never asks a parse
//   slot about a leaf; a parser clears them where children come lazily (a refreshed root).
// - Navigation drives the lazy parse: firstChild asks the element's parser to parseFirstChild
//   while 0x10000000 is clear; nextSibling asks the parent's parser
//   to parseRightSibling while the element has no next sibling and the parent lacks 0x20000000;
//   lastChild asks parseLastChild while 0x20000000 is clear. (firstChild asks on the flag alone,
//   so children a flow added before the parse came do not stop it.) Each accessor asks at most once
//   and then returns the link, so a walk ends when a parse call adds nothing. The ...Raw accessors
//   return the links without parsing (for parsers).
// - Searches (firstChild with a compare mode, child and value by path) walk with the lazy
//   accessors. Compare modes are bits: 2 type (low 28 bits, flags ignored), 4 name, 8 namespace;
//   the call sites pair them as 6, 14, 12 and 4. A null or empty namespace is the empty one.
// - Change marking: every change a caller makes to a branch clears the owning parser's unchanged
//   mark, so that the writer builds from the tree: setValue (every form, the path and index forms
//   included), setName (every form), setType, setNamespace, createLastChild, detach,
//   detachChildren and copyTo (on the target). What a parser does to its own elements while it
//   parses goes through setters that do not: parserSetName, parserSetType, setNameView,
//   setActualValue, parserSetActualValue, parserBuildValue, parserAttachAsLastChild,
//   parserAttachAfter, parserDetachChildren, parserUnlink, setFlags and clearFlags. So a parser
//   names and types the elements it makes, and renames its root on a refresh, with parserSetName
//   and parserSetType; a rename or a retype by a flow alone is enough for the next write to
//   build the branch from its tree.
// - The element a change marks remembers it (edited; each of those changes marks the element it
//   is made to, createLastChild the new child and its parent, detach the element taken away), so
//   that a parser can tell a value a caller set from the one its parse gave, the same value
//   included. The mark is kept in the type word's top bit, which type() does not show, and only
//   a renewed element loses it.
// - setName and setType (and parserSetName and parserSetType) of an element of its parser's
//   branch that lacks 0x20000000 first parse it to its end, as detach does (below): its parser
//   may be part-way through it, and reads on by what they change (an end tag matches the name it
//   was read with; only a name element is asked for children). So renaming or retyping what a
//   search has just found gives what the same edit after a full parse gives, written bytes
//   included; a failure of that parse leaves the element, and the unchanged mark, as they were.
//   A fresh element (both flags) and a branch's root are edited at once: parsers name and type
//   elements while parsing, their roots included, and a parser that reads on by its root's name
//   keeps the name it gave it.
// - A parser may name an element with a view of text it keeps alive and unchanged for as long as
//   the element exists (setNameView): the name is then a borrowed string (ZynString.hpp), neither
//   copied nor counted; every copy of it takes its own body.
// - value(path) of an element that is not there raises the recoverable WOX2331 (insert: the
//   path), so property getters that read by path answer "field absent".
// - detach unlinks the element; it stays in its pool and is freed with it. An element of its
//   parser's branch (its parent is of the same parser) that lacks 0x20000000 is first parsed to
//   its end through the lazy accessors, its own children only (the rest of the branch stays to
//   come), so that it comes away as if it had been parsed whole; a failure of that parse leaves
//   it attached. A branch's root comes away as it is. A parent that lacks 0x20000000 and is left
//   without children loses 0x10000000, so that firstChild asks its parser again for the rest.
//   detachChildren (which completes the element's parse first, through lastChild) and copyTo
//   (which replaces the target's subtree) are changes of the target's tree.
// - Threads: elements and their pools belong to the message of their parser and are used by one
//   thread at a time; nothing is locked, and the navigating accessors parse (they change the
//   tree), so even readers do not share a tree between threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZynString.hpp"
#include "ZynValue.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZYN_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYN_POOL_POISONS 1
#endif
#endif
#ifdef ZYN_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

class ZynParser;
class ZynSyntaxElementPool;

// A path of element names: a dotted text ("mcd.Msd") or one name constant.
class ZynPath {
 public:
  ZynPath() = default;
  ZynPath(const ZynString& dotted);
  ZynPath(const char16_t* dotted) : ZynPath(ZynString(dotted)) {}
  ZynPath(const ZynConstText& name);
  const std::vector<ZynString>& names() const { return iNames; }
  ZynString asText() const;

 private:
  std::vector<ZynString> iNames;
};

class ZynSyntaxElement {
 public:
  // Element type words and flags.
  static constexpr std::uint32_t NameType = 0x01000000;
  static constexpr std::uint32_t ValueType = 0x02000000;
  static constexpr std::uint32_t NameValueType = 0x03000000;
  static constexpr std::uint32_t RawBytesType = 0x03000001;
  static constexpr std::uint32_t FirstChildParsed = 0x10000000;
  static constexpr std::uint32_t AllChildrenParsed = 0x20000000;
  static constexpr std::uint32_t FlagMask = 0xF0000000;
  static constexpr std::uint32_t TypeMask = 0x0FFFFFFF;
  // A caller changed the element (see the contract above); not part of type().
  static constexpr std::uint32_t Edited = 0x80000000;

  // Compare modes.
  static constexpr int CompareType = 2;
  static constexpr int CompareName = 4;
  static constexpr int CompareNamespace = 8;

  // Always inline: a parser's loop that builds thousands of elements in place has it call
  // nothing.
  [[gnu::always_inline]] explicit ZynSyntaxElement(ZynParser* parser) : iParser(parser) {}
  // Inline, so that a pool destroying elements of a final class as that class makes no call.
  virtual ~ZynSyntaxElement() = default;
  ZynSyntaxElement(const ZynSyntaxElement&) = delete;
  ZynSyntaxElement& operator=(const ZynSyntaxElement&) = delete;

  virtual void initialize() {}

  // Type word.
  std::uint32_t type() const { return iType & ~Edited; }
  // True once a caller changed the element itself (its value, name, type or namespace, a child
  // created below it, or its detach): what a parser made and nobody touched is not edited.
  bool isEdited() const { return (iType & Edited) != 0; }
  std::uint32_t typeWithoutFlags() const { return iType & TypeMask; }
  // A change of the branch: the type set as parserSetType sets it, and the owning parser's
  // unchanged mark cleared (see the contract above).
  void setType(std::uint32_t type) {
    parserSetType(type);
    markChanged();
  }
  // The parser's own typing of its elements, no change mark. Always inline, as the parser's
  // setters of the name: a parser making an element in place sets them while its flags are
  // known, and the test of the flags then costs nothing.
  [[gnu::always_inline]] void parserSetType(std::uint32_t type) {
    if (!(iType & AllChildrenParsed)) completeBeforeEdit();
    iType = (iType & FlagMask) | (type & TypeMask);
  }
  bool hasFlags(std::uint32_t flags) const { return (iType & flags) == flags; }
  // The parse flags; neither touches the edited mark.
  void setFlags(std::uint32_t flags) { iType |= (flags & FlagMask & ~Edited); }
  void clearFlags(std::uint32_t flags) { iType &= ~(flags & FlagMask & ~Edited); }

  // Name and namespace.
  const ZynString& name() const { return iName; }
  std::uint16_t nameHash() const { return iNameHash; }
  // Changes of the branch: the name set as parserSetName sets it, and the owning parser's
  // unchanged mark cleared (see the contract above).
  void setName(const ZynString& name) { setName(name, name.hash()); }
  void setName(const ZynString& name, std::uint16_t hash) {
    parserSetName(name, hash);
    markChanged();
  }
  void setName(const ZynConstText& name) {
    parserSetName(name);
    markChanged();
  }
  // The parser's own naming of its elements, no change mark.
  void parserSetName(const ZynString& name) { parserSetName(name, name.hash()); }
  [[gnu::always_inline]] void parserSetName(const ZynString& name, std::uint16_t hash) {
    if (!(iType & AllChildrenParsed)) completeBeforeEdit();
    iName = name;
    iNameHash = hash;
    if (iName.holdsBody()) noteHolding();
  }
  [[gnu::always_inline]] void parserSetName(const ZynConstText& name) {
    if (!(iType & AllChildrenParsed)) completeBeforeEdit();
    iName = ZynString(name);
    iNameHash = name.hash;
  }
  // Names the element with length units at text, kept by the parser (see the contract above);
  // the parser's own naming, no change mark.
  void setNameView(const char16_t* text, std::int32_t length, std::uint16_t hash) {
    iName.borrow(text, length);
    iNameHash = hash;
  }
  // The null string until a namespace is set: most elements have none, so an element holds only
  // a pointer until it has one.
  const ZynString& nameSpace() const { return iNamespace ? *iNamespace : noNamespace(); }
  void setNamespace(const ZynString& nameSpace);

  ZynParser* parser() const { return iParser; }

  // Links without parsing.
  ZynSyntaxElement* parent() const { return iParent; }
  ZynSyntaxElement* firstChildRaw() const { return iFirstChild; }
  ZynSyntaxElement* lastChildRaw() const { return iLastChild; }
  ZynSyntaxElement* nextSiblingRaw() const { return iNext; }
  ZynSyntaxElement* previousSibling() const { return iPrevious; }

  // Links that drive the lazy parse.
  ZynSyntaxElement* firstChild();
  ZynSyntaxElement* lastChild();
  ZynSyntaxElement* nextSibling();

  // Searches.
  ZynSyntaxElement* firstChild(int mode, std::uint32_t type, const ZynString& name);
  ZynSyntaxElement* firstChild(int mode, std::uint32_t type, const ZynString& nameSpace,
                               const ZynString& name);
  ZynSyntaxElement* firstChild(int mode, std::uint32_t type, const ZynString& nameSpace,
                               std::uint16_t nameSpaceHash, const ZynString& name,
                               std::uint16_t nameHash);
  ZynSyntaxElement* nextSibling(int mode, std::uint32_t type, const ZynString& nameSpace,
                                const ZynString& name);
  // The element at the path below this one (names compared with mode 4); with create, missing
  // elements are made as name elements.
  ZynSyntaxElement* child(const ZynPath& path, bool create = false);
  ZynValue value(const ZynPath& path);
  // The value of the occurrence-th child (from 0) that matches.
  ZynValue value(int mode, std::uint32_t type, const ZynString& name, int occurrence);
  // Sets the value of the index-th matching child; with create, makes it (as last child, with the
  // type and name) when missing. Returns the child, or null.
  ZynSyntaxElement* setValue(int mode, std::uint32_t type, const ZynString& name, int index,
                             const ZynValue& value, bool create);
  ZynSyntaxElement* setValue(const ZynPath& path, const ZynValue& value, bool create);

  // Value.
  virtual ZynValue value();
  virtual ZynValue actualValue();
  virtual void setValue(const ZynValue& value);
  virtual void setValue(const ZynInterval& value) { setValue(ZynValue(value)); }
  virtual void setValue(const ZynGmtTimeStamp& value) { setValue(ZynValue(value)); }
  virtual void setValue(const ZynGmtTime& value) { setValue(ZynValue(value)); }
  virtual void setValue(const ZynTimeStamp& value) { setValue(ZynValue(value)); }
  virtual void setValue(const ZynTime& value) { setValue(ZynValue(value)); }
  virtual void setValue(const ZynDate& value) { setValue(ZynValue(value)); }
  virtual void setValue(const ZynString& value) { setValue(ZynValue(value)); }
  virtual void setValue(double value) { setValue(ZynValue(value)); }
  virtual void setValue(long long value) { setValue(ZynValue(value)); }
  void setValue(long value) { setValue(static_cast<long long>(value)); }
  virtual void setValue(int value) { setValue(ZynValue(static_cast<long long>(value))); }
  virtual void setValue(bool value) { setValue(ZynValue(value)); }
  virtual void setActualValue(const ZynValue& value);
  void setActualValue(long long value) { setActualValue(ZynValue(value)); }
  void setActualValue(long value) { setActualValue(ZynValue(value)); }
  void setActualValue(int value) { setActualValue(ZynValue(static_cast<long long>(value))); }
  void setActualValue(const ZynString& value) { setActualValue(ZynValue(value)); }
  void setActualValue(const ZynByteArray& value) { setActualValue(ZynValue(value)); }
  void setActualValue(bool value) { setActualValue(ZynValue(value)); }
  void setActualValue(const ZynDate& value) { setActualValue(ZynValue(value)); }
  void setActualValue(const ZynGmtTime& value) { setActualValue(ZynValue(value)); }
  void setActualValue(const ZynGmtTimeStamp& value) { setActualValue(ZynValue(value)); }
  virtual ZynString asLogString();
  // The host's own setActualValue, the value taken without a copy: for a parser filling an
  // element of the host's class, whose setActualValue this is.
  void parserSetActualValue(ZynValue&& value) {
    iValue = std::move(value);
    if (iValue.holdsTextOrBytes()) noteHolding();
  }
  // The same with the value make() returns built in the element itself: no temporary to move
  // from and destroy. Should make throw, the element is left with the empty value.
  template <class Make>
  void parserBuildValue(Make&& make) {
    iValue.~ZynValue();
    try {
      new (&iValue) ZynValue(make());
    } catch (...) {
      new (&iValue) ZynValue();
      throw;
    }
    if (iValue.holdsTextOrBytes()) noteHolding();
  }

  // Tree edits.
  ZynSyntaxElement* createLastChild();
  // Inline: parsers attach every element they make.
  void parserAttachAsLastChild(ZynSyntaxElement* child) { link(child); }
  void parserAttachAfter(ZynSyntaxElement* sibling);  // sibling goes right after this element
  void detach();
  // Unlinks every child (they stay in their pools); a change of the tree.
  void detachChildren();
  // Makes target a copy of this element and its whole subtree (type, name, namespace, value;
  // target's own children are detached first). The copies are target's parser's elements, so
  // the copy outlives this tree. Target must not lie inside this element's subtree.
  void copyTo(ZynSyntaxElement& target);
  // Unlinks every child (they stay in their pools) without marking a change: a parser starting
  // its branch again. Inline: a renewed parser's root has none, for every message.
  void parserDetachChildren() {
    if (iFirstChild) unlinkChildren();
  }
  // Unlinks this element from its parent without marking a change: a parser taking back an
  // element it could not finish.
  void parserUnlink();
  // For a parser taking its root element into a next message: true, and the element as it comes
  // from the pool again (no links, both flags), when it has exactly this type (without flags) and
  // the name of this very constant, and nothing else: no children, no value, no namespace.
  // False, and the element untouched, otherwise. The old links are dropped without being
  // followed: what they point at may be gone.
  // Inline: a kept parser asks it for every message.
  bool parserRenew(std::uint32_t type, const ZynConstText& name) {
    if (iFirstChild || iLastChild || !holdsOnly(type, name)) return false;
    iParent = iPrevious = iNext = nullptr;
    iType = (type & TypeMask) | FirstChildParsed | AllChildrenParsed;
    return true;
  }
  // True when the element is as its parser made it with this type and the name of this very
  // constant and nothing since: no links, both flags, no value, no namespace.
  bool isAsMade(std::uint32_t type, const ZynConstText& name) const {
    return !iFirstChild && !iLastChild && !iParent && !iPrevious && !iNext &&
           (iType & FlagMask) == (FirstChildParsed | AllChildrenParsed) && holdsOnly(type, name);
  }

 protected:
  // The value as stored, without lazy decoding.
  const ZynValue& storedValue() const { return iValue; }
  // The base's setActualValue without a copy: for an element class storing a value it decoded.
  void setStoredValue(ZynValue&& value) {
    iValue = std::move(value);
    if (iValue.holdsTextOrBytes()) noteHolding();
  }
  // The same, given the pool of the element's parser: noted there without a call (for an element
  // class that decodes a value at every first read).
  inline void setStoredValue(ZynValue&& value, ZynSyntaxElementPool& parserPool);
  void markChanged();

 private:
  friend class ZynSyntaxElementPool;
  // For every store that may leave the element holding something its end releases (a text or
  // bytes value, a name with a body, a namespace): its pool then destroys it at a clear.
  void noteHolding() {
    if (iChunk) noteHoldingInPool();
  }
  void noteHoldingInPool();
  // parserDetachChildren's loop.
  void unlinkChildren();
  // Parses the element's children to the last through the lazy accessors (nothing once it has
  // 0x20000000).
  void completeOwnParse();
  // completeOwnParse for an element of its parser's branch (its parent is of the same parser),
  // before an edit of what its parse has still to read; out of line, as only an element the
  // parser has not finished asks.
  void completeBeforeEdit();
  // As last child, no change mark.
  void link(ZynSyntaxElement* child) {
    if (child->iParent) child->detach();
    child->iNext = nullptr;
    linkUnlinked(child);
  }
  // The same for a child that has no links yet (a new element): its next stays null.
  void linkUnlinked(ZynSyntaxElement* child) {
    child->iParent = this;
    child->iPrevious = iLastChild;
    if (iLastChild)
      iLastChild->iNext = child;
    else
      iFirstChild = child;
    iLastChild = child;
  }
  // The type (without flags), the name of this very constant, and nothing else: no value, no
  // namespace.
  bool holdsOnly(std::uint32_t type, const ZynConstText& name) const {
    return (iType & TypeMask) == (type & TypeMask) && iName.data() == name.data &&
           iName.length() == name.length && iNameHash == name.hash && !iNamespace &&
           iValue.kind() == ZynValue::None && !iValue.isValid();
  }
  bool matches(int mode, std::uint32_t type, const ZynString& nameSpace,
               const ZynString& name) const;
  static const ZynString& noNamespace();

  // The hash beside the type word, so that neither leaves a hole in the element.
  std::uint32_t iType = FirstChildParsed | AllChildrenParsed;
  std::uint16_t iNameHash = 0;
  // The number of the pool chunk the element lies in, from 1; 0 for an element its pool cannot
  // tell (see the pool) and one outside any pool.
  std::uint16_t iChunk = 0;
  // The links and the namespace next, ahead of the name and the value: a kept tree's check
  // (isAsMade) then reads the element's first two cache lines and not a third, and a walk
  // along the links finds them beside the type.
  ZynSyntaxElement* iParent = nullptr;
  ZynSyntaxElement* iPrevious = nullptr;
  ZynSyntaxElement* iNext = nullptr;
  ZynSyntaxElement* iFirstChild = nullptr;
  ZynSyntaxElement* iLastChild = nullptr;
  std::unique_ptr<ZynString> iNamespace;  // none while the namespace is the null string
  ZynString iName;
  ZynValue iValue;
  ZynParser* iParser;
};

// The host's own element as a final class: what ZynParser::callElementConstructor builds, so
// that a parser whose elements are all of it may build and destroy them without a call through
// the parser or the virtual destructor (ZynSyntaxElementPool::createAs, destroysAs).
class ZynHostSyntaxElement final : public ZynSyntaxElement {
 public:
  using ZynSyntaxElement::ZynSyntaxElement;
  // It adds no member, so its pool's clear may pass over what holds nothing (see the pool).
  static constexpr bool kDestroysOnlyHostMembers = true;
};

// Element memory of one parser: blocks of the parser's element size (never less than the host's
// element), each built by the parser's callElementConstructor (at the start of the memory it is
// given: the host element is the first base of every element class), all destroyed with the pool.
// The memory is taken a chunk of elements at a time, so that a parser making thousands of elements
// does not ask the allocator for each; the elements lie one after the other in the chunks, in the
// order they were made, so the pool finds them without a list of its own. clear destroys every
// element but keeps the memory of its chunks, up to kKeptBytes, for the elements made next, so
// that a parser used for message after message allocates nothing for its trees, large ones
// included; the next elements go first into the chunks filled last, which the cache is likeliest
// still to hold. The chunks a pool gives up (at its end, or past the kept ones at a clear) go to
// its thread, which keeps up to kKeptBytes of them for the pools it makes next and frees the
// rest, so that a parser made for each message (a fresh group) does not take its memory from
// the system message after message either. A thread frees what it keeps when it ends; a pool
// ending on another thread than the one that filled it hands its chunks to that other thread.
//
// A parser that knows its element class E (final, and what its callElementConstructor builds)
// may build and destroy its elements as E itself (createAs, or a MakerAs for a loop that makes
// many; clearAs): the same elements, without a call through the parser or a virtual destructor
// per element. One whose callElementConstructor
// is final too, so that no element of its pool is of another class, may have every clear of the
// pool destroy them so (destroysAs), whoever clears it.
//
// An element the pool builds with the pool's parser as its parser knows the chunk it lies in
// (the first 65535 chunks), and notes in the pool when it may come to hold something its end
// releases: a text or bytes value, a name with a body (not a view, nor a constant's text), a
// namespace. The pool lists the first kNotedElements elements that note (each once, however
// often it notes) in room of its own, since a small tree has only a few such elements among many
// and noting must not allocate; one more marks the chunks of all of them and of every element
// that notes after it, until the next clear. When E declares kDestroysOnlyHostMembers true (its
// own members need no end), clearAs<E> destroys the listed elements, or those of the marked
// chunks, and leaves the rest, whose ends would release nothing, unread: a tree that was parsed
// and not read costs no pass over its memory. Any element the pool cannot tell (another
// parser's, or past those chunks) makes that clear destroy every element.
class ZynSyntaxElementPool {
 public:
  ZynSyntaxElementPool(ZynParser* parser, std::size_t elementSize);
  ~ZynSyntaxElementPool();
  ZynSyntaxElementPool(const ZynSyntaxElementPool&) = delete;
  ZynSyntaxElementPool& operator=(const ZynSyntaxElementPool&) = delete;

  ZynSyntaxElement* createElement() {
    // A constructor that throws leaves the memory to the next element.
    ZynSyntaxElement* element = construct(nextMemory());
    made(element);
    return element;
  }
  // An element built as E from args in place of callElementConstructor (see above).
  template <class E, class... Args>
  [[gnu::always_inline]] E* createAs(Args&&... args) {
    static_assert(std::is_final<E>::value, "only a final class is built without the parser");
    E* element = new (nextMemory()) E(std::forward<Args>(args)...);
    made(element);
    return element;
  }
  // Makes elements as E in the pool, as createAs does, with the pool's cursor kept in the maker:
  // a parser's loop that makes thousands of elements then does not read the cursor back from the
  // pool after each element's stores (which the compiler must take to change it). The pool stays
  // as createAs leaves it after each element; while a maker is in use, the pool makes elements
  // only through it and is not cleared.
  // The element size rounded up to the alignment every element starts at.
  static constexpr std::size_t strideOf(std::size_t elementSize) {
    return (std::max(elementSize, sizeof(ZynSyntaxElement)) + alignof(std::max_align_t) - 1) /
           alignof(std::max_align_t) * alignof(std::max_align_t);
  }
  template <class E>
  class MakerAs {
   public:
    explicit MakerAs(ZynSyntaxElementPool& pool) : MakerAs(pool, pool.iParser) {}
    // For the pool's parser making its elements, which it gives itself as their parser: passed
    // as the very pointer its elements are given, the test of each element's parser against the
    // pool's is then one the compiler answers.
    MakerAs(ZynSyntaxElementPool& pool, ZynParser* poolsParser)
        : iPool(pool),
          iParser(poolsParser),
          iFree(pool.iFree),
          iEnd(pool.iChunkEnd),
          iChunkNumber(pool.iChunkNumber) {
      static_assert(std::is_final<E>::value, "only a final class is built without the parser");
      if (poolsParser != pool.iParser || pool.iStride != kStride) std::abort();
    }
    template <class... Args>
    [[gnu::always_inline]] E* make(Args&&... args) {
      E* element = build(std::forward<Args>(args)...);
      number(element);
      advance();
      return element;
    }
    // The same, attached to parent as its last child (parserAttachAsLastChild) once it is built:
    // the stores to other objects (parent, its last child, the pool) come after all of the
    // element's own, so that none of the constructor's stores has to be made twice.
    template <class... Args>
    [[gnu::always_inline]] E* makeLastChild(ZynSyntaxElement* parent, Args&&... args) {
      E* element = build(std::forward<Args>(args)...);
      number(element);
      parent->linkUnlinked(element);
      advance();
      return element;
    }

   private:
    // A constructor that throws leaves the memory to the next element.
    template <class... Args>
    [[gnu::always_inline]] E* build(Args&&... args) {
      if (iFree == iEnd) nextChunk();
      unpoison(iFree, kStride);
      return new (iFree) E(std::forward<Args>(args)...);
    }
    void number(E* element) {
      if (element->iParser == iParser)
        element->iChunk = iChunkNumber;
      else
        iPool.iHoldingUntold = true;
    }
    void advance() {
      iFree += kStride;
      iPool.iFree = iFree;
    }
    // Inline too, so that the maker's address is never taken and its members stay values the
    // compiler knows.
    [[gnu::always_inline]] void nextChunk() {
      iPool.nextChunk();
      iFree = iPool.iFree;
      iEnd = iPool.iChunkEnd;
      iChunkNumber = iPool.iChunkNumber;
    }
    ZynSyntaxElementPool& iPool;
    ZynParser* const iParser;
    unsigned char* iFree;
    unsigned char* iEnd;
    // The stride of a pool of elements of E, known to the compiler.
    static constexpr std::size_t kStride = strideOf(sizeof(E));
    std::uint16_t iChunkNumber;
  };
  std::size_t elementSize() const { return iElementSize; }
  std::size_t size() const {
    if (iUsedChunks == 0) return 0;
    const auto* const start = static_cast<const unsigned char*>(iChunks[iUsedChunks - 1]);
    return (iUsedChunks - 1) * kChunkElements + static_cast<std::size_t>(iFree - start) / iStride;
  }
  // size() == 0, told without a division by the stride.
  bool empty() const {
    return iUsedChunks == 0 ||
           (iUsedChunks == 1 && iFree == static_cast<const unsigned char*>(iChunks.front()));
  }
  // size() == 1, asked of a kept tree for every message: told by the pool's own members, as one
  // element in the first chunk leaves the room of all but one before the chunk's end, without
  // the chunk table's load or a division by the stride.
  bool holdsOne() const {
    return iUsedChunks == 1 &&
           static_cast<std::size_t>(iChunkEnd - iFree) == (kChunkElements - 1) * iStride;
  }
  // The pool's one element, or null when it holds none or more.
  ZynSyntaxElement* only() const {
    return holdsOne() ? static_cast<ZynSyntaxElement*>(iChunks.front()) : nullptr;
  }
  // The number of elements the memory taken so far holds, built or not.
  std::size_t capacity() const { return iChunks.size() * kChunkElements; }
  // Destroys every element; the memory of keptChunks() chunks stays for the next ones.
  void clear() {
    if (iClearAs) {
      (this->*iClearAs)();
      return;
    }
    forEach([](ZynSyntaxElement* e) { e->~ZynSyntaxElement(); }, false);
    releaseChunks();
  }
  // From now on clear is clearAs<E>: for a pool whose every element is of the final class E,
  // asked before any is made (see above).
  template <class E>
  void destroysAs() {
    static_assert(std::is_final<E>::value, "only a final class is destroyed without a call");
    iClearAs = &ZynSyntaxElementPool::clearAs<E>;
  }
  // clear for a pool whose elements are all of the final class E (see above).
  template <class E>
  void clearAs() {
    static_assert(std::is_final<E>::value, "only a final class is destroyed without a call");
    const bool noted = destroysOnlyHostMembers<E>(0) && !iHoldingUntold;
    if (noted && iNotedCount <= kNotedElements) {
      for (std::size_t i = 0; i < iNotedCount; ++i) static_cast<E*>(iNoted[i])->~E();
    } else {
      forEach([](ZynSyntaxElement* e) { static_cast<E*>(e)->~E(); }, noted);
    }
    releaseChunks();
  }

  static constexpr std::size_t kChunkElements = 64;
  // How many of the elements that note holding the pool lists (see above): more than a small
  // tree has.
  static constexpr std::size_t kNotedElements = 8;
  static constexpr std::size_t kKeptBytes = 2 * 1024 * 1024;
  std::size_t keptChunks() const { return iKeptChunks; }

 private:
  void* nextMemory() {
    if (iFree == iChunkEnd) nextChunk();
    unpoison(iFree, iStride);
    return iFree;
  }
  void made(ZynSyntaxElement* element) {
    if (element->iParser == iParser)
      element->iChunk = iChunkNumber;
    else
      iHoldingUntold = true;
    iFree += iStride;
  }
  // Every element, in the order they were made; with noted, only those of the chunks marked.
  template <class F>
  void forEach(F destroy, bool noted) {
    std::size_t left = size();
    for (std::size_t chunk = 0; left > 0; ++chunk) {
      const std::size_t count = std::min(left, kChunkElements);
      left -= count;
      if (noted && !iHolding[chunk]) continue;
      unsigned char* at = static_cast<unsigned char*>(iChunks[chunk]);
      for (std::size_t i = 0; i < count; ++i, at += iStride)
        destroy(reinterpret_cast<ZynSyntaxElement*>(at));
    }
  }
  template <class E>
  static constexpr bool destroysOnlyHostMembers(decltype(E::kDestroysOnlyHostMembers)) {
    return E::kDestroysOnlyHostMembers;
  }
  template <class E>
  static constexpr bool destroysOnlyHostMembers(...) {
    return false;
  }
  friend class ZynSyntaxElement;  // notes what its elements come to hold
  // For an element with a chunk number; allocates nothing, as the setters that note do not
  // throw.
  void noteHolding(ZynSyntaxElement* element) {
    if (iNotedCount <= kNotedElements) {
      for (std::size_t i = 0; i < iNotedCount; ++i)
        if (iNoted[i] == element) return;
      if (iNotedCount < kNotedElements) {
        iNoted[iNotedCount++] = element;
        return;
      }
      markNotedChunks();
    }
    iHolding[element->iChunk - 1u] = 1;
  }
  // Past the list: its elements' chunks are marked, and the chunk marks are what a clear reads.
  void markNotedChunks();
  // After the elements are destroyed: frees the chunks beyond the kept ones and starts again at
  // the first. The chunks stay for the next elements; an element of the old tree used after the
  // clear is still an error the address sanitizer reports.
  void releaseChunks() {
    // A tree within the first chunk, the common case: that chunk is first already, none is given
    // up, and no mark was set. Inline: a kept parser's pool is cleared for every message.
    if (iUsedChunks == 1 && iNotedCount <= kNotedElements && iChunks.size() <= iKeptChunks) {
      const std::size_t chunkBytes = kChunkElements * iStride;
      poison(iChunks.front(), chunkBytes);
      iHoldingUntold = false;
      iNotedCount = 0;
      iFree = static_cast<unsigned char*>(iChunks.front());
      iChunkEnd = iFree + chunkBytes;
      iChunkNumber = 1;
      return;
    }
    releaseAllChunks();
  }
  void releaseAllChunks();
  // Makes the next chunk (a kept one first) the one elements are made in.
  void nextChunk();
  // A chunk for the pool (poisoned): one the thread keeps, or new memory.
  void* takeChunk();
  // A chunk the pool no longer holds: to the thread's kept ones, or freed.
  void giveUpChunk(void* chunk) noexcept;

 public:
  // Memory of a cleared pool, and a chunk the thread keeps, is unreadable (to the address
  // sanitizer) until an element is built in it again.
  static void poison(void* memory, std::size_t bytes) {
#ifdef ZYN_POOL_POISONS
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#else
    (void)memory;
    (void)bytes;
#endif
  }
  static void unpoison(void* memory, std::size_t bytes) {
#ifdef ZYN_POOL_POISONS
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#else
    (void)memory;
    (void)bytes;
#endif
  }

 private:
  // The parser's callElementConstructor in memory.
  ZynSyntaxElement* construct(void* memory);

  ZynParser* iParser;
  std::size_t iElementSize;
  std::size_t iStride;      // the element size rounded up to the alignment every element starts at
  std::size_t iKeptChunks;  // kKeptBytes in chunks, at least one
  std::vector<void*> iChunks;
  std::size_t iUsedChunks = 0;  // chunks handed out since the last clear
  // The next element's memory in the chunk in use, and the end of that chunk's memory. The
  // elements made since the last clear are those before it (size).
  unsigned char* iFree = nullptr;
  unsigned char* iChunkEnd = nullptr;
  // What elements have noted (see above): the number listed (kNotedElements + 1 once the list
  // is given up for chunk marks), by chunk whether one may hold something, and whether one the
  // pool cannot tell was made since the last clear; the number elements of the chunk in use are
  // given (0 past the numbers an element holds).
  std::vector<unsigned char> iHolding;
  bool iHoldingUntold = false;
  std::uint8_t iNotedCount = 0;
  std::uint16_t iChunkNumber = 0;
  void (ZynSyntaxElementPool::*iClearAs)() = nullptr;  // set by destroysAs
  // The listed elements, the first iNotedCount.
  ZynSyntaxElement* iNoted[kNotedElements];
};

inline void ZynSyntaxElement::setStoredValue(ZynValue&& value, ZynSyntaxElementPool& parserPool) {
  iValue = std::move(value);
  if (iChunk && iValue.holdsTextOrBytes()) parserPool.noteHolding(this);
}
