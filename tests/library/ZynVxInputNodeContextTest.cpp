#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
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
using inputtest::Signal;
using inputtest::waitUntil;
using Probe = ZynVxInputNodeProbe;
using Context = ZynVxInputNode::Context;
using Guard = ZynSemaphoreBase::Semaphore;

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
          if (iContext) Probe::joinDispatch(*iContext, node);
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

// A message got from the queue "Q" (or another), told apart by its MsgId; one got again after a
// back-out has a BackoutCount one higher.
VXMD message(const char* id, std::int32_t backoutCount = 0, std::int32_t priority = 0) {
  VXMD md{};
  std::memcpy(md.MsgId, id, std::strlen(id));
  md.BackoutCount = backoutCount;
  md.Priority = priority;
  return md;
}
const ZynString kQueue(u"Q");

// A reader's whole turn for a message of Q under syncpoint: its get, its turn, its processing and
// the commit of its unit of work. False when it was told to give the message back; it has.
bool runOnce(Reader& reader, const ZynString& key, const VXMD& md, Events& events,
             const std::string& name, Signal* in = nullptr, Signal* mayEnd = nullptr) {
  Guard guard(Probe::dispatchSemaphore());
  if (!Probe::waitForMessage(reader.context(), key, reader.osThread(), guard, md, kQueue)) {
    events.add(name + " backs off");
    Probe::backedOut(reader.context());
    return false;
  }
  events.add(name + " start");
  if (in) in->set();
  if (mayEnd) {
    EXPECT_TRUE(mayEnd->wait());
  }
  events.add(name + " done");
  reader.done(key);  // held until its unit of work ends
  Probe::committed(reader.context());
  return true;
}

// The keeper's part: it gets X of A from Q and runs it, and once the readers behind it are in,
// backs it out. False when it could not get X.
bool keepX(Reader& reader, Signal& in, Signal& behindIn, Signal& kept) {
  {
    Guard guard(Probe::dispatchSemaphore());
    const bool run =
        Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard, message("X"), kQueue);
    EXPECT_TRUE(run);
    if (!run) return false;
  }
  in.set();
  EXPECT_TRUE(behindIn.wait());
  Probe::backedOut(reader.context());
  kept.set();
  return true;
}

