#include "ZynDatabaseManager.hpp"

#include <utility>

#include "ZynThreads.hpp"

ZynDatabaseManager& ZynDatabaseManager::databaseManager() {
  // Leaked: readers may still call it while statics are destroyed.
  static ZynDatabaseManager* manager = new ZynDatabaseManager();
  return *manager;
}

void ZynDatabaseManager::perform(Call call) {
  Action action;
  {
    std::lock_guard<std::mutex> lock(iMutex);
    iRecords.add(Record{call, ZynOsQuery::getThreadId()});
    auto found = iActions.find(call);
    if (found != iActions.end()) action = found->second;
  }
  if (action) action();
}

std::vector<ZynDatabaseManager::Record> ZynDatabaseManager::records() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iRecords.all();
}

std::vector<ZynDatabaseManager::Call> ZynDatabaseManager::calls() const {
  std::vector<Call> calls;
  for (const Record& record : records()) calls.push_back(record.call);
  return calls;
}

void ZynDatabaseManager::setRecordLimit(std::size_t limit) {
  std::lock_guard<std::mutex> lock(iMutex);
  iRecords.setLimit(limit);
}

void ZynDatabaseManager::setAction(Call call, Action action) {
  std::lock_guard<std::mutex> lock(iMutex);
  if (action)
    iActions[call] = std::move(action);
  else
    iActions.erase(call);
}

void ZynDatabaseManager::reset() {
  std::lock_guard<std::mutex> lock(iMutex);
  iRecords.clear();
  iActions.clear();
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
