// Flow statistics: the gatherer and the per-reader proxy through which nodes report.
//
// Contract:
// - The stand-in gathers nothing: it is a recorder. Every call of a gatherer or a proxy is
//   appended to one process-wide record (which object, which call, the node, the thread
//   number, the notification type, the calling thread), which tests read and clear. The record
//   keeps the newest kRecordLimit calls (setRecordLimit changes it), so that a flow that runs
//   for long does not grow it without end.
// - Whether statistics are gathered is a process-wide switch, off by default
//   (setGatheringEnabled). A proxy's checkAndResetGatheringFlags takes the switch's value as
//   the proxy's "gathering is on" and answers it; the proxy keeps it until its next check, so
//   a reader sees one answer for a whole pass.
// - "The proxy is active" (isActive) means gathering is on and the proxy has a gatherer.
//   createGatherer makes the proxy's gatherer when it has none yet (and answers it either
//   way). A proxy and its copies share one gatherer, deleted with the last of them: the
//   reader's proxy "deletes the gatherer it created" when no assembly still holds a copy.
// - The proxy's own notifyMsgStats records a proxy notification whether or not gathering is
//   on; a gatherer's notifyMsgStats records a gatherer notification. The notification types
//   the callers use are named below; their meaning is the host's and the recorder keeps the
//   number as given.
// - Sharing: a proxy (and its gatherer) belongs to one reader and its thread; assemblies on
//   that thread point at it. The record and the switch are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ZynDataFlowNode;
class ZynMessage;

class ZynDataFlowGatherer {
 public:
  enum NotificationType {
    InputFailure = 1,     // a failed get or parse
    Committed = 2,        // after a commit
    BackedOut = 3,        // after a back-out
    CallFailed = 5,       // a failed queue-manager call
    ExceptionCaught = 7,  // after a catch or failure-terminal exception, or a termination
  };

  enum class Call {
    GathererCreated,
    GathererDeleted,
    StartGathering,
    EndGathering,
    GathererNotify,
    CheckAndResetGatheringFlags,
    ProxyNotify,
    ThreadReturningToPool,
    SetOriginator,
  };
  struct Record {
    Call call;
    const void* object;  // the gatherer or the proxy
    const ZynDataFlowNode* node = nullptr;
    std::int32_t threadNumber = 0;
    int type = 0;
    std::int32_t threadId = 0;
  };

  static constexpr std::size_t kRecordLimit = 100000;

  static void setGatheringEnabled(bool enabled);
  static bool gatheringEnabled();
  static std::vector<Record> records();
  static void clearRecords();
  static void setRecordLimit(std::size_t limit);
  static void record(Record record);

  ZynDataFlowGatherer();
  ~ZynDataFlowGatherer();
  ZynDataFlowGatherer(const ZynDataFlowGatherer&) = delete;
  ZynDataFlowGatherer& operator=(const ZynDataFlowGatherer&) = delete;

  void startGathering(const ZynDataFlowNode* node, std::int32_t threadNumber);
  void endGathering();
  void notifyMsgStats(const ZynDataFlowNode* node, NotificationType type);
};

class ZynDataFlowGathererProxy {
 public:
  ZynDataFlowGathererProxy() = default;
  ZynDataFlowGathererProxy(const ZynDataFlowGathererProxy&) = default;
  ZynDataFlowGathererProxy& operator=(const ZynDataFlowGathererProxy&) = default;

  bool checkAndResetGatheringFlags();
  bool isGathering() const { return iGathering; }
  bool isActive() const { return iGathering && iGatherer; }
  ZynDataFlowGatherer* gatherer() const { return iGatherer.get(); }
  ZynDataFlowGatherer& createGatherer();

  void notifyMsgStats(const ZynDataFlowNode* node, ZynDataFlowGatherer::NotificationType type);
  void threadReturningToPool();
  void setOriginator(const ZynMessage& environment);

 private:
  bool iGathering = false;
  std::shared_ptr<ZynDataFlowGatherer> iGatherer;
};
