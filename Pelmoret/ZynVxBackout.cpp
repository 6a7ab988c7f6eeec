// The input node's backout handling: a message that comes back after failures, or whose get
// or parse went wrong, goes to the "failure" terminal, to the input queue's backout requeue
// queue or to the dead-letter queue behind a dead-letter header, or is backed out again; a queue
// that resolves to the input queue counts as none. Each error is logged once per message through
// the message-in-error list.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "ZynAbend.hpp"
#include "ZynConverter.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynParser.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxNodeCommon.hpp"
#include "ZynVxReaderState.hpp"

namespace {

using Guard = ZynSemaphoreBase::Semaphore;

constexpr std::uint32_t kOpenFailed = zynMessageNumber(ZynSeverity::Error, 2604);
constexpr std::uint32_t kInquireFailed = zynMessageNumber(ZynSeverity::Error, 2608);
constexpr std::uint32_t kQmgrOpenFailed = zynMessageNumber(ZynSeverity::Error, 2609);
constexpr std::uint32_t kQmgrCloseFailed = zynMessageNumber(ZynSeverity::Error, 2610);
constexpr std::uint32_t kRequeueOpenFailed = zynMessageNumber(ZynSeverity::Error, 2611);
constexpr std::uint32_t kDeadLetterOpenFailed = zynMessageNumber(ZynSeverity::Error, 2612);
constexpr std::uint32_t kPutFailed = zynMessageNumber(ZynSeverity::Error, 2613);
constexpr std::uint32_t kPutDone = zynMessageNumber(ZynSeverity::Information, 2615);
constexpr std::uint32_t kCaughtException = zynMessageNumber(ZynSeverity::Error, 2628);
constexpr std::uint32_t kNoQueues = zynMessageNumber(ZynSeverity::Information, 2630);
constexpr std::uint32_t kToFailureCount = zynMessageNumber(ZynSeverity::Information, 2631);
constexpr std::uint32_t kToFailureWarning = zynMessageNumber(ZynSeverity::Information, 2637);
constexpr std::uint32_t kPutIssued = zynMessageNumber(ZynSeverity::Information, 2638);
constexpr std::uint32_t kRequeueNameUnconvertible = zynMessageNumber(ZynSeverity::Error, 2639);
constexpr std::uint32_t kDeadLetterNameUnconvertible = zynMessageNumber(ZynSeverity::Error, 2640);
constexpr std::uint32_t kToFailureParse = zynMessageNumber(ZynSeverity::Information, 2644);
constexpr std::uint32_t kWarningInList = zynMessageNumber(ZynSeverity::Error, 2651);
constexpr std::uint32_t kCountInList = zynMessageNumber(ZynSeverity::Error, 2652);

constexpr std::uint32_t kDescriptorLength = sizeof(VXMD);

// A name inquired into 48 bytes counts only when it is neither all blanks nor all asterisks.
bool nameSet(const char (&name)[49]) {
  bool blanks = true, stars = true;
  for (int i = 0; i < 48; ++i) {
    blanks = blanks && name[i] == ' ';
    stars = stars && name[i] == '*';
  }
  return !blanks && !stars;
}

ZynString nameText(const char (&name)[49]) {
  std::int32_t length = 48;
  while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
  return ZynConverter::localToUnicode(name, length);
}

// A queue name as the queue manager answered it, in its coded character set: trailing blanks
// dropped, and the name ends at its first NUL. A name that does not convert throws.
ZynString queueNameText(const char (&name)[49], std::int32_t ccsid) {
  char16_t units[49];
  ZynConverter::setCodepage(ccsid, 0)->toUnicodeAtMost(
      units, 49, reinterpret_cast<const std::uint8_t*>(name), 48, true, u' ');
  return ZynString(units);
}

// The queue a put to the named queue reaches as the queue manager resolves it: an alias's base
// queue, else the queue itself. Kept while the name stays; without an answer (the queue does not
// open for inquiry) it is the name, asked again next time.
const ZynString& resolvedQueue(std::int32_t connection, const char (&name)[49],
                               const ZynString& text, std::int32_t ccsid,
                               ZynVxResolvedQueue& kept) {
  if (kept.known && kept.name == text) return kept.queue;
  kept.name = text;
  kept.queue = text;
  kept.known = false;
  VXOD od = ZynVxNodeCommon::objectDescriptor(VXOT_Q, name);
  std::int32_t handle = -1, cc = 0, rc = 0;
  VXOPEN(connection, &od, VXOO_INQUIRE, &handle, &cc, &rc);
  ZynLog::debug("VXOPEN()") << cc << rc << connection << handle;
  if (cc != VXCC_OK) return kept.queue;
  char base[49];
  std::memset(base, ' ', 48);
  base[48] = '\0';
  const std::int32_t selector = VXCA_BASE_Q_NAME;
  VXINQ(connection, handle, 1, &selector, 0, nullptr, sizeof base, base, &cc, &rc);
  ZynLog::debug("VXINQ()") << cc << rc << connection << handle;
  if (cc == VXCC_OK) {
    try {
      kept.queue = queueNameText(base, ccsid);
      kept.known = true;
    } catch (const ZynConversionException&) {
    }
  } else {
    // No alias: the queue itself.
    kept.known = rc == VXRC_SELECTOR_NOT_FOR_TYPE;
  }
  VXCLOSE(connection, &handle, VXCO_NONE, &cc, &rc);
  ZynLog::debug("VXCLOSE()") << cc << rc << connection;
  return kept.queue;
}

}  // namespace

