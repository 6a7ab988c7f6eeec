// The input node's reader: the loop of one reader thread (connect, open, begin, get) and the
// processing of each message it gets (message tree, propagation, commit, exception paths).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "ZynAbend.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynHostResources.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxGetTurns.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxReaderState.hpp"

namespace {

using Guard = ZynSemaphoreBase::Semaphore;

constexpr std::uint32_t kDescriptorLength = sizeof(VXMD);
// Empty text without a body of its own: set on every pass.
constexpr ZynConstText kEmpty{u""};
constexpr std::uint32_t kStartCapacity = 1388;
constexpr std::int32_t kLargestAfterResize = 4096;

constexpr std::uint32_t kLocateManagerFailed = zynMessageNumber(ZynSeverity::Error, 2601);
constexpr std::uint32_t kOpenFailed = zynMessageNumber(ZynSeverity::Error, 2604);
constexpr std::uint32_t kGetFailed = zynMessageNumber(ZynSeverity::Error, 2606);
constexpr std::uint32_t kCaughtException = zynMessageNumber(ZynSeverity::Error, 2628);
constexpr std::uint32_t kTerminating = zynMessageNumber(ZynSeverity::Information, 2629);
constexpr std::uint32_t kDequeued = zynMessageNumber(ZynSeverity::Information, 2632);
constexpr std::uint32_t kBeginWarning = zynMessageNumber(ZynSeverity::Warning, 2633);
constexpr std::uint32_t kCopyOfStlException = zynMessageNumber(ZynSeverity::Error, 2634);
constexpr std::uint32_t kGetWarning = zynMessageNumber(ZynSeverity::Error, 2636);
constexpr std::uint32_t kReconnected = zynMessageNumber(ZynSeverity::Information, 2091);
constexpr std::uint32_t kCaughtToCatch = zynMessageNumber(ZynSeverity::Error, 2231);

// A failure is logged when its count is a multiple of the interval; after each logged one the
// interval grows by the factor while it is below 3600.
bool logNow(std::int32_t failures, std::int32_t interval) {
  return failures % interval == 0;
}
void growInterval(std::int32_t& interval, std::int32_t factor) {
  if (interval < 3600) interval *= factor;
}

bool terminationReason(std::int32_t reason) {
  return reason == VXRC_Q_MGR_QUIESCING || reason == VXRC_Q_MGR_STOPPING ||
         reason == VXRC_CONNECTION_QUIESCING || reason == VXRC_CONNECTION_BROKEN;
}

// Reasons after which the input handle is of no further use.
bool handleGoneBad(std::int32_t reason) {
  return reason == VXRC_HOBJ_ERROR || reason == VXRC_UNKNOWN_OBJECT_NAME ||
         reason == VXRC_Q_DELETED;
}

// Reasons after which the connection is of no further use.
bool connectionGoneBad(std::int32_t reason) {
  return reason == VXRC_CONNECTION_BROKEN || reason == VXRC_HCONN_ERROR ||
         reason == VXRC_Q_MGR_NOT_AVAILABLE;
}

void notify(ZynDataFlowGathererProxy& proxy, const ZynDataFlowNode* node,
            ZynDataFlowGatherer::NotificationType type) {
  if (proxy.isActive()) proxy.gatherer()->notifyMsgStats(node, type);
}

// The exception that carries a failed parse to the backout handling, made in place on first
// use. Its room is left as it is until then: an optional of it would clear it whole for every
// message.
class Carried {
 public:
  Carried() {}
  ~Carried() {
    if (iMade) made().~ZynRecoverableException();
  }
  Carried(const Carried&) = delete;
  Carried& operator=(const Carried&) = delete;

  ZynRecoverableException& get(const ZynLogSource* node) {
    if (!iMade) {
      new (iRoom) ZynRecoverableException(node, "", 0, "", ZynString(kEmpty), 0, "");
      iMade = true;
    }
    return made();
  }

 private:
  ZynRecoverableException& made() {
    return *std::launder(reinterpret_cast<ZynRecoverableException*>(iRoom));
  }
  alignas(ZynRecoverableException) unsigned char iRoom[sizeof(ZynRecoverableException)];
  bool iMade = false;
};

ZynCciThreadManager* threadManager() {
  return dynamic_cast<ZynCciThreadManager*>(
      ZynResourceManager::resourceManager().resource(ZynString(u"ComKovCciThreadManager")));
}

}  // namespace

