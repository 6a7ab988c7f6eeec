#include "ZynVxInputNode.hpp"

#include <cstring>

ZynVxInputNode::MessageErrorList::MessageErrorList(const VXMD* md, std::uint32_t messageNumber)
    : iMessageNumber(messageNumber) {
  if (!md) return;
  std::memcpy(iMsgId, md->MsgId, sizeof iMsgId);
  iPutApplType = md->PutApplType;
  std::memcpy(iPutApplName, md->PutApplName, sizeof iPutApplName);
  std::memcpy(iPutDate, md->PutDate, sizeof iPutDate);
  std::memcpy(iPutTime, md->PutTime, sizeof iPutTime);
}

bool ZynVxInputNode::MessageErrorList::operator==(const MessageErrorList& other) const {
  return std::memcmp(iMsgId, other.iMsgId, sizeof iMsgId) == 0;
}

bool ZynVxInputNode::MessageErrorList::operator<(const MessageErrorList& other) const {
  return std::memcmp(iMsgId, other.iMsgId, sizeof iMsgId) < 0;
}

bool ZynVxInputNode::MessageErrorList::sameMessage(const VXMD& md) const {
  return std::memcmp(iMsgId, md.MsgId, sizeof iMsgId) == 0 && iPutApplType == md.PutApplType &&
         std::memcmp(iPutApplName, md.PutApplName, sizeof iPutApplName) == 0 &&
         std::memcmp(iPutDate, md.PutDate, sizeof iPutDate) == 0 &&
         std::memcmp(iPutTime, md.PutTime, sizeof iPutTime) == 0;
}

// Built on first use: the connection code may consult the list from static objects at load.
std::list<ZynVxInputNode::MessageErrorList>& ZynVxInputNode::errorList() {
  static std::list<MessageErrorList> list;
  return list;
}

ZynSemaphore& ZynVxInputNode::errorListSemaphore() {
  static ZynSemaphore semaphore(ZynString(u"Message-in-error list semaphore"), 1, 1);
  return semaphore;
}

bool ZynVxInputNode::queryMessageEntry(const VXMD* md, std::uint32_t messageNumber) {
  if (!md) return false;
  ZynSemaphoreBase::Semaphore guard(errorListSemaphore());
  std::list<MessageErrorList>& list = errorList();
  for (const MessageErrorList& record : list)
    if (record.messageNumber() == messageNumber && record.sameMessage(*md)) return true;
  list.emplace_back(md, messageNumber);
  return false;
}

void ZynVxInputNode::removeMessageEntry(const VXMD* md) {
  if (!md) return;
  ZynSemaphoreBase::Semaphore guard(errorListSemaphore());
  errorList().remove_if([md](const MessageErrorList& record) { return record.sameMessage(*md); });
}
