// The keyed gets' turns at the dispatch guard: a slice that gives way takes the guard again only
// after every get that waited as it gave way, a get is counted as waiting before its lock's first
// step looks at the empty waits, and one whose first step throws keeps no slice from its guard.
// Each runs in a child process with an alarm: a slice that waits for a get that never takes the
// guard waits for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ZynSemaphore.hpp"
#include "ZynString.hpp"
#include "ZynVxGetTurns.hpp"
#include "ZynVxInputNodeProbe.hpp"

namespace {

using Guard = ZynVxGetTurns::Guard;
using inputtest::bounded;
using inputtest::Signal;
using inputtest::waitUntil;

class GetTurnsTest : public ::testing::Test {
 protected:
  ZynSemaphore iSemaphore{ZynString(u"turns"), 1, 1};
  ZynVxGetTurns iTurns;
};

// Two gets wait for the guard as a slice gives way; each lets it go at once once it has it. The
// slice takes it again only after both: taken again after the first, the second would wait out
// the slice. Repeated, since which of the two and the slice wins the guard as the first lets it
// go is the scheduler's.
TEST_F(GetTurnsTest, ASliceThatGivesWayTakesTheGuardAgainOnlyAfterEveryGetThatWaited) {
  bounded([this] {
    for (int round = 0; round < 200; ++round) {
      Guard slice(iSemaphore);
      std::atomic<int> took{0};
      std::vector<std::thread> gets;
      for (int i = 0; i < 2; ++i)
        gets.emplace_back([&] {
          Guard get(iSemaphore, false);
          iTurns.lock(get);
          ++took;
        });
      ASSERT_TRUE(waitUntil([&] { return iTurns.waiting() == 2; }));
      iTurns.giveWay(slice);
      EXPECT_TRUE(slice.held());
      EXPECT_EQ(took.load(), 2) << "round " << round;
      slice.unlock();
      for (std::thread& get : gets) get.join();
      if (took.load() != 2) break;
    }
  });
}

// A reader with work to commit looks at the empty waits in its lock's first step, and finds
// none: the slice that begins to wait on an empty queue after that look gives it the guard
// before it waits, since the reader was counted as waiting before it looked.
TEST_F(GetTurnsTest, AGetThatLookedAtTheEmptyWaitsBeforeOneBeganHasTheGuardBeforeItsSlice) {
  bounded([this] {
    Guard slice(iSemaphore);
    Signal looked, sliceBegun;
    std::atomic<bool> sawEmptyWait{true}, took{false};
    std::thread get([&] {
      Guard guard(iSemaphore, false);
      iTurns.lock(guard, [&] {
        sawEmptyWait = iTurns.anyEmptyWait();
        looked.set();
        sliceBegun.wait();
      });
      took = true;
    });
    ASSERT_TRUE(looked.wait());
    ZynVxGetTurns::EmptyWait empty(iTurns);
    empty.begin();
    EXPECT_TRUE(iTurns.anyEmptyWait());
    sliceBegun.set();
    iTurns.giveWay(slice);
    EXPECT_FALSE(sawEmptyWait.load());
    EXPECT_TRUE(took.load());
    slice.unlock();
    get.join();
  });
}

// A lock whose first step throws (a commit that fails) is no longer counted: the slice that
// gave way to it takes the guard again, and no later slice gives way to it.
TEST_F(GetTurnsTest, AGetWhoseFirstStepThrowsKeepsNoSliceFromTheGuard) {
  bounded([this] {
    Guard slice(iSemaphore);
    Signal counted, fail;
    std::atomic<bool> threw{false};
    std::thread get([&] {
      Guard guard(iSemaphore, false);
      try {
        iTurns.lock(guard, [&] {
          counted.set();
          fail.wait();
          throw std::runtime_error("commit failed");
        });
      } catch (const std::runtime_error&) {
        threw = true;
      }
      EXPECT_FALSE(guard.held());
    });
    ASSERT_TRUE(counted.wait());
    std::atomic<bool> gaveWay{false};
    std::thread giver([&] {
      iTurns.giveWay(slice);
      gaveWay = true;
    });
    // The giver waits for the counted get, which has not taken the guard.
    ASSERT_TRUE(waitUntil([&] { return iSemaphore.count() == 1; }));
    EXPECT_FALSE(gaveWay.load());
    fail.set();
    get.join();
    EXPECT_TRUE(threw.load());
    EXPECT_TRUE(waitUntil([&] { return gaveWay.load(); }));
    giver.join();
    EXPECT_TRUE(slice.held());
    EXPECT_EQ(iTurns.waiting(), 0u);
    iTurns.giveWay(slice);  // no get waits: it keeps the guard
    EXPECT_TRUE(slice.held());
  });
}

}  // namespace
