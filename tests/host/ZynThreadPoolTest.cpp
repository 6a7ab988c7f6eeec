#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynThreadPool.hpp"
#include "ZynThreads.hpp"

namespace {

constexpr std::int32_t kLimit = 10000;  // every wait of a test is bounded by this

// A gate the items wait at until the test opens it (sets it).
using Gate = test::Signal;

// What the items saw, shared by the items of one test.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int32_t> threadIds;  // the ZynOsThread id each run was given
  std::vector<std::int32_t> ownIds;     // getThreadId() inside each run
  std::vector<std::thread::id> stdIds;
  int finished = 0;  // runs that reached their end

  bool waitFinished(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kLimit),
                            [&] { return finished >= count; });
  }
};

// A work item as the library's are: it deletes itself at the end of its run. Before that it
// records its thread and waits at the gate; then it throws what it was told to.
class Item : public ZynParameter {
 public:
  enum class Ending { Return, ThrowHost, ThrowOther };
  Item(Seen& seen, Gate& gate, Ending ending = Ending::Return, Gate* afterDelete = nullptr)
      : iSeen(seen), iGate(gate), iEnding(ending), iAfterDelete(afterDelete) {}

  int run(ZynOsThread& thread) override {
    {
      std::lock_guard<std::mutex> lock(iSeen.mutex);
      iSeen.threadIds.push_back(thread.id());
      iSeen.ownIds.push_back(ZynOsQuery::getThreadId());
      iSeen.stdIds.push_back(std::this_thread::get_id());
    }
    iGate.wait();
    Seen& seen = iSeen;
    Gate* afterDelete = iAfterDelete;
    const Ending ending = iEnding;
    delete this;
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      ++seen.finished;
      seen.changed.notify_all();
    }
    // Still inside run, after the self-delete: the pool must count it in use.
    if (afterDelete) afterDelete->wait();
    if (ending == Ending::ThrowHost)
      zynThrow(
          ZYN_EXCEPTION(ZynTerminationException, nullptr, "Item::run", 0x40000A45u, "Terminating"));
    if (ending == Ending::ThrowOther) throw 42;
    return 0;
  }

 private:
  Seen& iSeen;
  Gate& iGate;
  Ending iEnding;
  Gate* iAfterDelete;
};

// Two owners, as two nodes of one flow.
const char kOwners[2] = {};
const void* const ownerA = &kOwners[0];
const void* const ownerB = &kOwners[1];

TEST(ZynThreadPoolTest, GrantedItemRunsOnAPooledThreadWithItsOwnId) {
  Seen seen;
  Gate gate;
  gate.set();
  ZynThreadPool pool(0);
  ASSERT_NE(pool(new Item(seen, gate), ownerA, 1), 0);
  ASSERT_TRUE(seen.waitFinished(1));
  ASSERT_TRUE(pool.waitForInUse(ownerA, 0, kLimit));
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.threadIds[0], seen.ownIds[0]);
  EXPECT_NE(seen.ownIds[0], ZynOsQuery::getThreadId());
  EXPECT_NE(seen.stdIds[0], std::this_thread::get_id());
}

TEST(ZynThreadPoolTest, InUseCountsFromTheGrantUntilRunHasReturned) {
  Seen seen;
  Gate start;
  Gate end;
  ZynThreadPool pool(1);
  EXPECT_EQ(pool.inUse(ownerA), 0);
  ASSERT_NE(pool(new Item(seen, start, Item::Ending::Return, &end), ownerA, 1), 0);
  EXPECT_EQ(pool.inUse(ownerA), 1);  // at once, whether or not the thread has started
  EXPECT_EQ(pool.inUse(ownerB), 0);
  start.set();
  ASSERT_TRUE(seen.waitFinished(1));
  // The item has deleted itself but run has not returned yet.
  EXPECT_EQ(pool.inUse(ownerA), 1);
  end.set();
  EXPECT_TRUE(pool.waitForInUse(ownerA, 0, kLimit));
}