// Three readers that got later messages of A wait behind X; X goes back, and a place is kept for
// it where it stood. Whoever gets X again takes the place where it stands, and the three follow in
// their order once X's unit of work has committed. A get of Q that shows X gone (Q found empty, or
// a message of another key at no higher priority) ends the place, and the three go on in their
// order; a message of higher priority shows nothing. A node that stops letting readers in sends
// its waiting readers back. When the only reader of Q that does not wait leaves, the youngest
// waiter goes back, so that a reader is free to get X again.
TEST(InputContext, APlaceHoldsTheLaterMessagesOfItsKeyUntilItsMessageIsGotAgainOrShownGone) {
  enum What { KeeperAgain, AnotherReader, Empty, LowerMessage, NodeStops, KeeperLeaves };
  struct Case {
    const char* name;
    What what;
    std::vector<std::string> backOff;  // the waiters that give their messages back
  };
  const Case cases[] = {
      {"the keeper gets it again", KeeperAgain, {}},
      {"another reader gets it again", AnotherReader, {}},
      {"a get finds the queue empty", Empty, {}},
      {"a get returns a later message", LowerMessage, {}},
      {"the node stops", NodeStops, {"W1", "W2", "W3"}},
      {"the keeper leaves", KeeperLeaves, {"W3"}},
  };
  inputtest::bounded([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto f = std::make_unique<InputFlow>();
      Events events;
      Signal in, behindIn, kept, go, again, mayEnd;
      const auto takeAgain = [&](Reader& reader) {
        EXPECT_TRUE(runOnce(reader, kA, message("X", 1), events, "X", &again, &mayEnd));
      };
      Reader keeper(*f->node, [&](Reader& reader) {
        if (!keepX(reader, in, behindIn, kept)) return;
        EXPECT_TRUE(go.wait());
        if (c.what == KeeperAgain) takeAgain(reader);
        if (c.what == Empty) {
          Guard get(Probe::dispatchSemaphore());
          Probe::foundNothing(reader.context(), kQueue);
        }
        if (c.what == LowerMessage) {
          // One of a higher priority may be ahead of X: the place stays.
          runOnce(reader, kB, message("Y", 0, 5), events, "Y");
          EXPECT_EQ(Probe::keptPlaces(), 1u);
          runOnce(reader, kB, message("Z"), events, "Z");
        }
        if (c.what == KeeperLeaves) Probe::leaveDispatch(reader.context());
        if (c.what == AnotherReader || c.what == NodeStops) {
          EXPECT_TRUE(mayEnd.wait());
        }
      });
      ASSERT_TRUE(in.wait());
      std::vector<std::unique_ptr<Reader>> behind;
      for (int i = 1; i <= 3; ++i) {
        behind.push_back(std::make_unique<Reader>(*f->node, [&, i](Reader& reader) {
          const std::string name = "W" + std::to_string(i);
          if (runOnce(reader, kA, message(name.c_str()), events, name)) return;
          if (c.what != KeeperLeaves) return;
          // The one sent back is free: it gets X again, then its own message.
          takeAgain(reader);
          EXPECT_TRUE(runOnce(reader, kA, message(name.c_str(), 1), events, name));
        }));
        ASSERT_TRUE(
            waitUntil([&] { return Probe::queued(kA) == static_cast<std::size_t>(i + 1); }));
      }
      behindIn.set();
      ASSERT_TRUE(kept.wait());
      EXPECT_EQ(Probe::keptPlaces(), 1u);
      EXPECT_EQ(Probe::queued(kA), 3u);
      std::unique_ptr<Reader> another;
      if (c.what == AnotherReader) another = std::make_unique<Reader>(*f->node, takeAgain);
      if (c.what == NodeStops) f->node->stop(false);
      go.set();
      if (c.what == KeeperAgain || c.what == AnotherReader) {
        ASSERT_TRUE(again.wait());
        EXPECT_EQ(Probe::keptPlaces(), 0u);
        EXPECT_EQ(Probe::queued(kA), 4u);  // the taker at the front, the others behind
        EXPECT_FALSE(events.has("W1 start"));
      }
      if (c.what != NodeStops) mayEnd.set();
      for (auto& reader : behind) reader->join();
      mayEnd.set();
      keeper.join();
      if (another) another->join();
      for (int i = 1; i <= 3; ++i) {
        const std::string name = "W" + std::to_string(i);
        const bool backsOff =
            std::find(c.backOff.begin(), c.backOff.end(), name) != c.backOff.end();
        EXPECT_EQ(events.has(name + " backs off"), backsOff) << name;
      }
      if (c.what == NodeStops) {
        // Their places and X's survive the stop, and go with the node.
        EXPECT_EQ(Probe::keptPlaces(), 4u);
      } else {
        EXPECT_LT(events.at("W1 start"), events.at("W2 start"));
        EXPECT_LT(events.at("W2 start"), events.at("W3 start"));
        if (events.has("X done")) {
          EXPECT_LT(events.at("X done"), events.at("W1 start"));
        }
        EXPECT_EQ(Probe::keptPlaces(), 0u);
      }
      f.reset();
      EXPECT_EQ(Probe::keys(), 0u);
      EXPECT_EQ(Probe::keptPlaces(), 0u);
    }
  });
}