void ZynVxInputNode::logOnce(const VXMD& md, std::uint32_t number, const char* text,
                             const std::function<void(ZynLogItem&)>& inserts) {
  if (queryMessageEntry(&md, number) || !ZynLog::isEventActive()) return;
  ZynLogItem item = ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__,
                                  "ZynVxInputNode::eligibleForBackout", number, text);
  if (inserts) inserts(item);
}

void ZynVxInputNode::backoutThreshold(Reader& reader, const VXMD& saved, std::int32_t& threshold,
                                      char (&requeue)[49], char (&inputBase)[49]) {
  const std::int32_t connection = *reader.connection;
  const std::int32_t input = reader.handleLock.handle();
  const std::int32_t selectors[2] = {VXIA_BACKOUT_THRESHOLD, VXCA_BACKOUT_REQ_Q_NAME};
  std::int32_t cc = 0, rc = 0;
  threshold = 1;
  std::memset(requeue, ' ', 48);
  requeue[48] = '\0';
  std::memset(inputBase, ' ', 48);
  inputBase[48] = '\0';
  std::int32_t inquired = 0;
  VXINQ(connection, input, 2, selectors, 1, &inquired, sizeof requeue, requeue, &cc, &rc);
  ZynLog::debug("VXINQ()") << cc << rc << connection << input;
  if (cc == VXCC_OK) {
    threshold = std::max(inquired, 1);
    return;
  }
  std::memset(requeue, ' ', 48);
  if (rc == VXRC_SELECTOR_NOT_FOR_TYPE) {
    char base[49] = {};
    const std::int32_t baseSelector = VXCA_BASE_Q_NAME;
    VXINQ(connection, input, 1, &baseSelector, 0, nullptr, sizeof base, base, &cc, &rc);
    ZynLog::debug("VXINQ()") << cc << rc << connection << input;
    if (cc != VXCC_OK) {
      std::memset(base, 0, sizeof base);
      logOnce(saved, kInquireFailed, "VXINQ() failed",
              [&](ZynLogItem& item) { item << std::string(base) << cc << rc; });
      notifyStats(reader, ZynDataFlowGatherer::CallFailed);
      return;
    }
    std::memcpy(inputBase, base, 48);
    VXOD od = ZynVxNodeCommon::objectDescriptor(VXOT_Q, base);
    std::int32_t baseHandle = -1;
    VXOPEN(connection, &od, VXOO_BROWSE | VXOO_INQUIRE, &baseHandle, &cc, &rc);
    ZynLog::debug("VXOPEN()") << cc << rc << connection << baseHandle;
    const std::string baseName = nameText(base).toUtf8();
    if (cc != VXCC_OK) {
      logOnce(saved, kOpenFailed, "VXOPEN() failed on base queue",
              [&](ZynLogItem& item) { item << reader.queueManagerName << baseName << cc << rc; });
      notifyStats(reader, ZynDataFlowGatherer::CallFailed);
      return;
    }
    VXINQ(connection, baseHandle, 2, selectors, 1, &inquired, sizeof requeue, requeue, &cc, &rc);
    ZynLog::debug("VXINQ()") << cc << rc << connection << baseHandle;
    if (cc == VXCC_OK) {
      threshold = std::max(inquired, 1);
    } else {
      std::memset(requeue, ' ', 48);
      logOnce(saved, kInquireFailed, "VXINQ() failed",
              [&](ZynLogItem& item) { item << baseName << cc << rc; });
      notifyStats(reader, ZynDataFlowGatherer::CallFailed);
    }
    std::int32_t closeCc = 0, closeRc = 0;
    VXCLOSE(connection, &baseHandle, VXCO_NONE, &closeCc, &closeRc);
    ZynLog::debug("VXCLOSE()") << closeCc << closeRc << connection;
    return;
  }
  logOnce(saved, kInquireFailed, "VXINQ() failed",
          [&](ZynLogItem& item) { item << iQueueName << cc << rc; });
  notifyStats(reader, ZynDataFlowGatherer::CallFailed);
}

