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

// A message got from the queue "Q" (or another), told apart by its MsgId.
VXMD message(const char* id) {
  VXMD md{};
  std::memcpy(md.MsgId, id, std::strlen(id));
  return md;
}
const ZynString kQueue(u"Q");

// A reader backs out X and keeps its place under A; three readers that got later messages of A
// wait behind the place. Whoever gets X again takes the place at once, and the three follow
// it in their order. When the keeper moves on (another key, leaving, its thread ending) or its
// node stops letting readers in, nobody will get X before them: they give their messages back,
// so that a fresh get brings X first. When X has left the queue, they go on.
TEST(InputContext, APlaceKeptForABackedOutMessageHoldsTheLaterOnesOfItsKeyUntilItIsSettled) {
  enum What { KeeperAgain, AnotherReader, OtherKey, Leaves, ThreadEnds, Gone, NodeStops };
  struct Case {
    const char* name;
    What what;
    bool backOff;
  };
  const Case cases[] = {
      {"the keeper gets it again", KeeperAgain, false},
      {"another reader gets it again", AnotherReader, false},
      {"the keeper takes another key", OtherKey, true},
      {"the keeper leaves", Leaves, true},
      {"the keeper's thread ends", ThreadEnds, true},
      {"it has left the queue", Gone, false},
      {"the node stops", NodeStops, true},
  };
  inputtest::bounded([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      InputFlow f;
      Events events;
      Signal kept, go, again, mayEnd;
      const VXMD x = message("X");
      const auto takeAgain = [&](Reader& reader) {
        Guard guard(Probe::dispatchSemaphore());
        EXPECT_TRUE(
            Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard, x, kQueue));
        events.add("X again");
        again.set();
        EXPECT_TRUE(mayEnd.wait());
        events.add("X done");
        reader.done(kA);
      };
      Reader keeper(*f.node, [&](Reader& reader) {
        Guard guard(Probe::dispatchSemaphore());
        ASSERT_TRUE(
            Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard, x, kQueue));
        Probe::keepPlace(*f.node, reader.context(), kA, x, kQueue);
        kept.set();
        EXPECT_TRUE(go.wait());
        if (c.what == KeeperAgain) takeAgain(reader);
        if (c.what == OtherKey) {
          Guard get(Probe::dispatchSemaphore());
          EXPECT_TRUE(Probe::waitForMessage(reader.context(), kB, reader.osThread(), get,
                                            message("Z"), kQueue));
          reader.done(kB);
        }
        if (c.what == Leaves) {
          Guard none(Probe::dispatchSemaphore(), false);
          Probe::leaveDispatch(reader.context(), none);
        }
        if (c.what == Gone) Probe::keptMessageGone(reader.context());
        // Until the waiters have settled, it keeps the place or is at least there.
        if (c.what == AnotherReader || c.what == ThreadEnds || c.what == NodeStops) {
          EXPECT_TRUE(mayEnd.wait());
        }
      });
      ASSERT_TRUE(kept.wait());
      std::vector<std::unique_ptr<Reader>> behind;
      for (int i = 1; i <= 3; ++i) {
        behind.push_back(std::make_unique<Reader>(*f.node, [&, i](Reader& reader) {
          const std::string name = "W" + std::to_string(i);
          Guard guard(Probe::dispatchSemaphore());
          const VXMD later = message(name.c_str());
          if (!Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard, later,
                                     kQueue)) {
            events.add(name + " backs off");
            return;
          }
          events.add(name + " start");
          reader.done(kA);
        }));
        ASSERT_TRUE(waitUntil([&] { return Probe::queued(kA) == static_cast<std::size_t>(i); }));
      }
      std::unique_ptr<Reader> another;
      if (c.what == AnotherReader) another = std::make_unique<Reader>(*f.node, takeAgain);
      if (c.what == NodeStops) f.node->stop(false);
      go.set();
      if (c.what == KeeperAgain || c.what == AnotherReader) {
        ASSERT_TRUE(again.wait());
        EXPECT_EQ(Probe::keptPlaces(), 0u);
        EXPECT_EQ(Probe::queued(kA), 4u);  // the taker at the front, the others behind
        EXPECT_FALSE(events.has("W1 start"));
      }
      // A stopping node alone settles the waiters; otherwise the keeper or taker may end.
      if (c.what != NodeStops) mayEnd.set();
      for (auto& reader : behind) reader->join();
      mayEnd.set();
      keeper.join();
      if (another) another->join();
      for (int i = 1; i <= 3; ++i) {
        const std::string name = "W" + std::to_string(i);
        EXPECT_EQ(events.has(name + " backs off"), c.backOff) << name;
        EXPECT_EQ(events.has(name + " start"), !c.backOff) << name;
      }
      if (!c.backOff) {
        EXPECT_LT(events.at("W1 start"), events.at("W2 start"));
        EXPECT_LT(events.at("W2 start"), events.at("W3 start"));
        if (events.has("X done")) {
          EXPECT_LT(events.at("X done"), events.at("W1 start"));
        }
      }
      if (c.what == NodeStops) f.node->start();
      EXPECT_EQ(Probe::keys(), 0u);
      EXPECT_EQ(Probe::keptPlaces(), 0u);
    }
  });
}

