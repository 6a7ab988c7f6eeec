/*
 * Keeps a process-wide log of the calls made on data flow gatherers and their proxies. The
 * gatherer and proxy methods that report an event pass it to note, which adds the calling thread's
 * id and stores it in one shared ring under one mutex. Reading, clearing and resizing the ring
 * take that same mutex, so they can run while other threads record.
 */
#include "ZynDataFlowGatherer.hpp"

#include <atomic>
#include <mutex>

#include "ZynRecordRing.hpp"
#include "ZynThreads.hpp"

namespace {

struct Recorder {
  std::mutex mutex;
  ZynRecordRing<ZynDataFlowGatherer::Record> records{ZynDataFlowGatherer::kRecordLimit};
};

Recorder& recorder() {
  static Recorder* instance = new Recorder;  // never destroyed: readers may end late
  return *instance;
}

// Atomic because it is read and set without the recorder's mutex. It does not gate note: events
// are recorded while it is false too.
std::atomic<bool> gEnabled{false};

using Call = ZynDataFlowGatherer::Call;

// The record is made where the ring keeps it, from its fields: one made aside and passed on
// lies in memory written a field at a time and read back whole, a read that waits on the writes.
void note(Call call, const void* object, const ZynDataFlowNode* node = nullptr,
          std::int32_t threadNumber = 0, int type = 0) {
  const std::int32_t threadId = ZynOsQuery::getThreadId();
  Recorder& kept = recorder();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.records.add(ZynDataFlowGatherer::Record{call, object, node, threadNumber, type, threadId});
}

}  // namespace

void ZynDataFlowGatherer::setGatheringEnabled(bool enabled) {
  gEnabled = enabled;
}

bool ZynDataFlowGatherer::gatheringEnabled() {
  return gEnabled;
}

std::vector<ZynDataFlowGatherer::Record> ZynDataFlowGatherer::records() {
  // The lock lasts until the returned vector has been built, so no record is added halfway
  // through.
  std::lock_guard<std::mutex> lock(recorder().mutex);
  return recorder().records.all();
}

void ZynDataFlowGatherer::clearRecords() {
  std::lock_guard<std::mutex> lock(recorder().mutex);
  recorder().records.clear();
}

void ZynDataFlowGatherer::setRecordLimit(std::size_t limit) {
  std::lock_guard<std::mutex> lock(recorder().mutex);
  recorder().records.setLimit(limit);
}

// The caller's threadId is dropped; note stores the id of the thread making this call.
void ZynDataFlowGatherer::record(Record record) {
  note(record.call, record.object, record.node, record.threadNumber, record.type);
}

ZynDataFlowGatherer::ZynDataFlowGatherer() {
  note(Call::GathererCreated, this);
}

ZynDataFlowGatherer::~ZynDataFlowGatherer() {
  // The log holds bare addresses, and a later gatherer may reuse this one; this entry marks where
  // the earlier object's records end.
  note(Call::GathererDeleted, this);
}

void ZynDataFlowGatherer::startGathering(const ZynDataFlowNode* node, std::int32_t threadNumber) {
  note(Call::StartGathering, this, node, threadNumber);
}

void ZynDataFlowGatherer::endGathering() {
  note(Call::EndGathering, this);
}

void ZynDataFlowGatherer::notifyMsgStats(const ZynDataFlowNode* node, NotificationType type) {
  note(Call::GathererNotify, this, node, 0, type);
}

bool ZynDataFlowGathererProxy::checkAndResetGatheringFlags() {
  // The shared flag is read once, so the recorded 1 or 0 matches the returned value even if
  // another thread switches it meanwhile.
  iGathering = ZynDataFlowGatherer::gatheringEnabled();
  note(Call::CheckAndResetGatheringFlags, this, nullptr, 0, iGathering ? 1 : 0);
  return iGathering;
}

ZynDataFlowGatherer& ZynDataFlowGathererProxy::createGatherer() {
  // Made on first use, which also logs GathererCreated; later calls return the same object while
  // iGatherer holds it.
  if (!iGatherer) iGatherer = std::make_shared<ZynDataFlowGatherer>();
  return *iGatherer;
}

void ZynDataFlowGathererProxy::notifyMsgStats(const ZynDataFlowNode* node,
                                              ZynDataFlowGatherer::NotificationType type) {
  note(Call::ProxyNotify, this, node, 0, type);
}

void ZynDataFlowGathererProxy::threadReturningToPool() {
  note(Call::ThreadReturningToPool, this);
}

void ZynDataFlowGathererProxy::setOriginator(const ZynMessage&) {
  note(Call::SetOriginator, this);
}
