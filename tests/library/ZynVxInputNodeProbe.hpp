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
#include <string>
#include <thread>

#include "ZynConverter.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynSemaphore.hpp"
#include "ZynThreadPool.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"
#include "ZynVxInputNode.hpp"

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
  static void clearGiveBacks() { Node::forgetAllGiveBacks(); }
  // Readers queued under the key (0: the key is not listed).
  static std::size_t queued(const ZynString& key) {
    Guard guard(Node::dispatchListSemaphore());
    auto found = Node::dispatchList().find(key);
    return found == Node::dispatchList().end() ? 0 : found->second->size();
  }
  // Readers queued under any key.
  static std::size_t queuedTotal() {
    Guard guard(Node::dispatchListSemaphore());
    std::size_t total = 0;
    for (const auto& entry : Node::dispatchList()) total += entry.second->size();
    return total;
  }
  // What ordered dispatch holds now, for a failure's message: each key's queue (its front's
  // state) and each kept place.
  static std::string dump() {
    Guard guard(Node::dispatchListSemaphore());
    std::string text = "waiting " + std::to_string(Node::waitingReaders().load()) + ";";
    for (const auto& [key, queue] : Node::dispatchList()) {
      text += " [" + ZynConverter::unicodeToLocal(key).substr(0, 12) + ": " +
              std::to_string(queue->size());
      if (!queue->empty()) {
        Context* front = contextOf(queue->front()->id());
        if (front)
          text +=
              std::string(" front") + (front->iQueued ? " queued" : "") +
              (front->holdsKeys() ? " holds" + std::to_string(front->iHeld.size()) : "") +
              (front->iKeptCount > 0 ? " keeps" + std::to_string(front->iKeptCount.load()) : "") +
              " turn" + std::to_string(front->iTurn.load());
      }
      text += "]";
    }
    for (const auto& [key, place] : Node::keptPlaces())
      text += " {" + ZynConverter::unicodeToLocal(key).substr(0, 12) + ": " +
              std::to_string(place.messages.size()) + " holder " +
              (place.holder ? std::to_string(reinterpret_cast<std::uintptr_t>(place.holder) % 10000)
                            : "none") +
              "}";
    return text;
  }
  // Places kept for backed-out messages.
  static std::size_t keptPlaces() {
    Guard guard(Node::dispatchListSemaphore());
    return Node::keptPlaces().size();
  }
  static std::size_t keys() {
    Guard guard(Node::dispatchListSemaphore());
    return Node::dispatchList().size();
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
  static void leaveDispatch(Context& context, Guard& guard) { Node::leaveDispatch(context, guard); }
  // The turn for a message got from the queue (under syncpoint when it may back off).
  static bool waitForMessage(Context& context, const ZynString& key, ZynOsThread& thread,
                             Guard& guard, const VXMD& md, const ZynString& queue,
                             bool mayBackOff = true) {
    const Node::DispatchTurn turn{&md, queue, mayBackOff};
    const bool go = Node::waitForDispatch(context, key, thread, guard, &turn);
    if (!go) Node::backedOff();  // as the reader does once it has backed its message out
    return go;
  }
  // A back-out under syncpoint by the reader at the front of the key's queue.
  static void keepPlace(const Node& node, Context& context, const ZynString& key, const VXMD& md,
                        const ZynString& queue) {
    Guard guard(Node::dispatchListSemaphore());
    node.keepPlace(context, key, md, queue);
  }
  // A message without a key, processed under the guard of its get, which the caller holds.
  static void noKeyTurn(Context& context) { Node::dropKeptPlace(context); }
  static bool keeping(const Context& context) { return context.keepsPlace(); }
  static void keptMessageGone(Context& context) {
    Guard guard(Node::dispatchListSemaphore());
    Node::keptMessageGone(context);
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

}  // namespace inputtest
