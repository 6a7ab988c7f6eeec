// The input node's units of work: when a reader commits, and the commit and back-out of the
// queue manager's work with the flow's database work in step.
#include <cstring>

#include "ZynAbend.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"

// Decides whether this call ends the unit of work or leaves it open. Under group commit only a
// call with lastInGroup set goes on, and pending is not touched. Otherwise a commitCount above 1
// holds the commit back until pending reaches it, while a count of 1 or less commits on each call.
void ZynVxInputNode::commit(bool lastInGroup, std::int32_t commitCount, std::int32_t& pending,
                            ZynString&, const ZynVxQmgrHandle& connection, bool& inUnitOfWork) {
  if (groupCommit()) {
    if (!lastInGroup) return;
  } else if (commitCount > 1) {
    // With a commitCount of 10, a pending of 9 leaves the unit open and 10 goes on to the commit.
    // The count is set back but not raised here, so the caller has to do the counting.
    if (pending < commitCount) return;
    pending = 0;
  }
  commitUnitOfWork(connection, inUnitOfWork);
}

// Ends the unit one way or the other and returns true when it was backed out. A back-out needs
// group commit, a unit that was begun before this pass, and either no additional instances or
// queue order.
bool ZynVxInputNode::commitOrBackout(bool begunThisPass, std::int32_t& pending,
                                     const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                                     Reader* reader) {
  // Compared as texts: "" and "0" are not above "0", "1" and "10" are.
  const ZynString instances =
      dataFlowManager()
          ? dataFlowManager()->getAttribute(ZynDataFlowManager::iAdditionalInstancesName)
          : ZynString(u"");
  const bool noAdditional = !(ZynString(u"0") < instances);
  const bool backOut =
      !begunThisPass && groupCommit() && (noAdditional || iOrderMode == OrderByQueueOrder);
  // Both outcomes end the unit, so the count starts again whichever is taken.
  pending = 0;
  if (backOut) {
    // Runs before the back-out, while inUnitOfWork still has its old value. A null reader skips
    // this step only; the back-out is done all the same.
    if (reader) unitGoesBack(*reader, UnitEnd::BackedOut);
    backOutUnitOfWork(connection, inUnitOfWork);
  } else {
    commitUnitOfWork(connection, inUnitOfWork);
  }
  return backOut;
}

void ZynVxInputNode::commitUnitOfWork(const ZynVxQmgrHandle& connection, bool& inUnitOfWork) {
  // A null sync point makes vxCommit use the ordinary VXCMIT call.
  commitUnitOfWork(connection, inUnitOfWork, iHpo ? iLpiSyncPoint : nullptr);
}

// The order depends on coordinated(). Without coordination the database commits first, so an
// exception there leaves the queue manager's work uncommitted. With it the queue manager commits
// first and the database participants are then told the outcome.
void ZynVxInputNode::commitUnitOfWork(const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                                      LpiSPISyncPointFunction syncPoint) {
  ZynDatabaseManager& database = ZynDatabaseManager::databaseManager();
  // Asked once, so that the steps before and after the queue manager's commit follow the same
  // answer.
  const bool inStep = coordinated();
  if (!inStep) database.commitOutstandingTxns();
  const std::int32_t completionCode = vxCommit(connection, inUnitOfWork, syncPoint);
  if (!inStep) return;
  // vxCommit has already turned a warning into VXCC_OK, so the participants are told of a commit
  // in that case too.
  if (completionCode != VXCC_OK)
    database.informParticipantsOfRollback();
  else
    database.informParticipantsOfCommit();
}

// With the notice logged, participants that cannot be told of the rollback are logged each
// time and the caller goes on: the back-out itself is done and must not be done again.
void ZynVxInputNode::backOutUnitOfWork(const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                                       bool noticeLogged) {
  ZynDatabaseManager& database = ZynDatabaseManager::databaseManager();
  const bool inStep = coordinated();
  // Same order as in commitUnitOfWork: separate database work is rolled back before the queue
  // manager's, coordinated participants hear of it afterwards.
  if (!inStep) database.rollbackOutstandingTxns();
  vxBack(connection, inUnitOfWork);
  if (!inStep) return;
  if (!noticeLogged) {
    // Here a refusal is not caught and goes on to the caller.
    database.informParticipantsOfRollback();
    return;
  }
  try {
    database.informParticipantsOfRollback();
  } catch (const ZynRecoverableException& refused) {
    logCaughtOnce(nullptr, refused, "Caught exception");
  }
}

std::int32_t ZynVxInputNode::vxCommit(const ZynVxQmgrHandle& connection, bool& inUnitOfWork) {
  return vxCommit(connection, inUnitOfWork, iHpo ? iLpiSyncPoint : nullptr);
}

// Without a connection nothing is called and nothing was open: the answer is 0.
std::int32_t ZynVxInputNode::vxCommit(const ZynVxQmgrHandle& connection, bool& inUnitOfWork,
                                      LpiSPISyncPointFunction syncPoint) {
  ZynTraceScope trace("ZynVxInputNode::vxCommit");
  // Used only when a sync point function is given; VXCMIT takes no options.
  LSO options{};
  std::memcpy(options.StrucId, LSO_STRUC_ID, sizeof options.StrucId);
  options.Version = 1;
  options.Options = 0;
  options.Action = 6;
  std::int32_t completionCode = VXCC_OK;
  std::int32_t reasonCode = 0;
  const std::int32_t handle = connection;
  // A handle of -1 stands for no connection; inUnitOfWork then keeps its value.
  if (handle != -1) {
    if (syncPoint)
      syncPoint(handle, &options, &completionCode, &reasonCode);
    else
      VXCMIT(handle, &completionCode, &reasonCode);
    if (completionCode == VXCC_WARNING) {
      // Counts as committed.
      ZynLog::event(ZynLogKind::EventWarning, this, __FILE__, __LINE__, "ZynVxInputNode::vxCommit",
                    ZynVxMessages::CommitWarning, "Unable to commit transaction; VXCMIT failed")
          << connection.name() << completionCode << reasonCode;
      // Cleared only after the event has logged the real codes; the caller sees a plain success.
      completionCode = VXCC_OK;
      reasonCode = 0;
      inUnitOfWork = false;
    } else if (completionCode == VXCC_OK) {
      inUnitOfWork = false;
    } else {
      ZynAbend::logSystemErrorAndTerminateProcessInternal(__FILE__, __LINE__, "VXCMIT failed", "",
                                                          "", "", "", "", "", nullptr, false);
    }
  }
  ZynLog::debug("VXCMIT()") << completionCode << reasonCode << handle;
  trace.setResult(completionCode);
  return completionCode;
}

// Also with "hpo" on: the internal entry points have no back-out of their own.
std::int32_t ZynVxInputNode::vxBack(const ZynVxQmgrHandle& connection, bool& inUnitOfWork) {
  ZynTraceScope trace("ZynVxInputNode::vxBack");
  std::int32_t completionCode = VXCC_OK;
  std::int32_t reasonCode = 0;
  const std::int32_t handle = connection;
  if (handle != -1) {
    VXBACK(handle, &completionCode, &reasonCode);
    // Stricter than vxCommit: a warning is not accepted here and takes the same path as a failure.
    if (completionCode == VXCC_OK)
      inUnitOfWork = false;
    else
      ZynAbend::logSystemErrorAndTerminateProcessInternal(__FILE__, __LINE__, "VXBACK failed", "",
                                                          "", "", "", "", "", nullptr, false);
  }
  ZynLog::debug("VXBACK()") << completionCode << reasonCode << handle;
  trace.setResult(completionCode);
  return completionCode;
}