// The dispatch list is the process's: a place kept by a reader of a node that stops holds the
// readers of that node's queue only until they have given their messages back, and a reader of
// another node's queue under the same key not at all.
TEST(InputContext, APlaceKeptForAStoppedNodeHoldsNoReaderOfAnotherNode) {
  inputtest::bounded([] {
    InputFlow f, other;
    Signal kept, mayEnd;
    Events events;
    Reader keeper(*f.node, [&](Reader& reader) {
      Guard guard(Probe::dispatchSemaphore());
      ASSERT_TRUE(Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard,
                                        message("X"), kQueue));
      Probe::keepPlace(*f.node, reader.context(), kA, message("X"), kQueue);
      kept.set();
      EXPECT_TRUE(mayEnd.wait());
    });
    ASSERT_TRUE(kept.wait());
    const auto waiter = [&](const char* name, const ZynString& queue) {
      return [&, name, queue](Reader& reader) {
        Guard guard(Probe::dispatchSemaphore());
        const bool go = Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard,
                                              message(name), queue);
        events.add(std::string(name) + (go ? " start" : " backs off"));
        if (go) reader.done(kA);
      };
    };
    Reader same(*f.node, waiter("W1", kQueue));
    ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 1; }));
    Reader elsewhere(*other.node, waiter("W2", ZynString(u"Q2")));
    ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 2; }));
    f.node->stop(false);
    same.join();
    elsewhere.join();
    EXPECT_TRUE(events.has("W1 backs off"));
    EXPECT_TRUE(events.has("W2 start"));
    EXPECT_FALSE(Probe::keeping(keeper.context()));
    mayEnd.set();
    keeper.join();
    f.node->start();
    EXPECT_EQ(Probe::keys(), 0u);
    EXPECT_EQ(Probe::keptPlaces(), 0u);
  });
}

// "byCorrelId" with an all-zero masked CorrelId: no key, and the reader keeps the dispatch
// guard while it processes. The next get waits for it; a reader ahead of others still finishes
// its own message; a place the reader kept is given up under the guard it holds, so that the
// reader behind goes on meanwhile.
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
    {
      Guard get(Probe::dispatchSemaphore());
      ASSERT_TRUE(Probe::waitForMessage(reader.context(), kA, reader.osThread(), get, message("X"),
                                        kQueue));
    }
    Probe::keepPlace(*f.node, reader.context(), kA, message("X"), kQueue);  // backed out
    keptA.set();
    EXPECT_TRUE(noKeyIn.wait());
    Guard guard(Probe::dispatchSemaphore());  // the get
    VXMD md{};
    ZynString key;
    EXPECT_FALSE(Probe::dispatchKey(*f.node, md, key));
    events.add("U start none");
    Probe::noKeyTurn(reader.context());  // as the reader does, under the guard of its get
    EXPECT_TRUE(guard.held());
    EXPECT_FALSE(Probe::keeping(reader.context()));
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
  ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 1; }));  // behind the place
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
