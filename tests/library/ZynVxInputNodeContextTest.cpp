#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ZynException.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxInputNodeProbe.hpp"

namespace {

using inputtest::InputFlow;
using inputtest::kLimitMs;
using inputtest::waitUntil;
using Probe = ZynVxInputNodeProbe;
using Context = ZynVxInputNode::Context;
using Guard = ZynSemaphoreBase::Semaphore;

// A flag that threads wait for, with a time limit.
class Signal {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(iMutex);
    iSet = true;
    iChanged.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(iMutex);
    return iChanged.wait_for(lock, std::chrono::milliseconds(kLimitMs), [this] { return iSet; });
  }

 private:
  std::mutex iMutex;
  std::condition_variable iChanged;
  bool iSet = false;
};

// Who did what, in the order it happened.
class Events {
 public:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(iMutex);
    iEvents.push_back(event);
  }
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(iMutex);
    return iEvents;
  }
  bool has(const std::string& event) const {
    const auto events = all();
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  // Position of the event, or -1.
  long at(const std::string& event) const {
    const auto events = all();
    auto found = std::find(events.begin(), events.end(), event);
    return found == events.end() ? -1 : found - events.begin();
  }

 private:
  mutable std::mutex iMutex;
  std::vector<std::string> iEvents;
};

// A thread playing a reader of the node: its own ZynOsThread and Context, the Context deleted
// by the thread clean-up when the thread ends.
class Reader {
 public:
  Reader(ZynVxInputNode& node, std::function<void(Reader&)> body)
      : iThread([this, &node, body] {
          ZynOsThread thread;
          iOsThread = &thread;
          iContext = Probe::readerContext(node, thread);
          if (iContext) body(*this);
          ZynVxInputNode::threadCleanup(0);
        }) {}
  ~Reader() { join(); }
  void join() {
    if (iThread.joinable()) iThread.join();
  }

  // The get under the dispatch guard, then the turn for the key.
  void take(const ZynString& key, Guard& guard) {
    guard.lock();
    Probe::waitForDispatch(*iContext, key, *iOsThread, guard);
  }
  void take(const ZynString& key) {
    Guard guard(Probe::dispatchSemaphore(), false);
    take(key, guard);
  }
  void done(const ZynString& key) { Probe::dispatchThread(*iContext, key, true); }
  Context& context() { return *iContext; }
  ZynOsThread& osThread() { return *iOsThread; }

 private:
  ZynOsThread* iOsThread = nullptr;
  Context* iContext = nullptr;
  std::thread iThread;
};

const ZynString kA(u"A");
const ZynString kB(u"B");

TEST(InputContext, AThreadGetsOneContextThatAnswersForItsOwner) {
  InputFlow f;
  std::int32_t id = 0;
  std::thread([&] {
    id = ZynOsQuery::getThreadId();
    ZynOsThread thread;
    Context* context = Probe::readerContext(*f.node, thread);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Probe::readerContext(*f.node, thread), context);
    EXPECT_EQ(Probe::contextOf(id), context);
    EXPECT_EQ(context->logName(), ZynString(u"Input"));  // made with the node as owner
    context->setOwner(nullptr);
    EXPECT_EQ(context->logName(), ZynString(u"Unknown"));
    EXPECT_EQ(context->logType(), ZynString(u"Unknown"));
    EXPECT_EQ(context->logLabel(), ZynString(u"Unknown"));
    {
      ZynVxInputNode::ContextOwner bound(context, f.node.get());
      EXPECT_EQ(context->logType(), ZynString(u"ComKovVXInputNode"));
      EXPECT_EQ(context->logName(), ZynString(u"Input"));
    }
    EXPECT_EQ(context->logName(), ZynString(u"Unknown"));
    EXPECT_EQ(context->buffer().capacity(), 4096u);
    EXPECT_EQ(context->semaphore().name(), ZynString(u"Thread context semaphore"));
    EXPECT_EQ(context->semaphore().count(), 1);
    EXPECT_EQ(context->messageGroup().messageContext(), &context->messageContext());
    ZynVxInputNode::threadCleanup(0);
    EXPECT_EQ(Probe::contextOf(id), nullptr);
    ZynVxInputNode::threadCleanup(0);  // nothing left to do
  }).join();
}

