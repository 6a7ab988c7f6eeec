// Shared fixture of the queue manager's tests: a fixed host clock bound to the queue manager,
// one queue manager "QM1" with a few queues, and short forms of the calls (VxSupport.hpp, which
// the benchmarks include without the test framework).
#pragma once

#include <gtest/gtest.h>

#include "VxClock.hpp"
#include "VxSupport.hpp"
#include "ZynTime.hpp"

namespace vxtest {

class VxTest : public ::testing::Test, public VxCalls {
 protected:
  void SetUp() override {
    ZynClock::set(ZynTimeStamp(2026, 12, 18, 11, 0, 0));
    vxSetClock(&ZynClock::nowMicroseconds);
    admin::QueueManagerDefinition qm;
    qm.name = "QM1";
    qm.codedCharSetId = 819;
    qm.deadLetterQueueName = "QM1.DLQ";
    freshQueueManager(qm, {{"IN"}, {"OUT"}, {"QM1.DLQ"}});
  }

  void TearDown() override {
    admin::reset();
    vxSetClock(nullptr);
    ZynClock::useSystemClock();
  }
};

#define EXPECT_CODES(codes, c, r) \
  do {                            \
    auto got_ = (codes);          \
    EXPECT_EQ(got_.cc, (c));      \
    EXPECT_EQ(got_.rc, (r));      \
  } while (false)

}  // namespace vxtest
