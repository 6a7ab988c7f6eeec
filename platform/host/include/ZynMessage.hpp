// ZynMessage: a message tree over a bit stream.
//
// Contract:
// - Built over a bit stream (not copied: it must outlive the message) with the class name of its
//   root parser. refreshElementsFromBitStream makes the root parser through the registry and
//   refreshes it; the tree is then parsed lazily as it is read. A root class the registry does
//   not know, and any failure of the first refresh, is a recoverable exception.
// - refreshBitStreamFromElements writes the whole tree (each branch through its parser) into a
//   buffer the message owns and returns a view of it, valid until the next write. It may be
//   called on a const message: the written bytes are the message's own, not its tree. A tree
//   whose write would be one copy of its entire bit stream, in the order read (a message written
//   back unchanged), is answered with a view of the bit stream itself and copies nothing; that
//   view is valid as long as the bit stream is.
// - finalize makes a message built over a bit stream ready to be read: it builds the tree from
//   the bit stream unless the tree is already there (a failure is the refresh's exception).
// - setBitStream gives a message a bit stream of its own: a copy of the bytes, with the
//   defaults, options and root parser class given. Its tree (and every element of it) is
//   dropped and built again from the new bytes by the next finalize or refresh; its group stays.
//   defaults() and rootParserClassName() are those the message was built with (or last given),
//   so that a message can be given a bit stream of its own and stay what it was.
// - threadNumber is the thread number of the message context of the message's group, or the
//   calling thread's id (ZynOsQuery::getThreadId) when the message has no group or the group no
//   context.
// - A message built with only a group has an empty tree (a root element without parser chain).
//   isEmptyAsBuilt tells whether it is still exactly that: its own root parser, holding the root
//   element alone, with the root's type and the very name it was built with and nothing else.
// - options() are the message options the message was built with (its "carried" options).
// - ReadCursor and WriteCursor are positions in a message's tree (the root when built on the
//   message). A move to an element that is not there answers false and leaves the cursor
//   where it was. A write cursor adds children to the element it is on; copies of a cursor
//   are independent positions in the same tree.
// - A read cursor built on a message without a tree is on no element: name answers the null
//   string and isName and isValue answer false (nothing else may be asked of it). isName()
//   and isValue() tell whether the element's type has the name bit (0x01000000) or the value
//   bit (0x02000000); isName(name) compares the element's name.
// - The write cursor's createLastChild given only a value makes a value element without a
//   name; given a name and an integer, a 64-bit integer or a value it makes a name-value element.
// - A message with a group gives its parsers back to the group when it ends or gets a new bit
//   stream, and writes into a buffer it takes from the group (given back when it ends), so
//   that a group used for message after message reuses both (ZynMessageGroup.hpp). A write
//   reserves room for the bit stream's length first.
// - Threads: a message, its tree and its parsers are used by one thread at a time. Nothing is
//   locked, and even reading the tree changes it (navigation parses), so readers do not share a
//   message either. Different messages may be used on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZynBuffer.hpp"
#include "ZynParser.hpp"
#include "ZynSyntaxElement.hpp"

class ZynMessage {
 public:
  class ReadCursor;
  class WriteCursor;

  explicit ZynMessage(ZynMessageGroup* group);
  ZynMessage(ZynMessageGroup* group, const ZynDefaultProperties* defaults,
             const ZynMessageOptions& options, const ZynBuffer& buffer,
             const ZynString& rootParserClassName);
  ~ZynMessage();
  ZynMessage(const ZynMessage&) = delete;
  ZynMessage& operator=(const ZynMessage&) = delete;

  void refreshElementsFromBitStream(int flags = 0);
  ZynBuffer refreshBitStreamFromElements(const ZynMessageOptions* options = nullptr) const;
  void finalize();
  void setBitStream(const ZynDefaultProperties* defaults, const ZynMessageOptions& options,
                    const ZynBuffer& bytes, const ZynString& rootParserClassName);
  std::int32_t threadNumber() const;
  bool isEmptyAsBuilt() const;

  ZynSyntaxElement* rootElement() const;
  ZynParser* rootParser() const { return iRoot.get(); }
  ZynMessageGroup* group() const { return iGroup; }
  const ZynMessageOptions& options() const { return iOptions; }
  const ZynDefaultProperties* defaults() const { return iDefaults; }
  const ZynString& rootParserClassName() const { return iRootClass; }

 private:
  ZynMessageGroup* iGroup;
  const ZynDefaultProperties* iDefaults = nullptr;
  ZynMessageOptions iOptions;
  ZynBuffer iBuffer;
  ZynString iRootClass;
  // The root parser goes back to the group under the class name it was made for.
  void releaseRoot();

  std::unique_ptr<ZynParser> iRoot;
  mutable std::unique_ptr<ZynWriteBuffer> iWritten;
  std::vector<std::uint8_t> iOwnedBytes;  // the bit stream given by setBitStream
};

class ZynMessage::ReadCursor {
 public:
  explicit ReadCursor(const ZynMessage& message) : iAt(message.rootElement()) {}
  explicit ReadCursor(ZynSyntaxElement* element) : iAt(element) {}

  ZynSyntaxElement* element() const { return iAt; }
  bool moveToChild(const ZynPath& path) { return moveTo(iAt->child(path)); }
  bool moveToFirstChild() { return moveTo(iAt->firstChild()); }
  bool moveToLastChild() { return moveTo(iAt->lastChild()); }
  bool moveToNextSibling() { return moveTo(iAt->nextSibling()); }
  bool moveToParent() { return moveTo(iAt->parent()); }

  const ZynString& name() const;
  bool isName(const ZynString& name) const { return iAt && iAt->name() == name; }
  bool isName() const { return iAt && (iAt->typeWithoutFlags() & ZynSyntaxElement::NameType); }
  bool isValue() const { return iAt && (iAt->typeWithoutFlags() & ZynSyntaxElement::ValueType); }
  ZynValue value() const { return iAt->value(); }

 protected:
  bool moveTo(ZynSyntaxElement* element) {
    if (!element) return false;
    iAt = element;
    return true;
  }
  ZynSyntaxElement* iAt;
};

class ZynMessage::WriteCursor : public ReadCursor {
 public:
  using ReadCursor::ReadCursor;

  // A new last child of the cursor's element; the cursor stays where it is.
  ZynSyntaxElement* createLastChild(std::uint32_t type, const ZynString& name) {
    ZynSyntaxElement* child = iAt->createLastChild();
    child->setType(type);
    child->setName(name);
    return child;
  }
  ZynSyntaxElement* createLastChild(std::uint32_t type, const ZynString& name,
                                    const ZynValue& value) {
    ZynSyntaxElement* child = createLastChild(type, name);
    child->setValue(value);
    return child;
  }
  ZynSyntaxElement* createLastChild(const ZynValue& value) {
    return createLastChild(ZynSyntaxElement::ValueType, ZynString(u""), value);
  }
  ZynSyntaxElement* createLastChild(const ZynString& name, std::int32_t value) {
    return createLastChild(name, ZynValue(value));
  }
  ZynSyntaxElement* createLastChild(const ZynString& name, std::int64_t value) {
    return createLastChild(name, ZynValue(static_cast<long long>(value)));
  }
  ZynSyntaxElement* createLastChild(const ZynString& name, const ZynValue& value) {
    return createLastChild(ZynSyntaxElement::NameValueType, name, value);
  }
  // As createLastChild, and the cursor moves onto the new child.
  void moveToNewLastChild(std::uint32_t type, const ZynString& name) {
    iAt = createLastChild(type, name);
  }
  void detachChildren() { iAt->detachChildren(); }
};