// One request: which owner asks, with or without demand, and whether it is granted. Every
// granted item keeps its thread until the end of the test.
struct Request {
  const void* owner;
  int demand;
  bool granted;
};
struct GrantCase {
  const char* name;
  std::int32_t capacity;
  std::vector<Request> requests;
};
void PrintTo(const GrantCase& grantCase, std::ostream* out) {
  *out << grantCase.name;
}

class ZynThreadPoolGrants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(ZynThreadPoolGrants, DemandAndCapacity) {
  Seen seen;
  Gate gate;
  ZynThreadPool pool(GetParam().capacity);
  std::map<const void*, int> running;
  for (const Request& request : GetParam().requests) {
    auto item = std::make_unique<Item>(seen, gate);
    const int result = pool(item.get(), request.owner, request.demand);
    EXPECT_EQ(result != 0, request.granted);
    if (result != 0) {
      (void)item.release();  // the pool's now
      ++running[request.owner];
    }
    EXPECT_EQ(pool.inUse(request.owner), running[request.owner]);
  }
  gate.set();
  for (const auto& entry : running) EXPECT_TRUE(pool.waitForInUse(entry.first, 0, kLimit));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZynThreadPoolGrants,
    ::testing::Values(
        GrantCase{"NoAdditionalInstances", 0, {{ownerA, 1, true}, {ownerA, 0, false}}},
        GrantCase{"TwoAdditional",
                  2,
                  {{ownerA, 1, true}, {ownerA, 0, true}, {ownerA, 0, true}, {ownerA, 0, false}}},
        GrantCase{"DemandIsAlwaysGranted", 0, {{ownerA, 1, true}, {ownerA, 1, true}}},
        GrantCase{"WithoutDemandEveryThreadCounts", 1, {{ownerA, 0, true}, {ownerA, 0, false}}},
        GrantCase{"CapacityIsSharedByTheOwners",
                  1,
                  {{ownerA, 1, true}, {ownerB, 1, true}, {ownerA, 0, true}, {ownerB, 0, false}}}),
    [](const ::testing::TestParamInfo<GrantCase>& info) { return std::string(info.param.name); });

TEST(ZynThreadPoolTest, DemandedThreadStaysReservedUntilRelinquished) {
  Seen seen;
  Gate first;
  Gate rest;
  ZynThreadPool pool(1);
  ASSERT_NE(pool(new Item(seen, first), ownerA, 1), 0);
  ASSERT_NE(pool(new Item(seen, rest), ownerA, 0), 0);
  Item refused(seen, rest);
  EXPECT_EQ(pool(&refused, ownerA, 0), 0);  // refused: still the caller's

  // The demanded reader leaves; the one granted after it is now the reserved one.
  first.set();
  ASSERT_TRUE(pool.waitForInUse(ownerA, 1, kLimit));
  ASSERT_NE(pool(new Item(seen, rest), ownerA, 0), 0);
  EXPECT_EQ(pool.inUse(ownerA), 2);

  // Without the reservation both running items count against the capacity.
  pool.relinquishDemandedThread(ownerA);
  Item again(seen, rest);
  EXPECT_EQ(pool(&again, ownerA, 0), 0);
  rest.set();
  EXPECT_TRUE(pool.waitForInUse(ownerA, 0, kLimit));
}

TEST(ZynThreadPoolTest, WhatEscapesRunIsCaughtAndTheThreadCountedOut) {
  test::ScopedLogLevel level(0);
  Seen seen;
  Gate gate;
  gate.set();
  ZynThreadPool pool(0);
  for (Item::Ending ending : {Item::Ending::ThrowHost, Item::Ending::ThrowOther}) {
    ASSERT_NE(pool(new Item(seen, gate, ending), ownerA, 1), 0);
    ASSERT_TRUE(pool.waitForInUse(ownerA, 0, kLimit));
  }
  const std::vector<ZynLogRecord> logged = test::recordsOf(ZynHostMessages::WorkItemFailed);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].kind, ZynLogKind::EventError);
  EXPECT_EQ(logged[0].insertText(0), "WOX2629 Terminating");
  EXPECT_EQ(logged[1].insertText(0), "unknown exception");
  // One thread served both: the first went back to the pool after its item threw.
  EXPECT_EQ(pool.threadCount(), 1);
}

