#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ZynThreads.hpp"

namespace {

// A latch the tests' threads meet at, so that no test sleeps.
class Flag {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(iMutex);
    iSet = true;
    iChanged.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(iMutex);
    iChanged.wait(lock, [this] { return iSet; });
  }

 private:
  std::mutex iMutex;
  std::condition_variable iChanged;
  bool iSet = false;
};

// Whether a thread other than the caller finds the mutex free (and leaves it as it was).
bool freeForAnotherThread(ZynMutex& mutex) {
  bool free = false;
  std::thread([&] {
    free = mutex.tryLock();
    if (free) mutex.unlock();
  }).join();
  return free;
}

TEST(ZynMutexTest, HoldingThreadTakesItAgain) {
  ZynMutex mutex(ZynString(u"test mutex"));
  ZynMutex::Guard outer(mutex);
  {
    ZynMutex::Guard inner(mutex);
    EXPECT_TRUE(inner.held());
    EXPECT_TRUE(mutex.tryLock());
    mutex.unlock();
  }
  EXPECT_TRUE(outer.held());
  EXPECT_EQ(mutex.name(), ZynString(u"test mutex"));
}

TEST(ZynMutexTest, OtherThreadWaitsUntilEveryTakeIsReleased) {
  ZynMutex mutex;
  Flag tried;
  Flag gotIt;
  bool firstTry = true;
  bool acquired = false;
  std::mutex stateMutex;

  auto outer = std::make_unique<ZynMutex::Guard>(mutex);
  auto inner = std::make_unique<ZynMutex::Guard>(mutex);
  std::thread other([&] {
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      firstTry = mutex.tryLock();
      if (firstTry) mutex.unlock();
    }
    tried.set();
    ZynMutex::Guard guard(mutex);  // blocks until both guards released
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      acquired = true;
    }
    gotIt.set();
  });
  tried.wait();
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    EXPECT_FALSE(firstTry);
  }
  inner.reset();
  // Still held once by this thread: the other cannot have it.
  EXPECT_TRUE(outer->held());
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    EXPECT_FALSE(acquired);
  }
  outer.reset();
  gotIt.wait();
  other.join();
  EXPECT_TRUE(acquired);
}

// Threads that take the mutex again and again, each pass nested to a depth, never find another
// inside with them, and none is left waiting once all have done: a pass changes a plain count
// in two steps that another thread inside would see apart. Some threads wait asleep as the
// others hold it, so the releases that wake them are exercised too.
TEST(ZynMutexTest, ThreadsTakeItInTurnAtEveryDepth) {
  struct Case {
    int threads;
    int depth;
    int passes;
  };
  const Case cases[] = {{2, 1, 20000}, {4, 1, 10000}, {4, 3, 10000}, {8, 2, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, depth " << c.depth);
    ZynMutex mutex;
    std::int64_t count = 0;
    int overlaps = 0;
    Flag start;
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&] {
        start.wait();
        for (int pass = 0; pass < c.passes; ++pass) {
          std::vector<std::unique_ptr<ZynMutex::Guard>> guards;
          for (int d = 0; d < c.depth; ++d)
            guards.push_back(std::make_unique<ZynMutex::Guard>(mutex));
          const std::int64_t seen = count;
          count = seen + 1;
          std::this_thread::yield();
          if (count != seen + 1) ++overlaps;
          count = seen + 2;
        }
      });
    }
    start.set();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(count, std::int64_t{2} * c.threads * c.passes);
    // Free again for any thread.
    EXPECT_TRUE(freeForAnotherThread(mutex));
  }
}

TEST(ZynMutexTest, GuardUnlocksAndRelocksInItsScope) {
  ZynMutex mutex;
  ZynMutex::Guard guard(mutex);
  guard.unlock();
  EXPECT_FALSE(guard.held());
  guard.unlock();  // no-op when not held

  EXPECT_TRUE(freeForAnotherThread(mutex));

  guard.lock();
  guard.lock();  // no-op when held: one unlock frees it
  EXPECT_TRUE(guard.held());
  EXPECT_FALSE(freeForAnotherThread(mutex));

  guard.unlock();
  EXPECT_TRUE(freeForAnotherThread(mutex));
}

TEST(ZynMutexTest, GuardBuiltUnlockedTakesOnLock) {
  ZynMutex mutex;
  ZynMutex::Guard guard(mutex, false);
  EXPECT_FALSE(guard.held());
  guard.lock();
  EXPECT_TRUE(guard.held());
}

TEST(ZynOsQueryTest, ThreadIdsAreDistinctAndStable) {
  constexpr int kThreads = 8;
  std::vector<std::int32_t> first(kThreads);
  std::vector<std::int32_t> second(kThreads);
  std::mutex mutex;
  std::condition_variable allStarted;
  int started = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      first[i] = ZynOsQuery::getThreadId();
      // Every thread stays alive until all have taken an id, so all are live at once.
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      allStarted.notify_all();
      allStarted.wait(lock, [&] { return started == kThreads; });
      lock.unlock();
      second[i] = ZynOsQuery::getThreadId();
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::int32_t> ids(first.begin(), first.end());
  ids.insert(ZynOsQuery::getThreadId());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads + 1));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(first[i], second[i]);
    EXPECT_NE(first[i], 0);
    EXPECT_NE(first[i], -1);
  }
  EXPECT_EQ(ZynOsQuery::getThreadId(), ZynOsQuery::getThreadId());
}

