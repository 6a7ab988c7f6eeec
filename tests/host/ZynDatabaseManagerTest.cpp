#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "HostDoubles.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynThreads.hpp"

namespace {

using Call = ZynDatabaseManager::Call;

TEST(ZynDatabaseManagerTest, RecordsEveryCallInOrderWithItsThread) {
  test::ScopedDatabaseManager database;
  ZynDatabaseManager& manager = ZynDatabaseManager::databaseManager();
  EXPECT_EQ(&manager, &ZynDatabaseManager::databaseManager());
  manager.establishEnvironment();
  manager.commitOutstandingTxns();
  manager.informParticipantsOfCommit();
  std::int32_t other = 0;
  // The second thread reaches the same instance through the static accessor. Joining before the
  // check fixes the order, so its calls are records 3 and 4.
  std::thread([&] {
    other = ZynOsQuery::getThreadId();
    ZynDatabaseManager::databaseManager().rollbackOutstandingTxns();
    ZynDatabaseManager::databaseManager().informParticipantsOfRollback();
  }).join();

  EXPECT_EQ(manager.calls(),
            (std::vector<Call>{Call::EstablishEnvironment, Call::CommitOutstandingTxns,
                               Call::InformParticipantsOfCommit, Call::RollbackOutstandingTxns,
                               Call::InformParticipantsOfRollback}));
  const auto records = manager.records();
  EXPECT_EQ(records[0].threadId, ZynOsQuery::getThreadId());
  EXPECT_EQ(records[3].threadId, other);
  EXPECT_STREQ(zynDatabaseCallName(Call::InformParticipantsOfRollback),
               "informParticipantsOfRollback");
}

TEST(ZynDatabaseManagerTest, ChosenActionRunsAfterTheRecordAndMayThrow) {
  test::ScopedDatabaseManager database;
  database->setAction(Call::EstablishEnvironment, [] {
    zynThrow(ZYN_EXCEPTION(ZynDatabaseException, nullptr, "test", 0xC0000A2Du, "No database"));
  });
  int commits = 0;
  // Actions are kept for each kind of call, so this one leaves the throwing action in place.
  database->setAction(Call::CommitOutstandingTxns, [&] { ++commits; });
  EXPECT_THROW(database->establishEnvironment(), ZynDatabaseException);
  database->commitOutstandingTxns();
  database->rollbackOutstandingTxns();  // no action chosen: does nothing
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(database->calls(),
            (std::vector<Call>{Call::EstablishEnvironment, Call::CommitOutstandingTxns,
                               Call::RollbackOutstandingTxns}));

  database->setAction(Call::CommitOutstandingTxns, nullptr);  // an empty action removes it
  database->commitOutstandingTxns();
  EXPECT_EQ(commits, 1);
  // Clears the actions as well as the records: the throwing action was still set, yet
  // establishEnvironment() no longer throws below.
  database->reset();
  EXPECT_TRUE(database->calls().empty());
  EXPECT_NO_THROW(database->establishEnvironment());
}

// The action runs on its own copy, after the lock is let go: it may read the record made for
// its call and take itself out of its slot while it runs.
TEST(ZynDatabaseManagerTest, AnActionMayCallTheManagerAndRemoveItself) {
  test::ScopedDatabaseManager database;
  std::vector<std::size_t> seen;
  const auto runs = std::make_shared<int>(0);
  // The shared pointer is captured by value, so its use count tells whether a copy of the action
  // is still alive somewhere.
  database->setAction(Call::CommitOutstandingTxns, [&database, &seen, runs] {
    seen.push_back(database->records().size());
    // Empties the slot while the action is running. The line after it still uses a capture, which
    // works only because the running copy owns its own.
    database->setAction(Call::CommitOutstandingTxns, nullptr);
    ++*runs;
  });
  database->commitOutstandingTxns();
  database->commitOutstandingTxns();
  // The action ran once and saw one record, that of its own call. The second call found the slot
  // empty but was recorded all the same.
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
  EXPECT_EQ(*runs, 1);
  // Only the test's own pointer is left, so both the stored action and the copy that ran are gone.
  EXPECT_EQ(runs.use_count(), 1);
  EXPECT_EQ(database->calls().size(), 2u);
}

TEST(ZynDatabaseManagerTest, TheRecordKeepsTheNewestCallsUpToItsLimit) {
  test::ScopedDatabaseManager database;
  database->setRecordLimit(2);
  database->establishEnvironment();
  database->commitOutstandingTxns();
  // The third call exceeds the limit of 2 and pushes out establishEnvironment.
  database->rollbackOutstandingTxns();
  EXPECT_EQ(database->calls(),
            (std::vector<Call>{Call::CommitOutstandingTxns, Call::RollbackOutstandingTxns}));
  database->setRecordLimit(1);  // a lower limit trims at once
  EXPECT_EQ(database->calls(), (std::vector<Call>{Call::RollbackOutstandingTxns}));
  database->setRecordLimit(0);  // keeps none
  database->commitOutstandingTxns();
  EXPECT_TRUE(database->calls().empty());
  database->setRecordLimit(1);
  database->rollbackOutstandingTxns();
  // Raising the limit keeps what is there, so the next call is added after the rollback instead of
  // replacing it.
  database->setRecordLimit(ZynDatabaseManager::kRecordLimit);
  database->informParticipantsOfCommit();
  EXPECT_EQ(database->calls(),
            (std::vector<Call>{Call::RollbackOutstandingTxns, Call::InformParticipantsOfCommit}));
}

TEST(ZynDatabaseManagerTest, ConcurrentCallersAreAllRecorded) {
  test::ScopedDatabaseManager database;
  // Atomic because the action runs outside the manager's lock, on four threads at once.
  std::atomic<int> actions{0};
  database->setAction(Call::CommitOutstandingTxns, [&] { ++actions; });
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([] {
      for (int n = 0; n < 100; ++n) ZynDatabaseManager::databaseManager().commitOutstandingTxns();
    });
  for (auto& reader : readers) reader.join();
  // Four threads with 100 calls each. A smaller number would mean a lost record, or a limit below
  // 400.
  EXPECT_EQ(database->records().size(), 400u);
  EXPECT_EQ(actions, 400);
}

}  // namespace
