#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ZynAsymetricMutex.hpp"

namespace {

using Counts = ZynAsymetricMutex::Counts;
using LeftMutex = ZynAsymetricMutex::LeftMutex;

constexpr std::int32_t kLimit = 10000;  // every wait of a test is bounded by this

// A reader on its own thread: it takes the left side when asked and holds it until told to let
// go, as an input node's reader does for one pass.
class Reader {
 public:
  explicit Reader(ZynAsymetricMutex& mutex, std::int32_t timeout = kLimit)
      : iResult(std::async(std::launch::async, [this, &mutex, timeout] {
          LeftMutex left(mutex);
          const int result = left.lock(timeout);
          iRelease.get_future().wait();
          return result;
        })) {}
  ~Reader() { release(); }
  void release() {
    if (!iReleased.exchange(true)) iRelease.set_value();
  }
  int result() {
    release();
    return iResult.get();
  }

 private:
  std::promise<void> iRelease;
  std::atomic<bool> iReleased{false};
  std::future<int> iResult;
};

bool waitCounts(const ZynAsymetricMutex& mutex, const std::function<bool(const Counts&)>& test) {
  return mutex.waitFor(test, kLimit);
}

// What a new left lock that only tries gets now.
int tryLeft(ZynAsymetricMutex& mutex) {
  LeftMutex left(mutex);
  return left.lock(0);
}

TEST(ZynAsymetricMutexTest, ManyReadersHoldTheLeftSideAtOnce) {
  ZynAsymetricMutex mutex;
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(std::make_unique<Reader>(mutex));
  EXPECT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.left == 4; }));
  for (auto& reader : readers) EXPECT_EQ(reader->result(), LeftMutex::Obtained);
  EXPECT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.left == 0; }));
}

TEST(ZynAsymetricMutexTest, RightWaitsForReadersAndShutsOutNewOnes) {
  ZynAsymetricMutex mutex;
  Reader inside(mutex);
  ASSERT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.left == 1; }));

  auto control = std::async(std::launch::async, [&] { return mutex.lockRight(-1); });
  ASSERT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.requests == 1; }));
  // The pending request refuses newcomers while the reader inside keeps the right side out.
  EXPECT_EQ(tryLeft(mutex), LeftMutex::TimedOut);
  EXPECT_EQ(mutex.counts().right, 0);

  EXPECT_EQ(inside.result(), LeftMutex::Obtained);
  EXPECT_EQ(control.get(), 1);
  const Counts held = mutex.counts();
  EXPECT_EQ(held.right, 1);
  EXPECT_EQ(held.requests, 0);
  EXPECT_EQ(tryLeft(mutex), LeftMutex::TimedOut);

  // Given back by another thread than the one that took it.
  std::thread([&] { mutex.unlockRight(); }).join();
  EXPECT_EQ(tryLeft(mutex), LeftMutex::Obtained);
}

TEST(ZynAsymetricMutexTest, ReaderWaitingOnTheRightSideComesInWhenItIsGivenBack) {
  ZynAsymetricMutex mutex;
  ASSERT_EQ(mutex.lockRight(-1), 1);
  Reader waiting(mutex);
  ASSERT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.waiting == 1; }));
  EXPECT_EQ(mutex.counts().left, 0);
  mutex.unlockRight();
  EXPECT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.left == 1 && c.waiting == 0; }));
  EXPECT_EQ(waiting.result(), LeftMutex::Obtained);
}

// Each step is a call on the right side; after it, the counts and what a new reader gets.
struct Step {
  const char* call;
  int result;  // the call's result, or -1 for calls without one
  int right;
  int requests;
  int reader;  // what lock(0) of a new reader gets
};
struct Script {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const Script& script, std::ostream* out) {
  *out << script.name;
}

int call(ZynAsymetricMutex& mutex, const std::string& name) {
  if (name == "lockRight") return mutex.lockRight(-1);
  if (name == "lockRight(0)") return mutex.lockRight(0);
  if (name == "requestLockRight") return mutex.requestLockRight(), -1;
  if (name == "waitForLockRight") return mutex.waitForLockRight(-1);
  if (name == "waitForLockRight(0)") return mutex.waitForLockRight(0);
  if (name == "cancelLockRightRequest") return mutex.cancelLockRightRequest(), -1;
  if (name == "unlockRight") return mutex.unlockRight(), -1;
  ADD_FAILURE() << "unknown call " << name;
  return -1;
}

