// A flow of the two queue nodes: the input node's readers hand each message to the output node,
// whose put joins the reader's unit of work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "VxAdmin.hpp"
#include "VxClock.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxInputNodeProbe.hpp"
#include "ZynVxOutputNode.hpp"

namespace {

namespace admin = vx::admin;
using inputtest::waitUntil;

class FlowTest : public managertest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
  }
  void TearDown() override {
    stop();
    ManagerTest::TearDown();
  }
  // Waits for the condition while the clock moves, so that waiting gets end.
  static bool pumping(const std::function<bool()>& condition) {
    return waitUntil([&] {
      ZynClock::advance(100000);
      vxClockMoved();
      return condition();
    });
  }
  // Ends the readers: the node's destruction waits for those inside, whose gets the moving
  // clock ends.
  void stop() {
    if (!flow) return;
    std::atomic<bool> done{false};
    std::thread host([&] {
      flow->node.reset();
      done = true;
    });
    EXPECT_TRUE(pumping([&] { return done.load(); }));
    host.join();
    flow.reset();
  }

  test::ScopedDatabaseManager database;
  test::LibraryParsers parsers;
  test::RecordingNode after{ZynString(u"After")};
  std::unique_ptr<ZynVxOutputNode> output;
  std::unique_ptr<inputtest::InputFlow> flow;
};

// Several readers move every message from FLOW.IN to OUT. What follows the output node fails now
// and then, so the reader backs out, the put with it, and the message comes again: counted by
// MsgId, each message is on OUT exactly once, and nothing is left on IN or uncommitted.
TEST_F(FlowTest, EveryMessageMovesOnceInsideTheReadersUnitOfWork) {
  constexpr int kMessages = 150;
  // A threshold the random failures never reach: every message is tried until it goes through.
  admin::QueueDefinition in;
  in.name = "FLOW.IN";
  in.backoutThreshold = 50;
  admin::defineQueue("QM1", in);
  flow = std::make_unique<inputtest::InputFlow>(false);
  ZynVxInputNode& input = *flow->node;
  input.setAttribute(ZynString(u"queueName"), ZynString(u"FLOW.IN"));
  input.setAttribute(ZynString(u"transactionMode"), ZynString(u"yes"));
  flow->flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"3"));
  output = std::make_unique<ZynVxOutputNode>(ZynString(u"Output"), &flow->flow);
  output->setAttribute(ZynString(u"queueName"), ZynString(u"OUT"));
  input.outputTerminal(ZynString(u"out"))->attach(*output->inputTerminal(ZynString(u"in")));
  output->outputTerminal(ZynString(u"out"))->attach(after.in());
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::thread::id> seen;
  std::uint32_t seed = 4711;
  std::atomic<int> failed{0};
  after.setAction([&](const ZynMessageAssembly&) {
    bool fail;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The first reader waits with its message until another reader has one too: otherwise
      // whether a second reader starts before the first has moved them all is a race.
      if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end())
        seen.push_back(std::this_thread::get_id());
      arrived.notify_all();
      arrived.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= 2; });
      seed = seed * 1103515245u + 12345u;
      fail = (seed >> 16) % 4 == 0;
    }
    if (fail) {
      ++failed;
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "after", 1, "random"));
    }
  });
  for (int i = 0; i < kMessages; ++i) {
    VXMD md = vxtest::md();
    vxtest::id(md.MsgId, "m" + std::to_string(i));
    const std::string body = "body " + std::to_string(i);
    admin::putMessage("QM1", "FLOW.IN", md, std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  admin::clearCalls();
  input.unlockForUpdate();
  ASSERT_TRUE(pumping([&] {
    return admin::messages("QM1", "FLOW.IN").empty() && admin::depth("QM1", "OUT") == kMessages;
  })) << admin::messages("QM1", "FLOW.IN").size()
      << " on IN, " << admin::depth("QM1", "OUT") << " on OUT, " << admin::depth("QM1", "QM1.DLQ")
      << " on DLQ, " << failed.load() << " failed, " << after.calls().size() << " after";
  std::vector<std::thread::id> readers;
  for (const auto& call : admin::calls())
    if (call.call == "VXGET" &&
        std::find(readers.begin(), readers.end(), call.thread) == readers.end())
      readers.push_back(call.thread);
  stop();
  EXPECT_GE(readers.size(), 2u);
  EXPECT_GT(failed.load(), 0);
  std::map<std::string, int> moved;
  for (const admin::StoredMessage& message : admin::messages("QM1", "OUT")) {
    EXPECT_EQ(message.state, admin::MessageState::committed);
    ++moved[vxtest::idName(message.descriptor.MsgId)];
  }
  EXPECT_EQ(moved.size(), static_cast<std::size_t>(kMessages));
  for (const auto& entry : moved) EXPECT_EQ(entry.second, 1) << entry.first;
  EXPECT_TRUE(admin::messages("QM1", "FLOW.IN").empty());
  EXPECT_EQ(admin::depth("QM1", "QM1.DLQ"), 0);
}

}  // namespace