// The clean-ups of ZynThreadManager: every ending thread's key and the thread it ran on.
std::mutex gEndedMutex;
std::vector<std::pair<int, std::int32_t>> gEnded;
void recordEnding(int key) {
  std::lock_guard<std::mutex> lock(gEndedMutex);
  gEnded.emplace_back(key, ZynOsQuery::getThreadId());
}

TEST(ZynThreadPoolTest, ShutdownEndsEveryThreadWithItsCleanupsRunOnIt) {
  static const bool registered =
      (ZynThreadManager::instance().registerForCleanup(recordEnding), true);
  (void)registered;
  {
    std::lock_guard<std::mutex> lock(gEndedMutex);
    gEnded.clear();
  }
  Seen seen;
  Gate gate;
  auto pool = std::make_unique<ZynThreadPool>(2);
  for (int demand : {1, 0, 0}) ASSERT_NE((*pool)(new Item(seen, gate), ownerA, demand), 0);
  ASSERT_EQ(pool->threadCount(), 3);

  {
    std::lock_guard<std::mutex> lock(gEndedMutex);
    EXPECT_TRUE(gEnded.empty());  // idle or busy, pooled threads live on until shutdown
  }
  std::thread stopper([&] { pool->shutdown(); });
  gate.set();
  stopper.join();
  EXPECT_EQ(seen.finished, 3);
  EXPECT_EQ(pool->threadCount(), 0);
  Item late(seen, gate);
  EXPECT_EQ((*pool)(&late, ownerB, 1), 0);  // refused, even with demand

  std::lock_guard<std::mutex> lock(gEndedMutex);
  ASSERT_EQ(gEnded.size(), 3u);
  std::set<std::int32_t> keys;
  for (const auto& ending : gEnded) {
    EXPECT_EQ(ending.first, ending.second);  // run on the ending thread, with its own id
    keys.insert(ending.second);
  }
  std::lock_guard<std::mutex> seenLock(seen.mutex);
  EXPECT_EQ(keys, std::set<std::int32_t>(seen.ownIds.begin(), seen.ownIds.end()));
}

// Several threads ask at once; items run together up to the capacity and no further.
TEST(ZynThreadPoolTest, ConcurrentRequestsNeverExceedTheCapacity) {
  constexpr std::int32_t kCapacity = 3;
  class Counted : public ZynParameter {
   public:
    Counted(std::atomic<int>& now, std::atomic<int>& most, std::atomic<int>& ran)
        : iNow(now), iMost(most), iRan(ran) {}
    int run(ZynOsThread&) override {
      const int running = ++iNow;
      int most = iMost;
      while (running > most && !iMost.compare_exchange_weak(most, running)) {
      }
      std::this_thread::yield();
      --iNow;
      ++iRan;
      delete this;
      return 0;
    }

   private:
    std::atomic<int>& iNow;
    std::atomic<int>& iMost;
    std::atomic<int>& iRan;
  };

  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> ran{0};
  std::atomic<int> granted{0};
  ZynThreadPool pool(kCapacity);
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      for (int n = 0; n < 200; ++n) {
        auto item = std::make_unique<Counted>(now, most, ran);
        if (pool(item.get(), ownerA, 0) != 0) {
          (void)item.release();
          ++granted;
        }
      }
    });
  }
  for (auto& asker : askers) asker.join();
  ASSERT_TRUE(pool.waitForInUse(ownerA, 0, kLimit));
  EXPECT_GT(granted, 0);
  EXPECT_EQ(ran, granted);
  EXPECT_LE(most, kCapacity);
  EXPECT_LE(pool.threadCount(), kCapacity);
}

}  // namespace