class ZynAsymetricMutexScript : public ::testing::TestWithParam<Script> {};

TEST_P(ZynAsymetricMutexScript, RightSideStateMachine) {
  ZynAsymetricMutex mutex;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(step.call);
    EXPECT_EQ(call(mutex, step.call), step.result);
    const Counts counts = mutex.counts();
    EXPECT_EQ(counts.right, step.right);
    EXPECT_EQ(counts.requests, step.requests);
    EXPECT_EQ(tryLeft(mutex), step.reader);
  }
}

constexpr int kOut = LeftMutex::TimedOut;
constexpr int kIn = LeftMutex::Obtained;

INSTANTIATE_TEST_SUITE_P(
    Scripts, ZynAsymetricMutexScript,
    ::testing::Values(
        // A node created locked for update and then stopped holds the right side twice.
        Script{"HeldTwice",
               {{"lockRight", 1, 1, 0, kOut},
                {"lockRight", 1, 2, 0, kOut},
                {"unlockRight", -1, 1, 0, kOut},
                {"unlockRight", -1, 0, 0, kIn}}},
        Script{"RequestThenCancel",
               {{"requestLockRight", -1, 0, 1, kOut}, {"cancelLockRightRequest", -1, 0, 0, kIn}}},
        Script{"RequestThenWait",
               {{"requestLockRight", -1, 0, 1, kOut},
                {"waitForLockRight", 1, 1, 0, kOut},
                {"unlockRight", -1, 0, 0, kIn}}},
        Script{"RequestWhileHeld",
               {{"lockRight", 1, 1, 0, kOut},
                {"requestLockRight", -1, 1, 1, kOut},
                {"unlockRight", -1, 0, 1, kOut},
                {"cancelLockRightRequest", -1, 0, 0, kIn}}},
        Script{"WaitWithoutRequestMakesOne", {{"waitForLockRight", 1, 1, 0, kOut}}},
        Script{"IdleCallsDoNothing",
               {{"cancelLockRightRequest", -1, 0, 0, kIn}, {"unlockRight", -1, 0, 0, kIn}}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(ZynAsymetricMutexTest, RightTimeOuts) {
  ZynAsymetricMutex mutex;
  Reader inside(mutex);
  ASSERT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.left == 1; }));

  // A lockRight that times out withdraws its request: the left side opens again.
  EXPECT_EQ(mutex.lockRight(0), 0);
  EXPECT_EQ(mutex.counts().requests, 0);
  EXPECT_EQ(tryLeft(mutex), LeftMutex::Obtained);

  // A waitForLockRight that times out leaves the request pending.
  mutex.requestLockRight();
  EXPECT_EQ(mutex.waitForLockRight(0), 0);
  EXPECT_EQ(mutex.counts().requests, 1);
  EXPECT_EQ(tryLeft(mutex), LeftMutex::TimedOut);

  inside.release();
  EXPECT_EQ(mutex.waitForLockRight(kLimit), 1);
  EXPECT_EQ(mutex.counts().right, 1);
}

