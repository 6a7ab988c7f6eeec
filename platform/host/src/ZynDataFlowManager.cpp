/*
 * Owns the nodes of a flow, joins their terminals and keeps four attributes that are set and read
 * as text. Nodes come in through adoptNode, and connect then links two of them by terminal name.
 * setAttribute checks the text before it stores a value, under the mutex that getAttribute also
 * takes, while the commit getters read atomics without it. Names not handled here go on to
 * ZynResource.
 */
#include "ZynDataFlowManager.hpp"

#include <utility>

namespace {

// An empty string passes, as the loop finds nothing to reject; "12" passes and "-1" fails on its
// sign.
bool allDigits(const ZynString& value) {
  for (char16_t unit : value.view())
    if (unit < u'0' || unit > u'9') return false;
  return true;
}

[[noreturn]] void refuse(const ZynLogSource* flow, const ZynString& name, const ZynString& value,
                         const char16_t* accepted) {
  zynThrow(ZYN_EXCEPTION(ZynConfigurationException, flow, "ZynDataFlowManager::setAttribute",
                         ZynHostMessages::InvalidAttributeValue, "Invalid attribute value")
           << name << value << accepted);
}

}  // namespace

// Nodes go last adopted first, and their destructors run before the pool is shut down.
ZynDataFlowManager::~ZynDataFlowManager() {
  while (!iNodes.empty()) iNodes.pop_back();
  iPool.shutdown();
}

std::int32_t ZynDataFlowManager::commitCount() const {
  return iCommitCount.load(std::memory_order_relaxed);
}

std::int32_t ZynDataFlowManager::commitInterval() const {
  return iCommitInterval.load(std::memory_order_relaxed);
}

bool ZynDataFlowManager::coordinatedTransaction() const {
  return iCoordinated.load(std::memory_order_relaxed);
}

ZynResource& ZynDataFlowManager::setAttribute(const ZynString& name, const ZynString& value) {
  std::lock_guard<std::mutex> lock(iMutex);
  if (name == iCommitCountName || name == iCommitIntervalName) {
    if (value.isEmpty() || !allDigits(value)) refuse(this, name, value, u"n >= 0");
    (name == iCommitCountName ? iCommitCount : iCommitInterval) = zynWcsToInt(value);
  } else if (name == iCoordinatedTransactionName) {
    if (value != ZynString(u"yes") && value != ZynString(u"no"))
      refuse(this, name, value, u"no, yes");
    iCoordinated = value == ZynString(u"yes");
  } else if (name == iAdditionalInstancesName) {
    if (!allDigits(value)) refuse(this, name, value, u"n >= 0");
    // Kept as text, so "04" reads back as "04" while the pool gets a number.
    iAdditionalInstances = value;
    iPool.setCapacity(zynWcsToInt(value));
  } else {
    // Runs with iMutex held, and std::mutex is not recursive: the base must not call back into
    // setAttribute or getAttribute of this object.
    return ZynResource::setAttribute(name, value);
  }
  return *this;
}

ZynString ZynDataFlowManager::getAttribute(const ZynString& name) const {
  std::lock_guard<std::mutex> lock(iMutex);
  if (name == iCommitCountName) return zynIntToWcs(iCommitCount);
  if (name == iCommitIntervalName) return zynIntToWcs(iCommitInterval);
  if (name == iCoordinatedTransactionName) return ZynString(iCoordinated ? u"yes" : u"no");
  if (name == iAdditionalInstancesName) return iAdditionalInstances;
  return ZynResource::getAttribute(name);
}

void ZynDataFlowManager::reportAllAttributes(List& attributes, bool withValues) const {
  ZynResource::reportAllAttributes(attributes, withValues);
  // getAttribute locks for itself, so holding iMutex here would deadlock; the values are read one
  // by one, not as one snapshot.
  for (const ZynConstText& name : {iCommitCountName, iCommitIntervalName,
                                   iCoordinatedTransactionName, iAdditionalInstancesName})
    attributes.addItem(name, withValues ? getAttribute(name) : ZynString(u""));
}

// The node must not be null, since the result dereferences it.
ZynDataFlowNode& ZynDataFlowManager::adoptNode(std::unique_ptr<ZynDataFlowNode> node) {
  iNodes.push_back(std::move(node));
  return *iNodes.back();
}

void ZynDataFlowManager::connect(ZynDataFlowNode& from, const ZynString& output,
                                 ZynDataFlowNode& to, const ZynString& input) {
  ZynDataFlowTerminal* source = from.outputTerminal(output);
  ZynDataFlowTerminal* target = to.inputTerminal(input);
  if (!source || !target) {
    // With both terminals missing, the output side is the one reported.
    const bool sourceMissing = source == nullptr;
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynDataFlowManager::connect",
                           ZynHostMessages::TerminalNotFound, "Terminal not found")
             << (sourceMissing ? from.name() : to.name()) << (sourceMissing ? output : input));
  }
  source->attach(*target);
}
