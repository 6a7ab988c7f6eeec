// The input node's tests: a view of the readers' private operations, a flow with one input
// node, and a wait on a condition with a time limit.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TestSupport.hpp"
#include "ZynConverter.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynSemaphore.hpp"
#include "ZynThreadPool.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxOrderedDispatch.hpp"

struct ZynVxInputNodeProbe {
  using Node = ZynVxInputNode;
  using Context = ZynVxInputNode::Context;
  using Guard = ZynSemaphoreBase::Semaphore;

  static ZynAsymetricMutex& readerLock(Node& node) { return node.iReaderLock; }
  static bool terminating(const Node& node) { return node.iTerminating; }
  static bool entryPointsFound(const Node& node) {
    return node.iLpiGet != nullptr && node.iLpiSyncPoint != nullptr;
  }

  static Context* readerContext(Node& node, ZynOsThread& thread) {
    return node.readerContext(thread);
  }
  // The listed Context of a thread, or null.
  static Context* contextOf(std::int32_t threadId) {
    Guard guard(Node::contextListSemaphore());
    auto found = Node::contextList().find(threadId);
    return found == Node::contextList().end() ? nullptr : found->second;
  }
  static ZynSemaphore& dispatchSemaphore() { return Node::dispatchListSemaphore(); }
  // Puts the list in place of the process-wide message-in-error list and gives back what was
  // there: a test that counts on the list's contents starts from an empty one.
  static std::list<Node::MessageErrorList> swapErrorList(std::list<Node::MessageErrorList> list) {
    Guard guard(Node::errorListSemaphore());
    Node::errorList().swap(list);
    return list;
  }
  // Forgets every give-back recorded: a test's messages share their identities with another's.
  static void clearGiveBacks() { ZynVxGiveBacks::process().clear(); }
  template <typename Look>
  static auto order(Look look) {
    std::lock_guard<std::mutex> lock(Node::dispatchListMutex());
    return look(Node::dispatchList());
  }
  // Messages in readers' hands under the key, places apart.
  static std::size_t queued(const ZynString& key) {
    return order([&](const ZynVxOrderedDispatch& o) { return o.held(key); });
  }
  // Messages in readers' hands under any key.
  static std::size_t queuedTotal() {
    return order([](const ZynVxOrderedDispatch& o) { return o.entries() - o.places(); });
  }
  // What ordered dispatch holds now, for a failure's message.
  static std::string dump() {
    return order([](const ZynVxOrderedDispatch& o) { return o.dump(); });
  }
  // Places kept for backed-out messages.
  static std::size_t keptPlaces() {
    return order([](const ZynVxOrderedDispatch& o) { return o.places(); });
  }
  static std::size_t keys() {
    return order([](const ZynVxOrderedDispatch& o) { return o.keys(); });
  }
  static std::size_t waiting() {
    return order([](const ZynVxOrderedDispatch& o) { return o.waiting(); });
  }

  static bool dispatchKey(const Node& node, const VXMD& md, ZynString& key) {
    return node.dispatchKey(md, key);
  }
  static void waitForDispatch(Context& context, const ZynString& key, ZynOsThread& thread,
                              Guard& guard) {
    Node::waitForDispatch(context, key, thread, guard);
  }
  static void dispatchThread(Context& context, const ZynString& key, bool mustBePresent) {
    Node::dispatchThread(context, key, mustBePresent);
  }
  static void leaveDispatch(Context& context) { Node::leaveDispatch(context); }
  // A reader of the node, as readQueue makes it.
  static void joinDispatch(Context& context, const Node& node) {
    std::lock_guard<std::mutex> lock(Node::dispatchListMutex());
    Node::dispatchList().readerStarts(&context, &node);
  }
  // A get from the queue begins, as a reader's does under the guard.
  static void getStarts(Context& context, const ZynString& queue) {
    ZynVxOrderedDispatch& order = Node::dispatchList();
    std::lock_guard<std::mutex> lock(Node::dispatchListMutex());
    order.getStarts(&context, queue);
  }
  // The turn for a message got from the queue (under syncpoint when it may go back).
  static bool waitForMessage(Context& context, const ZynString& key, ZynOsThread& thread,
                             Guard& guard, const VXMD& md, const ZynString& queue,
                             bool syncpoint = true) {
    getStarts(context, queue);
    const Node::DispatchTurn turn{&md, queue, syncpoint, false, false};
    return Node::waitForDispatch(context, key, thread, guard, &turn);
  }
  // The reader's unit of work went back (a back-out, or a give-back), or committed.
  static void backedOut(Context& context) {
    ZynVxOrderedDispatch& order = Node::dispatchList();
    std::lock_guard<std::mutex> lock(Node::dispatchListMutex());
    ZynVxOrderedDispatch::Wakes wakes;
    order.backedOut(&context, false, wakes);
    Node::wake(wakes);
  }
  static void committed(Context& context) {
    ZynVxOrderedDispatch& order = Node::dispatchList();
    std::lock_guard<std::mutex> lock(Node::dispatchListMutex());
    ZynVxOrderedDispatch::Wakes wakes;
    order.committed(&context, wakes);
    Node::wake(wakes);
  }
  // A get from the queue that found it empty.
  static void foundNothing(Context& context, const ZynString& queue) {
    getStarts(context, queue);
    ZynVxOrderedDispatch& order = Node::dispatchList();
    std::lock_guard<std::mutex> lock(Node::dispatchListMutex());
    ZynVxOrderedDispatch::Wakes wakes;
    order.gotNothing(&context, false, wakes);
    Node::wake(wakes);
  }