void ZynVxInputNode::readQueue(ZynOsThread& thread) {
  ZynTraceScope trace("ZynVxInputNode::readQueue");
  if (!ZynVxManager::vxManager())
    zynThrow(ZYN_EXCEPTION(ZynFatalException, this, "ZynVxInputNode::readQueue",
                           kLocateManagerFailed, "Failed to locate VX manager"));
  ZynCciThreadManager* threads = threadManager();
  Context* context = readerContext(thread);
  if (!context) return;
  ContextOwner bound(context, this);
  if (context->buffer().capacity() != kStartCapacity) context->buffer().resize(kStartCapacity);
  readSerializationToken();

  Reader reader(thread, *context, serializationToken(), iReaderLock);
  reader.threads = threads;
  reader.queueManagerName = ZynStartParameters::startParameters().queueManagerName();
  std::memcpy(reader.internalOptions.StrucId, LGO_STRUC_ID, 4);
  reader.internalOptions.Version = 1;

  // Whatever ends the reader other than its own leaving, no unit of work stays open behind
  // it: what it got and did not commit goes back. What a commit closed is not backed out, and
  // no participant hears of a rollback after it. A connection that is gone has backed its
  // work out already, so a failing back-out here is no reason to end the process.
  struct Closer {
    ZynVxInputNode& node;
    Reader& reader;
    ~Closer() {
      const bool inStep = node.coordinated();
      const bool open = reader.inUnitOfWork || (!inStep && reader.pending > 0);
      if (!reader.leftCleanly && reader.connection && open) {
        ZynDatabaseManager& database = ZynDatabaseManager::databaseManager();
        try {
          // What it got goes back. The message in hand, if the reader ends while it processes
          // one, failed: an exception from its flow that ends the reader ends it again on every
          // delivery, so it must reach its backout threshold.
          node.unitGoesBack(reader, UnitEnd::BackedOut);
          if (!inStep) database.rollbackOutstandingTxns();
          std::int32_t cc = 0, rc = 0;
          const std::int32_t handle = *reader.connection;
          if (handle != -1) VXBACK(handle, &cc, &rc);
          if (inStep) database.informParticipantsOfRollback();
        } catch (const ZynException&) {
          // Nothing is left to tell: the reader is ending.
        }
        reader.inUnitOfWork = false;
      }
      // A pass that ended by an exception may still hold the dispatch guard: it goes first,
      // so that the place and entry are given up under a guard taken once.
      reader.dispatch.reset();
      try {
        // What it got went back; the places of the keys it held end with the rest as it leaves.
        if (!reader.leftCleanly && reader.connection && open)
          node.unitEnded(reader, UnitEnd::BackedOut);
      } catch (const ZynException&) {
        // Ending anyway.
      }
      leaveDispatch(reader.context);
    }
  } closer{*this, reader};
  joinDispatch(reader);

  while (!reader.leave) {
    if (!iTerminating && reader.proxy.isActive() && !reader.firstPass)
      reader.proxy.gatherer()->endGathering();
    if (reader.proxy.checkAndResetGatheringFlags()) {
      reader.proxy.createGatherer().startGathering(this, thread.id());
    }
    reader.firstPass = false;
    if (!waitForNextPass(reader)) {
      if (threads) threads->notifyThreadState(0, 2);
      return;
    }
    reader.begunThisPass = reader.gotMessage = reader.getWarning = reader.lastInGroup = false;
    reader.transactional = reader.keyed = reader.currentInUnit = false;
    reader.key = ZynString(kEmpty);
    reader.dispatch.emplace(dispatchListSemaphore(), false);
    readerPass(reader);
    // The pass has done with its message: a unit still open holds no message in hand.
    reader.currentInUnit = false;
    reader.dispatch.reset();
    reader.key = ZynString(kEmpty);
    // A granted reader leaves after a pass without a message, and in "byUserId" after every
    // pass; but not while it is inside a message group it gets in logical order, or an open one
    // under group commit: leaving would commit the group half-way, and the rest of it, which the
    // queue manager hands in logical order only to the handle that holds the group, would be
    // left on the queue for good. It leaves once it has got the last message of a group.
    if (reader.granted != 0 && !(groupCommit() && reader.groupOpen) &&
        !(iLogicalOrder && reader.inGroup) && (!reader.gotMessage || iOrderMode == OrderByUserId))
      reader.leave = true;
  }
  leaveReader(reader);
}

bool ZynVxInputNode::waitForNextPass(Reader& reader) {
  reader.pass.unlock();
  for (;;) {
    // While the node lets no reader in, nothing this reader holds keeps others waiting: it
    // commits, or, inside an open message group, which is never committed part-way, gives its
    // unit back whole. Outside its pass the reader reads no attribute: the commit goes as its
    // pass would have. A node that is being deleted ends its readers instead, and what they
    // hold goes back.
    if (!iTerminating && !admitsReaders() && holdsKeys(reader)) {
      if (groupCommit() && reader.groupOpen) {
        giveBack(reader);
      } else {
        commitUnitOfWork(reader.qmh(), reader.inUnitOfWork, reader.syncPoint);
        reader.pending = 0;
        reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::Committed);
        unitEnded(reader, UnitEnd::Committed);
      }
    }
    const int result = reader.pass.lock(1000);
    if (iTerminating) return false;
    if (result != ZynAsymetricMutex::LeftMutex::TimedOut &&
        result != ZynAsymetricMutex::LeftMutex::Failed)
      return true;
  }
}

void ZynVxInputNode::commitNow(Reader& reader) {
  commitUnitOfWork(reader.qmh(), reader.inUnitOfWork);
  reader.pending = 0;
  reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::Committed);
  unitEnded(reader, UnitEnd::Committed);
}

void ZynVxInputNode::leaveReader(Reader& reader) {
  if (groupCommit() || reader.pending > 0) {
    commit(true, 0, reader.pending, reader.queueManagerName, reader.qmh(), reader.inUnitOfWork);
    reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::Committed);
    if (!reader.inUnitOfWork) unitEnded(reader, UnitEnd::Committed);
  }
  if (reader.threads) reader.threads->notifyThreadState(0, 2);
  reader.proxy.threadReturningToPool();
  reader.leftCleanly = !reader.inUnitOfWork;
}

