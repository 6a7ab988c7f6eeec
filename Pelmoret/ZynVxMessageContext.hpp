// ZynVxMessageContext: the context of a message read by the input node (kind 1, transport
// "VX"), with the reader's connection, the input queue's handle and the queue's name.
#pragma once

#include <cstdint>

#include "ZynMessageGroup.hpp"
#include "ZynString.hpp"

class ZynVxConnection;

class ZynVxMessageContext : public ZynMessageContext {
 public:
  static constexpr std::int32_t kKind = 1;

  ZynVxMessageContext();
  ~ZynVxMessageContext() override;

  // The context of a message read by the input node, or null for any other.
  static ZynVxMessageContext* of(ZynMessageContext* context) {
    return context && context->kind() == kKind ? static_cast<ZynVxMessageContext*>(context)
                                               : nullptr;
  }

  ZynVxConnection* iConnection = nullptr;  // not owned: the connection manager's
  std::int32_t iQueueHandle = -1;
  ZynString iQueueName{u""};
};
