// ZynMessage: a message tree over a bit stream.
//
// Contract:
// - Built over a bit stream (not copied: it must outlive the message) with the class name of its
//   root parser. refreshElementsFromBitStream makes the root parser through the registry and
//   refreshes it; the tree is then parsed lazily as it is read. A root class the registry does
//   not know, and any failure of the first refresh, is a recoverable exception.
// - refreshBitStreamFromElements writes the whole tree (each branch through its parser) into a
//   buffer the message owns and returns a view of it, valid until the next write.
// - A message built with only a group has an empty tree (a root element without parser chain).
// - options() are the message options the message was built with (its "carried" options).
// - ReadCursor and WriteCursor are positions in a message's tree (the root when built on the
//   message). A move to an element that is not there answers false and leaves the cursor
//   where it was. A write cursor adds children to the element it is on; copies of a cursor
//   are independent positions in the same tree.
// - Threads: a message, its tree and its parsers are used by one thread at a time. Nothing is
//   locked, and even reading the tree changes it (navigation parses), so readers do not share a
//   message either. Different messages may be used on different threads at once.
#pragma once

#include <memory>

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
  ZynBuffer refreshBitStreamFromElements(const ZynMessageOptions* options = nullptr);

  ZynSyntaxElement* rootElement() const;
  ZynParser* rootParser() const { return iRoot.get(); }
  ZynMessageGroup* group() const { return iGroup; }
  const ZynMessageOptions& options() const { return iOptions; }

 private:
  ZynMessageGroup* iGroup;
  const ZynDefaultProperties* iDefaults = nullptr;
  ZynMessageOptions iOptions;
  ZynBuffer iBuffer;
  ZynString iRootClass;
  std::unique_ptr<ZynParser> iRoot;
  ZynWriteBuffer iWritten;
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

  const ZynString& name() const { return iAt->name(); }
  bool isName(const ZynString& name) const { return iAt->name() == name; }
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
  // As createLastChild, and the cursor moves onto the new child.
  void moveToNewLastChild(std::uint32_t type, const ZynString& name) {
    iAt = createLastChild(type, name);
  }
  void detachChildren() { iAt->detachChildren(); }
};