void ZynVxInputNode::logCaughtOnce(const VXMD* md, const ZynException& exception,
                                   const char* text) {
  if (md && queryMessageEntry(md, kCaughtException)) return;
  if (!ZynLog::isEventActive()) return;
  ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                kCaughtException, text)
      << exception;
}

void ZynVxInputNode::dropBroken(Reader& reader, std::int32_t reasonCode) {
  if (connectionGoneBad(reasonCode)) {
    // The queue manager backs its side of the unit of work out with the connection; nothing
    // is committed on it. The flow's database work of the messages got in it is backed out
    // here, once the connection has gone, so that no failure of it reaches the dead one.
    const bool inStep = coordinated();
    const bool open = reader.inUnitOfWork || reader.pending > 0;
    reader.inUnitOfWork = false;
    reader.pending = 0;
    reader.groupOpen = reader.groupOpenAtUnitStart = false;
    // The handle goes with the connection, and its place in a message group with it.
    reader.inGroup = reader.inGroupAtUnitStart = false;
    // Its messages are back on the queue; it is called with no message in hand.
    unitEnded(reader, UnitEnd::BackedOut);
    reader.handleLock.freeHandle();
    reader.handleLock.setQMC(nullptr);
    if (ZynVxManager* manager = ZynVxManager::vxManager())
      manager->threadCleanupInner(ZynOsQuery::getThreadId());
    reader.connection = nullptr;
    reader.lastOpened = ZynString(u"");
    if (!open) return;
    ZynDatabaseManager& database = ZynDatabaseManager::databaseManager();
    try {
      if (inStep)
        database.informParticipantsOfRollback();
      else
        database.rollbackOutstandingTxns();
    } catch (const ZynRecoverableException& refused) {
      logCaughtOnce(nullptr, refused, "Caught exception");
    }
  } else if (handleGoneBad(reasonCode)) {
    reader.handleLock.close();
    reader.lastOpened = ZynString(u"");
  }
}

void ZynVxInputNode::readerPass(Reader& reader) {
  try {
    reader.syncPoint = iHpo ? iLpiSyncPoint : nullptr;
    if (iHpo) {
      reader.commitCount = 1;
      reader.commitInterval = 0;
      ZynLog::trace("hpo option is set, CommitCount and CommitInterval set to default");
    } else if (dataFlowManager()) {
      reader.commitCount = dataFlowManager()->commitCount();
      reader.commitInterval = dataFlowManager()->commitInterval();
    }
    if (iQueueName.length() == 0) {
      zynSleep(5000);
      return;
    }
    if (!connectReader(reader) || !openInput(reader) || !beginUnitOfWork(reader)) return;

    ZynCommonBuffer& buffer = reader.context.buffer();
    if (reader.sinceResize >= 10 &&
        (static_cast<double>(buffer.capacity()) - kDescriptorLength) * 0.75 >
            static_cast<double>(reader.largest)) {
      const std::uint32_t size = static_cast<std::uint32_t>(reader.largest) + kDescriptorLength;
      if (buffer.capacity() != size) buffer.resize(size);
      reader.sinceResize = 0;
      reader.largest = kLargestAfterResize;
    }
    VXMD& md = reader.descriptor();
    zynVxCopyBytes(&md, &iInitialMessageDescriptor, kDescriptorLength);
    md.Version = 2;
    VXGMO gmo;
    prepareGet(reader, md, gmo);
    if (reader.keyedMode(iOrderMode)) {
      lockForGet(reader);
      keyedGet(reader, gmo, "1st attempt");
    } else {
      get(reader, reader.descriptor(), gmo, "1st attempt");
    }
    if (reader.completionCode != VXCC_OK &&
        afterFirstGet(reader, reader.descriptor(), gmo) != PassEnd::Got)
      return;

    // A got message.
    ++reader.sinceResize;
    reader.largest = std::max(reader.largest, reader.dataLength);
    buffer.setLength(std::min<std::uint32_t>(
        static_cast<std::uint32_t>(reader.dataLength) + kDescriptorLength, buffer.capacity()));
    reader.getFailures = 0;
    reader.getLogInterval = 1;
    if (reader.commitCount > 1) ++reader.pending;
    // Read again: a second get or a conversion may have moved the buffer.
    VXMD& got = reader.descriptor();
    const ZynVxOrderedDispatch::Identity identity = ZynVxOrderedDispatch::Identity::of(got);
    // Got under syncpoint, it goes back with its unit; without, it has left the queue.
    const bool syncpoint =
        iTransactionMode == TransactionYes ||
        (iTransactionMode == TransactionAutomatic && got.Persistence == VXPER_PERSISTENT);
    // Records are the queue's, as the queue manager resolves it: nodes that read it by other
    // names see each other's give-backs. Most gets find none, and need not ask.
    ZynVxGiveBacks& records = reader.gets.records();
    if (records.size() != 0) {
      reader.failures =
          records.got(reader.gets, orderQueue(reader), reader.reach,
                      iLogicalOrder && reader.inGroup, identity, got.BackoutCount, syncpoint);
    } else {
      reader.gets.ends();
      reader.failures = got.BackoutCount;
    }
    if (syncpoint) {
      if (reader.unitMessages.empty()) {
        reader.inGroupAtUnitStart = reader.inGroup;
        reader.groupOpenAtUnitStart = reader.groupOpen;
      }
      reader.inUnitOfWork = true;
      reader.unitMessages.push_back({identity, reader.reach});
      reader.currentInUnit = true;
    }
    reader.continuesGroup = iLogicalOrder && reader.inGroup;
    reader.inGroup = (got.MsgFlags & VXMF_MSG_IN_GROUP) && !(got.MsgFlags & VXMF_LAST_MSG_IN_GROUP);
    if (groupCommit()) {
      if (got.MsgFlags & VXMF_LAST_MSG_IN_GROUP)
        reader.groupOpen = false;
      else if (got.MsgFlags & VXMF_MSG_IN_GROUP)
        reader.groupOpen = true;
    }
    reader.gotMessage = true;
    processMessage(reader);
  } catch (const ZynRecoverableException& exception) {
    backOutAfterException(reader, exception);
  } catch (const std::bad_alloc&) {
    ZynAbend::logSystemErrorAndTerminateProcess(__FILE__, __LINE__, "ZynVxInputNode::readQueue",
                                                "Out of memory", "", "", "", "", "");
  } catch (const ZynException&) {
    throw;
  } catch (const std::exception& standard) {
    ZynRecoverableException wrapped(this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                                    ZynLog::iDefaultLogSource, kCaughtException,
                                    "Caught exception from STL");
    wrapped << standard.what();
    backOutAfterException(reader, wrapped);
  }
}