TEST(InputContext, APooledReaderLeavesItsContextToTheThreadCleanUp) {
  ASSERT_TRUE(inputtest::kContextCleanupRegistered);
  std::int32_t id = 0;
  {
    // The first reader ran on the pool's one thread and has left its Context there, unbound,
    // when its node went.
    InputFlow f;
    f.node.reset();
    class Id : public ZynParameter {
     public:
      explicit Id(std::int32_t& id) : iId(id) {}
      int run(ZynOsThread& thread) override {
        iId = thread.id();
        return 0;
      }
      std::int32_t& iId;
    } item(id);
    ZynDataFlowManager& flow = f.flow;
    flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"1"));
    ASSERT_NE(flow.threadPool()(&item, &item, 0), 0);
    ASSERT_TRUE(flow.threadPool().waitForInUse(&item, 0, kLimitMs));
    Context* context = Probe::contextOf(id);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->logName(), ZynString(u"Unknown"));
  }
  EXPECT_EQ(Probe::contextOf(id), nullptr);  // the pool's thread has ended
}

TEST(InputContext, KeysComeFromTheUserOrTheMaskedCorrelationIdentifier) {
  InputFlow f;
  ZynVxInputNode& node = *f.node;
  VXMD md{};
  std::memcpy(md.UserIdentifier, "ab  ", 4);
  ZynString key;
  EXPECT_FALSE(Probe::dispatchKey(node, md, key));  // default order: no dispatch
  node.setAttribute(ZynString(u"orderMode"), ZynString(u"byQueueOrder"));
  EXPECT_FALSE(Probe::dispatchKey(node, md, key));

  node.setAttribute(ZynString(u"orderMode"), ZynString(u"byUserId"));
  ASSERT_TRUE(Probe::dispatchKey(node, md, key));
  EXPECT_EQ(key, ZynString(u"ab  "));  // up to the first zero, blanks kept
  std::memcpy(md.UserIdentifier, "user12345678", 12);
  ASSERT_TRUE(Probe::dispatchKey(node, md, key));
  EXPECT_EQ(key, ZynString(u"user12345678"));

  node.setAttribute(ZynString(u"orderMode"), ZynString(u"byCorrelId"));
  EXPECT_FALSE(Probe::dispatchKey(node, md, key));  // all-zero CorrelId
  md.CorrelId[0] = 0x01;
  md.CorrelId[23] = 0xAB;
  ASSERT_TRUE(Probe::dispatchKey(node, md, key));
  EXPECT_EQ(key, ZynString(u"01000000000000000000000000000000000000000000"
                           u"00AB"));
  node.setAttribute(ZynString(u"orderByCorrelIdMask"), ZynString(u"00FF"));
  EXPECT_FALSE(Probe::dispatchKey(node, md, key));  // masked away
  md.CorrelId[1] = 0x10;
  ASSERT_TRUE(Probe::dispatchKey(node, md, key));
  EXPECT_EQ(key, ZynString(u"01100000000000000000000000000000000000000000"
                           u"00AB"));  // unmasked
}

TEST(InputContext, WorkOfOneKeyRunsInGetOrderOneAtATime) {
  InputFlow f;
  constexpr int kReaders = 4;
  constexpr int kMessages = 90;
  std::mt19937 random(11);
  std::vector<ZynString> script;
  for (int i = 0; i < kMessages; ++i)
    script.push_back(ZynString(std::u16string(1, static_cast<char16_t>(u'A' + random() % 3))));
  std::size_t next = 0;  // the queue: read under the dispatch guard
  std::mutex mutex;
  std::map<std::u16string, std::vector<std::size_t>> processed;
  std::map<std::u16string, int> busy;
  std::atomic<int> overlaps{0};
  {
    std::vector<std::unique_ptr<Reader>> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.push_back(std::make_unique<Reader>(*f.node, [&](Reader& reader) {
        for (;;) {
          Guard guard(Probe::dispatchSemaphore());
          if (next == script.size()) return;
          const std::size_t got = next++;
          const ZynString key = script[got];
          Probe::waitForDispatch(reader.context(), key, reader.osThread(), guard);
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (busy[std::u16string(key.view())]++ != 0) ++overlaps;
            processed[std::u16string(key.view())].push_back(got);
          }
          std::this_thread::yield();
          {
            std::lock_guard<std::mutex> lock(mutex);
            --busy[std::u16string(key.view())];
          }
          reader.done(key);
        }
      }));
  }
  EXPECT_EQ(overlaps, 0);
  std::size_t total = 0;
  for (const auto& [key, order] : processed) {
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << std::string(key.begin(), key.end());
    total += order.size();
  }
  EXPECT_EQ(total, script.size());
  EXPECT_EQ(Probe::keys(), 0u);
}

