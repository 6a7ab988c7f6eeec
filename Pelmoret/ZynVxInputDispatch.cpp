// The readers' side of ordered dispatch: each keyed get and what it found told to the dispatch
// state (a ZynVxOrderedDispatch under a mutex of its own), the waits on a reader's Context, and
// the records of give-backs and failures that the backout threshold reads.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynVxGetTurns.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxOrderedDispatch.hpp"
#include "ZynVxReaderState.hpp"

namespace {

using Guard = ZynSemaphoreBase::Semaphore;
using Order = ZynVxOrderedDispatch;

[[noreturn]] void inconsistent(const char* function, const char* text, const char* insert) {
  zynThrow(
      ZYN_EXCEPTION(ZynFatalException, nullptr, function, ZynVxMessages::DispatchInconsistent, text)
      << insert);
}

ZynVxInputNode::Context* contextOf(const void* reader) {
  return static_cast<ZynVxInputNode::Context*>(const_cast<void*>(reader));
}

}  // namespace

// Built on first use, so that they are there for any static object that needs them at load.
ZynVxOrderedDispatch& ZynVxInputNode::dispatchList() {
  static Order order;
  return order;
}

ZynVxGetTurns& ZynVxInputNode::getTurns() {
  static ZynVxGetTurns turns;
  return turns;
}

// The per-key state takes its own mutex, after the dispatch-list semaphore: a reader that hands
// its key on or says its unit ended does not wait for a get that holds the semaphore.
std::mutex& ZynVxInputNode::dispatchListMutex() {
  static std::mutex mutex;
  return mutex;
}

// Under the state's mutex: the change, then the wakes it calls for.
template <typename Change>
auto ZynVxInputNode::changeDispatch(Change change) {
  std::lock_guard<std::mutex> lock(dispatchListMutex());
  Order::Wakes wakes;
  if constexpr (std::is_void_v<decltype(change(dispatchList(), wakes))>) {
    change(dispatchList(), wakes);
    wake(wakes);
  } else {
    auto result = change(dispatchList(), wakes);
    wake(wakes);
    return result;
  }
}

bool ZynVxInputNode::dispatchKey(const VXMD& md, ZynString& key) const {
  if (iOrderMode == OrderByUserId) {
    key = ZynConverter::localToUnicode(
        md.UserIdentifier,
        static_cast<std::int32_t>(strnlen(md.UserIdentifier, sizeof md.UserIdentifier)));
    return true;
  }
  if (iOrderMode != OrderByCorrelId) return false;
  bool any = false;
  for (std::size_t i = 0; i < sizeof md.CorrelId; ++i)
    any = any || (md.CorrelId[i] & iCorrelIdMask[i]) != 0;
  // The mask only selects the messages that take part; the key is the whole CorrelId.
  if (any) key = convertBinaryToHexString(md.CorrelId, sizeof md.CorrelId);
  return any;
}

void ZynVxInputNode::wake(const std::vector<const void*>& readers) {
  if (readers.empty()) return;
  Guard guard(contextListSemaphore());
  const ContextList& list = contextList();
  for (const void* reader : readers) {
    Context* context = contextOf(reader);
    const bool listed = std::any_of(
        list.begin(), list.end(), [context](const auto& entry) { return entry.second == context; });
    if (!listed)
      inconsistent("ZynVxInputNode::waitForDispatch", "Internal thread context could not be found",
                   "Thread context could not be located");
    context->iSemaphore.release();
  }
}

bool ZynVxInputNode::waitForDispatch(Context& context, const ZynString& key, ZynOsThread&,
                                     Guard& guard, const DispatchTurn* turn) {
  // A waiting reader is woken when its turn is decided; it looks again at this interval too.
  static constexpr std::int32_t kLookAgainMs = 1000;
  ZynTraceScope trace("ZynVxInputNode::waitForDispatch", key);
  guard.lock();
  Order::Message message;
  if (turn) {
    message.queue = turn->queue;
    message.syncpoint = turn->syncpoint;
    if (turn->md) {
      message.identity = Order::Identity::of(*turn->md);
      message.identified = true;
      message.priority = turn->md->Priority;
      message.backoutCount = turn->md->BackoutCount;
    }
  }
  // Taken while the guard is held, so that a wake before the reader blocks is not lost.
  context.iSemaphore.acquire();
  Order& order = dispatchList();
  Order::Decision decision = changeDispatch([&](Order& o, Order::Wakes& wakes) {
    return o.got(&context, key, message, turn && turn->continuesGroup, wakes,
                 turn && turn->staysInGroup);
  });
  if (decision == Order::Decision::Wait) {
    guard.unlock();  // other readers get while this one waits
    for (;;) {
      context.iSemaphore.acquire(kLookAgainMs);
      std::lock_guard<std::mutex> lock(dispatchListMutex());
      decision = order.decision(&context);
      if (decision != Order::Decision::Wait) break;
    }
  }
  context.iSemaphore.release();
  guard.unlock();
  return decision != Order::Decision::GiveBack;
}