void ZynVxInputNode::deadLetterQueue(Reader& reader, const VXMD& saved, char (&name)[49],
                                     std::int32_t& ccsid) {
  const std::int32_t connection = *reader.connection;
  std::memset(name, ' ', 48);
  name[48] = '\0';
  VXOD od = ZynVxNodeCommon::objectDescriptor(VXOT_Q_MGR, nullptr);
  std::int32_t handle = -1, cc = 0, rc = 0;
  VXOPEN(connection, &od, VXOO_INQUIRE, &handle, &cc, &rc);
  ZynLog::debug("VXOPEN()") << cc << rc << connection << handle;
  if (cc == VXCC_FAILED || cc == -1) {
    logOnce(saved, kQmgrOpenFailed, "VXOPEN() failed on queue manager",
            [&](ZynLogItem& item) { item << cc << rc << reader.queueManagerName; });
    notifyStats(reader, ZynDataFlowGatherer::CallFailed);
    return;
  }
  const std::int32_t selectors[2] = {VXCA_DEAD_LETTER_Q_NAME, VXIA_CODED_CHAR_SET_ID};
  VXINQ(connection, handle, 2, selectors, 1, &ccsid, sizeof name, name, &cc, &rc);
  ZynLog::debug("VXINQ()") << cc << rc << connection << handle;
  if (cc != VXCC_OK) {
    std::memset(name, ' ', 48);
    ccsid = 0;  // not known
    logOnce(saved, kInquireFailed, "VXINQ() failed on queue manager",
            [&](ZynLogItem& item) { item << reader.queueManagerName << cc << rc; });
    notifyStats(reader, ZynDataFlowGatherer::CallFailed);
  }
  VXCLOSE(connection, &handle, VXCO_NONE, &cc, &rc);
  ZynLog::debug("VXCLOSE()") << cc << rc << connection;
  if (cc != VXCC_OK) {
    logOnce(saved, kQmgrCloseFailed, "VXCLOSE() failed for queue manager object",
            [&](ZynLogItem& item) { item << cc << rc; });
    notifyStats(reader, ZynDataFlowGatherer::CallFailed);
  }
}

void ZynVxInputNode::notifyStats(Reader& reader, ZynDataFlowGatherer::NotificationType type) {
  if (reader.proxy.isActive()) reader.proxy.gatherer()->notifyMsgStats(this, type);
}

