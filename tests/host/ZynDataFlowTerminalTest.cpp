/*
 * Checks how a message assembly travels from an output terminal to the node behind the attached
 * input terminal. Propagation is a direct call: the next node runs on the caller's thread, and
 * what it throws comes back through propagate(). A terminal also has to be filed with a node,
 * which keeps separate lists for inputs and outputs. Those lists must follow a terminal when it
 * changes node or is destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "HostDoubles.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynThreads.hpp"

namespace {

// An assembly of four empty messages on one group.
struct Assembly {
  // Has to stay the first member: members are built in this order, and each message below takes
  // the group's address. The assembly comes last because it is built from all of them.
  ZynMessageGroup group;
  ZynMessage local{&group};
  ZynMessage environment{&group};
  ZynMessage message{&group};
  ZynMessage exceptions{&group};
  ZynMessageAssembly assembly{nullptr, &group, local, environment, message, exceptions};
};

// A node with an "out" terminal, as the input node has.
class Source : public ZynDataFlowNode {
 public:
  Source() : ZynDataFlowNode(ZynString(u"Source"), nullptr), iOut(ZynString(u"out")) {
    // Filing the terminal makes it show up among this node's outputs and gives it the node it
    // belongs to.
    iOut.setDataFlowNode(this);
  }
  ZynDataFlowTerminal& out() { return iOut; }

 private:
  ZynDataFlowTerminal iOut;
};

TEST(ZynDataFlowTerminalTest, PropagateCallsTheAttachedNodeOnTheCallingThread) {
  Assembly a;
  Source source;
  test::RecordingNode next;
  EXPECT_FALSE(source.out().isAttached());
  source.out().attach(next.in());
  EXPECT_TRUE(source.out().isAttached());
  EXPECT_EQ(source.out().attachedTerminal(), &next.in());

  // Taken inside the thread and compared after the join. Equal ids show that the next node ran
  // within propagate() and was not handed to another thread.
  std::int32_t propagator = 0;
  std::thread([&] {
    propagator = ZynOsQuery::getThreadId();
    source.out().propagate(a.assembly);
  }).join();
  const auto calls = next.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, &a.message);
  EXPECT_EQ(calls[0].terminal, &next.in());
  EXPECT_EQ(calls[0].threadId, propagator);
}

TEST(ZynDataFlowTerminalTest, UnattachedTerminalPropagatesNothing) {
  Assembly a;
  Source source;
  test::RecordingNode next;
  // Having no target is no error: the call returns and the assembly goes nowhere.
  EXPECT_NO_THROW(source.out().propagate(a.assembly));
  source.out().attach(next.in());
  source.out().detach();
  EXPECT_FALSE(source.out().isAttached());
  source.out().propagate(a.assembly);
  // An input terminal whose node has gone propagates nothing either.
  ZynDataFlowTerminal orphan(ZynString(u"in"), ZynDataFlowTerminal::Input);
  // The terminal counts as a target, but it was never filed with a node, so there is nothing to
  // call.
  source.out().attach(orphan);
  source.out().propagate(a.assembly);
  EXPECT_TRUE(next.calls().empty());
}

TEST(ZynDataFlowTerminalTest, ExceptionsFromDownstreamComeBackOut) {
  Assembly a;
  Source source;
  test::RecordingNode next;
  source.out().attach(next.in());
  next.setAction([](const ZynMessageAssembly&) {
    zynThrow(ZYN_EXCEPTION(ZynTerminationException, nullptr, "next", 0x40000A45u, "Ending"));
  });
  EXPECT_THROW(source.out().propagate(a.assembly), ZynTerminationException);
  // A standard exception keeps its own type on the way out and is not turned into one of the Zyn
  // exceptions.
  next.setAction([](const ZynMessageAssembly&) { throw std::bad_alloc(); });
  EXPECT_THROW(source.out().propagate(a.assembly), std::bad_alloc);
}

TEST(ZynDataFlowTerminalTest, AttachingAgainReplacesTheTarget) {
  Assembly a;
  Source source;
  test::RecordingNode first(ZynString(u"first"));
  test::RecordingNode second(ZynString(u"second"));
  source.out().attach(first.in());
  // A terminal has one target at a time. The second attach needs no detach before it and does not
  // send to both nodes.
  source.out().attach(second.in());
  source.out().propagate(a.assembly);
  EXPECT_TRUE(first.calls().empty());
  EXPECT_EQ(second.calls().size(), 1u);
}

TEST(ZynDataFlowTerminalTest, TerminalsAreFiledByDirectionInOrder) {
  ZynDataFlowNode node(ZynString(u"N"), nullptr);
  ZynDataFlowTerminal out(ZynString(u"out"));
  ZynDataFlowTerminal failure(ZynString(u"failure"));
  ZynDataFlowTerminal in(ZynString(u"in"), ZynDataFlowTerminal::Input);
  // The input is filed between the two outputs on purpose, to show that each list keeps its own
  // order.
  for (ZynDataFlowTerminal* terminal : {&out, &in, &failure}) terminal->setDataFlowNode(&node);
  EXPECT_EQ(node.outputTerminals(), (std::vector<ZynDataFlowTerminal*>{&out, &failure}));
  EXPECT_EQ(node.inputTerminals(), (std::vector<ZynDataFlowTerminal*>{&in}));
  EXPECT_EQ(node.outputTerminal(ZynString(u"failure")), &failure);
  // Lookup stays within one direction, and a name that is not found gives null rather than an
  // exception.
  EXPECT_EQ(node.outputTerminal(ZynString(u"in")), nullptr);
  EXPECT_EQ(node.inputTerminal(ZynString(u"in")), &in);
  EXPECT_EQ(out.dataFlowNode(), &node);

  // Filed with another node: out of the first one's list.
  ZynDataFlowNode other(ZynString(u"M"), nullptr);
  out.setDataFlowNode(&other);
  EXPECT_EQ(node.outputTerminals(), (std::vector<ZynDataFlowTerminal*>{&failure}));
  EXPECT_EQ(other.outputTerminals(), (std::vector<ZynDataFlowTerminal*>{&out}));
  {
    // Destroyed at the end of this block. Its destructor has to take it off the node's list, or
    // the node would keep a dangling pointer.
    ZynDataFlowTerminal catchTerminal(ZynString(u"catch"));
    catchTerminal.setDataFlowNode(&node);
    EXPECT_EQ(node.outputTerminals().size(), 2u);
  }
  EXPECT_EQ(node.outputTerminals(), (std::vector<ZynDataFlowTerminal*>{&failure}));
}

}  // namespace