// What reached the end of the pass: the unit of work is rolled back and the reader waits a
// second before it gets again.
void ZynVxInputNode::backOutAfterException(Reader& reader, const ZynException& exception) {
  logCaughtOnce(reader.gotMessage ? &reader.descriptor() : nullptr, exception, "Caught Exception");
  // A get that threw before it was told is no longer in progress for the give-back records.
  reader.gets.ends();
  reader.context.messageGroup().reset();
  ZynDatabaseManager& database = ZynDatabaseManager::databaseManager();
  const bool inStep = coordinated();
  try {
    if (!inStep) database.rollbackOutstandingTxns();
  } catch (const ZynRecoverableException& rollback) {
    logCaughtOnce(nullptr, rollback, "Caught exception");
  }
  unitGoesBack(reader, UnitEnd::BackedOut);
  if (reader.connection) vxBack(reader.qmh(), reader.inUnitOfWork);
  reader.pending = 0;
  reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::BackedOut);
  try {
    if (inStep) database.informParticipantsOfRollback();
  } catch (const ZynRecoverableException& rollback) {
    logCaughtOnce(nullptr, rollback, "Caught exception");
  }
  backoutEnd(reader);
}

bool ZynVxInputNode::connectReader(Reader& reader) {
  const bool log = logNow(reader.connectFailures, reader.connectLogInterval);
  if (reader.connection && static_cast<std::int32_t>(*reader.connection) != -1) return true;
  reader.connection =
      ZynVxManager::vxManager()->getQueueManager(reader.thread.id(), log, serializationToken());
  std::int32_t cc = 0, rc = 0;
  if (!reader.connection->getQMH().open(&cc, &rc)) {
    if (log) {
      if (rc == 2271) {
        // An information item, though the number carries error severity.
        ZynLog::event(ZynLogKind::EventInformation, this, __FILE__, __LINE__,
                      "ZynVxInputNode::readQueue", ZynVxMessages::QueueOpenFailed,
                      "Failed to open input queue")
            << reader.queueManagerName << iQueueName << cc << rc;
        reader.connectLogInterval = 360;
      } else {
        notify(reader.proxy, this, ZynDataFlowGatherer::CallFailed);
        ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                      kOpenFailed, "Failed to open queue manager")
            << reader.queueManagerName << iQueueName << cc << rc;
        growInterval(reader.connectLogInterval, 60);
      }
    }
    ++reader.connectFailures;
    zynSleep(rc == 2271 ? 5000 : 1000);
    return false;
  }
  if (reader.connectFailures != 0)
    ZynLog::event(ZynLogKind::EventInformation, this, __FILE__, __LINE__,
                  "ZynVxInputNode::readQueue", kReconnected,
                  "reconnected to Orvane for Input Queue");
  reader.connectFailures = 0;
  reader.connectLogInterval = 1;
  return true;
}

bool ZynVxInputNode::openInput(Reader& reader) {
  const ZynVxConnection* bound = reader.handleLock.getQMC();
  if (!bound || static_cast<std::int32_t>(*bound) == -1)
    reader.handleLock.setQMC(reader.connection);
  if (reader.handleLock.handle().open() && reader.lastOpened == iQueueName) return true;
  const bool log = logNow(reader.connectFailures, reader.connectLogInterval);
  reader.handleLock.acquireForGet(iQueueName, log, nullptr, iTempDynamicQueue != 0);
  reader.lastOpened = iQueueName;
  std::int32_t cc = 0, rc = 0;
  if (!reader.handleLock.handle().open(&cc, &rc)) {
    notify(reader.proxy, this, ZynDataFlowGatherer::CallFailed);
    if (log) {
      ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                    kOpenFailed, "Failed to open queue")
          << reader.queueManagerName << iQueueName << cc << rc;
      growInterval(reader.connectLogInterval, 60);
    }
    ++reader.connectFailures;
    dropBroken(reader, rc);
    zynSleep(1000);
    return false;
  }
  reader.connectFailures = 0;
  reader.connectLogInterval = 1;
  return true;
}

