#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include "ZynSemaphore.hpp"

namespace {

constexpr auto kLimit = std::chrono::seconds(10);  // every wait of a test is bounded by this

// True as soon as the condition holds, false after the limit.
bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool ready(std::future<bool>& result) {
  return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(ZynSemaphoreTest, MinusOneWaitsWithoutLimitAndZeroOnlyTries) {
  ZynSemaphore semaphore(ZynString(u"Test semaphore"), 0, 1);
  EXPECT_FALSE(semaphore.acquire(0));
  EXPECT_EQ(semaphore.waiting(), 0);

  std::future<bool> waiter = std::async(std::launch::async, [&] { return semaphore.acquire(-1); });
  ASSERT_TRUE(waitUntil([&] { return semaphore.waiting() == 1 || ready(waiter); }));
  EXPECT_FALSE(ready(waiter)) << "returned without the count";
  semaphore.release();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(semaphore.count(), 0);
  EXPECT_EQ(semaphore.waiting(), 0);

  semaphore.release();
  semaphore.release();  // beyond the maximum: ignored
  EXPECT_TRUE(semaphore.acquire(-1));
  EXPECT_FALSE(semaphore.acquire(0));
}

// The thread that gets the count is the semaphore's last user and destroys it at once, while
// the release that woke it may still be on its way out: nothing of the release may touch the
// semaphore by then (the sanitizer builds see it when something does).
TEST(ZynSemaphoreTest, AWaiterMayDestroyTheSemaphoreAsSoonAsItHasTheCount) {
  for (int round = 0; round < 200; ++round) {
    auto* semaphore = new ZynSemaphore(ZynString(u"Last user's semaphore"), 0, 1);
    std::future<bool> waiter = std::async(std::launch::async, [semaphore] {
      const bool got = semaphore->acquire(-1);
      delete semaphore;
      return got;
    });
    ASSERT_TRUE(waitUntil([&] { return semaphore->waiting() == 1; }));
    semaphore->release();
    ASSERT_TRUE(waiter.get());
  }
}

}  // namespace
