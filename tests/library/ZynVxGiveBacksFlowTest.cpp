// The give-back records through the readers, at a backout threshold of 1 and a failure terminal:
// a message never counts more failures than its own BackoutCount, whatever a twin of it failed;
// and a message given back keeps its record while thousands of others fail and expire on the
// queue, whose records end as the readers' gets show them gone. Each scenario runs in a child
// process with an alarm.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DispatchSupport.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"

namespace {

using dispatchtest::Deliveries;
using dispatchtest::DispatchTest;
using dispatchtest::failDownstream;
using dispatchtest::keyed;
using inputtest::bounded;
using readertest::waitUntil;
namespace admin = vx::admin;
using Probe = ZynVxInputNodeProbe;

// Messages of the queue in a reader's hand.
std::size_t inHand(const std::string& queue) {
  std::size_t n = 0;
  for (const admin::StoredMessage& m : admin::messages("QM1", queue))
    if (m.state == admin::MessageState::uncommittedGet) ++n;
  return n;
}

// "ONCE" sends a message to the failure terminal once it has failed once; what reaches the
// terminal is recorded.
class GiveBacksFlowTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    admin::QueueDefinition once;
    once.name = "ONCE";
    once.backoutThreshold = 1;
    admin::defineQueue("QM1", once);
  }
  void withFailure() {
    iFailure = std::make_unique<test::RecordingNode>(ZynString(u"Failure"));
    iFlow->node->outputTerminal(ZynString(u"failure"))->attach(iFailure->in());
  }
  std::unique_ptr<test::RecordingNode> iFailure;
};

// In the default order mode and by CorrelId (by user, a granted reader leaves after each
// message, and the other may be the only one left).
class TwinsInEachMode : public GiveBacksFlowTest,
                        public ::testing::WithParamInterface<const char16_t*> {};

// t1 and t2 have one descriptor (an application that sets its own MsgId and context). t1 fails
// once; its second delivery goes to the failure terminal, and while it is there t2 (BackoutCount
// 0) is put and got by another reader. t2 never failed: it reaches "out" (in a keyed mode behind
// t1), whatever t1's record says. Two additional instances: a reader that has been granted a
// further one leaves after a pass without a message, so with one the reader that got t1 first
// may have left, its further reader holding t1, before t2 is put. With two, whichever reader
// holds t1 again, one that was granted none is on the queue.
TEST_P(TwinsInEachMode, AMessageCountsNoMoreFailuresThanItsBackoutCountWhateverItsTwinFailed) {
  bounded([this] {
    node({{u"queueName", u"ONCE"}, {u"orderMode", GetParam()}}, {{u"additionalInstances", u"2"}});
    withFailure();
    VXMD twin = keyed("twin", "K", false);
    twin.PutApplType = 6;
    admin::setField(twin.PutApplName, sizeof twin.PutApplName, "copier");
    admin::setField(twin.PutDate, sizeof twin.PutDate, "20261218");
    admin::setField(twin.PutTime, sizeof twin.PutTime, "11000000");
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      seen->add("out", test::backoutCountOf(assembly));
      if (seen->count("out") == 1) failDownstream();  // t1, the first time
    });
    iFailure->setAction([seen, twin](const ZynMessageAssembly& assembly) {
      seen->add("failure", test::backoutCountOf(assembly));
      if (seen->count("failure") != 1) return;
      put("t2", twin, "ONCE");
      EXPECT_TRUE(waitUntil([] {
        return inHand("ONCE") == 2 || admin::messages("QM1", "ONCE").size() == 1;
      })) << "t2 was not got";
    });
    start();
    put("t1", twin, "ONCE");
    ASSERT_TRUE(pumping([&] {
      return admin::messages("QM1", "ONCE").empty() && seen->all().size() >= 3;
    })) << Probe::dump();
    stopReaders();
    EXPECT_EQ(seen->countsOf("out"), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(seen->countsOf("failure"), (std::vector<std::int64_t>{1}));
  });
}

INSTANTIATE_TEST_SUITE_P(, TwinsInEachMode, ::testing::Values(u"default", u"byCorrelId"),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                           const std::u16string mode(info.param);
                           return std::string(mode.begin(), mode.end());
                         });

// Nodes A and B (one reader each) read "ONCE" by CorrelId. A has m1 in the flow and B's
// reader got t2 of the same key, waiting behind it, when B stops without wait: t2 is given back
// (BackoutCount 1, no failure of its own). Then 4,200 messages of a higher priority, more than the
// records' bound, each fail once in A's flow and expire while back on the queue (each a second
// after the one before, as A's reader waits a second after each back-out). t2 comes last: a
// give-back, it reaches "out", and no record is left behind.
TEST_F(GiveBacksFlowTest, AGiveBackOutlivesThousandsOfFailuresThatExpireOnTheQueue) {
  bounded([this] {
    constexpr int kFailing = 4200;
    static_assert(kFailing > static_cast<int>(ZynVxGiveBacks::kBound), "past the bound");
    node({{u"queueName", u"ONCE"}, {u"orderMode", u"byCorrelId"}},
         {{u"additionalInstances", u"0"}});
    withFailure();
    ZynVxInputNode& b = secondNode({{u"queueName", u"ONCE"}, {u"orderMode", u"byCorrelId"}},
                                   {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto m1Goes = std::make_shared<std::atomic<bool>>(false);
    iOut->setAction([seen, m1Goes](const ZynMessageAssembly& assembly) {
      const std::string id = test::msgIdOf(assembly);
      seen->add(id, test::backoutCountOf(assembly));
      if (id == "m1") {
        EXPECT_TRUE(waitUntil([&] { return m1Goes->load(); }));
      } else if (id != "t2") {
        failDownstream();
      }
    });
    iFailure->setAction([seen](const ZynMessageAssembly& assembly) {
      seen->add("failure " + test::msgIdOf(assembly), test::backoutCountOf(assembly));
    });
    start();
    put("m1", keyed("m1", "K", false), "ONCE");
    ASSERT_TRUE(waitUntil([] { return inHand("ONCE") == 1; }));
    startSecond();
    put("t2", keyed("t2", "K", false), "ONCE");
    ASSERT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    b.stop(false);
    ASSERT_TRUE(waitUntil([] {
      const auto left = admin::messages("QM1", "ONCE");
      return Probe::waiting() == 0 && left.size() == 2 &&
             left[1].state == admin::MessageState::committed &&
             left[1].descriptor.BackoutCount == 1;
    })) << Probe::dump();
    for (int i = 0; i < kFailing; ++i) {
      VXMD md = keyed("h" + std::to_string(i), "", false, 9);
      md.Expiry = 10 * i + 5;  // tenths of a second: half a second after its get
      put("h", md, "ONCE");
    }
    *m1Goes = true;
    ASSERT_TRUE(
        waitUntil([&] { return seen->count("t2") + seen->count("failure t2") == 1; }, 50000))
        << seen->all().size() << " deliveries";
    stopReaders();
    EXPECT_EQ(seen->countsOf("t2"), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(seen->all().size(), static_cast<std::size_t>(kFailing) + 2) << "each fails once";
    EXPECT_EQ(ZynVxGiveBacks::process().size(), 0u);
  });
}

}  // namespace