// The message goes back to the queue, with a BackoutCount one higher; one got under syncpoint
// keeps its place in its key's order. The wait before the reader gets again is taken
// without the dispatch guard: a message without a key holds it while it is processed, and every
// keyed reader of the process would otherwise wait the second out with it.
void ZynVxInputNode::backoutEnd(Reader& reader, bool blocked) {
  if (reader.keyed && !reader.transactional) dispatchThread(reader.context, reader.key, false);
  // The message in hand failed, and the others of the unit of work went back with it: recorded
  // before the back-out.
  unitEnded(reader, UnitEnd::BackedOut, blocked);
  if (reader.dispatch && reader.dispatch->held()) reader.dispatch->unlock();
  zynSleep(1000);
}

// Through the one back-out path: messages still pending from before have their database work
// rolled back with them.
void ZynVxInputNode::backOutAgain(Reader& reader, bool blocked) {
  reader.context.messageGroup().reset();
  unitGoesBack(reader, UnitEnd::BackedOut);
  backOutUnitOfWork(reader.qmh(), reader.inUnitOfWork);
  reader.pending = 0;
  notifyStats(reader, ZynDataFlowGatherer::BackedOut);
  backoutEnd(reader, blocked);
}

// The message has left the queue: its error-list records go with it.
void ZynVxInputNode::commonEnd(Reader& reader, const VXMD& saved) {
  if (reader.keyed) dispatchThread(reader.context, reader.key, false);
  unitEnded(reader, UnitEnd::Committed);
  removeMessageEntry(&saved);
  reader.context.messageGroup().reset();
}