void ZynVxInputNode::dispatchThread(Context& context, const ZynString& key, bool mustBePresent) {
  static const char* const kFunction = "ZynVxInputNode::dispatchThread";
  ZynTraceScope trace(kFunction, key, mustBePresent);
  Order& order = dispatchList();
  std::lock_guard<std::mutex> lock(dispatchListMutex());
  // An exception path may call for a key under which the reader never ran: nothing is its.
  if (!order.runs(&context, key)) {
    if (!mustBePresent) return;
    if (!order.listed(key))
      inconsistent(kFunction, "Could not find user in process queue",
                   "Unable to find user in dispatch list");
    inconsistent(kFunction, "Executing thread was not marked as the active thread",
                 "Currently executing thread not marked as active");
  }
  Order::Wakes wakes;
  order.finished(&context, wakes);
  wake(wakes);
}

void ZynVxInputNode::noteAdmission() {
  changeDispatch(
      [this](Order& o, Order::Wakes& wakes) { o.nodeAdmits(this, admitsReaders(), wakes); });
}

void ZynVxInputNode::noteGone() {
  changeDispatch([this](Order& o, Order::Wakes& wakes) { o.nodeGone(this, wakes); });
}

void ZynVxInputNode::joinDispatch(Reader& reader) {
  Order& order = dispatchList();
  std::lock_guard<std::mutex> lock(dispatchListMutex());
  order.readerStarts(&reader.context, this);
}

void ZynVxInputNode::leaveDispatch(Context& context) {
  changeDispatch([&context](Order& o, Order::Wakes& wakes) { o.readerEnds(&context, wakes); });
}

bool ZynVxInputNode::holdsKeys(Reader& reader) const {
  Order& order = dispatchList();
  std::lock_guard<std::mutex> lock(dispatchListMutex());
  return order.holds(&reader.context);
}

void ZynVxInputNode::lockForGet(Reader& reader) {
  // While another's get waits on an empty queue, its own would find the queue empty and commit
  // what is pending: it commits now, rather than wait up to a slice of the other's get for the
  // guard. It looks once it is counted as waiting, so that a get whose empty wait begins after
  // the look gives it the guard before that wait. A unit of work begun for the flow's
  // coordinated transaction ends with its pass, as it always does.
  ZynVxGetTurns& turns = getTurns();
  turns.lock(*reader.dispatch, [&] {
    if (reader.pending > 0 && !reader.groupOpen && !coordinated() && turns.anyEmptyWait())
      commitNow(reader);
  });
}

// Nodes that read one queue, one of them through an alias, order its messages as one queue and
// share its give-back records.
const ZynString& ZynVxInputNode::orderQueue(Reader& reader) {
  if (reader.orderQueueOf == iQueueName && reader.orderQueue.length() != 0)
    return reader.orderQueue;
  // Until the queue manager has answered, the node's name stands for the queue, asked again next
  // time.
  reader.orderQueueOf = ZynString();
  reader.orderQueue = iQueueName;
  if (!reader.connection) return reader.orderQueue;
  const std::int32_t selector = VXCA_BASE_Q_NAME;
  char base[48];
  std::int32_t completionCode = VXCC_FAILED, reasonCode = 0;
  VXINQ(static_cast<std::int32_t>(*reader.connection),
        static_cast<std::int32_t>(reader.handleLock.handle()), 1, &selector, 0, nullptr,
        sizeof base, base, &completionCode, &reasonCode);
  if (completionCode != VXCC_OK) {
    // A queue that is no alias has no base queue: it is the queue the node names.
    if (reasonCode == VXRC_SELECTOR_NOT_FOR_TYPE) reader.orderQueueOf = iQueueName;
    return reader.orderQueue;
  }
  reader.orderQueueOf = iQueueName;
  std::size_t length = sizeof base;
  while (length > 0 && (base[length - 1] == ' ' || base[length - 1] == '\0')) --length;
  if (length > 0)
    reader.orderQueue = ZynConverter::localToUnicode(base, static_cast<std::int32_t>(length));
  return reader.orderQueue;
}