bool ZynVxInputNode::beginUnitOfWork(Reader& reader) {
  if (!coordinated() || reader.inUnitOfWork) return true;
  reader.begunThisPass = true;
  VXBO options{};
  std::memcpy(options.StrucId, VXBO_STRUC_ID, 4);
  options.Version = 1;
  std::int32_t cc = 0, rc = 0;
  const std::int32_t handle = *reader.connection;
  VXBEGIN(handle, &options, &cc, &rc);
  ZynLog::debug("VXBEGIN()") << cc << rc << handle;
  if (cc == VXCC_FAILED) {
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                  ZynVxMessages::BeginFailed,
                  "Unable to start coordinated transaction; VXBEGIN failed")
        << reader.queueManagerName << cc << rc;
    dropBroken(reader, rc);
    zynSleep(5000);
    return false;
  }
  if (cc == VXCC_WARNING) {
    if (logNow(reader.beginWarnings, reader.beginLogInterval)) {
      ZynLog::event(ZynLogKind::EventWarning, this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                    kBeginWarning, "Warning when starting coordinated transaction")
          << cc << rc;
      growInterval(reader.beginLogInterval, 60);
    }
    ++reader.beginWarnings;
    reader.inUnitOfWork = true;  // a warning leaves the unit of work begun: commit ends it
    vxCommit(reader.qmh(), reader.inUnitOfWork);
    zynSleep(1000);
    return false;
  }
  reader.inUnitOfWork = true;
  reader.beginWarnings = 0;
  reader.beginLogInterval = 1;
  return true;
}

void ZynVxInputNode::prepareGet(Reader& reader, VXMD& md, VXGMO& gmo) {
  static constexpr VXGMO kZero{};
  zynVxCopyBytes(&gmo, &kZero, sizeof gmo);
  std::memcpy(gmo.StrucId, VXGMO_STRUC_ID, 4);
  gmo.Version = VXGMO_VERSION_2;
  gmo.Options = VXGMO_WAIT | VXGMO_FAIL_IF_QUIESCING;
  gmo.WaitInterval = 5000;
  gmo.GroupStatus = gmo.SegmentStatus = gmo.Segmentation = gmo.Reserved1 = ' ';
  gmo.ReturnedLength = -1;
  // Shortened only while the idle commit has something it may commit.
  if (reader.pending > 0 && !reader.groupOpen) gmo.WaitInterval = reader.commitInterval * 1000;
  if (iTransactionMode == TransactionYes)
    gmo.Options = VXGMO_WAIT | VXGMO_SYNCPOINT | VXGMO_FAIL_IF_QUIESCING | VXGMO_COMPLETE_MSG;
  else if (iTransactionMode == TransactionNo)
    gmo.Options = VXGMO_WAIT | VXGMO_NO_SYNCPOINT | VXGMO_FAIL_IF_QUIESCING | VXGMO_COMPLETE_MSG;
  else
    gmo.Options = VXGMO_WAIT | VXGMO_SYNCPOINT_IF_PERSISTENT | VXGMO_FAIL_IF_QUIESCING;
  if (iLogicalOrder) gmo.Options |= VXGMO_LOGICAL_ORDER;
  if (iAllMsgsAvailable) gmo.Options |= VXGMO_ALL_MSGS_AVAILABLE;
  if (iMatchMsgId) {
    fillFromHex(iMsgIdText, md.MsgId);
    gmo.MatchOptions |= VXMO_MATCH_MSG_ID;
  }
  if (iMatchCorrelId) {
    fillFromHex(iCorrelIdText, md.CorrelId);
    gmo.MatchOptions |= VXMO_MATCH_CORREL_ID;
  }
  if (iConvert) {
    gmo.Options |= VXGMO_CONVERT;
    md.Encoding = iConvertEncoding;
    md.CodedCharSetId = iConvertCodedCharSetId;
  }
}

void ZynVxInputNode::get(Reader& reader, VXMD& md, VXGMO& gmo, const char* attempt) {
  ZynCommonBuffer& buffer = reader.context.buffer();
  const std::int32_t length = static_cast<std::int32_t>(buffer.capacity() - kDescriptorLength);
  std::uint8_t* body = buffer.data() + kDescriptorLength;
  const std::int32_t connection = *reader.connection;
  const std::int32_t object = reader.handleLock.handle();
  reader.dataLength = 0;
  // What the get could return, and that it begins, for the give-back records.
  reader.reach = {ZynVxOrderedDispatch::Selection::of(md, gmo.MatchOptions), gmo.Options};
  reader.gets.starts();
  if (iHpo && iLpiGet) {
    reader.internalOptions.Options |= 0x11;
    iLpiGet(connection, object, &md, &gmo, length, body, &reader.dataLength,
            &reader.internalOptions, &reader.completionCode, &reader.reasonCode);
    // The attempt's text is looked at only when the item is written.
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug(std::strcmp(attempt, "1st attempt") == 0 ? "lpiSPIGet( ) 1st attempt"
                                                             : "lpiSPIGet( ) 2nd attempt")
          << reader.completionCode << reader.reasonCode << connection << object << iQueueName;
  } else {
    VXGET(connection, object, &md, &gmo, length, body, &reader.dataLength, &reader.completionCode,
          &reader.reasonCode);
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug(std::strcmp(attempt, "1st attempt") == 0 ? "VXGET( ) 1st attempt"
                                                             : "VXGET( ) 2nd attempt")
          << reader.completionCode << reader.reasonCode << connection << object << iQueueName;
  }
  // A get that returned a message tells the records once it knows how the message was got.
  if (reader.completionCode != VXCC_FAILED) return;
  ZynVxGiveBacks& records = reader.gets.records();
  if (reader.reasonCode == VXRC_NO_MSG_AVAILABLE && records.size() != 0)
    records.gotNothing(reader.gets, orderQueue(reader), reader.reach,
                       iLogicalOrder && reader.inGroup);
  else
    reader.gets.ends();
}