  static void commit(Node& node, bool lastInGroup, std::int32_t commitCount, std::int32_t& pending,
                     ZynVxQmgrHandle connection, bool& inUnitOfWork) {
    ZynString name(u"QM1");
    node.commit(lastInGroup, commitCount, pending, name, connection, inUnitOfWork);
  }
  static void commitOrBackout(Node& node, bool begunThisPass, std::int32_t& pending,
                              ZynVxQmgrHandle connection, bool& inUnitOfWork) {
    node.commitOrBackout(begunThisPass, pending, connection, inUnitOfWork);
  }
  static std::int32_t vxCommit(Node& node, ZynVxQmgrHandle connection, bool& inUnitOfWork) {
    return node.vxCommit(connection, inUnitOfWork);
  }
  static std::int32_t vxBack(Node& node, ZynVxQmgrHandle connection, bool& inUnitOfWork) {
    return node.vxBack(connection, inUnitOfWork);
  }
};

namespace inputtest {

constexpr int kLimitMs = 10000;

// As the host does: a pooled thread that ends deletes its Context.
inline const bool kContextCleanupRegistered = [] {
  ZynThreadManager::instance().registerForCleanup(&ZynVxInputNode::threadCleanup);
  return true;
}();

// Runs the scenario in a child process that an alarm ends after a minute: a thread that waits
// for ever fails the test and leaves the suite running.
template <typename Scenario>
void bounded(Scenario scenario) {
  // Set to see a failing scenario's messages, which the child's death test keeps to itself.
  if (std::getenv("PELMORET_UNBOUNDED")) {
    scenario();
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);
        scenario();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// True as soon as the condition holds, false after the limit.
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = kLimitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // Spins briefly, then looks every 200 microseconds: a condition that asks the queue manager
  // holds its lock, and asked without a pause it would starve the readers it waits for.
  const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) return false;
    if (now < spinUntil)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A flow "broker.flow" with one input node "Input" (no queue name), whose first reader has been
// let in and has ended its first pass (unless the node is to stay locked for update). The host
// clock is fixed meanwhile, so that the reader's idle passes (each a 5-second sleep) move the
// clock instead of waiting; the node's destruction ends the reader.
struct InputFlow {
  explicit InputFlow(bool unlock = true) : fixedClock(!ZynClock::isFixed()) {
    if (fixedClock) ZynClock::set(ZynTimeStamp(2026, 12, 18, 11, 0, 0));
    node = std::make_unique<ZynVxInputNode>(ZynString(u"Input"), &flow);
    if (!unlock) return;
    const std::int64_t start = ZynClock::nowMicroseconds();
    node->unlockForUpdate();
    EXPECT_TRUE(waitUntil([&] { return ZynClock::nowMicroseconds() - start >= 5000000; }));
  }
  ~InputFlow() {
    node.reset();
    if (fixedClock) ZynClock::useSystemClock();
  }

  bool fixedClock;
  ZynDataFlowManager flow{ZynString(u"broker.flow")};
  std::unique_ptr<ZynVxInputNode> node;
};

using test::Signal;

}  // namespace inputtest
