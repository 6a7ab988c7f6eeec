// ZynDatabaseManager: the broker's own database work, kept in step with the queue manager's
// units of work by the input node.
//
// Contract:
// - databaseManager() is one object per process, built on first use and never destroyed.
// - The stand-in does no database work. Each of the five operations records its call (which
//   one, on which thread) in a process-wide record, in call order, and then runs the action a
//   test has chosen for it, if any: an action may throw (for example a ZynDatabaseException
//   from establishEnvironment, or a ZynRecoverableException from rollbackOutstandingTxns),
//   and what it throws comes out of the call. The record is made first, so a call that throws
//   is recorded too.
// - setAction(call, action) chooses (an empty action: none); reset() forgets the record and
//   every action.
// - The record keeps the newest kRecordLimit calls (setRecordLimit changes it), so that a
//   flow that runs for long does not grow it without end.
// - Sharing: called by every reader thread at once; all operations are thread-safe, and
//   actions run without the manager's lock held (an action may call the manager). The lock is
//   the host's ZynMutex: a call that meets no other thread takes and lets it go inline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ZynRecordRing.hpp"
#include "ZynThreads.hpp"

class ZynDatabaseManager {
 public:
  enum class Call {
    EstablishEnvironment,
    CommitOutstandingTxns,
    RollbackOutstandingTxns,
    InformParticipantsOfCommit,
    InformParticipantsOfRollback,
  };
  static constexpr std::size_t kCallCount =
      static_cast<std::size_t>(Call::InformParticipantsOfRollback) + 1;
  struct Record {
    Call call;
    std::int32_t threadId;
  };
  using Action = std::function<void()>;

  static ZynDatabaseManager& databaseManager();

  void establishEnvironment() { perform(Call::EstablishEnvironment); }
  void commitOutstandingTxns() { perform(Call::CommitOutstandingTxns); }
  void rollbackOutstandingTxns() { perform(Call::RollbackOutstandingTxns); }
  void informParticipantsOfCommit() { perform(Call::InformParticipantsOfCommit); }
  void informParticipantsOfRollback() { perform(Call::InformParticipantsOfRollback); }

  static constexpr std::size_t kRecordLimit = 100000;

  std::vector<Record> records() const;
  // The calls alone, in order.
  std::vector<Call> calls() const;
  void setRecordLimit(std::size_t limit);
  void setAction(Call call, Action action);
  void reset();

  ZynDatabaseManager(const ZynDatabaseManager&) = delete;
  ZynDatabaseManager& operator=(const ZynDatabaseManager&) = delete;

 private:
  ZynDatabaseManager() = default;
  void perform(Call call);
  static std::size_t slotOf(Call call) { return static_cast<std::size_t>(call); }

  mutable ZynMutex iMutex;
  ZynRecordRing<Record> iRecords{kRecordLimit};
  // One slot per call, in the order of Call: found without a search, empty when none is set.
  std::array<Action, kCallCount> iActions;
};

const char* zynDatabaseCallName(ZynDatabaseManager::Call call);