TEST(ZynStartParametersTest, SetAndGet) {
  ZynStartParameters& parameters = ZynStartParameters::startParameters();
  EXPECT_EQ(&parameters, &ZynStartParameters::startParameters());
  const ZynString queueManager = parameters.queueManagerName();
  const bool fastPath = parameters.fastPath();
  const ZynString broker = parameters.brokerName();
  const ZynString group = parameters.executionGroupLabel();

  parameters.setQueueManagerName(ZynString(u"QM1"));
  parameters.setFastPath(true);
  parameters.setBrokerName(ZynString(u"BROKER"));
  parameters.setExecutionGroupLabel(ZynString(u"default"));
  EXPECT_EQ(parameters.queueManagerName(), ZynString(u"QM1"));
  EXPECT_TRUE(parameters.fastPath());
  EXPECT_EQ(parameters.brokerName(), ZynString(u"BROKER"));
  EXPECT_EQ(parameters.executionGroupLabel(), ZynString(u"default"));

  // Read from another thread.
  ZynString seen;
  std::thread([&] { seen = ZynStartParameters::startParameters().queueManagerName(); }).join();
  EXPECT_EQ(seen, ZynString(u"QM1"));

  parameters.setQueueManagerName(queueManager);
  parameters.setFastPath(fastPath);
  parameters.setBrokerName(broker);
  parameters.setExecutionGroupLabel(group);
}

// What the clean-ups saw: their order, the key and the thread they ran on.
struct CleanupCall {
  int which;
  int key;
  std::int32_t thread;
};
std::mutex gCallsMutex;
std::vector<CleanupCall> gCalls;

void record(int which, int key) {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  gCalls.push_back(CleanupCall{which, key, ZynOsQuery::getThreadId()});
}
void cleanupA(int key) {
  record(1, key);
}
void cleanupB(int key) {
  record(2, key);
}

// No deregistration exists: every test that needs them shares one registration.
void registerCleanupsOnce() {
  static const bool registered = [] {
    ZynThreadManager& manager = ZynThreadManager::instance();
    const std::size_t before = manager.cleanupCount();
    manager.registerForCleanup(cleanupA);
    manager.registerForCleanup(nullptr);
    manager.registerForCleanup(cleanupB);
    EXPECT_EQ(manager.cleanupCount(), before + 2);
    return true;
  }();
  (void)registered;
}

std::vector<CleanupCall> takeCalls() {
  std::lock_guard<std::mutex> lock(gCallsMutex);
  return std::exchange(gCalls, {});
}

TEST(ZynThreadManagerTest, CleanupsRunInOrderWithTheKeyOnTheEndingThread) {
  ZynThreadManager& manager = ZynThreadManager::instance();
  EXPECT_EQ(&manager, &ZynThreadManager::instance());
  registerCleanupsOnce();
  takeCalls();

  std::int32_t endingThread = 0;
  std::thread([&] {
    endingThread = ZynOsQuery::getThreadId();
    ZynThreadManager::instance().threadEnding(endingThread);
  }).join();

  std::vector<CleanupCall> calls = takeCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].which, 1);
  EXPECT_EQ(calls[1].which, 2);
  for (const CleanupCall& call : calls) {
    EXPECT_EQ(call.key, endingThread);
    EXPECT_EQ(call.thread, endingThread);
  }
  EXPECT_FALSE(manager.tearingDown());
}

TEST(ZynThreadManagerTest, ConcurrentEndingsEachRunEveryCleanup) {
  ZynThreadManager& manager = ZynThreadManager::instance();
  registerCleanupsOnce();
  takeCalls();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(
        [] { ZynThreadManager::instance().threadEnding(ZynOsQuery::getThreadId()); });
  for (auto& thread : threads) thread.join();

  std::vector<CleanupCall> calls = takeCalls();
  // Each ending ran both, in order, with its own key on its own thread.
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(2 * kThreads));
  std::set<std::int32_t> keys;
  for (const CleanupCall& call : calls) {
    EXPECT_EQ(call.key, call.thread);
    keys.insert(call.key);
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads));
  for (std::int32_t key : keys) {
    std::vector<int> order;
    for (const CleanupCall& call : calls)
      if (call.key == key) order.push_back(call.which);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
  }
  (void)manager;
}

void exitIfRan(int) {
  std::_Exit(3);
}

TEST(ZynThreadManagerDeathTest, NothingRunsOnceTeardownHasBegun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ZynThreadManager& manager = ZynThreadManager::instance();
        manager.registerForCleanup(exitIfRan);
        manager.beginTeardown();
        if (!manager.tearingDown()) std::_Exit(2);
        std::thread([] {
          ZynThreadManager::instance().threadEnding(ZynOsQuery::getThreadId());
        }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
