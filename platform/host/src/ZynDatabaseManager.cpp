#include "ZynDatabaseManager.hpp"

#include <utility>

ZynDatabaseManager& ZynDatabaseManager::databaseManager() {
  // Leaked: readers may still call it while statics are destroyed.
  static ZynDatabaseManager* manager = new ZynDatabaseManager();
  return *manager;
}

void ZynDatabaseManager::perform(Call call) {
  // Asked first, so that the record is made from both its fields at once: one of them written
  // before the call and read back whole with the other after it waits on the write.
  const std::int32_t threadId = ZynOsQuery::getThreadId();
  ZynMutex::Guard lock(iMutex);
  iRecords.add(Record{call, threadId});
  // Most calls have no action: they leave here, with no copy to make and none to destroy.
  const Action& chosen = iActions[slotOf(call)];
  if (!chosen) return;
  // Copied, as it runs after the lock is let go and setAction may replace it meanwhile.
  const Action action = chosen;
  lock.unlock();
  action();
}

std::vector<ZynDatabaseManager::Record> ZynDatabaseManager::records() const {
  ZynMutex::Guard lock(iMutex);
  return iRecords.all();
}

std::vector<ZynDatabaseManager::Call> ZynDatabaseManager::calls() const {
  std::vector<Call> calls;
  for (const Record& record : records()) calls.push_back(record.call);
  return calls;
}

void ZynDatabaseManager::setRecordLimit(std::size_t limit) {
  ZynMutex::Guard lock(iMutex);
  iRecords.setLimit(limit);
}

void ZynDatabaseManager::setAction(Call call, Action action) {
  ZynMutex::Guard lock(iMutex);
  iActions[slotOf(call)] = std::move(action);
}

void ZynDatabaseManager::reset() {
  ZynMutex::Guard lock(iMutex);
  iRecords.clear();
  for (Action& action : iActions) action = nullptr;
}

const char* zynDatabaseCallName(ZynDatabaseManager::Call call) {
  switch (call) {
    case ZynDatabaseManager::Call::EstablishEnvironment:
      return "establishEnvironment";
    case ZynDatabaseManager::Call::CommitOutstandingTxns:
      return "commitOutstandingTxns";
    case ZynDatabaseManager::Call::RollbackOutstandingTxns:
      return "rollbackOutstandingTxns";
    case ZynDatabaseManager::Call::InformParticipantsOfCommit:
      return "informParticipantsOfCommit";
    case ZynDatabaseManager::Call::InformParticipantsOfRollback:
      return "informParticipantsOfRollback";
  }
  return "?";
}
