// What one reader of the input node keeps across its passes, and what one pass keeps; shared
// by the reader loop and the backout handling, and by nothing else.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ZynDataFlowGatherer.hpp"
#include "ZynHostResources.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxOrderedDispatch.hpp"

// A queue name and the queue that it resolves to, once the queue manager has answered.
struct ZynVxResolvedQueue {
  ZynString name{ZynConstText(u"")};
  ZynString queue{ZynConstText(u"")};
  bool known = false;
};

struct ZynVxInputNode::Reader {
  Reader(ZynOsThread& t, Context& c, const ZynString& token, ZynAsymetricMutex& lock)
      : thread(t),
        context(c),
        handleLock(token),
        pass(lock, ZynAsymetricMutex::LeftMutex::Unlocked, -1) {}

  ZynOsThread& thread;
  Context& context;
  ZynVxConnection* connection = nullptr;
  ZynVxHandleLock handleLock;
  ZynAsymetricMutex::LeftMutex pass;
  ZynString lastOpened{ZynConstText(u"")};
  // The queue its gets read as the queue manager resolves it (the base queue behind an alias),
  // as ordered dispatch names it, and the "queueName" it was resolved for.
  ZynString orderQueue{ZynConstText(u"")};
  ZynString orderQueueOf{ZynConstText(u"")};
  // The backout requeue and dead-letter queues as the queue manager resolves them.
  ZynVxResolvedQueue requeueQueue, deadLetterQueue;
  std::int32_t connectFailures = 0, connectLogInterval = 1;
  std::int32_t beginWarnings = 0, beginLogInterval = 1;
  std::int32_t getFailures = 0, getLogInterval = 1;
  std::int32_t sinceResize = 0, largest = 0;
  std::int32_t pending = 0;
  // Also set by a get under sync point in an uncoordinated flow, which opens the connection's
  // unit of work as VXBEGIN does: cleared by every commit and back-out.
  bool inUnitOfWork = false;
  // With group commit: the last message got belongs to a group whose last message has not
  // been got yet.
  bool groupOpen = false;
  // groupOpen as the unit's first get under syncpoint found it: a back-out reopens the unit's
  // messages, its group's among them, on the queue.
  bool groupOpenAtUnitStart = false;
  int granted = 0;
  std::unique_ptr<Parameters> spare;
  LGO internalOptions{};
  ZynDataFlowGathererProxy proxy;
  ZynCciThreadManager* threads = nullptr;
  ZynString queueManagerName;
  bool firstPass = true;
  bool leave = false;
  bool leftCleanly = false;
  std::int32_t commitCount = 1, commitInterval = 0;
  // The internal sync point the pass commits through ("hpo"), read in the pass: a commit
  // between passes goes through it too.
  LpiSPISyncPointFunction syncPoint = nullptr;
  // The messages got under syncpoint in the open unit of work, in get order, and whether their
  // give-backs and failures are written for a back-out to come.
  std::vector<ZynVxGiveBacks::Got> unitMessages;
  bool unitRecorded = false;
  // The reader's gets as the give-back records see them, and what its last get could return.
  ZynVxGiveBacks::Gets gets{ZynVxGiveBacks::process()};
  ZynVxGiveBacks::Reach reach;
  // In logical order, the last message got belongs to a group whose last message has not been
  // got: the next get continues the group, whatever the queue's order.
  bool inGroup = false;
  // inGroup as the unit's first get under syncpoint found it, which may be inside a group whose
  // earlier messages were committed or got without syncpoint: a back-out returns the handle's
  // logical order there, and only a unit with such a get moves it back at all (a message got
  // without syncpoint has left the queue, and the handle stays past it).
  bool inGroupAtUnitStart = false;
  // The message in hand was got so.
  bool continuesGroup = false;
  // One pass.
  bool begunThisPass = false, gotMessage = false, getWarning = false, lastInGroup = false;
  bool transactional = false, keyed = false;
  // What the backout threshold compares for the message in hand: its BackoutCount less its
  // give-backs, never less than its failures nor more than its BackoutCount.
  std::int32_t failures = 0;
  // The message in hand is the last of unitMessages; between passes there is none in hand.
  bool currentInUnit = false;
  ZynString key{ZynConstText(u"")};
  std::optional<ZynSemaphoreBase::Semaphore> dispatch;
  std::int32_t dataLength = 0, completionCode = 0, reasonCode = 0;

  // The connection's own handle, not a copy: a commit per message copies no name.
  const ZynVxQmgrHandle& qmh() const {
    static const ZynVxQmgrHandle kNone;
    return connection ? connection->queueManagerHandle() : kNone;
  }
  VXMD& descriptor() { return *reinterpret_cast<VXMD*>(context.buffer().data()); }
  bool keyedMode(std::int32_t orderMode) const {
    return orderMode == OrderByUserId || orderMode == OrderByCorrelId;
  }
};
