/*
 * Checks that gathering calls land in one static record, which the tests read back as a sequence.
 * A proxy creates a gatherer and shares it with its copies, and both add entries that carry the
 * calling object, the node, the type and the thread. The switch, the record and its limit are
 * static and outlive a test, so the fixture clears the record on both sides and a test that
 * changes the limit puts it back itself.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZynDataFlowGatherer.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynThreads.hpp"

namespace {

using Call = ZynDataFlowGatherer::Call;

class ZynDataFlowGathererTest : public ::testing::Test {
 protected:
  void SetUp() override { ZynDataFlowGatherer::clearRecords(); }
  void TearDown() override {
    // Switched off here rather than at the end of a test, so that a failed assertion cannot leave
    // gathering on for the next one.
    ZynDataFlowGatherer::setGatheringEnabled(false);
    ZynDataFlowGatherer::clearRecords();
  }
  // Keeps just the kind of each call, so that a whole sequence compares without pointers and
  // thread ids that differ from run to run.
  static std::vector<Call> calls() {
    std::vector<Call> result;
    for (const auto& record : ZynDataFlowGatherer::records()) result.push_back(record.call);
    return result;
  }
};

TEST_F(ZynDataFlowGathererTest, GatheringFollowsTheSwitchAtEachCheck) {
  ZynDataFlowGathererProxy proxy;
  EXPECT_FALSE(proxy.isGathering());
  EXPECT_FALSE(proxy.checkAndResetGatheringFlags());
  ZynDataFlowGatherer::setGatheringEnabled(true);
  EXPECT_FALSE(proxy.isGathering());  // kept until the next check
  EXPECT_TRUE(proxy.checkAndResetGatheringFlags());
  EXPECT_TRUE(proxy.isGathering());
  EXPECT_FALSE(proxy.isActive());  // no gatherer yet
  ZynDataFlowGatherer& gatherer = proxy.createGatherer();
  EXPECT_EQ(&proxy.createGatherer(), &gatherer);  // made once
  EXPECT_EQ(proxy.gatherer(), &gatherer);
  EXPECT_TRUE(proxy.isActive());
  // The gatherer still exists after this, so it is the refreshed flag alone that makes the proxy
  // inactive.
  ZynDataFlowGatherer::setGatheringEnabled(false);
  EXPECT_FALSE(proxy.checkAndResetGatheringFlags());
  EXPECT_FALSE(proxy.isActive());
}

TEST_F(ZynDataFlowGathererTest, RecordsEveryCallWithItsArguments) {
  ZynDataFlowNode node(ZynString(u"Reader"), nullptr);
  ZynMessageGroup group;
  ZynMessage environment(&group);
  ZynDataFlowGathererProxy proxy;
  ZynDataFlowGatherer& gatherer = proxy.createGatherer();
  // Gathering is switched off throughout this test, yet the calls are recorded: the record does
  // not depend on the switch.
  gatherer.startGathering(&node, 42);
  gatherer.notifyMsgStats(&node, ZynDataFlowGatherer::CallFailed);
  proxy.notifyMsgStats(&node, ZynDataFlowGatherer::Committed);
  gatherer.endGathering();
  proxy.setOriginator(environment);
  // A second thread gives the last record a different thread id. The join makes sure that record
  // is in before the list is read.
  std::thread([&] { proxy.threadReturningToPool(); }).join();

  EXPECT_EQ(calls(), (std::vector<Call>{Call::GathererCreated, Call::StartGathering,
                                        Call::GathererNotify, Call::ProxyNotify, Call::EndGathering,
                                        Call::SetOriginator, Call::ThreadReturningToPool}));
  // Index 0 is the creation of the gatherer, so 1 is startGathering, 2 the gatherer's own
  // notification and 3 the proxy's.
  const auto records = ZynDataFlowGatherer::records();
  EXPECT_EQ(records[1].object, &gatherer);
  EXPECT_EQ(records[1].node, &node);
  EXPECT_EQ(records[1].threadNumber, 42);
  EXPECT_EQ(records[2].type, 5);
  EXPECT_EQ(records[3].object, &proxy);
  EXPECT_EQ(records[3].type, 2);
  EXPECT_EQ(records[1].threadId, ZynOsQuery::getThreadId());
  EXPECT_NE(records[6].threadId, ZynOsQuery::getThreadId());
}

TEST_F(ZynDataFlowGathererTest, TheRecordKeepsTheNewestCallsUpToItsLimit) {
  ZynDataFlowGatherer::setRecordLimit(3);
  ZynDataFlowGathererProxy proxy;
  const ZynDataFlowGatherer::NotificationType types[] = {
      ZynDataFlowGatherer::InputFailure, ZynDataFlowGatherer::Committed,
      ZynDataFlowGatherer::BackedOut, ZynDataFlowGatherer::CallFailed,
      ZynDataFlowGatherer::ExceptionCaught};
  // No gatherer is created, so these five notifications are the only records. With a limit of 3
  // the first two drop out, which leaves BackedOut, CallFailed and ExceptionCaught.
  for (auto type : types) proxy.notifyMsgStats(nullptr, type);
  auto kept = [] {
    std::vector<int> result;
    for (const auto& record : ZynDataFlowGatherer::records()) result.push_back(record.type);
    return result;
  };
  EXPECT_EQ(kept(), (std::vector<int>{3, 5, 7}));  // the oldest went first
  ZynDataFlowGatherer::setRecordLimit(2);          // a lower limit trims at once
  EXPECT_EQ(kept(), (std::vector<int>{5, 7}));
  proxy.notifyMsgStats(nullptr, ZynDataFlowGatherer::Committed);
  EXPECT_EQ(kept(), (std::vector<int>{7, 2}));
  // Puts the static limit back for later tests. Raising it does not bring trimmed records back.
  ZynDataFlowGatherer::setRecordLimit(ZynDataFlowGatherer::kRecordLimit);
  EXPECT_EQ(kept(), (std::vector<int>{7, 2}));
}

TEST_F(ZynDataFlowGathererTest, TheGathererGoesWithTheLastProxyThatShares) {
  auto proxy = std::make_unique<ZynDataFlowGathererProxy>();
  ZynDataFlowGatherer* gatherer = &proxy->createGatherer();
  ZynDataFlowGathererProxy copy;
  copy = *proxy;  // as the output node assigns the incoming assembly's
  EXPECT_EQ(copy.gatherer(), gatherer);
  proxy.reset();
  EXPECT_EQ(calls(), (std::vector<Call>{Call::GathererCreated}));
  // Assigning an empty proxy gives up the last share, and that is the moment the deletion is
  // recorded.
  copy = ZynDataFlowGathererProxy();
  EXPECT_EQ(calls(), (std::vector<Call>{Call::GathererCreated, Call::GathererDeleted}));
}

}  // namespace
