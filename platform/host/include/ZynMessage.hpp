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
// - Threads: a message, its tree and its parsers are used by one thread at a time. Nothing is
//   locked, and even reading the tree changes it (navigation parses), so readers do not share a
//   message either. Different messages may be used on different threads at once.
#pragma once

#include <memory>

#include "ZynBuffer.hpp"
#include "ZynParser.hpp"

class ZynMessage {
 public:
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

 private:
  ZynMessageGroup* iGroup;
  const ZynDefaultProperties* iDefaults = nullptr;
  ZynMessageOptions iOptions;
  ZynBuffer iBuffer;
  ZynString iRootClass;
  std::unique_ptr<ZynParser> iRoot;
  ZynWriteBuffer iWritten;
};