void ZynVxInputNode::beforeKeyedGet(Reader& reader, bool waits) {
  Order& order = dispatchList();
  if (waits) getTurns().giveWay(*reader.dispatch);
  bool commitFirst = false;
  {
    std::lock_guard<std::mutex> lock(dispatchListMutex());
    commitFirst = order.mustCommitFirst(&reader.context);
  }
  // Inside an open message group there is no commit before its last message: a circle of
  // readers that this leaves is broken by sending the youngest back.
  if (commitFirst && !(groupCommit() && reader.groupOpen)) commitNow(reader);
  const ZynString& queue = orderQueue(reader);
  const Order::Selection selection =
      Order::Selection::of(reader.descriptor(), (iMatchMsgId ? VXMO_MATCH_MSG_ID : 0) |
                                                    (iMatchCorrelId ? VXMO_MATCH_CORREL_ID : 0));
  std::lock_guard<std::mutex> lock(dispatchListMutex());
  order.getStarts(&reader.context, queue, selection);
}

void ZynVxInputNode::foundNothing(Reader& reader) {
  changeDispatch([&](Order& o, Order::Wakes& wakes) {
    o.gotNothing(&reader.context, iLogicalOrder && reader.inGroup, wakes);
  });
}

bool ZynVxInputNode::takeTurn(Reader& reader) {
  reader.keyed = dispatchKey(reader.descriptor(), reader.key);
  const bool inGroup = iLogicalOrder && reader.inGroup;
  // A message without a key is processed under the guard that its get took; one that ends a
  // group frees the key held for the group's continuation.
  if (!reader.keyed) {
    if (reader.continuesGroup && !inGroup)
      changeDispatch([&](Order& o, Order::Wakes& wakes) { o.leftGroup(&reader.context, wakes); });
    return true;
  }
  const DispatchTurn turn{&reader.descriptor(), orderQueue(reader), reader.currentInUnit,
                          reader.continuesGroup, inGroup};
  if (waitForDispatch(reader.context, reader.key, reader.thread, *reader.dispatch, &turn))
    return true;
  // Its message goes back, with the unit's others: none of them failed.
  reader.keyed = false;
  giveBack(reader);
  return false;
}

void ZynVxInputNode::giveBack(Reader& reader) {
  unitGoesBack(reader, UnitEnd::GivenBack);
  backOutUnitOfWork(reader.qmh(), reader.inUnitOfWork);
  reader.pending = 0;
  reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::BackedOut);
  unitEnded(reader, UnitEnd::GivenBack);
}

void ZynVxInputNode::finishTurn(Reader& reader, bool mustBePresent) {
  if (reader.keyed) dispatchThread(reader.context, reader.key, mustBePresent);
}

void ZynVxInputNode::unitGoesBack(Reader& reader, UnitEnd end) {
  if (reader.unitMessages.empty() || reader.unitRecorded) return;
  reader.gets.records().unitBackedOut(
      orderQueue(reader), reader.unitMessages, reader.currentInUnit,
      end == UnitEnd::GivenBack ? ZynVxGiveBacks::Cause::Dispatch : ZynVxGiveBacks::Cause::Other);
  reader.unitRecorded = true;
}

void ZynVxInputNode::unitEnded(Reader& reader, UnitEnd end, bool blocked) {
  const bool committed = end == UnitEnd::Committed;
  ZynVxGiveBacks& records = reader.gets.records();
  if (committed) {
    if (!reader.unitMessages.empty() && records.size() != 0) {
      const ZynString& queue = orderQueue(reader);
      for (const ZynVxGiveBacks::Got& message : reader.unitMessages)
        records.ended(queue, message.identity);
    }
  } else {
    unitGoesBack(reader, end);
    // Back on the queue, from now on a get can show them gone.
    if (!reader.unitMessages.empty()) records.backOnQueue(orderQueue(reader), reader.unitMessages);
    // The queue manager returns the handle's logical order to where the unit's first get under
    // syncpoint found it, and a group begun in the unit is no longer open: left open, it would
    // keep the reader from committing the messages it gets next.
    if (!reader.unitMessages.empty()) {
      reader.inGroup = reader.inGroupAtUnitStart;
      reader.groupOpen = reader.groupOpenAtUnitStart;
    }
  }
  reader.unitMessages.clear();
  reader.unitRecorded = false;
  reader.currentInUnit = false;
  // The dispatch hears of a back-out once its messages are back on the queue: a place is made
  // after its message is back.
  const bool newlyBlocked = changeDispatch([&](Order& o, Order::Wakes& wakes) {
    if (committed) {
      o.committed(&reader.context, wakes);
      return false;
    }
    // Back before its group, or with its connection gone, the key held for the group's
    // continuation is free.
    return o.backedOut(&reader.context, blocked, wakes, !(iLogicalOrder && reader.inGroup));
  });
  if (newlyBlocked)
    ZynLog::trace("Dispatch key blocked by a message that goes back on every attempt")
        << reader.key << iQueueName;
}