// A get under the dispatch guard waits its interval in short waits, the first without waiting:
// before each, a reader whose unit of work holds messages that others may wait for commits first,
// and each that finds nothing is told to the dispatch state; while one waits on a queue found
// empty, readers with work to commit need not wait for the guard to find that out. The
// descriptor is left as it was by a get that found nothing.
void ZynVxInputNode::keyedGet(Reader& reader, VXGMO& gmo, const char* attempt) {
  static constexpr std::int32_t kShortWaitMs = 100;
  const std::int32_t interval = gmo.WaitInterval;
  const bool waits = (gmo.Options & VXGMO_WAIT) && !(interval >= 0 && interval <= kShortWaitMs);
  std::int32_t left = interval;  // below 0: without limit
  ZynVxGetTurns::EmptyWait empty(getTurns());
  for (bool first = true;; first = false) {
    if (waits)
      gmo.WaitInterval = first ? 0 : left < 0 ? kShortWaitMs : std::min(left, kShortWaitMs);
    beforeKeyedGet(reader, (gmo.Options & VXGMO_WAIT) && gmo.WaitInterval != 0);
    get(reader, reader.descriptor(), gmo, attempt);
    if (reader.reasonCode != VXRC_NO_MSG_AVAILABLE) break;
    foundNothing(reader);
    // Inside a group the handle gets nothing but the group's next message, which is not there:
    // the rest of the queue is for another reader.
    if (iLogicalOrder && reader.inGroup) askForReader(reader);
    if (!waits || (left >= 0 && (left -= gmo.WaitInterval) <= 0)) break;
    empty.begin();
  }
  gmo.WaitInterval = interval;
}

// Traces a get that did not complete; a string message that did not fit once converted is
// converted again into a larger buffer. True when that gave the message.
bool ZynVxInputNode::convertAfterFailedGet(Reader& reader, const char* text) {
  ZynLog::trace(text) << reader.completionCode << reader.reasonCode
                      << static_cast<std::int32_t>(*reader.connection)
                      << static_cast<std::int32_t>(reader.handleLock.handle())
                      << reader.queueManagerName << iQueueName;
  if (reader.reasonCode != VXRC_CONVERTED_MSG_TOO_BIG &&
      reader.reasonCode != VXRC_CONVERTED_STRING_TOO_BIG)
    return false;
  Context* context = &reader.context;
  translateStringMessage(reader.dataLength, *reader.connection, context, reader.completionCode,
                         reader.reasonCode);
  return reader.completionCode == VXCC_OK;
}

// After a get that found nothing, a unit of work begun in this pass and work pending by count
// are committed, through the same path as every other commit, so the database work of the
// pending messages goes with them; a unit that is merely open is not, nor is a message group
// before its last message.
ZynVxInputNode::PassEnd ZynVxInputNode::afterFirstGet(Reader& reader, VXMD& md, VXGMO& gmo) {
  const bool keyedMode = reader.keyedMode(iOrderMode);
  if (reader.reasonCode == VXRC_NO_MSG_AVAILABLE) {
    if (keyedMode) reader.dispatch->unlock();
    if (reader.begunThisPass || (reader.pending > 0 && !reader.groupOpen)) {
      commitUnitOfWork(reader.qmh(), reader.inUnitOfWork);
      reader.pending = 0;
      unitEnded(reader, UnitEnd::Committed);
    }
    if (reader.threads) reader.threads->notifyThreadState(0, 4);
    return PassEnd::Next;
  }
  if (convertAfterFailedGet(reader, "Unable to get message")) return PassEnd::Got;
  notify(reader.proxy, this, ZynDataFlowGatherer::InputFailure);
  if (reader.completionCode == VXCC_FAILED && keyedMode) reader.dispatch->unlock();
  if (reader.reasonCode == VXRC_TRUNCATED_MSG_FAILED) return secondGet(reader, md, gmo);
  if (terminationReason(reader.reasonCode)) {
    // A broken connection goes with the reader: left cached, it would end at once the next
    // reader that its pooled thread runs.
    dropBroken(reader, reader.reasonCode);
    zynThrow(ZYN_EXCEPTION(ZynTerminationException, this, "ZynVxInputNode::readQueue", kTerminating,
                           "Terminating due to loss of VX queue manager"));
  }
  return failedGet(reader);
}

// A warning: the message has been got. A failure: logged at its interval, and retried later.
ZynVxInputNode::PassEnd ZynVxInputNode::failedGet(Reader& reader) {
  if (reader.completionCode == VXCC_WARNING) {
    reader.getWarning = true;
    if (ZynLog::isUserTraceActive())
      ZynLog::userTrace(this, kGetWarning, "Message received, but a warning returned from VXGET")
          << reader.completionCode << reader.reasonCode;
    notify(reader.proxy, this, ZynDataFlowGatherer::CallFailed);
    return PassEnd::Got;
  }
  if (logNow(reader.getFailures, reader.getLogInterval)) {
    ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                  kGetFailed, "Failed to get message from queue")
        << iQueueName << reader.completionCode << reader.reasonCode;
    growInterval(reader.getLogInterval, 12);
  }
  ++reader.getFailures;
  const std::int32_t reason = reader.reasonCode;
  // A broken connection can commit nothing: the reader connects again on its next pass.
  if (!connectionGoneBad(reason)) {
    const bool backedOut = commitOrBackout(reader.begunThisPass, reader.pending, reader.qmh(),
                                           reader.inUnitOfWork, &reader);
    unitEnded(reader, backedOut ? UnitEnd::BackedOut : UnitEnd::Committed);
  }
  dropBroken(reader, reason);
  zynSleep(5000);
  return PassEnd::Next;
}

