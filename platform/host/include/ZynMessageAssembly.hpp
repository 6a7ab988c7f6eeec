// ZynMessageAssembly: what a node passes along with a message.
//
// Contract:
// - Built from (message context, message group, local environment, environment, message,
//   exception list): the three trees besides the message are, in the order the callers pass
//   them, the local environment (per propagation: an output node records where it put the
//   message there), the environment (shared by the whole flow; the statistics originator)
//   and the exception list (what a catch or failure path explains; see
//   ZynDataFlowNode::createExceptionList for its shape).
// - The assembly refers to the trees and the context; it owns none of them, and they must
//   outlive it. A copy refers to the same trees. A copy with a replaced exception list, or
//   (withLocalEnvironment) with a replaced local environment, refers to the other trees of
//   the original.
// - setProxyGatherer makes the assembly point at a statistics proxy (not owned; null until
//   set); a copy points at the same one.
// - Sharing: built and used on one thread (a propagation is a plain call on the propagating
//   thread); the trees are not guarded.
#pragma once

class ZynDataFlowGathererProxy;
class ZynMessage;
class ZynMessageContext;
class ZynMessageGroup;

class ZynMessageAssembly {
 public:
  ZynMessageAssembly(ZynMessageContext* context, ZynMessageGroup* group,
                     ZynMessage& localEnvironment, ZynMessage& environment, ZynMessage& message,
                     ZynMessage& exceptionList)
      : iContext(context),
        iGroup(group),
        iLocalEnvironment(&localEnvironment),
        iEnvironment(&environment),
        iMessage(&message),
        iExceptionList(&exceptionList) {}
  ZynMessageAssembly(const ZynMessageAssembly&) = default;
  ZynMessageAssembly& operator=(const ZynMessageAssembly&) = default;
  ZynMessageAssembly(const ZynMessageAssembly& other, ZynMessage& exceptionList)
      : ZynMessageAssembly(other) {
    iExceptionList = &exceptionList;
  }
  ZynMessageAssembly withLocalEnvironment(ZynMessage& localEnvironment) const {
    ZynMessageAssembly copy(*this);
    copy.iLocalEnvironment = &localEnvironment;
    return copy;
  }

  ZynMessageContext* messageContext() const { return iContext; }
  ZynMessageGroup* messageGroup() const { return iGroup; }
  ZynMessage& localEnvironment() const { return *iLocalEnvironment; }
  ZynMessage& environment() const { return *iEnvironment; }
  ZynMessage& message() const { return *iMessage; }
  ZynMessage& exceptionList() const { return *iExceptionList; }

  void setProxyGatherer(ZynDataFlowGathererProxy& proxy) { iProxy = &proxy; }
  ZynDataFlowGathererProxy* proxyGatherer() const { return iProxy; }

 private:
  ZynMessageContext* iContext;
  ZynMessageGroup* iGroup;
  ZynMessage* iLocalEnvironment;
  ZynMessage* iEnvironment;
  ZynMessage* iMessage;
  ZynMessage* iExceptionList;
  ZynDataFlowGathererProxy* iProxy = nullptr;
};