TEST(InputContext, DifferentKeysRunTogetherAndAFinishedReaderHandsItsKeyOn) {
  InputFlow f;
  Events events;
  Signal firstIn, secondIn, firstMayEnd;
  Reader first(*f.node, [&](Reader& reader) {
    reader.take(kA);
    events.add("1 start A");
    firstIn.set();
    EXPECT_TRUE(secondIn.wait());  // B runs while A does
    EXPECT_TRUE(firstMayEnd.wait());
    events.add("1 end A");
    reader.done(kA);
  });
  Reader second(*f.node, [&](Reader& reader) {
    EXPECT_TRUE(firstIn.wait());
    reader.take(kB);
    events.add("2 start B");
    secondIn.set();
    reader.done(kB);
  });
  ASSERT_TRUE(firstIn.wait());
  Reader third(*f.node, [&](Reader& reader) {
    reader.take(kA);
    events.add("3 start A");
    reader.done(kA);
  });
  ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 2; }));
  second.join();
  EXPECT_FALSE(events.has("3 start A"));  // behind the first
  firstMayEnd.set();
  first.join();
  third.join();
  EXPECT_EQ(events.all(),
            (std::vector<std::string>{"1 start A", "2 start B", "1 end A", "3 start A"}));
  EXPECT_EQ(Probe::keys(), 0u);
}

TEST(InputContext, ListInconsistenciesAreFatal) {
  InputFlow f;
  Events events;
  Signal firstIn, firstMayEnd;
  Reader first(*f.node, [&](Reader& reader) {
    reader.take(kA);
    firstIn.set();
    EXPECT_TRUE(firstMayEnd.wait());
    reader.done(kA);
  });
  ASSERT_TRUE(firstIn.wait());
  Reader other(*f.node, [&](Reader& reader) {
    try {
      reader.done(kB);
      ADD_FAILURE() << "an absent key that must be present";
    } catch (const ZynFatalException& e) {
      EXPECT_EQ(e.number(), 0xC0000837u);
      EXPECT_EQ(e.text(), "Could not find user in process queue");
      EXPECT_EQ(e.inserts()[0].text, "Unable to find user in dispatch list");
    }
    Probe::dispatchThread(reader.context(), kB, false);  // quiet
    Probe::dispatchThread(reader.context(), kA, false);  // never queued there: quiet
    try {
      reader.done(kA);
      ADD_FAILURE() << "not the front";
    } catch (const ZynFatalException& e) {
      EXPECT_EQ(e.text(), "Executing thread was not marked as the active thread");
      EXPECT_EQ(e.inserts()[0].text, "Currently executing thread not marked as active");
    }
  });
  other.join();
  EXPECT_EQ(Probe::queued(kA), 1u);
  firstMayEnd.set();
  first.join();
  EXPECT_EQ(Probe::keys(), 0u);
}

// A reader that backs out a message keeps its place at the front of the key's queue. It takes
// no second place when its next message has the same key, and gives the place up when its next
// message has another key, so that the readers behind it go on.
TEST(InputContext, APlaceKeptAfterABackOutServesOnceAndIsGivenUpForAnotherKey) {
  InputFlow f;
  Events events;
  Signal backedOut, again, backedOutAgain, other, otherIn, otherMayEnd;
  Reader keeper(*f.node, [&](Reader& reader) {
    reader.take(kA);
    events.add("K backs out A");  // no dispatchThread: the place stays
    backedOut.set();
    EXPECT_TRUE(again.wait());
    reader.take(kA);  // the same message again
    events.add("K again A");
    backedOutAgain.set();
    EXPECT_TRUE(other.wait());
    reader.take(kB);
    events.add("K start B");
    otherIn.set();
    EXPECT_TRUE(otherMayEnd.wait());
    events.add("K end B");
    reader.done(kB);
  });
  ASSERT_TRUE(backedOut.wait());
  std::vector<std::unique_ptr<Reader>> behind;
  for (int i = 1; i <= 3; ++i) {
    behind.push_back(std::make_unique<Reader>(*f.node, [&, i](Reader& reader) {
      reader.take(kA);
      events.add("W" + std::to_string(i) + " start A");
      reader.done(kA);
    }));
    ASSERT_TRUE(waitUntil([&] { return Probe::queued(kA) == 1u + i; }));
  }
  again.set();
  ASSERT_TRUE(backedOutAgain.wait());
  EXPECT_EQ(Probe::queued(kA), 4u);  // no second entry for the keeper
  EXPECT_FALSE(events.has("W1 start A"));
  other.set();
  ASSERT_TRUE(otherIn.wait());
  for (auto& reader : behind) reader->join();  // they go on while the keeper has B
  EXPECT_EQ(Probe::queued(kA), 0u);
  otherMayEnd.set();
  keeper.join();
  const auto all = events.all();
  EXPECT_LT(events.at("W1 start A"), events.at("W2 start A"));  // in the order they queued
  EXPECT_LT(events.at("W2 start A"), events.at("W3 start A"));
  EXPECT_LT(events.at("W3 start A"), events.at("K end B"));
  EXPECT_EQ(Probe::keys(), 0u);
}

