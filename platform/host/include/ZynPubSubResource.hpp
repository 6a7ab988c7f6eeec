// The publish/subscribe engine, registered as "DynamicSubscriptionEngine", which the output node
// tells of destinations it could not put to.
//
// Contract:
// - temporaryDestinationFailed(queueManagerName, queueName, correlationText, creationTime): a
//   temporary dynamic destination (the instance created at that date and time) is gone. The
//   answer is the engine's; callers do not use it.
// - destinationFailed(queueManagerName, queueName, correlationText): a put to the destination
//   failed; true when the message is to go to the dead-letter queue instead.
// - Abstract: the stand-in host registers no engine of its own (test doubles record the calls
//   and choose the answers).
// - Sharing: called on any flow thread, by several at once; implementations must allow it.
#pragma once

#include "ZynResource.hpp"
#include "ZynString.hpp"

class ZynPubSubResource : public ZynResource {
 public:
  static constexpr ZynConstText iResourceName{u"DynamicSubscriptionEngine"};
  explicit ZynPubSubResource(const ZynString& name = ZynString(iResourceName))
      : ZynResource(name) {}

  virtual bool temporaryDestinationFailed(const ZynString& queueManagerName,
                                          const ZynString& queueName,
                                          const ZynString& correlationText,
                                          const ZynString& creationTime) = 0;
  virtual bool destinationFailed(const ZynString& queueManagerName, const ZynString& queueName,
                                 const ZynString& correlationText) = 0;
};
