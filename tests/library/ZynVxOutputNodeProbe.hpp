// The tests' view of the output node's private static data, fields and operations.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ZynVxInputNode.hpp"
#include "ZynVxOutputNode.hpp"

struct ZynVxOutputNodeProbe {
  static std::vector<std::pair<ZynString, const char16_t*>> statics() {
    using N = ZynVxOutputNode;
    return {{N::iClassName, u"ComKovVXOutputNode"},
            {N::iPropertiesFolderName, u"Properties"},
            {N::iVxmdFolderName, u"VXMD"},
            {N::iTransactionPropertyName, u"Transactional"}};
  }
  static const std::string& putApplName() { return ZynVxOutputNode::iPutApplName; }
  static const VXMD& descriptor(const ZynVxOutputNode& node) { return node.iDescriptor; }
  static bool entryPointFound(const ZynVxOutputNode& node) { return node.iLpiPut != nullptr; }
  template <class... Arguments>
  static void putMessage(const ZynVxOutputNode& node, Arguments&&... arguments) {
    node.putMessage(std::forward<Arguments>(arguments)...);
  }
  static void setPutTimeStamp(VXMD& descriptor) { ZynVxOutputNode::setPutTimeStamp(descriptor); }
  static std::int32_t expiryAfter(std::int32_t expiry, const ZynInterval& spent) {
    return ZynVxOutputNode::expiryAfter(expiry, spent);
  }
};

namespace outputtest {

// The library "hpo" looks in, for a scope: the setting the input node's "hpo" uses too.
struct InternalLibrary {
  explicit InternalLibrary(const char* path) : iSaved(ZynVxInputNode::internalLibrary()) {
    set(path);
  }
  ~InternalLibrary() { ZynVxInputNode::setInternalLibrary(iSaved); }
  static void set(const char* path) {
    ZynVxInputNode::setInternalLibrary(ZynString::fromUtf8(path));
  }
  ZynString iSaved;
};

}  // namespace outputtest