// A kept place is given up when its reader leaves, and when its thread ends.
TEST(InputContext, APlaceKeptIsGivenUpWhenTheReaderLeavesOrItsThreadEnds) {
  for (const bool threadEnds : {false, true}) {
    SCOPED_TRACE(threadEnds ? "thread ends" : "reader leaves");
    InputFlow f;
    Signal backedOut, leave, waiterIn;
    Events events;
    Reader keeper(*f.node, [&](Reader& reader) {
      reader.take(kA);
      backedOut.set();
      EXPECT_TRUE(leave.wait());
      if (!threadEnds) {
        Guard guard(Probe::dispatchSemaphore(), false);
        Probe::leaveDispatch(reader.context(), guard);
        EXPECT_FALSE(guard.held());
        EXPECT_TRUE(waiterIn.wait());  // before this thread ends
      }
    });  // the thread clean-up runs when the body returns
    ASSERT_TRUE(backedOut.wait());
    Reader waiter(*f.node, [&](Reader& reader) {
      reader.take(kA);
      events.add("W start A");
      waiterIn.set();
      reader.done(kA);
    });
    ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 2; }));
    leave.set();
    waiter.join();
    keeper.join();
    EXPECT_TRUE(events.has("W start A"));
    EXPECT_EQ(Probe::keys(), 0u);
  }
}

// "byCorrelId" with an all-zero masked CorrelId: no key, and the reader keeps the dispatch
// guard while it processes. The next get waits for it; a reader ahead of others still finishes
// its own message; a place the reader kept is given up, so that the reader behind goes on.
TEST(InputContext, AMessageWithoutAKeyIsProcessedUnderTheGuardWithoutDeadlock) {
  InputFlow f;
  f.node->setAttribute(ZynString(u"orderMode"), ZynString(u"byCorrelId"));
  Events events;
  Signal keptA, frontIn, noKeyIn, waiterIn, noKeyMayEnd, frontMayEnd;
  Reader front(*f.node, [&](Reader& reader) {
    reader.take(kB);
    frontIn.set();
    EXPECT_TRUE(frontMayEnd.wait());
    reader.done(kB);  // waits for the guard, then hands B on
    events.add("F end B");
  });
  ASSERT_TRUE(frontIn.wait());
  Reader behindFront(*f.node, [&](Reader& reader) {
    reader.take(kB);
    events.add("G start B");
    reader.done(kB);
  });
  ASSERT_TRUE(waitUntil([] { return Probe::queued(kB) == 2; }));
  Reader unkeyed(*f.node, [&](Reader& reader) {
    reader.take(kA);  // and backs the message out: the place stays
    keptA.set();
    EXPECT_TRUE(noKeyIn.wait());
    Guard guard(Probe::dispatchSemaphore());  // the get
    VXMD md{};
    ZynString key;
    EXPECT_FALSE(Probe::dispatchKey(*f.node, md, key));
    events.add("U start none");
    Probe::leaveDispatch(reader.context(), guard);
    EXPECT_TRUE(guard.held());
    frontMayEnd.set();
    EXPECT_TRUE(waiterIn.wait());  // the reader behind its old place runs meanwhile
    EXPECT_TRUE(noKeyMayEnd.wait());
    events.add("U end none");
  });
  ASSERT_TRUE(keptA.wait());
  Reader waiter(*f.node, [&](Reader& reader) {
    reader.take(kA);
    events.add("W start A");
    waiterIn.set();
    reader.done(kA);
    events.add("W end A");
  });
  ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 2; }));
  noKeyIn.set();
  ASSERT_TRUE(waiterIn.wait());
  Reader next(*f.node, [&](Reader& reader) {
    reader.take(kB);  // its get waits for the guard
    events.add("N got B");
    reader.done(kB);
  });
  noKeyMayEnd.set();
  for (Reader* reader : {&front, &behindFront, &unkeyed, &waiter, &next}) reader->join();
  EXPECT_LT(events.at("U start none"), events.at("W start A"));
  EXPECT_LT(events.at("W start A"), events.at("U end none"));
  EXPECT_LT(events.at("U end none"), events.at("W end A"));
  EXPECT_LT(events.at("U end none"), events.at("F end B"));
  EXPECT_LT(events.at("U end none"), events.at("N got B"));
  EXPECT_LT(events.at("U end none"), events.at("G start B"));
  EXPECT_EQ(Probe::keys(), 0u);
}

}  // namespace