// The dispatch list is the process's: under one key, a reader of another node's queue waits
// behind the readers of Q that got before it, but not behind a place of Q, which only a reader of
// Q can take. When the node of Q stops, its waiting reader gives its message back, and the other
// runs; the places go with their node.
TEST(InputContext, APlaceHoldsBackTheMessagesOfItsOwnQueueOnly) {
  inputtest::bounded([] {
    auto f = std::make_unique<InputFlow>();
    InputFlow other;
    Signal in, behindIn, kept, mayEnd;
    Events events;
    Reader keeper(*f->node, [&](Reader& reader) {
      if (!keepX(reader, in, behindIn, kept)) return;
      EXPECT_TRUE(mayEnd.wait());
    });
    ASSERT_TRUE(in.wait());
    const auto waiter = [&](const char* name, const ZynString& queue, std::int32_t count = 0) {
      return [&, name, queue, count](Reader& reader) {
        Guard guard(Probe::dispatchSemaphore());
        const bool go = Probe::waitForMessage(reader.context(), kA, reader.osThread(), guard,
                                              message(name, count), queue);
        events.add(std::string(name) + (go ? " start" : " backs off") + (count ? " again" : ""));
        if (!go) {
          Probe::backedOut(reader.context());
          return;
        }
        reader.done(kA);
        Probe::committed(reader.context());
      };
    };
    Reader same(*f->node, waiter("W1", kQueue));
    ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 2; }));
    Reader elsewhere(*other.node, waiter("W2", ZynString(u"Q2")));
    ASSERT_TRUE(waitUntil([] { return Probe::queued(kA) == 3; }));
    behindIn.set();
    ASSERT_TRUE(kept.wait());
    EXPECT_EQ(Probe::waiting(), 2u);  // W2 behind W1, W1 behind X's place
    f->node->stop(false);
    same.join();
    elsewhere.join();
    EXPECT_TRUE(events.has("W1 backs off"));
    EXPECT_TRUE(events.has("W2 start"));
    EXPECT_EQ(Probe::keptPlaces(), 2u);
    mayEnd.set();
    keeper.join();
    f.reset();
    EXPECT_EQ(Probe::keys(), 0u);
  });
}

// "byCorrelId" with an all-zero masked CorrelId: no key, and the reader keeps the dispatch guard
// while it processes. The next get waits for it, while readers of keyed messages that were got
// before hand their keys on and run without it.
TEST(InputContext, AMessageWithoutAKeyIsProcessedUnderTheGuardWithoutDeadlock) {
  InputFlow f;
  f.node->setAttribute(ZynString(u"orderMode"), ZynString(u"byCorrelId"));
  Events events;
  Signal frontIn, unkeyedIn, frontMayEnd, behindIn;
  Reader front(*f.node, [&](Reader& reader) {
    reader.take(kB);
    frontIn.set();
    EXPECT_TRUE(frontMayEnd.wait());
    reader.done(kB);  // without the guard
    events.add("F end B");
  });
  ASSERT_TRUE(frontIn.wait());
  Reader behindFront(*f.node, [&](Reader& reader) {
    reader.take(kB);
    events.add("G start B");
    behindIn.set();
    reader.done(kB);
  });
  ASSERT_TRUE(waitUntil([] { return Probe::queued(kB) == 2; }));
  Reader unkeyed(*f.node, [&](Reader& reader) {
    Guard guard(Probe::dispatchSemaphore());  // the get
    VXMD md{};
    ZynString key;
    EXPECT_FALSE(Probe::dispatchKey(*f.node, md, key));
    events.add("U start none");
    unkeyedIn.set();
    frontMayEnd.set();
    EXPECT_TRUE(behindIn.wait());  // the reader behind the front runs meanwhile
    EXPECT_TRUE(guard.held());
    events.add("U end none");
    (void)reader;
  });
  ASSERT_TRUE(unkeyedIn.wait());
  Reader next(*f.node, [&](Reader& reader) {
    reader.take(kB);  // its get waits for the guard
    events.add("N got B");
    reader.done(kB);
  });
  for (Reader* reader : {&front, &behindFront, &unkeyed, &next}) reader->join();
  // F handed B on while U held the guard: G, woken by it, started before U ended.
  EXPECT_LT(events.at("U start none"), events.at("G start B"));
  EXPECT_LT(events.at("G start B"), events.at("U end none"));
  EXPECT_TRUE(events.has("F end B"));
  EXPECT_LT(events.at("U end none"), events.at("N got B"));
  EXPECT_EQ(Probe::keys(), 0u);
}

}  // namespace
