// Guards of the input node's ordered dispatch ("byUserId", "byCorrelId"), each through a flow on
// the queue manager. Each test holds a behaviour that one changed line of the dispatch, reader or
// unit-of-work code would lose; each was seen to fail with the line changed as listed.
//
// AMessageGivenBackTwiceToKeepTheOrderIsRequeuedOnlyAfterTwoFailures and
// AMessageBackedOutTwiceWithAnothersFailureIsRequeuedOnlyAfterTwoFailuresOfItsOwn:
//   - ZynVxGiveBacks::gaveBack sets a message's give-backs to 1 instead of adding one;
//   - readerPass takes the BackoutCount as the failures, without the records;
//   - readerPass drops a message's records at every get (records.ended after the failures).
// AReaderLetInByAStartWaitsForItsTurnWithoutGivingBack and AReaderLetInByAStartCommitsByCount:
//   - unlockRight opens the reader lock before it sets the node's state and notes its admission.
// AReaderBlockedInTheFlowKeepsNoReaderOfAnotherKeyFromFinishing:
//   - waitForDispatch keeps the dispatch guard for a reader it lets run (no last guard.unlock).
// AReaderCommitsFirstWhileAnotherWaitsAndByCountAfterItsOwnWait:
//   - beforeKeyedGet does not commit first (no commitNow);
//   - setDecision does not count a waiting reader out when it is let run;
//   - takeTurn resets the pending count at every keyed turn.
// AReaderCommitsFirstWhileAPlaceIsKeptAndByCountOnceItIsTaken:
//   - beforeKeyedGet does not commit first;
//   - mustCommitFirst looks at waiting readers only, not at places;
//   - setDecision does not count a waiting reader out when it is let run;
//   - commitNow does not reset the pending count;
//   - takeTurn resets the pending count at every keyed turn.
// DispatchGuardOrder, theFirstFailsAgain:
//   - got() takes a place at a BackoutCount below the recorded one instead of above it;
//   - unitBack moves each new place to the end of its key instead of leaving it where it stands.
// DispatchGuardOrder, theNodeStops:
//   - unitBack moves each new place to the end of its key.
// ANodeDeletedWhileAUnitHoldsKeysCommitsNothing:
//   - waitForNextPass commits what a reader holds without looking at iTerminating.
// AfterStopAndStartAReadersPendingCountStartsAgain:
//   - waitForNextPass commits without resetting the pending count;
//   - takeTurn resets the pending count at every keyed turn.
// ARoutedMessageEndsItsUnitsHoldOnItsKeyAtOnce (both routes):
//   - commonEnd does not call unitEnded.
// AGetThatFailsWhileKeysAreHeldEndsTheirHold, commitsForTheReaderBehind:
//   - failedGet does not call unitEnded;
//   - failedGet tells unitEnded "backed out" after a commit (its flag inverted).
// AGetThatFailsWhileKeysAreHeldEndsTheirHold, backsOutWithoutFurtherReaders:
//   - failedGet does not call unitEnded, or inverts its flag, or always tells "committed".
// AReaderThatAStopSendsBackBeginsNoPassBeforeTheStopIsDone:
//   - lockRight tells the readers (Wanted) before it asks for the lock.
//
// Readers that could wait without limit once such a line is changed run in a child process with
// an alarm.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DispatchSupport.hpp"
#include "ReaderSupport.hpp"
#include "VxAdmin.hpp"
#include "ZynAsymetricMutex.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynVxInputNode.hpp"

namespace {

using dispatchtest::Deliveries;
using dispatchtest::DispatchTest;
using dispatchtest::failDownstream;
using dispatchtest::keyed;
using dispatchtest::onQueue;
using readertest::Attribute;
using readertest::waitUntil;
using readertest::wox;
namespace admin = vx::admin;
using Probe = ZynVxInputNodeProbe;
using Ids = std::vector<std::string>;
using test::backoutCountOf;
using test::msgIdOf;

// Waits, in a reader's flow, until that many readers wait for their turn.
void expectWaiting(std::size_t readers) {
  EXPECT_TRUE(waitUntil([readers] { return Probe::waiting() == readers; })) << Probe::dump();
}

// The reader thread that first delivered each message.
class Readers {
 public:
  void note(const std::string& id) {
    std::lock_guard<std::mutex> lock(iMutex);
    iThreads.emplace(id, std::this_thread::get_id());
  }
  std::thread::id of(const std::string& id) const {
    std::lock_guard<std::mutex> lock(iMutex);
    auto found = iThreads.find(id);
    return found == iThreads.end() ? std::thread::id() : found->second;
  }
  bool delivered(const std::string& id) const { return of(id) != std::thread::id(); }