// A waitForLockRight on another thread than the request's takes that request up as its own:
// a cancel meanwhile leaves it alone, and a second waiter makes one of its own, so the holds
// obtained are the requests made and the left side opens again once they are given back.
TEST(ZynAsymetricMutexTest, EachWaitForLockRightTurnsItsOwnRequestIntoItsHold) {
  struct Case {
    const char* what;
    int waiters;
    bool cancel;  // the requesting thread cancels while the waiters wait
    int requestsWhileWaiting;
  };
  const std::vector<Case> cases = {
      {"cancel while another thread waits on the request", 1, true, 1},
      {"two waiters on one request", 2, false, 2},
      {"two waiters, then a cancel", 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynAsymetricMutex mutex;
    Reader inside(mutex);
    ASSERT_TRUE(waitCounts(mutex, [](const Counts& counts) { return counts.left == 1; }));
    mutex.requestLockRight();
    std::vector<std::future<int>> waiters;
    for (int i = 0; i < c.waiters; ++i)
      waiters.push_back(std::async(std::launch::async, [&] { return mutex.waitForLockRight(-1); }));
    const int waiting = c.waiters;
    ASSERT_TRUE(waitCounts(mutex, [&](const Counts& counts) { return counts.claimed == waiting; }));
    if (c.cancel) mutex.cancelLockRightRequest();
    EXPECT_EQ(mutex.counts().requests, c.requestsWhileWaiting);
    EXPECT_EQ(tryLeft(mutex), LeftMutex::TimedOut);

    EXPECT_EQ(inside.result(), LeftMutex::Obtained);
    for (auto& waiter : waiters) EXPECT_EQ(waiter.get(), 1);
    const Counts held = mutex.counts();
    EXPECT_EQ(held.right, c.waiters);
    EXPECT_EQ(held.requests, 0);
    EXPECT_EQ(held.claimed, 0);
    for (int i = 0; i < c.waiters; ++i) mutex.unlockRight();
    EXPECT_EQ(tryLeft(mutex), LeftMutex::Obtained);
  }
}

TEST(ZynAsymetricMutexTest, FailLeftWaitersWakesAWaiterAndFailsLaterLocks) {
  ZynAsymetricMutex mutex;
  ASSERT_EQ(mutex.lockRight(-1), 1);
  // One waiter, so that nothing but failLeftWaiters wakes it; it would wait longer than the test
  // waits for it to be woken.
  Reader waiting(mutex, 2 * kLimit);
  ASSERT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.waiting == 1; }));

  mutex.failLeftWaiters();
  EXPECT_TRUE(waitCounts(mutex, [](const Counts& c) { return c.waiting == 0; }));
  EXPECT_EQ(waiting.result(), LeftMutex::Failed);
  EXPECT_TRUE(mutex.counts().failed);

  // Failed for good: even with the right side given back, at once and without waiting.
  mutex.unlockRight();
  LeftMutex late(mutex);
  EXPECT_EQ(late.lock(-1), LeftMutex::Failed);
  EXPECT_FALSE(late.held());
  EXPECT_EQ(mutex.counts().left, 0);
  // The right side still works.
  EXPECT_EQ(mutex.lockRight(0), 1);
}

TEST(ZynAsymetricMutexTest, LeftMutexHoldsAtMostOnceAndReleasesWhenDestroyed) {
  ZynAsymetricMutex mutex;
  LeftMutex idle(mutex, LeftMutex::Unlocked, -1);
  idle.unlock();  // holds nothing: harmless
  EXPECT_FALSE(idle.held());
  EXPECT_EQ(mutex.counts().left, 0);
  {
    LeftMutex locked(mutex, LeftMutex::Locked, 0);
    EXPECT_TRUE(locked.held());
    EXPECT_EQ(locked.lock(), LeftMutex::Obtained);
    EXPECT_EQ(mutex.counts().left, 1);
  }
  EXPECT_EQ(mutex.counts().left, 0);
  EXPECT_EQ(idle.lock(), LeftMutex::Obtained);
  EXPECT_EQ(mutex.lockRight(0), 0);
  idle.unlock();
  EXPECT_EQ(mutex.lockRight(0), 1);
}

// Readers pass in and out while a controller takes and gives back the right side: no reader
// is ever inside while the right side is held, and every party makes progress.
TEST(ZynAsymetricMutexTest, ReadersAndControllerUnderLoad) {
  ZynAsymetricMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> passes{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      LeftMutex left(mutex);
      while (!done) {
        left.unlock();
        if (left.lock(kLimit) != LeftMutex::Obtained) continue;
        ++inside;
        ++passes;
        --inside;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    if (round % 2 == 0) {
      ASSERT_EQ(mutex.lockRight(kLimit), 1);
    } else {
      mutex.requestLockRight();
      ASSERT_EQ(mutex.waitForLockRight(kLimit), 1);
    }
    if (inside != 0 || mutex.counts().left != 0) ++overlaps;
    mutex.unlockRight();
  }
  EXPECT_TRUE(mutex.waitFor([&](const Counts&) { return passes > 200; }, kLimit));
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(overlaps, 0);
}

}  // namespace