ZynVxInputNode::PassEnd ZynVxInputNode::secondGet(Reader& reader, VXMD& md, VXGMO& gmo) {
  gmo.Options -= VXGMO_WAIT;
  VXMD copy = md;
  ZynCommonBuffer& buffer = reader.context.buffer();
  const std::uint32_t size = static_cast<std::uint32_t>(reader.dataLength) + kDescriptorLength;
  if (buffer.capacity() != size) buffer.resize(size);
  if (iConvert) {
    copy.Encoding = iConvertEncoding;
    copy.CodedCharSetId = iConvertCodedCharSetId;
  }
  std::memcpy(buffer.data(), &copy, kDescriptorLength);
  reader.sinceResize = 0;
  reader.largest = kLargestAfterResize;
  const bool keyedMode = reader.keyedMode(iOrderMode);
  if (keyedMode) {
    lockForGet(reader);
    keyedGet(reader, gmo, "2nd attempt");
  } else {
    get(reader, reader.descriptor(), gmo, "2nd attempt");
  }
  if (reader.reasonCode == VXRC_NO_MSG_AVAILABLE) {
    if (keyedMode) reader.dispatch->unlock();
    if (reader.begunThisPass || !reader.groupOpen) {
      commitUnitOfWork(reader.qmh(), reader.inUnitOfWork);
      reader.pending = 0;
      unitEnded(reader, UnitEnd::Committed);
    }
    if (reader.threads) reader.threads->notifyThreadState(0, 4);
    return PassEnd::Next;
  }
  if (reader.completionCode == VXCC_OK ||
      convertAfterFailedGet(reader, "Problem with (2nd attempt) get message"))
    return PassEnd::Got;
  if (keyedMode && reader.completionCode == VXCC_FAILED) reader.dispatch->unlock();
  if (reader.reasonCode == VXRC_TRUNCATED_MSG_FAILED) return PassEnd::Next;
  return failedGet(reader);
}