bool ZynVxInputNode::eligibleForBackout(Reader& reader, bool parseFailed,
                                        const ZynRecoverableException& carried,
                                        const ZynMessageAssembly& assembly) {
  ZynTraceScope trace("ZynVxInputNode::eligibleForBackout");
  VXMD& md = reader.descriptor();
  const VXMD saved = md;
  std::int32_t threshold = 1;
  char requeue[49], inputBase[49];
  backoutThreshold(reader, saved, threshold, requeue, inputBase);
  bool requeueSet = nameSet(requeue);

  // Its failures: the BackoutCount less its give-backs. The descriptor keeps the count as got.
  const std::int32_t n = reader.failures;
  const bool either = reader.getWarning || parseFailed;
  bool toRequeue;
  if (!either) {
    if (n < threshold) return false;
    if (n == threshold) removeMessageEntry(&saved);
    toRequeue = n >= 2 * threshold;
  } else {
    if (n == 0) removeMessageEntry(&saved);
    toRequeue = n >= threshold;
  }
  const bool failureAttached = iFailure.isAttached();
  const ZynException* nested = parseFailed ? carried.nested(0) : nullptr;

  if (!toRequeue && failureAttached) {
    ZynMessageGroup& group = reader.context.messageGroup();
    ZynMessage list(&group);
    if (nested) {
      if (ZynLog::isUserTraceActive())
        ZynLog::userTrace(this, kToFailureParse,
                          "Caught exception. Propagating a message to the failure terminal")
            << *nested;
      createExceptionList(*nested, *list.rootElement());
    } else {
      const bool warning = reader.getWarning;
      const char* text = warning ? "Warning on VXGET. Propagating a message to the failure terminal"
                                 : "Dequeued failed message. Propagating a message to the failure "
                                   "terminal";
      if (ZynLog::isUserTraceActive())
        ZynLog::userTrace(this, warning ? kToFailureWarning : kToFailureCount, text);
      ZynRecoverableException placed(this, __FILE__, __LINE__, "ZynVxInputNode::eligibleForBackout",
                                     ZynLog::iDefaultLogSource,
                                     warning ? kWarningInList : kCountInList, text);
      createExceptionList(placed, *list.rootElement());
    }
    ZynMessageAssembly withList(assembly, list);
    withList.setProxyGatherer(reader.proxy);
    ZynDatabaseManager& database = ZynDatabaseManager::databaseManager();
    const bool inStep = coordinated();
    try {
      iFailure.propagate(withList);
    } catch (const ZynRecoverableException& exception) {
      logOnce(saved, kCaughtException, "Caught Exception",
              [&](ZynLogItem& item) { item << exception; });
      notifyStats(reader, ZynDataFlowGatherer::ExceptionCaught);
      unitGoesBack(reader, UnitEnd::BackedOut);
      if (!inStep) database.rollbackOutstandingTxns();
      vxBack(reader.qmh(), reader.inUnitOfWork);
      reader.pending = 0;
      notifyStats(reader, ZynDataFlowGatherer::BackedOut);
      if (inStep) {
        try {
          database.informParticipantsOfRollback();
        } catch (const ZynRecoverableException& rollback) {
          ZynLog::event(ZynLogKind::EventError, this, __FILE__, __LINE__,
                        "ZynVxInputNode::eligibleForBackout", kCaughtException, "Caught exception")
              << rollback;
        }
      }
      group.reset();
      backoutEnd(reader);
      return true;
    }
    commitUnitOfWork(reader.qmh(), reader.inUnitOfWork);
    reader.pending = 0;
    notifyStats(reader, ZynDataFlowGatherer::Committed);
    commonEnd(reader, saved);
    return true;
  }

  // The requeue route, announced when it stands in for a failure route without terminal.
  if (!toRequeue || failureAttached) {
    std::uint32_t number;
    const char* text;
    if (nested) {
      number = zynMessageNumber(ZynSeverity::Error, failureAttached ? 2646 : 2645);
      text = failureAttached ? "Caught exception. Failed to process so putting message to a "
                               "backout queue"
                             : "Caught exception. Putting message directly to a backout queue";
    } else if (reader.getWarning) {
      number = zynMessageNumber(ZynSeverity::Error, failureAttached ? 2649 : 2647);
      text = failureAttached ? "Warning on VXGET. Failed to process so putting message to a "
                               "backout queue"
                             : "Warning on VXGET. Putting message directly to a backout queue";
    } else {
      number = zynMessageNumber(ZynSeverity::Error, failureAttached ? 2650 : 2648);
      text = failureAttached ? "Dequeued failed message. Failed to process so putting to a "
                               "backout queue"
                             : "Dequeued failed message. Putting message directly to a backout "
                               "queue";
    }
    logOnce(saved, number, text, [&](ZynLogItem& item) {
      if (nested) item << *nested;
    });
  }

  char deadLetter[49];
  std::int32_t ccsid = 0;
  deadLetterQueue(reader, saved, deadLetter, ccsid);
  // Without the queue manager's answer, the coded character set that the connection manager
  // learnt at its first connect.
  const std::int32_t nameCcsid = ccsid != 0 ? ccsid : ZynParser::iDefaultCcsid.load();
  const auto converted = [&](const char(&name)[49], bool isRequeue) {
    try {
      return queueNameText(name, nameCcsid);
    } catch (const ZynConversionException& failure) {
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynVxInputNode::eligibleForBackout",
                             isRequeue ? kRequeueNameUnconvertible : kDeadLetterNameUnconvertible,
                             isRequeue ? "Unconvertable backout requeue queue name"
                                       : "Unconvertable dead letter queue name")
               << failure);
    }
  };
  // A queue that the queue manager resolves to the input queue counts as none: the message put
  // there would come back at once (from a requeue with BackoutCount 0) and go through the flow
  // again, for ever. The input queue as resolved: its base queue, when it is an alias.
  ZynString input = iQueueName;
  if (nameSet(inputBase)) {
    try {
      input = queueNameText(inputBase, nameCcsid);
    } catch (const ZynConversionException&) {
    }
  }
  const auto reachesInput = [&](const char(&name)[49], const ZynString& text,
                                ZynVxResolvedQueue& kept) {
    return resolvedQueue(*reader.connection, name, text, nameCcsid, kept) == input;
  };
  ZynString target;
  if (requeueSet) {
    target = converted(requeue, true);
    requeueSet = !reachesInput(requeue, target, reader.requeueQueue);
  }
  bool deadLetterSet = false;
  if (!requeueSet && nameSet(deadLetter)) {
    target = converted(deadLetter, false);
    deadLetterSet = !reachesInput(deadLetter, target, reader.deadLetterQueue);
  }
  if (!requeueSet && !deadLetterSet) {
    logOnce(saved, kNoQueues,
            "No RQQ or DLQ defined; back out again if message got under syncpoint control",
            [&](ZynLogItem& item) { item << iQueueName; });
    // It goes back on every attempt: its place blocks its key.
    backOutAgain(reader, true);
    return true;
  }
  ZynVxMessageContext* context = ZynVxMessageContext::of(assembly.messageContext());
  if (!context)
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynVxInputNode::eligibleForBackout",
                           zynMessageNumber(ZynSeverity::Error, 2111), "Failed to upcast pointer"));
  VXPMO pmo = vxpmoDefault();
  const bool syncpoint = iTransactionMode == TransactionYes ||
                         (iTransactionMode == TransactionAutomatic && reader.transactional);
  pmo.Options = VXPMO_PASS_ALL_CONTEXT | (syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT);
  pmo.Context = context->iQueueHandle;

  ZynVxHandleLock out(reader.connection);
  out.acquireForPut(reader.queueManagerName, target, true, &md, false, false, nullptr, false);
  std::int32_t cc = 0, rc = 0;
  if (!out.handle().open(&cc, &rc)) {
    notifyStats(reader, ZynDataFlowGatherer::CallFailed);
    logOnce(saved, requeueSet ? kRequeueOpenFailed : kDeadLetterOpenFailed,
            requeueSet ? "Failed to open backout queue" : "Failed to open dead letter queue",
            [&](ZynLogItem& item) { item << reader.queueManagerName << target << cc << rc; });
    backOutAgain(reader);
    return true;
  }
  ZynCommonBuffer& buffer = reader.context.buffer();
  const std::uint8_t* body = buffer.data() + kDescriptorLength;
  const std::int32_t bodyLength = static_cast<std::int32_t>(buffer.length() - kDescriptorLength);
  const std::int32_t connection = *reader.connection;
  if (requeueSet) {
    VXPUT(connection, out.handle(), &md, &pmo, bodyLength, body, &cc, &rc);
    ZynLog::debug("VXPUT()") << cc << rc << connection << static_cast<std::int32_t>(out.handle());
    if (ZynLog::isUserTraceActive())
      ZynLog::userTrace(this, kPutIssued,
                        "VXPUT issued to put message to the backout requeue queue")
          << reader.queueManagerName << target << cc << rc;
  } else {
    std::vector<std::uint8_t> block;
    try {
      block.resize(sizeof(VXDLH) + static_cast<std::size_t>(bodyLength));
    } catch (const std::bad_alloc&) {
      ZynAbend::logSystemErrorAndTerminateProcess(
          __FILE__, __LINE__, "ZynVxInputNode::eligibleForBackout", "new failed");
    }
    // The header takes the descriptor's values as got.
    ZynVxNodeCommon::writeDeadLetterHeader(*reinterpret_cast<VXDLH*>(block.data()), md, 0,
                                           iQueueName, reader.queueManagerName, ccsid);
    ZynVxNodeCommon::markDeadLetter(md);
    std::memcpy(block.data() + sizeof(VXDLH), body, static_cast<std::size_t>(bodyLength));
    VXPUT(connection, out.handle(), &md, &pmo, static_cast<std::int32_t>(block.size()),
          block.data(), &cc, &rc);
    ZynLog::debug("VXPUT()") << cc << rc << connection << static_cast<std::int32_t>(out.handle());
    if (ZynLog::isUserTraceActive())
      ZynLog::userTrace(this, kPutIssued, "VXPUT issued to put message to the dead letter queue")
          << reader.queueManagerName << target << cc << rc;
  }
  if (cc != VXCC_OK) {
    notifyStats(reader, ZynDataFlowGatherer::CallFailed);
    logOnce(saved, kPutFailed, "Failed to put message to the back out queue",
            [&](ZynLogItem& item) { item << target << cc << rc; });
    backOutAgain(reader);
    return true;
  }
  if (ZynLog::isUserTraceActive())
    ZynLog::userTrace(this, kPutDone, "Message put to back out or dead letter queue successfully");
  // Through the one commit path, for the database work of messages still pending.
  commitUnitOfWork(reader.qmh(), reader.inUnitOfWork);
  reader.pending = 0;
  reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::Committed);
  commonEnd(reader, saved);
  return true;
}
