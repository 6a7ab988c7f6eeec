// ZynVxInputNode: the queue input node. So far: its process-wide list of messages in error, by
// which an error met while handling one message is logged once however often it comes back.
#pragma once

#include <cstdint>
#include <list>

#include "VxApi.hpp"
#include "ZynSemaphore.hpp"

class ZynVxInputNode {
 public:
  // One (message identity, message number) record.
  class MessageErrorList {
   public:
    MessageErrorList(const VXMD* md, std::uint32_t messageNumber);
    ~MessageErrorList() = default;
    MessageErrorList(const MessageErrorList&) = default;
    MessageErrorList& operator=(const MessageErrorList&) = default;

    // Equal message identifiers.
    bool operator==(const MessageErrorList& other) const;
    // Message identifiers compared byte by byte as unsigned values.
    bool operator<(const MessageErrorList& other) const;

    // The same message: identifier, put-application type and name, put date and time.
    bool sameMessage(const VXMD& md) const;
    std::uint32_t messageNumber() const { return iMessageNumber; }

   private:
    std::uint8_t iMsgId[24] = {};
    std::int32_t iPutApplType = 0;
    char iPutApplName[28] = {};
    char iPutDate[8] = {};
    char iPutTime[8] = {};
    std::uint32_t iMessageNumber = 0;
  };

  // True when the number has been recorded for the message already; otherwise records it.
  static bool queryMessageEntry(const VXMD* md, std::uint32_t messageNumber);
  // Forgets every record of the message.
  static void removeMessageEntry(const VXMD* md);

 private:
  static std::list<MessageErrorList>& errorList();
  static ZynSemaphore& errorListSemaphore();
};
