/*
 * Checks how a flow manager takes its settings, owns its nodes and wires their terminals. Settings
 * go in and come back as text, while typed getters and the thread pool's capacity follow them.
 * Adopted nodes may keep work running on the flow's pool, so they have to be destroyed while that
 * pool still exists. Connecting looks both terminals up by name and refuses a name that either
 * node lacks.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HostDoubles.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynException.hpp"
#include "ZynThreadPool.hpp"

namespace {

TEST(ZynDataFlowManagerTest, PropertiesAcceptedRefusedAndReadBack) {
  // A row holds the name, the value to set and the value expected back, or a null followed by the
  // accepted values when the setting is refused. Numbers must be digits throughout, so a leading
  // blank or a trailing letter is refused. An empty value is refused for commitCount but accepted
  // for additionalInstances, and 007 reads back with its zeros.
  const std::vector<test::AttributeCase> cases = {
      {u"commitCount", u"5", u"5", nullptr},
      {u"commitCount", u"0", u"0", nullptr},
      {u"commitCount", u"", nullptr, "n >= 0"},
      {u"commitCount", u"-1", nullptr, "n >= 0"},
      {u"commitCount", u"1x", nullptr, "n >= 0"},
      {u"commitInterval", u"30", u"30", nullptr},
      {u"commitInterval", u" 3", nullptr, "n >= 0"},
      {u"coordinatedTransaction", u"yes", u"yes", nullptr},
      {u"coordinatedTransaction", u"no", u"no", nullptr},
      {u"coordinatedTransaction", u"Yes", nullptr, "no, yes"},
      {u"additionalInstances", u"10", u"10", nullptr},
      {u"additionalInstances", u"", u"", nullptr},
      {u"additionalInstances", u"007", u"007", nullptr},
      {u"additionalInstances", u"two", nullptr, "n >= 0"},
  };
  ZynDataFlowManager flow(ZynString(u"Broker.Group.Flow1"));
  test::expectAttributes(flow, cases);
  // The label can be read through label(), but it is not an attribute that can be set by name.
  EXPECT_THROW(flow.setAttribute(ZynString(u"label"), ZynString(u"x")), ZynConfigurationException);
}

TEST(ZynDataFlowManagerTest, DefaultsTypedGettersAndReport) {
  ZynDataFlowManager flow(ZynString(u"Broker.Group.Flow1"));
  EXPECT_EQ(flow.label(), ZynString(u"Broker.Group.Flow1"));
  EXPECT_EQ(flow.commitCount(), 1);
  EXPECT_EQ(flow.commitInterval(), 0);
  EXPECT_FALSE(flow.coordinatedTransaction());
  EXPECT_EQ(flow.getAttribute(ZynDataFlowManager::iAdditionalInstancesName), ZynString(u"0"));
  EXPECT_EQ(flow.threadPool().capacity(), 0);

  // Digits alone pass the check whatever their size, so the conversion has to cope with a value
  // beyond 32 bits.
  flow.setAttribute(ZynString(u"commitCount"), ZynString(u"99999999999"));
  EXPECT_EQ(flow.commitCount(), 2147483647);  // saturates
  flow.setAttribute(ZynString(u"commitInterval"), ZynString(u"4"));
  EXPECT_EQ(flow.commitInterval(), 4);
  flow.setAttribute(ZynString(u"coordinatedTransaction"), ZynString(u"yes"));
  EXPECT_TRUE(flow.coordinatedTransaction());
  flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"3"));
  EXPECT_EQ(flow.threadPool().capacity(), 3);
  // An empty value counts as zero instances and takes the capacity back from 3 to 0.
  flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u""));
  EXPECT_EQ(flow.threadPool().capacity(), 0);

  ZynResource::List report;
  flow.reportAllAttributes(report, true);
  std::vector<std::string> items;
  for (const auto& item : report) items.push_back(item.name.toUtf8() + "=" + item.value.toUtf8());
  // commitCount is reported as the saturated number, not as the text that was set, while
  // additionalInstances keeps its empty text.
  EXPECT_EQ(items,
            (std::vector<std::string>{"commitCount=2147483647", "commitInterval=4",
                                      "coordinatedTransaction=yes", "additionalInstances="}));
}

// A node that, like the input node, runs work on the flow's pool and waits in its destructor
// until none runs any more.
class PooledNode : public ZynDataFlowNode {
 public:
  PooledNode(ZynDataFlowManager* flow, std::vector<std::string>& order, const char* name)
      : ZynDataFlowNode(ZynString::fromUtf8(name), flow), iOrder(order) {
    // A task that owns itself: nothing else deletes it, so run() has to.
    class Loop : public ZynParameter {
     public:
      explicit Loop(std::shared_future<void> stop) : iStop(std::move(stop)) {}
      int run(ZynOsThread&) override {
        // The future is copied to the stack first, because iStop goes with the object on the next
        // line. After that the method may use only locals.
        std::shared_future<void> stop = iStop;
        delete this;
        stop.wait();  // a reader's loop, until its node goes
        return 0;
      }

     private:
      std::shared_future<void> iStop;
    };
    // The node's address identifies its thread in the pool; the destructor waits and relinquishes
    // with the same address.
    flow->threadPool()(new Loop(iStop.get_future().share()), this, 1);
  }
  ~PooledNode() override {
    // Must come before the wait below, since the loop ends only once this promise is set.
    iStop.set_value();
    // Still there to be asked: the flow shuts its pool down only after its nodes have gone.
    EXPECT_TRUE(dataFlowManager()->threadPool().waitForInUse(this, 0, 10000));
    dataFlowManager()->threadPool().relinquishDemandedThread(this);
    iOrder.push_back(name().toUtf8());
  }

 private:
  // Refers to the test's vector, which must outlive the node because the destructor still writes
  // to it.
  std::vector<std::string>& iOrder;
  std::promise<void> iStop;
};

TEST(ZynDataFlowManagerTest, AdoptedNodesGoLastFirstBeforeThePool) {
  std::vector<std::string> order;
  {
    // The flow lives in an inner block so that its destructor has run, and both nodes have added
    // their names, before the order is checked.
    ZynDataFlowManager flow(ZynString(u"Flow"));
    flow.adoptNode(std::make_unique<PooledNode>(&flow, order, "first"));
    ZynDataFlowNode& second = flow.adoptNode(std::make_unique<PooledNode>(&flow, order, "second"));
    EXPECT_EQ(second.name(), ZynString(u"second"));
    // additionalInstances is still at its default of 0, yet each node has its thread: threads
    // demanded this way are not held back by that capacity.
    EXPECT_EQ(flow.threadPool().threadCount(), 2);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST(ZynDataFlowManagerTest, ConnectWiresTerminalsByName) {
  ZynDataFlowManager flow(ZynString(u"Flow"));
  ZynDataFlowNode& from = flow.adoptNode(std::make_unique<ZynDataFlowNode>(ZynString(u"A"), &flow));
  ZynDataFlowTerminal out(ZynString(u"out"));
  // Files the terminal with its node, which is what lets connect() find it by name.
  out.setDataFlowNode(&from);
  test::RecordingNode to(ZynString(u"B"), &flow);
  flow.connect(from, ZynString(u"out"), to, ZynString(u"in"));
  EXPECT_EQ(out.attachedTerminal(), &to.in());

  // Each pair has one wrong name: A has no "catch" terminal, and B has no "input" terminal.
  for (const auto& names :
       {std::pair<const char16_t*, const char16_t*>{u"catch", u"in"}, {u"out", u"input"}}) {
    try {
      flow.connect(from, ZynString(names.first), to, ZynString(names.second));
      ADD_FAILURE() << "connected";
    } catch (const ZynConfigurationException& refusal) {
      EXPECT_EQ(refusal.number(), ZynHostMessages::TerminalNotFound);
      // The refusal carries the node's name as its first insert and the missing terminal's name as
      // its second, so the inserts show which side failed.
      const bool sourceMissing = ZynString(names.first) == ZynString(u"catch");
      EXPECT_EQ(refusal.inserts()[0].text, sourceMissing ? "A" : "B");
      EXPECT_EQ(refusal.inserts()[1].text, sourceMissing ? "catch" : "input");
    }
  }
}

}  // namespace
