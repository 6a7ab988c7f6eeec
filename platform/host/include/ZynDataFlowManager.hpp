// ZynDataFlowManager: one message flow, with its properties, its nodes and its thread pool.
//
// Contract:
// - A flow is a resource named by its label (label() answers it). Its properties are
//   attributes, validated when set (a refused value throws a ZynConfigurationException WOX2211
//   "Invalid attribute value" with the inserts name, value and the accepted values, and leaves
//   the property as it was), read back as texts and reported in this order:
//     "commitCount"            decimal digits, default "1"         commitCount()
//     "commitInterval"         decimal digits (seconds), default "0"  commitInterval()
//     "coordinatedTransaction" "no" (default) or "yes"             coordinatedTransaction()
//     "additionalInstances"    empty or decimal digits, default "0"; kept as the text given
//   A number too large for 32 bits saturates. Other names go to ZynResource.
// - threadPool() is the flow's one ZynThreadPool; its capacity is "additionalInstances" as a
//   number (empty: 0) and follows every change of it.
// - adoptNode hands a node to the flow, which deletes its adopted nodes when it is destroyed,
//   the last adopted first, before it shuts the pool down (so the input nodes' destructors
//   wait for their readers, and then every pooled thread ends with its clean-ups). A node not
//   adopted belongs to whoever built it, and must not outlive the flow.
// - connect(from, output, to, input) attaches from's output terminal to to's input terminal; a
//   name that is not there throws a ZynConfigurationException WOX2337 "Terminal not found"
//   (inserts: node name, terminal name).
// - Sharing: the properties are read by every reader on every pass while the host may set
//   them: getters and setters are thread-safe. The three numbers a reader reads are atomic, so
//   that reading one takes no lock. Nodes and wiring are set up by the host before
//   the flow runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ZynDataFlowNode.hpp"
#include "ZynResource.hpp"
#include "ZynThreadPool.hpp"

namespace ZynHostMessages {
constexpr std::uint32_t TerminalNotFound = zynMessageNumber(ZynSeverity::Error, 2337);
}  // namespace ZynHostMessages

class ZynDataFlowManager : public ZynResource {
 public:
  static constexpr ZynConstText iCommitCountName{u"commitCount"};
  static constexpr ZynConstText iCommitIntervalName{u"commitInterval"};
  static constexpr ZynConstText iCoordinatedTransactionName{u"coordinatedTransaction"};
  static constexpr ZynConstText iAdditionalInstancesName{u"additionalInstances"};

  explicit ZynDataFlowManager(const ZynString& label) : ZynResource(label) {}
  ~ZynDataFlowManager() override;

  const ZynString& label() const { return name(); }
  std::int32_t commitCount() const;
  std::int32_t commitInterval() const;
  bool coordinatedTransaction() const;
  ZynThreadPool& threadPool() { return iPool; }

  ZynResource& setAttribute(const ZynString& name, const ZynString& value) override;
  ZynString getAttribute(const ZynString& name) const override;
  void reportAllAttributes(List& attributes, bool withValues) const override;

  ZynDataFlowNode& adoptNode(std::unique_ptr<ZynDataFlowNode> node);
  void connect(ZynDataFlowNode& from, const ZynString& output, ZynDataFlowNode& to,
               const ZynString& input);

 private:
  mutable std::mutex iMutex;
  std::atomic<std::int32_t> iCommitCount{1};
  std::atomic<std::int32_t> iCommitInterval{0};
  std::atomic<bool> iCoordinated{false};
  ZynString iAdditionalInstances = ZynString(u"0");
  ZynThreadPool iPool{0};
  std::vector<std::unique_ptr<ZynDataFlowNode>> iNodes;
};