 private:
  mutable std::mutex iMutex;
  std::map<std::string, std::thread::id> iThreads;
};

// A reader parked in the flow until the test lets it go.
struct Gate {
  std::atomic<bool> open{false};
  bool pass() const {
    return waitUntil([this] { return open.load(); });
  }
};

// The calling thread, and every thread it or they start from here on (the readers of a node made
// later, host threads), run on one processor; a thread that calls last() runs only when none of
// the others would. So a reader that such a thread lets in runs at once, ahead of it, as far as
// it goes without waiting, before that thread does its next step.
class OneProcessor {
 public:
  OneProcessor() {
    if (sched_getaffinity(0, sizeof iWas, &iWas) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &iWas)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    iPinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (iPinned) sched_setaffinity(0, sizeof iWas, &iWas);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  static void last() {
    sched_param none{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
  }

 private:
  cpu_set_t iWas;
  bool iPinned = false;
};

class DispatchGuardTest : public DispatchTest {
 protected:
  using Action = std::function<void(const ZynMessageAssembly&)>;

  // Lets the readers in. The tests put their messages once start() has returned, and no message
  // reaches "out" while a start or restart is still returning, so that what a flow sees follows
  // from the messages alone, not from where a start stands (a start tells ordered dispatch
  // before it opens the readers' way; AReaderLetInByAStart... hold that on their own).
  void start() {
    iInControl = true;
    ReaderTest::start();
    iInControl = false;
  }
  void restart(ZynVxInputNode& input) {
    iInControl = true;
    input.start();
    iInControl = false;
  }
  void onOut(Action action) {
    iOut->setAction([this, action](const ZynMessageAssembly& assembly) {
      EXPECT_TRUE(waitUntil([this] { return !iInControl.load(); }));
      action(assembly);
    });
  }
  // "byCorrelId", one additional instance: the first reader is held in the flow with m1 (K1)
  // until the gate opens, and both readers are known to ordered dispatch.
  struct HeldFirst {
    ZynVxInputNode& input;
    std::shared_ptr<Deliveries> seen;
    std::shared_ptr<Gate> gate;
    bool inFlow;
  };
  HeldFirst holdFirst() {
    ZynVxInputNode& input = on(u"ORD", u"byCorrelId", {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto gate = std::make_shared<Gate>();
    onOut([seen, gate](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id, backoutCountOf(assembly));
      if (id == "m1") {
        EXPECT_TRUE(gate->pass());
      }
    });
    start();
    put("one", keyed("m1", "K1", false), "ORD");
    const bool inFlow = waitUntil([&] {
      return seen->count("m1") == 1 &&
             Probe::order([](const ZynVxOrderedDispatch& o) { return o.readers(); }) == 2;
    });
    return HeldFirst{input, seen, gate, inFlow};
  }
  static void defineQueue(const std::string& name, std::int32_t threshold,
                          const std::string& requeue = "") {
    if (!requeue.empty()) admin::defineQueue("QM1", {requeue});
    admin::QueueDefinition definition;
    definition.name = name;
    definition.backoutThreshold = threshold;
    definition.backoutRequeueName = requeue;
    admin::defineQueue("QM1", definition);
  }
  // A node on the queue in the order mode; start() lets its readers in.
  ZynVxInputNode& on(const char16_t* queue, const char16_t* orderMode,
                     const std::vector<Attribute>& flowAttributes,
                     std::vector<Attribute> attributes = {}) {
    attributes.insert(attributes.begin(), {{u"queueName", queue}, {u"orderMode", orderMode}});
    return node(attributes, flowAttributes);
  }
  // What a reader did with its queue since the call record was cleared: the MsgId of each
  // message it got and "C" for each commit.
  static std::string gotAndCommitted(std::thread::id reader) {
    std::string text;
    for (const admin::CallRecord& call : admin::calls()) {
      if (call.thread != reader) continue;
      std::string item;
      if (call.call == "VXGET" && call.compCode == VXCC_OK && call.mdOut)
        item = vxtest::idName(call.mdOut->MsgId);
      else if (call.call == "VXCMIT")
        item = "C";
      if (!item.empty()) text += (text.empty() ? "" : " ") + item;
    }
    return text;
  }

 private:
  std::atomic<bool> iInControl{true};
};

// "GB" (threshold 2, requeue queue "GB.BACK"), two readers: m1 and m2 share a key. Twice the
// node is stopped while m1 is in the flow and m2's reader waits behind it, so m2 is given back
// twice; m1 fails the first time and is committed the second. m2 comes with BackoutCount 2 and
// still reaches the flow; it fails there from then on, and is requeued after its second failure.
TEST_F(DispatchGuardTest, AMessageGivenBackTwiceToKeepTheOrderIsRequeuedOnlyAfterTwoFailures) {
  inputtest::bounded([this] {
    defineQueue("GB", 2, "GB.BACK");
    ZynVxInputNode& input = on(u"GB", u"byCorrelId", {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto stops = std::make_shared<std::atomic<std::size_t>>(0);
    onOut([seen, stops, &input](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id, backoutCountOf(assembly));
      if (id == "m2") failDownstream("fails");
      expectWaiting(1);
      input.stop(false);
      ++*stops;
      if (seen->count("m1") == 1) failDownstream("once");
    });
    start();
    put("one", keyed("m1", "K1", false), "GB");
    put("two", keyed("m2", "K1", false), "GB");
    for (std::size_t round = 1; round <= 2; ++round) {
      SCOPED_TRACE("stop " + std::to_string(round));
      // m1 done with, m2 given back, and no reader waits.
      ASSERT_TRUE(pumping([&] {
        return stops->load() == round && admin::depth("QM1", "GB") == (round == 1 ? 2 : 1) &&
               Probe::waiting() == 0;
      })) << Probe::dump();
      restart(input);
    }
    ASSERT_TRUE(pumping([] { return onQueue("GB").empty() && onQueue("GB.BACK").size() == 1; }))
        << Probe::dump();
    stopReaders();
    EXPECT_EQ(seen->countsOf("m1"), (std::vector<std::int64_t>{0, 1}));
    // Each give-back raises m2's BackoutCount: it was given back twice at least.
    const std::vector<std::int64_t> counts = seen->countsOf("m2");
    ASSERT_EQ(counts.size(), 2u) << "deliveries of m2";
    EXPECT_GE(counts[0], 2);
    EXPECT_EQ(counts[1], counts[0] + 1);
    EXPECT_EQ(onQueue("GB.BACK"), Ids{"m2"});
  });
}

// "GB" (threshold 2, requeue queue "GB.BACK"), one reader, commit count 3: m (a key) and u (no
// key) make one unit of work, and u fails twice, so m goes back twice with it. m comes with
// BackoutCount 2 and still reaches the flow; it fails there from then on, and is requeued after
// its second failure; u is requeued after its two.
TEST_F(DispatchGuardTest,
       AMessageBackedOutTwiceWithAnothersFailureIsRequeuedOnlyAfterTwoFailuresOfItsOwn) {
  defineQueue("GB", 2, "GB.BACK");
  on(u"GB", u"byCorrelId",
     {{u"additionalInstances", u"0"}, {u"commitCount", u"3"}, {u"commitInterval", u"60"}});
  const auto seen = std::make_shared<Deliveries>();
  onOut([seen](const ZynMessageAssembly& assembly) {
    const std::string id = msgIdOf(assembly);
    seen->add(id, backoutCountOf(assembly));
    if (id == "u" || seen->count("m") >= 3) failDownstream("fails");
  });
  start();
  put("keyed", keyed("m", "K1", false), "GB");
  put("none", keyed("u", "", false), "GB");
  // The clock stands still, so no get ends its interval and commits m before u is got.
  ASSERT_TRUE(waitUntil([] { return onQueue("GB").empty() && onQueue("GB.BACK").size() == 2; }))
      << seen->all().size() << " " << Probe::dump();
  stopReaders();
  EXPECT_EQ(seen->countsOf("m"), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(seen->countsOf("u"), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(onQueue("GB.BACK"), (Ids{"m", "u"}));
}

// "byCorrelId", one additional instance, all on one processor. The first reader is in the flow
// with m1 (K1) as the node is stopped without wait; the second waits to be let in again, and m2
// (K1) is put. A start, made by a thread that runs last, lets the second in, which gets m2 and
// waits behind m1 before the start goes on: the node admits readers by then, so the reader gives
// m2 back neither then nor later, and m2 comes with BackoutCount 0 once m1 is done.
TEST_F(DispatchGuardTest, AReaderLetInByAStartWaitsForItsTurnWithoutGivingBack) {
  inputtest::bounded([this] {
    const OneProcessor processor;
    const HeldFirst held = holdFirst();
    ZynVxInputNode& input = held.input;
    const auto& seen = held.seen;
    const auto& gate = held.gate;
    ASSERT_TRUE(held.inFlow);
    input.stop(false);
    // The first holds its pass; the second's get ends as the clock moves, and it waits.
    const ZynAsymetricMutex& lock = Probe::readerLock(input);
    ASSERT_TRUE(pumping([&] {
      const ZynAsymetricMutex::Counts counts = lock.counts();
      return counts.left == 1 && counts.waiting == 1;
    }));
    put("two", keyed("m2", "K1", false), "ORD");
    std::thread host([&input] {
      OneProcessor::last();
      input.start();
    });
    host.join();
    const bool waits = waitUntil([] { return Probe::waiting() == 1; });
    gate->open = true;
    ASSERT_TRUE(waits) << Probe::dump();
    ASSERT_TRUE(pumping([&] { return seen->count("m2") >= 1 && onQueue("ORD").empty(); }))
        << Probe::dump();
    EXPECT_EQ(admin::callCount("VXBACK"), 0);
    stopReaders();
    EXPECT_EQ(seen->countsOf("m2"), std::vector<std::int64_t>{0});
  });
}

// "byCorrelId", one additional instance, all on one processor. The first reader is in the flow
// with m1 (K1); the second waits behind it with m2 (K1). A stop with wait, made by a thread that
// runs last, sends the second back: it gives m2 back once, and begins no pass until the stop is
// done, since the stop asked for the lock before it told the readers. So m2 is backed out once,
// and comes with BackoutCount 1 after the start.
TEST_F(DispatchGuardTest, AReaderThatAStopSendsBackBeginsNoPassBeforeTheStopIsDone) {
  inputtest::bounded([this] {
    const OneProcessor processor;
    const HeldFirst held = holdFirst();
    ZynVxInputNode& input = held.input;
    const auto& seen = held.seen;
    const auto& gate = held.gate;
    ASSERT_TRUE(held.inFlow);
    put("two", keyed("m2", "K1", false), "ORD");
    ASSERT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    std::thread host([&input] {
      OneProcessor::last();
      input.stop(true);
    });
    const bool claimed = Probe::readerLock(input).waitFor(
        [](const ZynAsymetricMutex::Counts& counts) { return counts.claimed > 0; },
        inputtest::kLimitMs);
    gate->open = true;
    host.join();
    ASSERT_TRUE(claimed);
    EXPECT_EQ(admin::callCount("VXBACK"), 1);
    restart(input);
    ASSERT_TRUE(pumping([&] { return seen->count("m2") == 1 && onQueue("ORD").empty(); }))
        << Probe::dump();
    stopReaders();
    EXPECT_EQ(seen->countsOf("m2"), std::vector<std::int64_t>{1});
  });
}

// "byCorrelId", two additional instances: m1 (K1) is held in the flow until m2 and m3 (both K2)
// have been processed and committed; m3's reader waits behind m2's and runs once m2 commits.
TEST_F(DispatchGuardTest, AReaderBlockedInTheFlowKeepsNoReaderOfAnotherKeyFromFinishing) {
  inputtest::bounded([this] {
    on(u"ORD", u"byCorrelId", {{u"additionalInstances", u"2"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto othersDone = std::make_shared<std::atomic<bool>>(false);
    onOut([seen, othersDone](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m1")
        *othersDone =
            waitUntil([&] { return seen->count("m3") == 1 && onQueue("ORD") == Ids{"m1"}; });
      if (id == "m2") expectWaiting(1);
    });
    start();
    put("one", keyed("m1", "K1", false), "ORD");
    put("two", keyed("m2", "K2", false), "ORD");
    put("three", keyed("m3", "K2", false), "ORD");
    ASSERT_TRUE(pumping([&] { return seen->all().size() == 3 && onQueue("ORD").empty(); }))
        << Probe::dump();
    EXPECT_TRUE(othersDone->load()) << "m2 and m3 waited for m1";
    // The keys' readers run side by side: m2 and m3 may reach the flow before m1.
    Ids all = seen->all();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (Ids{"m1", "m2", "m3"}));
    stopReaders();
  });
}

// "byCorrelId", one additional instance, commit count 3 and a long commit interval. The first
// reader processes m1 (K1) while the second gets m2 (K1) and waits behind it: the first commits
// before its next get, which brings "hold", in whose flow it stays. The second runs m2 and then
// n1 to n5 (K2) alone, waiting for nobody and behind no place: it commits after every third.
// The clock stands still, so no get ends its interval and commits what is pending.
TEST_F(DispatchGuardTest, AReaderCommitsFirstWhileAnotherWaitsAndByCountAfterItsOwnWait) {
  inputtest::bounded([this] {
    on(u"ORD", u"byCorrelId",
       {{u"additionalInstances", u"1"}, {u"commitCount", u"3"}, {u"commitInterval", u"60"}});
    const auto readers = std::make_shared<Readers>();
    const auto gate = std::make_shared<Gate>();
    onOut([readers, gate](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      readers->note(id);
      if (id == "m1") expectWaiting(1);
      if (id == "hold") {
        EXPECT_TRUE(gate->pass());
      }
    });
    start();
    put("one", keyed("m1", "K1", false), "ORD");
    put("two", keyed("m2", "K1", false), "ORD");
    put("hold", keyed("hold", "KH", false), "ORD");
    for (int n = 1; n <= 5; ++n) put("n", keyed("n" + std::to_string(n), "K2", false), "ORD");
    const bool committed = waitUntil([] { return onQueue("ORD") == Ids{"hold"}; });
    const std::string first = gotAndCommitted(readers->of("m1"));
    const std::string second = gotAndCommitted(readers->of("m2"));
    gate->open = true;
    EXPECT_TRUE(committed) << Probe::dump();
    EXPECT_EQ(first, "m1 C hold");
    EXPECT_EQ(second, "m2 n1 n2 C n3 n4 n5 C");
    stopReaders();
  });
}

// "byCorrelId", one reader, commit count 3 and a long commit interval. p (KP, priority 0) fails
// once; as it fails m1 and m2 (K1, priority 5) come ahead of it in the queue and n1 to n5 (K2,
// priority 0) behind. The reader gets m1 and m2 with p's place kept, committing before each next
// get, then p, which takes its place, and then commits after every third message.
TEST_F(DispatchGuardTest, AReaderCommitsFirstWhileAPlaceIsKeptAndByCountOnceItIsTaken) {
  on(u"ORD", u"byCorrelId",
     {{u"additionalInstances", u"0"}, {u"commitCount", u"3"}, {u"commitInterval", u"60"}});
  const auto readers = std::make_shared<Readers>();
  const auto seen = std::make_shared<Deliveries>();
  onOut([readers, seen](const ZynMessageAssembly& assembly) {
    const std::string id = msgIdOf(assembly);
    readers->note(id);
    seen->add(id);
    if (id != "p" || seen->count("p") != 1) return;
    put("one", keyed("m1", "K1", false, 5), "ORD");
    put("two", keyed("m2", "K1", false, 5), "ORD");
    for (int n = 1; n <= 5; ++n) put("n", keyed("n" + std::to_string(n), "K2", false, 0), "ORD");
    failDownstream("once");
  });
  start();
  put("p", keyed("p", "KP", false, 0), "ORD");
  // The clock stands still, so no get ends its interval and commits what is pending.
  const bool committed = waitUntil([] { return onQueue("ORD").empty(); });
  EXPECT_TRUE(committed) << Probe::dump();
  EXPECT_EQ(gotAndCommitted(readers->of("p")), "p m1 C m2 C p n1 n2 C n3 n4 n5 C");
  stopReaders();
}

// "byCorrelId", commit count 3: one reader makes a unit of a, b and c (one key), and c fails.
// Then the flow lets two further readers in: the three take the places of a, b and c, and the
// readers of b and c wait behind a's. a is backed out again: it fails (and the others wait on)
// or the node stops as it fails (and the others give their messages back). Each time the
// messages come again in queue order.
struct SecondBackOutRow {
  const char* name;
  bool stops;
};
void PrintTo(const SecondBackOutRow& row, std::ostream* out) {
  *out << row.name;
}

class DispatchGuardOrder : public DispatchGuardTest,
                           public ::testing::WithParamInterface<SecondBackOutRow> {};

TEST_P(DispatchGuardOrder, AUnitBackedOutTwiceComesBackInQueueOrderAndItsReadersQueueSo) {
  inputtest::bounded([this] {
    const SecondBackOutRow row = GetParam();
    ZynVxInputNode& input =
        on(u"ORD", u"byCorrelId",
           {{u"additionalInstances", u"0"}, {u"commitCount", u"3"}, {u"commitInterval", u"60"}});
    ZynDataFlowManager& flow = iFlow->flow;
    const auto seen = std::make_shared<Deliveries>();
    onOut([seen, row, &input, &flow](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      const std::size_t times = seen->count(id);
      if (id == "c" && times == 1) {
        flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"2"));
        failDownstream("once");
      }
      if (id != "a" || times == 1) return;
      expectWaiting(2);
      if (times != 2) return;
      if (row.stops) input.stop(false);
      failDownstream("again");
    });
    start();
    for (const char* id : {"a", "b", "c"}) put(id, keyed(id, "K1", false), "ORD");
    if (row.stops) {
      ASSERT_TRUE(waitUntil([&] {
        return seen->count("a") == 2 && admin::depth("QM1", "ORD") == 3 && Probe::waiting() == 0 &&
               Probe::keptPlaces() == 3;
      })) << Probe::dump();
      restart(input);
    }
    ASSERT_TRUE(waitUntil([&] { return seen->all().size() >= 7; }))
        << Probe::dump() << " delivered " << seen->all().size();
    // The last reader's message is committed when its get's interval ends.
    EXPECT_TRUE(pumping([] { return onQueue("ORD").empty(); }));
    stopReaders();
    EXPECT_EQ(seen->all(), (Ids{"a", "b", "c", "a", "a", "b", "c"}));
  });
}

INSTANTIATE_TEST_SUITE_P(, DispatchGuardOrder,
                         ::testing::Values(SecondBackOutRow{"theFirstFailsAgain", false},
                                           SecondBackOutRow{"theNodeStops", true}),
                         [](const ::testing::TestParamInfo<SecondBackOutRow>& info) {
                           return std::string(info.param.name);
                         });

// One reader, commit count 3, in either keyed mode.
struct ModeRow {
  const char* name;
  bool byUser;
};
void PrintTo(const ModeRow& row, std::ostream* out) {
  *out << row.name;
}

class DispatchGuardModes : public DispatchGuardTest, public ::testing::WithParamInterface<ModeRow> {
 protected:
  ZynVxInputNode& reader(std::vector<Attribute> flowAttributes) {
    flowAttributes.insert(flowAttributes.begin(),
                          {{u"additionalInstances", u"0"}, {u"commitCount", u"3"}});
    return on(u"ORD", GetParam().byUser ? u"byUserId" : u"byCorrelId", flowAttributes);
  }
  static VXMD message(const std::string& id) { return keyed(id, "K1", GetParam().byUser); }
};

// m1 is in the flow, pending by count, when the node's deletion begins: the reader ends without
// a commit and m1 goes back to its queue.
TEST_P(DispatchGuardModes, ANodeDeletedWhileAUnitHoldsKeysCommitsNothing) {
  ZynVxInputNode& input = reader({});
  const auto delivered = std::make_shared<std::atomic<bool>>(false);
  onOut([delivered, &input](const ZynMessageAssembly&) {
    *delivered = true;
    EXPECT_TRUE(waitUntil([&] { return Probe::terminating(input); }));
  });
  start();
  put("one", message("m1"), "ORD");
  ASSERT_TRUE(waitUntil([&] { return delivered->load(); }));
  std::atomic<bool> deleted{false};
  std::thread host([&] {
    iFlow->node.reset();
    deleted = true;
  });
  const bool ended = pumping([&] { return deleted.load(); });
  host.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(admin::callCount("VXCMIT"), 0);
  const std::vector<admin::StoredMessage> left = admin::messages("QM1", "ORD");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].state, admin::MessageState::committed);
  EXPECT_EQ(left[0].descriptor.BackoutCount, 1);
}

// A long commit interval: m1 is committed as the node stops after it. After the start, m2, m3
// and m4 are committed together, after m4. The clock stands still, so no get ends its interval.
TEST_P(DispatchGuardModes, AfterStopAndStartAReadersPendingCountStartsAgain) {
  ZynVxInputNode& input = reader({{u"commitInterval", u"60"}});
  const auto readers = std::make_shared<Readers>();
  onOut([readers, &input](const ZynMessageAssembly& assembly) {
    const std::string id = msgIdOf(assembly);
    readers->note(id);
    if (id == "m1") input.stop(false);
  });
  start();
  put("one", message("m1"), "ORD");
  ASSERT_TRUE(waitUntil([] { return onQueue("ORD").empty(); })) << Probe::dump();
  admin::clearCalls();
  restart(input);
  for (const char* id : {"m2", "m3", "m4"}) put(id, message(id), "ORD");
  const bool committed =
      waitUntil([&] { return readers->delivered("m4") && onQueue("ORD").empty(); });
  EXPECT_TRUE(committed) << Probe::dump();
  EXPECT_EQ(gotAndCommitted(readers->of("m2")), "m2 m3 m4 C");
  stopReaders();
}

// A long commit interval, all on one processor: the node is stopped with wait and m1, m2 and m3
// are put. A start, made by a thread that runs last, lets the reader in, which gets the three
// before the start goes on: the node admits readers by then, so no pass ends as one of a stopped
// node does, with a commit, and the three are committed together, after m3.
TEST_P(DispatchGuardModes, AReaderLetInByAStartCommitsByCount) {
  inputtest::bounded([this] {
    const OneProcessor processor;
    ZynVxInputNode& input = reader({{u"commitInterval", u"60"}});
    const auto readers = std::make_shared<Readers>();
    onOut([readers](const ZynMessageAssembly& assembly) { readers->note(msgIdOf(assembly)); });
    start();
    ASSERT_TRUE(stopWithWait());
    for (const char* id : {"m1", "m2", "m3"}) put(id, message(id), "ORD");
    admin::clearCalls();
    std::thread host([&input] {
      OneProcessor::last();
      input.start();
    });
    host.join();
    const bool committed =
        waitUntil([&] { return readers->delivered("m3") && onQueue("ORD").empty(); });
    EXPECT_TRUE(committed) << Probe::dump();
    EXPECT_EQ(gotAndCommitted(readers->of("m1")), "m1 m2 m3 C");
    stopReaders();
  });
}

INSTANTIATE_TEST_SUITE_P(, DispatchGuardModes,
                         ::testing::Values(ModeRow{"byUserId", true}, ModeRow{"byCorrelId", false}),
                         [](const ::testing::TestParamInfo<ModeRow>& info) {
                           return std::string(info.param.name);
                         });

// "RT" (threshold 1), one additional instance: m1 (K1) comes with BackoutCount 1 and is routed
// at once, while m2 (K1) waits behind it. From the route's announcement on, the test holds the
// dispatch guard, so that the routing reader gets nothing more: m2 runs and commits all the same.
struct RouteRow {
  const char* name;
  const char* requeue;  // "": none, the dead-letter queue takes it
  const char* routedTo;
};
void PrintTo(const RouteRow& row, std::ostream* out) {
  *out << row.name;
}

class DispatchGuardRoutes : public DispatchGuardTest,
                            public ::testing::WithParamInterface<RouteRow> {};

TEST_P(DispatchGuardRoutes, ARoutedMessageEndsItsUnitsHoldOnItsKeyAtOnce) {
  inputtest::bounded([this] {
    const RouteRow row = GetParam();
    // The route is announced once per message: from an empty list of messages in error.
    Probe::swapErrorList({});
    defineQueue("RT", 1, row.requeue);
    on(u"RT", u"byCorrelId", {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    onOut([seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
    const auto held = std::make_shared<std::atomic<bool>>(false);
    const std::uint32_t announced = wox(ZynSeverity::Error, 2648);
    ZynLog::setListener([held, announced](const ZynLogRecord& record) {
      if (record.number != announced) return;
      expectWaiting(1);
      Probe::dispatchSemaphore().acquire();
      *held = true;
    });
    start();
    VXMD first = keyed("m1", "K1", false);
    first.BackoutCount = 1;
    put("one", first, "RT");
    put("two", keyed("m2", "K1", false), "RT");
    const bool ran = waitUntil([&] { return seen->count("m2") == 1 && onQueue("RT").empty(); });
    ZynLog::setListener({});
    const bool wasHeld = held->load();
    if (wasHeld) Probe::dispatchSemaphore().release();
    EXPECT_TRUE(wasHeld);
    EXPECT_TRUE(ran) << Probe::dump();
    ASSERT_TRUE(
        pumping([&] { return onQueue("RT").empty() && onQueue(row.routedTo).size() == 1; }));
    stopReaders();
    EXPECT_EQ(seen->all(), Ids{"m2"});
    EXPECT_EQ(onQueue(row.routedTo), Ids{"m1"});
  });
}

INSTANTIATE_TEST_SUITE_P(, DispatchGuardRoutes,
                         ::testing::Values(RouteRow{"toRequeue", "RT.BACK", "RT.BACK"},
                                           RouteRow{"toDeadLetter", "", "QM1.DLQ"}),
                         [](const ::testing::TestParamInfo<RouteRow>& info) {
                           return std::string(info.param.name);
                         });

// "GR" (threshold 1, requeue queue "GR.BACK"), commit by message group: g1 and g2 of group G
// under K1, then m (K1, a group of its own). After g2 the reader's next get fails (not for its
// connection), its group still open.
// - One additional instance: the first reader gets x (KX, a group of its own) and stays in the
//   flow until the second, granted for it, has g1; the flow takes g1 in once x is there, since
//   the readers of the two keys run side by side and either may reach it first. The first reader
//   then gets m and waits behind the group. The second reader's next get fails once, and the
//   unit commits: g1 and g2 are committed, with no get of the second reader to show the queue
//   empty meanwhile. The reader is still inside G, so m waits on for G's last message, g3, which
//   only that reader's get returns; m runs once g3 is committed.
// - No additional instance: the unit backs out. g1 and g2 come again, given back and not failed
//   (at threshold 1 they would be requeued), through their places; g3, the last of G, is there
//   and ends the group.
struct Member {
  const char* id;
  const char* key;
  char group;
  std::int32_t seq;
  bool last;
};

struct FailedGetRow {
  const char* name;
  const char16_t* instances;
  std::vector<Member> put;
  std::int32_t failedGets;  // of the reader of G from then on; -1: every one
  Ids delivered;
  int backOuts;
};
void PrintTo(const FailedGetRow& row, std::ostream* out) {
  *out << row.name;
}

class DispatchGuardFailedGet : public DispatchGuardTest,
                               public ::testing::WithParamInterface<FailedGetRow> {};

TEST_P(DispatchGuardFailedGet, AGetThatFailsWhileKeysAreHeldEndsTheirHold) {
  inputtest::bounded([this] {
    const FailedGetRow row = GetParam();
    const bool readerBehind = row.backOuts == 0;
    defineQueue("GR", 1, "GR.BACK");
    on(u"GR", u"byCorrelId", {{u"additionalInstances", row.instances}},
       {{u"commitByMessageGroup", u"yes"}, {u"logicalOrder", u"yes"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto placesKept = std::make_shared<std::atomic<long>>(-1);
    const std::int32_t failedGets = row.failedGets;
    onOut([seen, placesKept, readerBehind, failedGets](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      if (id == "g1" && readerBehind) {
        EXPECT_TRUE(waitUntil([&] { return seen->count("x") == 1; }));
      }
      seen->add(id);
      const std::size_t times = seen->count(id);
      if (id == "x") {
        EXPECT_TRUE(waitUntil([&] { return seen->count("g1") == 1; }));
      }
      if (id == "g1" && times == 2) *placesKept = static_cast<long>(Probe::keptPlaces());
      if (id == "g2" && times == 1) {
        if (readerBehind) expectWaiting(1);
        admin::FaultRule fault;
        fault.call = "VXGET";
        fault.thread = std::this_thread::get_id();
        fault.reason = VXRC_OBJECT_DAMAGED;
        fault.times = failedGets;
        admin::addFault(fault);
      }
    });
    start();
    for (const Member& m : row.put) {
      VXMD md = keyed(m.id, m.key, false);
      std::memset(md.GroupId, m.group, sizeof md.GroupId);
      md.MsgSeqNumber = m.seq;
      md.MsgFlags = m.last ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
      put(m.id, md, "GR");
    }
    ASSERT_TRUE(pumping([&] {
      return seen->all().size() >= row.delivered.size() && onQueue("GR").empty();
    })) << Probe::dump()
        << " delivered " << seen->all().size();
    EXPECT_EQ(admin::callCount("VXBACK"), row.backOuts);
    stopReaders();
    EXPECT_EQ(seen->all(), row.delivered);
    EXPECT_TRUE(onQueue("GR.BACK").empty());
    // At g1's second delivery g2's place is still kept.
    if (!readerBehind) {
      EXPECT_EQ(placesKept->load(), 1);
    }
  });
}

const FailedGetRow kCommitsForTheReaderBehind{"commitsForTheReaderBehind",
                                              u"1",
                                              {{"x", "KX", 'X', 1, true},
                                               {"g1", "K1", 'G', 1, false},
                                               {"g2", "K1", 'G', 2, false},
                                               {"g3", "K1", 'G', 3, true},
                                               {"m", "K1", 'H', 1, true}},
                                              1,
                                              {"x", "g1", "g2", "g3", "m"},
                                              0};
const FailedGetRow kBacksOutWithoutFurtherReaders{"backsOutWithoutFurtherReaders",
                                                  u"0",
                                                  {{"g1", "K1", 'G', 1, false},
                                                   {"g2", "K1", 'G', 2, false},
                                                   {"g3", "K1", 'G', 3, true},
                                                   {"m", "K1", 'H', 1, true}},
                                                  1,
                                                  {"g1", "g2", "g1", "g2", "g3", "m"},
                                                  1};
std::string failedGetName(const ::testing::TestParamInfo<FailedGetRow>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(, DispatchGuardFailedGet,
                         ::testing::Values(kCommitsForTheReaderBehind,
                                           kBacksOutWithoutFurtherReaders),
                         failedGetName);

}  // namespace