void ZynVxInputNode::translateStringMessage(std::int32_t& dataLength, std::int32_t connectionHandle,
                                            Context*& context, std::int32_t& completionCode,
                                            std::int32_t& reasonCode) {
  ZynTraceScope trace("ZynVxInputNode::translateStringMessage");
  ZynCommonBuffer& buffer = context->buffer();
  VXMD md;
  std::memcpy(&md, buffer.data(), kDescriptorLength);
  if (std::memcmp(md.Format, VXFMT_STRING, 8) != 0) {
    ZynLog::trace("Unable to further translate message of format: ") << std::string(md.Format, 8);
    return;
  }
  const std::int32_t targetLength = 2 * dataLength;
  std::vector<char> target(static_cast<std::size_t>(std::max(targetLength, 1)));
  std::int32_t converted = 0, cc = 0, rc = 0;
  const std::int32_t options = (iConvertEncoding & 15) * 256 + (md.Encoding & 15) * 16;
  VXXCNVC(connectionHandle, options, md.CodedCharSetId, dataLength,
          reinterpret_cast<const char*>(buffer.data() + kDescriptorLength), iConvertCodedCharSetId,
          targetLength, target.data(), &converted, &cc, &rc);
  ZynLog::debug("VXXCNVC( )") << cc << rc << converted;
  if (cc != VXCC_OK) {
    ZynLog::trace("Failure to translate using VXXCNVC, reason code ") << rc;
    return;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(converted) + kDescriptorLength;
  if (buffer.capacity() != size) buffer.resize(size);
  if (iConvert) {
    md.Encoding = iConvertEncoding;
    md.CodedCharSetId = iConvertCodedCharSetId;
  }
  std::memcpy(buffer.data(), &md, kDescriptorLength);
  std::memcpy(buffer.data() + kDescriptorLength, target.data(),
              static_cast<std::size_t>(converted));
  dataLength = converted;
  completionCode = cc;
  reasonCode = rc;
}

void ZynVxInputNode::askForReader(Reader& reader) {
  if (reader.granted != 0 || iOrderMode == OrderByQueueOrder) return;
  ZynThreadPool* threads = pool();
  if (!threads) return;
  if (!reader.spare) {
    reader.spare = std::make_unique<Parameters>();
    reader.spare->setNode(this);
    reader.spare->setOwner(this);
  }
  reader.granted = (*threads)(reader.spare.get(), this, 0);
  if (reader.granted != 0) reader.spare.release();  // the pool's now
}

void ZynVxInputNode::processMessage(Reader& reader) {
  Context& context = reader.context;
  VXMD& md = reader.descriptor();
  ZynVxMessageContext& messageContext = context.messageContext();
  reader.transactional =
      iTransactionMode == TransactionYes ||
      (iTransactionMode == TransactionAutomatic && md.Persistence == VXPER_PERSISTENT);
  messageContext.setThreadNumber(reader.thread.id());
  messageContext.setTransactional(reader.transactional);
  messageContext.setAutomatic(iTransactionMode == TransactionAutomatic);
  messageContext.setCoordinated(coordinated());
  // A pool without further readers reads one message at a time, as an ordered mode does.
  messageContext.setOrdered(iOrderMode != OrderDefault || !pool() || pool()->capacity() <= 0);
  // The receive time is set once the message is built, before anything reads it.
  messageContext.iConnection = reader.connection;
  messageContext.iQueueHandle = reader.handleLock.handle();
  messageContext.iQueueName = iQueueName;

  ZynMessageGroup& group = context.messageGroup();
  ZynMessage& localEnvironment = context.localEnvironment().fresh();
  ZynMessage& environment = context.environment().fresh();
  ZynMessage& exceptionList = context.exceptionList().fresh();
  if (md.MsgFlags & VXMF_LAST_MSG_IN_GROUP) reader.lastInGroup = true;

  askForReader(reader);

  if (reader.keyedMode(iOrderMode) && !takeTurn(reader)) return;

  const ZynMessageOptions options = reader.getWarning
                                        ? ZynMessageOptions()
                                        : static_cast<const ZynMessageOptions&>(messageOptions());
  // What a failed parse leaves for the backout handling; made only when it is needed.
  Carried carried;
  ZynMessage message(&group, defaultProperties(), options, context.buffer().view(),
                     iRootParserClassName);
  ZynMessageAssembly assembly(&messageContext, &group, localEnvironment, environment, message,
                              exceptionList);
  // The clock's count: most messages never read the stamp, whose calendar waits for a read.
  messageContext.setReceiveMicroseconds(ZynClock::nowMicroseconds());
  bool parseFailed = false;
  try {
    message.refreshElementsFromBitStream(0);
  } catch (const ZynRecoverableException& failure) {
    if (!reader.getWarning) reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::InputFailure);
    carried.get(this) << failure;
    parseFailed = true;
  }
  if ((reader.failures > 0 || reader.getWarning || parseFailed) &&
      eligibleForBackout(reader, parseFailed, carried.get(this), assembly))
    return;

  try {
    try {
      assembly.setProxyGatherer(reader.proxy);
      if (ZynLog::isUserTraceActive())
        ZynLog::userTrace(this, kDequeued, "Dequeued message and propagating to output terminal");
      iOut.propagate(assembly);
      reader.proxy.setOriginator(assembly.environment());
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ZynException&) {
      throw;
    } catch (const std::exception& standard) {
      ZynRecoverableException wrapped(this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                                      ZynLog::iDefaultLogSource, kCopyOfStlException,
                                      "Copy of exception from STL");
      wrapped << standard.what();
      throw wrapped;
    }
    group.reset();
    // The key goes on once the message's unit of work has ended, not before.
    finishTurn(reader, true);
    commit(reader.lastInGroup, reader.commitCount, reader.pending, reader.queueManagerName,
           reader.qmh(), reader.inUnitOfWork);
    if (!reader.inUnitOfWork) unitEnded(reader, UnitEnd::Committed);
    reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::Committed);
  } catch (const ZynTerminationException& termination) {
    // Through the one commit path, so that the message's database work goes with it.
    commitUnitOfWork(reader.qmh(), reader.inUnitOfWork);
    reader.pending = 0;
    unitEnded(reader, UnitEnd::Committed);
    reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::ExceptionCaught);
    ZynTerminationException ending(this, __FILE__, __LINE__, "ZynVxInputNode::readQueue",
                                   ZynLog::iDefaultLogSource, kTerminating,
                                   "Execution group process termination requested");
    ending << termination;
    zynThrow(ending);
  } catch (const ZynRecoverableException& caught) {
    bool handled = false;
    if (iCatch.isAttached()) {
      try {
        ZynMessage caughtList(&group);
        createExceptionList(caught, *caughtList.rootElement());
        if (ZynLog::isUserTraceActive())
          ZynLog::userTrace(this, kCaughtToCatch,
                            "Caught exception and propagating to catch terminal")
              << caught;
        ZynMessageAssembly withList(assembly, caughtList);
        withList.setProxyGatherer(reader.proxy);
        iCatch.propagate(withList);
        finishTurn(reader, false);
        commit(reader.lastInGroup, reader.commitCount, reader.pending, reader.queueManagerName,
               reader.qmh(), reader.inUnitOfWork);
        if (!reader.inUnitOfWork) unitEnded(reader, UnitEnd::Committed);
        reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::ExceptionCaught);
        group.reset();
        handled = true;
      } catch (const ZynRecoverableException& again) {
        logCaughtOnce(&md, again, "Caught Exception");
      }
    } else {
      logCaughtOnce(&md, caught, "Caught Exception");
    }
    if (!handled) {
      unitGoesBack(reader, UnitEnd::BackedOut);
      backOutUnitOfWork(reader.qmh(), reader.inUnitOfWork, true);
      reader.pending = 0;
      reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::BackedOut);
      backoutEnd(reader);
      reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::ExceptionCaught);
      group.reset();
    }
  } catch (const std::bad_alloc&) {
    ZynAbend::logSystemErrorAndTerminateProcess(__FILE__, __LINE__, "ZynVxInputNode::readQueue",
                                                "Out of memory", "", "", "", "", "");
  }
}
