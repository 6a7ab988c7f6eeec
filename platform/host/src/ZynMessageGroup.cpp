/*
 * Lends out parsers and write buffers kept from earlier messages, so that later ones can reuse
 * them, and settles a context's receive time from its microseconds when it is needed.
 */
#include "ZynMessageGroup.hpp"

#include "ZynParser.hpp"

// Within the calendar, checked at the set: no refusal to come.
void ZynMessageContext::settleReceiveTime() const {
  iReceiveTime = ZynGmtTimeStamp(ZynTimeStamp::fromMicrosecondsSinceEpoch(iReceiveMicroseconds));
  iReceivePending = false;
}

ZynMessageGroup::ZynMessageGroup(const ZynLogSource* source, ZynMessageContext* context)
    : iSource(source), iContext(context) {}

ZynMessageGroup::~ZynMessageGroup() = default;

std::unique_ptr<ZynParser> ZynMessageGroup::takeParser(const ZynString& className) {
  return iKept.take(className);
}

std::unique_ptr<ZynWriteBuffer> ZynMessageGroup::takeWriteBuffer() {
  if (iBuffers.empty()) return std::make_unique<ZynWriteBuffer>();
  // The buffer kept last is handed out first.
  std::unique_ptr<ZynWriteBuffer> buffer = std::move(iBuffers.back());
  iBuffers.pop_back();
  return buffer;
}

void ZynMessageGroup::keepWriteBuffer(std::unique_ptr<ZynWriteBuffer> buffer) {
  // Beyond the maximum, the buffer is simply freed on return, which bounds what the group holds.
  if (!buffer || iBuffers.size() >= kMaxKeptBuffers) return;
  buffer->clear();
  iBuffers.push_back(std::move(buffer));
}
