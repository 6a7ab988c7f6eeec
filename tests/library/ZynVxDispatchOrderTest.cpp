// The input node's order of delivery and commit within a key, seen from outside: the flow, the
// queue manager's queues and its call record. A message backed out keeps its key's later
// messages behind it whatever happens to it next (it expires, another application takes it, it
// fails again, several readers take the messages of its unit again, its group goes back, its
// node is deleted while another node reads the queue, another node's gets cannot see it or read
// the queue through an alias, a twin of it comes back); no reader, stop or delete waits for ever;
// under load the messages of a key reach the flow and the output queue in queue order and no
// reader waits for another in a circle; a table of flows over the order modes, commit rules,
// groups, priorities, failures and readers keeps each key's order and ends every message once;
// and a message's give-backs are its own, so that one that always fails reaches its requeue queue
// and one given back does not; and readers hand keys on while another flow's threads start and
// end. Each scenario runs in a child process with an alarm: a reader that waits for ever fails it
// instead of hanging the suite.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DispatchSupport.hpp"
#include "FlowRunner.hpp"
#include "ReaderSupport.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"

namespace {

using dispatchtest::Deliveries;
using dispatchtest::DispatchTest;
using dispatchtest::failDownstream;
using dispatchtest::keyed;
using readertest::Attribute;
using readertest::kLimitMs;
using readertest::waitUntil;
namespace admin = vx::admin;
using test::backoutCountOf;
using test::msgIdOf;
using Probe = ZynVxInputNodeProbe;

// The failures of a scenario's child process, on its standard error, which the test shows (a
// child's own report is not), and kept to decide its exit status.
class ToStandardError : public ::testing::ScopedFakeTestPartResultReporter {
 public:
  ToStandardError() : ScopedFakeTestPartResultReporter(INTERCEPT_ALL_THREADS, &iResults) {}
  void ReportTestPartResult(const ::testing::TestPartResult& result) override {
    std::lock_guard<std::mutex> lock(iMutex);  // readers fail side by side
    if (result.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                   result.line_number(), result.message());
      std::fflush(stderr);
      iFailed = true;
    }
    ScopedFakeTestPartResultReporter::ReportTestPartResult(result);
  }
  bool failed() const { return iFailed; }

 private:
  std::mutex iMutex;
  ::testing::TestPartResultArray iResults;
  std::atomic<bool> iFailed{false};
};

template <typename Scenario>
void bounded(Scenario scenario) {
  inputtest::bounded([&] {
    ToStandardError failures;
    scenario();
    if (failures.failed()) std::_Exit(1);
  });
}

// The message with the MsgId on the queue, committed or in a unit of work; none once it has left.
std::optional<admin::StoredMessage> find(const std::string& queue, const std::string& id) {
  for (admin::StoredMessage& message : admin::messages("QM1", queue))
    if (vxtest::idName(message.descriptor.MsgId) == id) return std::move(message);
  return std::nullopt;
}

// A reader has got the message and not yet committed or backed it out.
bool inAUnitOfWork(const std::string& queue, const std::string& id) {
  const auto message = find(queue, id);
  return message && message->state == admin::MessageState::uncommittedGet;
}

// The message is back on the queue for a get, backed out as often as that.
bool backOnTheQueue(const std::string& queue, const std::string& id, std::int32_t backouts) {
  const auto message = find(queue, id);
  return message && message->state == admin::MessageState::committed &&
         message->descriptor.BackoutCount == backouts;
}

// The messages among those named whose gets from the queue the queue manager committed, in the
// order it committed them, from its call record: a get under syncpoint counts at the commit of
// its connection's unit of work (a back-out drops it), any other at once.
// Messages are named by their MsgId, or as the function given names their descriptors.
using NameOf = std::function<std::string(const VXMD&)>;
std::string byMsgId(const VXMD& md) {
  return vxtest::idName(md.MsgId);
}
// Gets from any of the queues count (a queue and an alias of it).
std::vector<std::string> commitOrderOn(const std::set<std::string>& queues,
                                       const std::set<std::string>& among,
                                       const NameOf& nameOf = byMsgId) {
  std::vector<std::string> order;
  std::map<std::int32_t, std::vector<std::string>> open;
  for (const admin::CallRecord& call : admin::calls()) {
    if (call.call == "VXGET" && queues.count(call.queue) && call.compCode != VXCC_FAILED &&
        call.mdOut) {
      const std::string id = nameOf(*call.mdOut);
      if (!among.count(id)) continue;
      const bool syncpoint =
          (call.options & VXGMO_SYNCPOINT) || ((call.options & VXGMO_SYNCPOINT_IF_PERSISTENT) &&
                                               call.mdOut->Persistence == VXPER_PERSISTENT);
      if (syncpoint)
        open[call.hconn].push_back(id);
      else
        order.push_back(id);
    } else if ((call.call == "VXCMIT" || call.call == "VXDISC") && call.compCode != VXCC_FAILED) {
      std::vector<std::string>& unit = open[call.hconn];
      order.insert(order.end(), unit.begin(), unit.end());
      unit.clear();
    } else if (call.call == "VXBACK") {
      open[call.hconn].clear();
    }
  }
  return order;
}
std::vector<std::string> commitOrder(const std::string& queue, const std::set<std::string>& among,
                                     const NameOf& nameOf = byMsgId) {
  return commitOrderOn({queue}, among, nameOf);
}

std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += (text.empty() ? "" : " ") + id;
  return text;
}

// Takes the message off the queue as another application would, with a get by its MsgId outside
// any unit of work, on a connection of its own; false when the get found nothing.
bool takeAway(const std::string& queue, const std::string& id) {
  bool taken = false;
  std::thread other([&] {
    const std::int32_t hconn = vxtest::VxCalls::connect("QM1");
    std::int32_t hobj = vxtest::VxCalls::open(hconn, queue, VXOO_INPUT_SHARED);
    VXMD md = vxtest::md();
    vxtest::id(md.MsgId, id);
    const vxtest::Got got =
        vxtest::VxCalls::get(hconn, hobj, VXGMO_NO_SYNCPOINT, 1024, 0, VXMO_MATCH_MSG_ID, &md);
    taken = got.codes.cc == VXCC_OK;
    std::int32_t cc = 0, rc = 0;
    VXCLOSE(hconn, &hobj, VXCO_NONE, &cc, &rc);
    std::int32_t h = hconn;
    VXDISC(&h, &cc, &rc);
  });
  other.join();
  return taken;
}

// Holds the readers that come to it until it is opened, for the limit at most.
class Gate {
 public:
  bool pass() {
    std::unique_lock<std::mutex> lock(iMutex);
    return iOpened.wait_for(lock, std::chrono::milliseconds(kLimitMs), [&] { return iOpen; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(iMutex);
    iOpen = true;
    iOpened.notify_all();
  }

 private:
  std::mutex iMutex;
  std::condition_variable iOpened;
  bool iOpen = false;
};

// The messages in the flow now, and each that reached it while another was there: for messages
// of one key, which are to run one at a time. The guard that enter() gives leaves as it goes.
class Running {
 public:
  class Guard {
   public:
    Guard(Running& running, std::string id) : iRunning(running), iId(std::move(id)) {}
    ~Guard() { iRunning.leave(iId); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    Running& iRunning;
    std::string iId;
  };
  Guard enter(const std::string& id) {
    std::lock_guard<std::mutex> lock(iMutex);
    for (const std::string& other : iNow) iOverlaps.push_back(id + " while " + other);
    iNow.push_back(id);
    return Guard(*this, id);
  }
  std::string overlaps() {
    std::lock_guard<std::mutex> lock(iMutex);
    return joinedWith(iOverlaps, "; ");
  }

 private:
  static std::string joinedWith(const std::vector<std::string>& items, const char* between) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : between) + item;
    return text;
  }
  void leave(const std::string& id) {
    std::lock_guard<std::mutex> lock(iMutex);
    iNow.erase(std::find(iNow.begin(), iNow.end(), id));
  }
  std::mutex iMutex;
  std::vector<std::string> iNow;
  std::vector<std::string> iOverlaps;
};

// How long a scenario waits for what a node does at once when it works: a node that does not
// fails the scenario in half the usual time.
constexpr int kShortMs = kLimitMs / 2;

// Ends the child process of a bounded scenario whose readers are stuck: nothing else would end
// them, nor the threads that wait for them.
[[noreturn]] void endStuck(const std::string& what) {
  ADD_FAILURE() << what;
  std::fflush(nullptr);
  std::_Exit(1);
}

// A queue whose messages go to its requeue queue, NAME.RQ (defined too), once they have been
// backed out threshold times.
void defineWithRequeue(const std::string& name, std::int32_t threshold) {
  admin::defineQueue("QM1", {name + ".RQ"});
  admin::QueueDefinition queue;
  queue.name = name;
  queue.backoutThreshold = threshold;
  queue.backoutRequeueName = name + ".RQ";
  admin::defineQueue("QM1", queue);
}

void defineAlias(const std::string& name, const std::string& base) {
  admin::QueueDefinition alias;
  alias.name = name;
  alias.kind = admin::QueueKind::alias;
  alias.baseName = base;
  admin::defineQueue("QM1", alias);
}

// "KEYED" comes back to the flow nine times before it goes elsewhere: the scenarios' messages
// fail and are given back a few times, and none is to leave the queue but by a commit.
class DispatchOrderTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    admin::QueueDefinition queue;
    queue.name = "KEYED";
    queue.backoutThreshold = 10;
    admin::defineQueue("QM1", queue);
  }
  ZynVxInputNode& keyedNode(const char16_t* orderMode, const char16_t* instances,
                            const char16_t* commitCount = u"1") {
    return node({{u"queueName", u"KEYED"}, {u"orderMode", orderMode}},
                {{u"additionalInstances", instances}, {u"commitCount", commitCount}});
  }
  static void putKeyed(const std::string& id, const std::string& key, bool byUser = false) {
    put(id, keyed(id, key, byUser), "KEYED");
  }
  static bool drained() { return admin::messages("QM1", "KEYED").empty(); }
  // Calls the node's stop with wait, or deletes the node, from a host thread while the clock
  // moves; a call that does not return within the limit ends the child process.
  void stopOrDelete(bool remove) {
    std::atomic<bool> returned{false};
    std::thread host([&] {
      if (remove)
        iFlow->node.reset();
      else
        iFlow->node->stop(true);
      returned = true;
    });
    const bool inTime = waitUntil(
        [&] {
          ZynClock::advance(100000);
          vxClockMoved();
          return returned.load();
        },
        kShortMs);
    if (!inTime) {
      host.detach();
      endStuck(remove ? "the node's delete did not return" : "stop(true) did not return");
    }
    host.join();
  }
};

// Two readers, m1 (kept), m2 and m3 of one key, one unit of work a message: m1 fails once while
// the other reader has m2 and waits behind it. m1 then leaves the queue other than by a get of
// the node: it expires (half a second after its put, and its reader waits a second after the
// back-out), or another application takes it while its reader waits that second (the clock is
// the system's from m1's failure to then). The holder's next get brings m3; m2 still goes first.
struct LeavesRow {
  const char* name;
  bool byUser;
  bool expires;  // else taken by another application
};

void PrintTo(const LeavesRow& row, std::ostream* out) {
  *out << row.name;
}

class KeptMessageLeavesTheQueue : public DispatchOrderTest,
                                  public ::testing::WithParamInterface<LeavesRow> {};

TEST_P(KeptMessageLeavesTheQueue, TheLaterMessagesOfItsKeyStayInOrder) {
  bounded([this] {
    const LeavesRow row = GetParam();
    keyedNode(row.byUser ? u"byUserId" : u"byCorrelId", u"1");
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen, row](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id != "m1" || seen->count("m1") != 1) return;
      EXPECT_TRUE(waitUntil([] { return inAUnitOfWork("KEYED", "m2"); }));
      if (!row.expires) ZynClock::useSystemClock();
      failDownstream("once");
    });
    VXMD first = keyed("m1", "alice", row.byUser);
    if (row.expires) first.Expiry = 5;  // tenths of a second
    put("m1", first, "KEYED");
    putKeyed("m2", "alice", row.byUser);
    putKeyed("m3", "alice", row.byUser);
    start();
    // Got before the clock moves, which would let m1 expire first.
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1; }));
    if (!row.expires) {
      ASSERT_TRUE(waitUntil([] { return backOnTheQueue("KEYED", "m1", 1); }));
      ASSERT_TRUE(takeAway("KEYED", "m1")) << "m1's reader got it again within its second";
      ZynClock::set(ZynTimeStamp(2030, 1, 1, 0, 0, 0));  // fixed again, later than the system's
    }
    ASSERT_TRUE(pumping([&] { return seen->count("m2") == 1 && seen->count("m3") == 1; }))
        << joined(seen->all());
    ASSERT_TRUE(pumping([] { return drained(); }));
    EXPECT_EQ(joined(seen->all()), "m1 m2 m3");
    EXPECT_EQ(joined(commitOrder("KEYED", {"m2", "m3"})), "m2 m3");
    stopReaders();
  });
}

INSTANTIATE_TEST_SUITE_P(Ways, KeptMessageLeavesTheQueue,
                         ::testing::Values(LeavesRow{"byUserIdExpires", true, true},
                                           LeavesRow{"byCorrelIdExpires", false, true},
                                           LeavesRow{"byUserIdTaken", true, false},
                                           LeavesRow{"byCorrelIdTaken", false, false}),
                         [](const ::testing::TestParamInfo<LeavesRow>& info) {
                           return std::string(info.param.name);
                         });

// "byCorrelId", two readers, commit count 3. One reader's unit of work holds m1 and m5 of a key,
// while the other is busy with x; m5 fails and both go back. The first reader gets m1 again, and
// then the other, let go, gets m5, which waits behind it; m1 fails again. The place kept for m1
// now is still ahead of m5: m1 commits first. The wait of m1's reader after that back-out is a
// second of the system's clock, in which the other could commit m5 before it.
TEST_F(DispatchOrderTest, AMessageThatFailsAgainStaysAheadOfTheOneWaitingBehindIt) {
  bounded([this] {
    keyedNode(u"byCorrelId", u"1", u"3");
    const auto seen = std::make_shared<Deliveries>();
    Gate gate;
    std::atomic<bool> m5Early{false};
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "x") {
        EXPECT_TRUE(gate.pass());
      } else if (id == "m1") {
        if (!find("KEYED", "m5")) m5Early = true;
        if (seen->count("m1") == 1) {
          // The other reader is busy: this one's next get brings m5 into the same unit.
          EXPECT_TRUE(waitUntil([&] { return seen->count("x") == 1; }));
        } else if (seen->count("m1") == 2) {
          // This reader has taken m1's place: the other may get m5 now.
          gate.open();
          EXPECT_TRUE(waitUntil([] { return inAUnitOfWork("KEYED", "m5"); }));
          ZynClock::useSystemClock();
          failDownstream("again");
        }
      } else if (id == "m5" && seen->count("m5") == 1) {
        EXPECT_TRUE(inAUnitOfWork("KEYED", "m1")) << "m1 was committed before m5 was got";
        failDownstream("once");
      }
    });
    putKeyed("m1", "K");
    putKeyed("x", "KX");
    putKeyed("m5", "K");
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") >= 2; }));
    const bool done = waitUntil([&] { return seen->count("m1") == 3 && drained(); });
    ZynClock::set(ZynTimeStamp(2030, 1, 1, 0, 0, 0));
    ASSERT_TRUE(done) << joined(seen->all());
    EXPECT_FALSE(m5Early.load()) << "m5 was committed before m1's last delivery: "
                                 << joined(seen->all());
    EXPECT_EQ(joined(commitOrder("KEYED", {"m1", "m5"})), "m1 m5") << joined(seen->all());
    stopReaders();
  });
}

// "byCorrelId", three readers, commit count 3. One reader's unit of work holds m1, m3 and m5 of a
// key, while the others are busy with x and y; m5 fails and all three go back. The first reader
// gets m1 again, and then the others, let go, get m3 and m5: the three run in that order, one
// after the other, and once they have committed the node's stop with wait, or its delete,
// returns. m1's delivery waits until m3 and m5 have been got; m5's, until m1 has been committed.
struct ThreeRow {
  const char* name;
  bool remove;  // delete the node, else stop it with wait
};

void PrintTo(const ThreeRow& row, std::ostream* out) {
  *out << row.name;
}

class PlaceForThreeMessages : public DispatchOrderTest,
                              public ::testing::WithParamInterface<ThreeRow> {};

TEST_P(PlaceForThreeMessages, ItsTakersRunInOrderAndTheNodeStops) {
  bounded([this] {
    const ThreeRow row = GetParam();
    keyedNode(u"byCorrelId", u"2", u"3");
    const auto seen = std::make_shared<Deliveries>();
    Gate gate;
    Running running;  // the key's messages
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "x" || id == "y") {
        EXPECT_TRUE(gate.pass());
        return;
      }
      const Running::Guard inFlow = running.enter(id);
      const std::size_t attempt = seen->count(id);
      if (attempt == 1) {
        if (id == "m1") {
          EXPECT_TRUE(waitUntil([&] { return seen->count("x") == 1 && seen->count("y") == 1; }));
        }
        if (id == "m5") {
          EXPECT_TRUE(inAUnitOfWork("KEYED", "m1") && inAUnitOfWork("KEYED", "m3"))
              << "m1 or m3 was committed before m5 was got";
          failDownstream("once");
        }
      } else if (attempt == 2 && id == "m1") {
        // This reader has taken m1's place: the others may get m3 and m5 now.
        gate.open();
        EXPECT_TRUE(
            waitUntil([] { return inAUnitOfWork("KEYED", "m3") && inAUnitOfWork("KEYED", "m5"); }));
      } else if (attempt == 2 && id == "m5") {
        EXPECT_TRUE(waitUntil([] { return !find("KEYED", "m1"); }));
      }
    });
    putKeyed("m1", "K");
    putKeyed("x", "KX");
    putKeyed("y", "KY");
    putKeyed("m3", "K");
    putKeyed("m5", "K");
    start();
    const auto again = [seen] {
      std::vector<std::string> ids;
      std::map<std::string, int> attempts;
      for (const std::string& id : seen->all())
        if (id != "x" && id != "y" && ++attempts[id] == 2) ids.push_back(id);
      return joined(ids);
    };
    // The clock stands still meanwhile: moving, it would end the gets of idle readers, which
    // would leave, and the scenario needs all three.
    ASSERT_TRUE(waitUntil([&] { return seen->count("m5") == 2; })) << joined(seen->all());
    EXPECT_EQ(again(), "m1 m3 m5") << joined(seen->all());
    const bool done = waitUntil([&] { return seen->count("m3") == 2 && drained(); }, kShortMs);
    EXPECT_TRUE(done) << "m3 was not delivered again: " << joined(seen->all());
    EXPECT_EQ(running.overlaps(), "");
    if (done) {
      EXPECT_EQ(joined(commitOrder("KEYED", {"m1", "m3", "m5"})), "m1 m3 m5");
    }
    stopOrDelete(row.remove);
    if (!row.remove) iFlow->node->start();
    stopReaders();
  });
}

INSTANTIATE_TEST_SUITE_P(Ends, PlaceForThreeMessages,
                         ::testing::Values(ThreeRow{"StopWithWait", false},
                                           ThreeRow{"Delete", true}),
                         [](const ::testing::TestParamInfo<ThreeRow>& info) {
                           return std::string(info.param.name);
                         });

// Default order, one reader, commit count 2, backout threshold 1 and a requeue queue. y succeeds
// and x always fails; they share their MsgId and their put context (an application that sets its
// own MsgId, or copies made with all context passed), and differ in their CorrelId. Each back-out
// of their unit gives y back, which is no failure of x's: x reaches the requeue queue once it has
// failed as often as the threshold says, and the flow sees every BackoutCount as the queue manager
// gave it. Their records are one: x's failures may send y there too, never keep x from it.
TEST_F(DispatchOrderTest, GiveBacksOfAMessageWithTheSameIdentityDoNotKeepAnotherFromItsRequeue) {
  bounded([this] {
    defineWithRequeue("SAME", 1);
    node({{u"queueName", u"SAME"}}, {{u"additionalInstances", u"0"}, {u"commitCount", u"2"}});
    struct Seen {
      std::mutex mutex;
      std::map<std::string, std::vector<std::int64_t>> counts;  // by CorrelId, each delivery's
      std::size_t of(const std::string& which) {
        std::lock_guard<std::mutex> lock(mutex);
        return counts[which].size();
      }
    };
    const auto seen = std::make_shared<Seen>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      ZynSyntaxElement* md = assembly.message().rootElement()->firstChild(
          ZynSyntaxElement::CompareName, 0, ZynString(u"VXMD"));
      ZynSyntaxElement* correlId =
          md ? md->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"CorrelId")) : nullptr;
      ASSERT_NE(correlId, nullptr);
      const std::vector<std::uint8_t> bytes = correlId->value().byteArrayValue();
      const std::string which = vxtest::idName(bytes.data(), bytes.size());
      {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->counts[which].push_back(backoutCountOf(assembly));
      }
      if (which == "x") failDownstream("always");
    });
    VXMD md = vxtest::md();
    vxtest::id(md.MsgId, "dup");
    md.Persistence = VXPER_PERSISTENT;
    md.PutApplType = 6;
    admin::setField(md.PutApplName, sizeof md.PutApplName, "copier");
    admin::setField(md.PutDate, sizeof md.PutDate, "20261218");
    admin::setField(md.PutTime, sizeof md.PutTime, "11000000");
    vxtest::id(md.CorrelId, "y");
    put("ok", md, "SAME");
    vxtest::id(md.CorrelId, "x");
    put("fails", md, "SAME");
    start();
    // Far more deliveries than a threshold of 1 allows end the wait too.
    constexpr std::size_t kMany = 50;
    const auto requeuedX = [] {
      std::size_t n = 0;
      for (const admin::StoredMessage& message : admin::messages("QM1", "SAME.RQ"))
        if (vxtest::idName(message.descriptor.CorrelId) == "x") ++n;
      return n;
    };
    ASSERT_TRUE(waitUntil([&] {
      return (requeuedX() == 1 && admin::messages("QM1", "SAME").empty()) || seen->of("x") >= kMany;
    }));
    stopReaders();
    const std::size_t requeued = requeuedX();
    EXPECT_EQ(requeued, 1u) << "x was never requeued; it reached the flow " << seen->of("x")
                            << " times";
    EXPECT_LE(seen->of("x"), 2u);
    EXPECT_GE(seen->of("y"), 1u);
    // The BackoutCount of each get as the queue manager answered it, in get order.
    std::map<std::string, std::vector<std::int64_t>> got;
    for (const admin::CallRecord& call : admin::calls())
      if (call.call == "VXGET" && call.queue == "SAME" && call.compCode != VXCC_FAILED &&
          call.mdOut)
        got[vxtest::idName(call.mdOut->CorrelId)].push_back(call.mdOut->BackoutCount);
    std::lock_guard<std::mutex> lock(seen->mutex);
    for (const char* which : {"x", "y"}) {
      std::vector<std::int64_t>& counts = seen->counts[which];
      std::vector<std::int64_t>& answered = got[which];
      ASSERT_LE(counts.size(), answered.size()) << which;
      // A get that went to the requeue queue reached no flow; a few say enough.
      const std::size_t compared = std::min<std::size_t>(counts.size(), 6);
      counts.resize(compared);
      answered.resize(compared);
      EXPECT_EQ(counts, answered) << which << ": the BackoutCount the flow saw";
    }
  });
}

// Default order, two readers, commit count 2, a coordinated flow; threshold 1 and a requeue queue.
// The first reader's unit holds a, processed, when b fails: the unit goes back and a is given
// back with it. The other reader gets a again while the first is still ending that unit (held
// where the flow's database participants hear of the rollback): a was given back, not failed, so
// it reaches the flow again and is committed; b, failed once, is requeued.
TEST_F(DispatchOrderTest, AMessageGivenBackWithItsUnitIsNoFailureToAReaderThatGetsItMeanwhile) {
  bounded([this] {
    defineWithRequeue("GIVE", 1);
    node({{u"queueName", u"GIVE"}}, {{u"additionalInstances", u"1"},
                                     {u"commitCount", u"2"},
                                     {u"coordinatedTransaction", u"yes"}});
    const auto seen = std::make_shared<Deliveries>();
    Gate gate;  // holds the other reader with x
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "x") {
        EXPECT_TRUE(gate.pass());
      } else if (id == "a" && seen->count("a") == 1) {
        // The other reader is granted and waits for a message: it takes x, and b is this one's.
        EXPECT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
        put("x", keyed("x", "", true), "GIVE");
        EXPECT_TRUE(waitUntil([&] { return seen->count("x") == 1; }));
        put("b", keyed("b", "", true), "GIVE");
      } else if (id == "b") {
        gate.open();
        // The other reader commits x alone and waits for a message again.
        EXPECT_TRUE(waitUntil([] { return !find("GIVE", "x"); }));
        EXPECT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
        failDownstream("fails");
      }
    });
    const auto onRequeue = [](const std::string& id) {
      for (const admin::StoredMessage& m : admin::messages("QM1", "GIVE.RQ"))
        if (vxtest::idName(m.descriptor.MsgId) == id) return true;
      return false;
    };
    const auto rollbacks = std::make_shared<std::atomic<int>>(0);
    iDatabase->setAction(
        ZynDatabaseManager::Call::InformParticipantsOfRollback, [seen, rollbacks, onRequeue] {
          if (++*rollbacks != 1) return;
          // The other reader's decision on a: delivered again, or requeued.
          EXPECT_TRUE(waitUntil([&] { return seen->count("a") == 2 || onRequeue("a"); }));
        });
    start();
    put("a", keyed("a", "", true), "GIVE");
    ASSERT_TRUE(pumping([&] { return admin::messages("QM1", "GIVE").empty() && onRequeue("b"); }))
        << joined(seen->all());
    stopReaders();
    iDatabase->setAction(ZynDatabaseManager::Call::InformParticipantsOfRollback, {});
    EXPECT_FALSE(onRequeue("a")) << "a was requeued without a failure of its own";
    EXPECT_EQ(seen->count("a"), 2u);
    EXPECT_EQ(seen->count("b"), 1u);
    std::vector<std::string> committed = commitOrder("GIVE", {"a", "b", "x"});
    std::sort(committed.begin(), committed.end());
    EXPECT_EQ(joined(committed), "a b x");
  });
}

// "byCorrelId": node B reads an empty queue, "IDLE", while node A (two readers) reads "KEYED" in
// the same process: B's waiting gets keep A's readers from their gets no longer than a get takes,
// so A's forty messages leave their queue at once (in milliseconds; the limit is seconds).
TEST_F(DispatchOrderTest, AnIdleKeyedNodeKeepsNoOtherNodesReadersFromTheirMessages) {
  bounded([this] {
    admin::defineQueue("QM1", {"IDLE"});
    node({{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}},
         {{u"additionalInstances", u"1"}});
    secondNode({{u"queueName", u"IDLE"}, {u"orderMode", u"byCorrelId"}},
               {{u"additionalInstances", u"0"}});
    startSecond();
    ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
    for (int i = 0; i < 40; ++i) putKeyed("m" + std::to_string(i), "k" + std::to_string(i % 3));
    start();
    if (!waitUntil([] { return drained(); }, kShortMs))
      endStuck(std::to_string(admin::messages("QM1", "KEYED").size()) +
               " of 40 messages still on the queue");
    stopReaders();
  });
}

// What a reader does at once when no other keeps it from its gets, with a get's slice a tenth of
// a second.
constexpr int kAtOnceMs = 2000;

// Six messages of keys of their own, x1 to x6, put one by one on the queues in turn, each once the
// one before has reached its flow: each reaches it at once. The first that does not ends the
// child process.
void eachReachesItsFlowAtOnce(const std::vector<std::string>& queues, Deliveries& seen) {
  for (std::size_t i = 1; i <= 6; ++i) {
    const std::string id = "x" + std::to_string(i);
    const std::string& queue = queues[(i - 1) % queues.size()];
    admin::putMessage("QM1", queue, keyed(id, "X" + std::to_string(i), false),
                      std::vector<std::uint8_t>(id.begin(), id.end()));
    if (!waitUntil([&] { return seen.count(id) == 1; }, kAtOnceMs))
      endStuck(id + " on " + queue + " not in its flow 2 s after its put; " + Probe::dump());
  }
}

// "byCorrelId": a reader with work in its unit of work, h processed, waits in its get for more:
// inside an open message group under group commit (the group's next never comes), or with h
// pending by count (5, an interval of 10 s). Meanwhile six messages of other keys come one by one
// for another node's reader, on another queue, or (the group's holder can get none of them) for
// the node's other reader: each reaches its flow at once, since the holder's waiting slices give
// the dispatch guard to the gets that wait for it.
struct HolderRow {
  const char* name;
  bool inGroup;   // else h is pending by count
  bool sameNode;  // the six are for the holder's node's other reader; else another node's
};
void PrintTo(const HolderRow& row, std::ostream* out) {
  *out << row.name;
}

class DispatchOrderHolder : public DispatchOrderTest,
                            public ::testing::WithParamInterface<HolderRow> {};

TEST_P(DispatchOrderHolder, AReaderWithWorkInItsUnitKeepsNoOtherReaderFromItsGets) {
  bounded([this] {
    const HolderRow row = GetParam();
    std::vector<Attribute> attributes{{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}};
    std::vector<Attribute> flowAttributes{{u"additionalInstances", row.sameNode ? u"1" : u"0"}};
    if (row.inGroup) {
      attributes.push_back({u"commitByMessageGroup", u"yes"});
      attributes.push_back({u"logicalOrder", u"yes"});
    } else {
      flowAttributes.push_back({u"commitCount", u"5"});
      flowAttributes.push_back({u"commitInterval", u"10"});
    }
    node(attributes, flowAttributes);
    const auto seen = std::make_shared<Deliveries>();
    const auto record = [seen](const ZynMessageAssembly& assembly) {
      seen->add(msgIdOf(assembly));
    };
    iOut->setAction(record);
    const std::string others = row.sameNode ? "KEYED" : "OTHER";
    if (!row.sameNode) {
      admin::defineQueue("QM1", {"OTHER"});
      secondNode({{u"queueName", u"OTHER"}, {u"orderMode", u"byCorrelId"}},
                 {{u"additionalInstances", u"0"}});
      iSecondOut->setAction(record);
    }
    start();
    VXMD h = keyed("h", "K1", false);
    if (row.inGroup) {
      std::memset(h.GroupId, 'G', sizeof h.GroupId);
      h.MsgSeqNumber = 1;
      h.MsgFlags = VXMF_MSG_IN_GROUP;
    }
    put("h", h, "KEYED");
    ASSERT_TRUE(waitUntil([&] { return seen->count("h") == 1; }));
    // The other node's reader starts once the holder waits in its get: no get waited on an empty
    // queue as the holder came to it, so h is still pending.
    ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
    if (!row.sameNode) startSecond();
    eachReachesItsFlowAtOnce({others}, *seen);
    stopReaders();
  });
}

INSTANTIATE_TEST_SUITE_P(
    , DispatchOrderHolder,
    ::testing::Values(HolderRow{"insideAGroupForTheNodesOtherReader", true, true},
                      HolderRow{"insideAGroupForAnotherNode", true, false},
                      HolderRow{"pendingForAnotherNode", false, false}),
    [](const ::testing::TestParamInfo<HolderRow>& info) { return std::string(info.param.name); });

// "byCorrelId": node B's reader waits on "IDLE", empty, as node A's reader (commit count 5, a long
// interval) comes to its next get with m processed: while another's get waits on an empty queue,
// it commits before it takes the dispatch guard, and that commit fails (the database refuses it).
// m goes back and comes again at once, and every reader goes on getting: six messages, on either
// queue in turn, each reach their flow at once.
TEST_F(DispatchOrderTest, ACommitThatFailsBeforeAGetTakesTheGuardKeepsNoReaderFromItsGets) {
  bounded([this] {
    admin::defineQueue("QM1", {"IDLE"});
    node({{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}},
         {{u"additionalInstances", u"0"}, {u"commitCount", u"5"}, {u"commitInterval", u"60"}});
    secondNode({{u"queueName", u"IDLE"}, {u"orderMode", u"byCorrelId"}},
               {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto readerOfA = std::make_shared<std::atomic<std::int32_t>>(0);
    iOut->setAction([seen, readerOfA](const ZynMessageAssembly& assembly) {
      seen->add(msgIdOf(assembly));
      if (seen->count("m") != 1) return;
      // B's get waits on its empty queue as this reader leaves the flow.
      EXPECT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
      *readerOfA = ZynOsQuery::getThreadId();
    });
    iSecondOut->setAction(
        [seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
    const auto refused = std::make_shared<std::atomic<int>>(0);
    iDatabase->setAction(ZynDatabaseManager::Call::CommitOutstandingTxns, [readerOfA, refused] {
      if (readerOfA->load() != ZynOsQuery::getThreadId() || ++*refused != 1) return;
      failDownstream("the database refuses the commit");
    });
    startSecond();
    ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
    start();
    putKeyed("m", "K1");
    ASSERT_TRUE(waitUntil([&] { return refused->load() >= 1; })) << Probe::dump();
    if (!waitUntil([&] { return seen->count("m") == 2; }, kAtOnceMs))
      endStuck("m not in the flow again 2 s after its commit failed; " + Probe::dump());
    eachReachesItsFlowAtOnce({"KEYED", "IDLE"}, *seen);
    stopReaders();
    iDatabase->setAction(ZynDatabaseManager::Call::CommitOutstandingTxns, {});
  });
}

// The scenarios below each failed every run on a dispatch that did not keep their order.

// The messages in the order of their first deliveries.
std::vector<std::string> firsts(const std::vector<std::string>& ids) {
  std::vector<std::string> order;
  for (const std::string& id : ids)
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  return order;
}

// The deliveries of the messages named, in order.
std::vector<std::string> only(const std::vector<std::string>& ids,
                              const std::set<std::string>& among) {
  std::vector<std::string> kept;
  for (const std::string& id : ids)
    if (among.count(id)) kept.push_back(id);
  return kept;
}

// The gets since the call record was cleared that the predicate picks.
std::size_t getsThat(const std::function<bool(const admin::CallRecord&)>& which) {
  std::size_t n = 0;
  for (const admin::CallRecord& call : admin::calls())
    if (call.call == "VXGET" && which(call)) ++n;
  return n;
}

// From now on each get of the calling reader fails (not for its connection), until the faults
// are cleared: the reader stays free and gets nothing, so another's get comes first.
void failGetsOfThisReader() {
  admin::FaultRule fault;
  fault.call = "VXGET";
  fault.thread = std::this_thread::get_id();
  fault.reason = VXRC_OBJECT_DAMAGED;
  fault.times = -1;
  admin::addFault(fault);
}

// Makes the message one of a group (its GroupId all that byte), in its sequence.
void inGroup(VXMD& md, char group, std::int32_t seq, bool last) {
  std::memset(md.GroupId, group, sizeof md.GroupId);
  md.MsgSeqNumber = seq;
  md.MsgFlags = last ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
}

// A message with its key in the CorrelId, of a group.
VXMD grouped(const std::string& id, const std::string& key, char group, std::int32_t seq,
             bool last) {
  VXMD md = keyed(id, key, false);
  inGroup(md, group, seq, last);
  return md;
}

// "byCorrelId", group commit in logical order, two readers. Groups a (a1 a2 a3) and b (b1 b2 b3)
// share a key, a put first. The first reader holds a1 processed, its group open, while the
// second has b1 and waits behind it; then a2 fails once. The group comes again whole, ahead of
// b: every message reaches the flow first, and commits, in queue order, and only a1 and a2 come
// twice.
TEST_F(DispatchOrderTest, AGroupThatGoesBackComesAgainAheadOfTheNextGroupOfItsKey) {
  bounded([this] {
    node({{u"queueName", u"KEYED"},
          {u"orderMode", u"byCorrelId"},
          {u"commitByMessageGroup", u"yes"},
          {u"logicalOrder", u"yes"}},
         {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    Running running;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      const Running::Guard inFlow = running.enter(id);
      if (seen->count(id) > 1) return;
      if (id == "a1") {
        EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
      } else if (id == "a2") {
        failDownstream("once");
      }
    });
    const std::vector<std::string> order{"a1", "a2", "a3", "b1", "b2", "b3"};
    for (const std::string& id : order)
      put(id, grouped(id, "K", id[0], id[1] - '0', id[1] == '3'), "KEYED");
    start();
    constexpr std::size_t kStuck = 40;  // deliveries of six messages that never end
    const bool done = pumping([&] { return drained() || seen->all().size() >= kStuck; });
    if (!done || !drained())
      endStuck("stuck after " + std::to_string(seen->all().size()) +
               " deliveries: " + Probe::dump());
    stopReaders();
    EXPECT_EQ(joined(firsts(seen->all())), joined(order));
    EXPECT_EQ(joined(commitOrder("KEYED", {order.begin(), order.end()})), joined(order));
    for (const std::string& id : order)
      EXPECT_LE(seen->count(id), id == "a1" || id == "a2" ? 2u : 1u) << id;
    EXPECT_EQ(running.overlaps(), "");
  });
}

// Two nodes on "KEYED" in one keyed mode.
struct KeyedModeRow {
  const char* name;
  bool byUser;
};

void PrintTo(const KeyedModeRow& row, std::ostream* out) {
  *out << row.name;
}

const auto kKeyedModes =
    ::testing::Values(KeyedModeRow{"byUserId", true}, KeyedModeRow{"byCorrelId", false});

std::string keyedModeName(const ::testing::TestParamInfo<KeyedModeRow>& info) {
  return info.param.name;
}

class KeyedModes : public DispatchOrderTest, public ::testing::WithParamInterface<KeyedModeRow> {
 protected:
  static const char16_t* mode() { return GetParam().byUser ? u"byUserId" : u"byCorrelId"; }
  static void putKeyed(const std::string& id, const std::string& key) {
    DispatchOrderTest::putKeyed(id, key, GetParam().byUser);
  }
};

// Node A (one reader) and node B (two) read "KEYED". B's first reader is held in the flow with x;
// A's reader has m1 in the flow and B's second reader m2 of the same key, waiting behind it, when
// A's delete begins and m1 fails. m1 is back on the queue, for B: its place outlives A, m2 waits
// on, and m1 comes again (through B) before m2 runs and commits.
TEST_P(KeyedModes, APlaceOutlivesItsDeletedNodeWhileAnotherReadsTheQueue) {
  bounded([this] {
    ZynVxInputNode& a =
        node({{u"queueName", u"KEYED"}, {u"orderMode", mode()}}, {{u"additionalInstances", u"0"}});
    secondNode({{u"queueName", u"KEYED"}, {u"orderMode", mode()}},
               {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    Running running;  // of the key K
    Gate gate;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      const Running::Guard inFlow = running.enter(id);
      EXPECT_TRUE(waitUntil([&] { return Probe::terminating(a); }));
      failDownstream("as its node goes");
    });
    iSecondOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "x") {
        EXPECT_TRUE(gate.pass());
        return;
      }
      const Running::Guard inFlow = running.enter(id);
    });
    start();
    putKeyed("m1", "K");
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1; }));
    startSecond();
    putKeyed("x", "KX");
    ASSERT_TRUE(waitUntil([&] { return seen->count("x") == 1; }));
    putKeyed("m2", "K");
    ASSERT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    endFlow(iFlow);
    // m1's place is kept, and m2 waits behind it (or has gone back behind it).
    const bool waitsOn = Probe::keptPlaces() >= 1 && seen->count("m2") == 0;
    const std::string after = Probe::dump();
    gate.open();
    EXPECT_TRUE(waitsOn) << "as A's delete returned: " << after;
    ASSERT_TRUE(pumping([&] { return drained() && seen->count("m2") == 1; }))
        << joined(seen->all()) << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(only(seen->all(), {"m1", "m2"})), "m1 m1 m2");
    EXPECT_EQ(joined(commitOrder("KEYED", {"m1", "m2"})), "m1 m2");
    EXPECT_EQ(running.overlaps(), "");
  });
}

// Two readers: t1 and t2 of one key share their MsgId and put context (an application that sets
// its own MsgId) and differ in their AccountingToken. t1 is in the flow and t2 waits behind it
// when the node stops without wait: t2 is given back. After the start t2 comes again and waits
// behind t1, which is still in the flow: the two run one after the other and commit in order.
TEST_P(KeyedModes, TwinsOfAKeyRunOneAfterTheOther) {
  bounded([this] {
    ZynVxInputNode& input = keyedNode(mode(), u"1");
    const auto seen = std::make_shared<Deliveries>();
    Running running;
    Gate gate;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string twin = test::idFieldOf(assembly, u"AccountingToken");
      seen->add(twin);
      const Running::Guard inFlow = running.enter(twin);
      if (twin == "t1") {
        EXPECT_TRUE(gate.pass());
      }
    });
    const auto token = [](const VXMD& md) {
      return vxtest::idName(md.AccountingToken, sizeof md.AccountingToken);
    };
    const auto twin = [&](const std::string& name) {
      VXMD md = keyed("twin", "K", GetParam().byUser);
      md.PutApplType = 6;
      admin::setField(md.PutApplName, sizeof md.PutApplName, "copier");
      admin::setField(md.PutDate, sizeof md.PutDate, "20261218");
      admin::setField(md.PutTime, sizeof md.PutTime, "11000000");
      std::memcpy(md.AccountingToken, name.data(), name.size());
      put(name, md, "KEYED");
    };
    start();
    twin("t1");
    twin("t2");
    ASSERT_TRUE(waitUntil([&] { return seen->count("t1") == 1 && Probe::waiting() == 1; }))
        << Probe::dump();
    input.stop(false);
    ASSERT_TRUE(pumping([] {
      for (const admin::StoredMessage& m : admin::messages("QM1", "KEYED"))
        if (vxtest::idName(m.descriptor.AccountingToken, 32) == "t2")
          return m.state == admin::MessageState::committed && m.descriptor.BackoutCount == 1 &&
                 Probe::waiting() == 0;
      return false;
    })) << Probe::dump();
    input.start();
    const auto t2Again = [&] {
      return getsThat([&](const admin::CallRecord& call) {
        return call.compCode == VXCC_OK && call.mdOut && token(*call.mdOut) == "t2" &&
               call.mdOut->BackoutCount == 1;
      });
    };
    ASSERT_TRUE(pumping([&] { return t2Again() == 1; }));
    const bool settled = waitUntil([&] { return Probe::waiting() == 1 || seen->count("t2") > 0; });
    const bool waitsBehind = Probe::waiting() == 1 && seen->count("t2") == 0;
    const std::string then = Probe::dump();
    gate.open();
    EXPECT_TRUE(settled && waitsBehind) << "t2 after the start: " << then;
    ASSERT_TRUE(pumping([&] { return drained() && seen->count("t2") >= 1; }))
        << joined(seen->all()) << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(seen->all()), "t1 t2");
    EXPECT_EQ(joined(commitOrder("KEYED", {"t1", "t2"}, token)), "t1 t2");
    EXPECT_EQ(running.overlaps(), "");
  });
}

// Two readers, a coordinated flow: m1 of a key is in the flow and m2 waits behind it when the
// node stops without wait, so m2 is given back. Its give-back is recorded by the time the
// participants hear of the rollback, after the queue manager's back-out: a reader that gets m2
// then sees its BackoutCount of 1 as no failure.
TEST_P(KeyedModes, AMessageTheDispatchGivesBackIsRecordedBeforeItIsBackOnTheQueue) {
  bounded([this] {
    ZynVxInputNode& input =
        node({{u"queueName", u"KEYED"}, {u"orderMode", mode()}},
             {{u"additionalInstances", u"1"}, {u"coordinatedTransaction", u"yes"}});
    const auto seen = std::make_shared<Deliveries>();
    Gate gate;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m1") {
        EXPECT_TRUE(gate.pass());
      }
    });
    putKeyed("m1", "K");
    putKeyed("m2", "K");
    const ZynVxGiveBacks::Identity m2 =
        ZynVxGiveBacks::Identity::of(find("KEYED", "m2")->descriptor);
    const auto counted = std::make_shared<std::atomic<std::int32_t>>(-1);
    iDatabase->setAction(ZynDatabaseManager::Call::InformParticipantsOfRollback, [counted, m2] {
      if (counted->load() < 0)
        *counted = ZynVxGiveBacks::process().failures(ZynString(u"KEYED"), m2, 1);
    });
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1 && Probe::waiting() == 1; }))
        << Probe::dump();
    input.stop(false);
    ASSERT_TRUE(pumping([] { return backOnTheQueue("KEYED", "m2", 1) && Probe::waiting() == 0; }))
        << Probe::dump();
    gate.open();
    stopReaders();
    iDatabase->setAction(ZynDatabaseManager::Call::InformParticipantsOfRollback, {});
    EXPECT_EQ(counted->load(), 0) << "m2's give-back was not recorded before it was back";
  });
}

INSTANTIATE_TEST_SUITE_P(, KeyedModes, kKeyedModes, keyedModeName);

// "byUserId": node A (two readers) and node B (one) read "KEYED", each selecting its own messages
// by CorrelId ("A", "B"). A's first reader has m1 in the flow and its second m2 of the same user,
// waiting behind it, while B's gets find nothing; m1 fails, and A's first reader gets nothing for
// a while. B's gets cannot see m1: they end no place of it, and m1 comes again before m2.
TEST_F(DispatchOrderTest, AGetThatSelectsItsMessagesEndsNoPlaceOfAnothersMessage) {
  bounded([this] {
    node({{u"queueName", u"KEYED"}, {u"orderMode", u"byUserId"}, {u"matchCorrelId", u"41"}},
         {{u"additionalInstances", u"1"}});
    secondNode({{u"queueName", u"KEYED"}, {u"orderMode", u"byUserId"}, {u"matchCorrelId", u"42"}},
               {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    Running running;
    Gate gate;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      const Running::Guard inFlow = running.enter(id);
      if (id != "m1" || seen->count("m1") != 1) return;
      EXPECT_TRUE(gate.pass());
      failGetsOfThisReader();
      failDownstream("once");
    });
    iSecondOut->setAction(
        [seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
    const auto emptyGetsOfB = [] {
      return getsThat([](const admin::CallRecord& call) {
        return call.reason == VXRC_NO_MSG_AVAILABLE && call.md &&
               vxtest::idName(call.md->CorrelId) == "B";
      });
    };
    for (const char* id : {"m1", "m2"}) {
      VXMD md = keyed(id, "alice", true);
      vxtest::id(md.CorrelId, "A");
      put(id, md, "KEYED");
    }
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1 && Probe::waiting() == 1; }))
        << Probe::dump();
    // B's readers begin once A's are in place: a keyed get that finds nothing holds the
    // process's dispatch guard while it waits, and A's would wait long for it.
    startSecond();
    ASSERT_TRUE(waitUntil([&] { return emptyGetsOfB() > 0; }));
    gate.open();
    // m1 backed out, and its place made (or ended already). The reader waiting with m2 may
    // give it back rather than wait, and then take m1 again itself.
    ASSERT_TRUE(waitUntil([] {
      return admin::callCount("VXBACK") >= 1 && (Probe::keptPlaces() >= 1 || Probe::waiting() == 0);
    })) << Probe::dump();
    // The second of these gets began after the place was made.
    const std::size_t before = emptyGetsOfB();
    ASSERT_TRUE(pumping([&] { return emptyGetsOfB() >= before + 2; }));
    const bool waitsOn = Probe::keptPlaces() >= 1 && seen->count("m2") == 0;
    const std::string then = Probe::dump();
    endFlow(iSecond);
    admin::clearFaults();
    EXPECT_TRUE(waitsOn) << "after B's empty gets: " << then;
    ASSERT_TRUE(pumping([&] { return drained() && seen->count("m2") == 1; }))
        << joined(seen->all()) << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(seen->all()), "m1 m1 m2");
    EXPECT_EQ(joined(commitOrder("KEYED", {"m1", "m2"})), "m1 m2");
    EXPECT_EQ(running.overlaps(), "");
  });
}

// "byCorrelId": node A (two readers) reads "KEYED" through its alias "KEYED.ALIAS", node B (one
// reader) reads "KEYED" itself. A's first reader has m1 in the flow and its second m2 of the
// same key, waiting behind it; m1 fails, and A's first reader gets nothing for a while. B gets m1
// again: the place is the queue's, whatever name it was got by, so B's m1 takes it and runs, and
// then m2: one at a time, committed in order.
TEST_F(DispatchOrderTest, APlaceIsTheQueuesWhateverNameReadsIt) {
  bounded([this] {
    defineAlias("KEYED.ALIAS", "KEYED");
    node({{u"queueName", u"KEYED.ALIAS"}, {u"orderMode", u"byCorrelId"}},
         {{u"additionalInstances", u"1"}});
    secondNode({{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}},
               {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    Running running;
    Gate gate;
    const auto action = [&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      const Running::Guard inFlow = running.enter(id);
      if (id != "m1" || seen->count("m1") != 1) return;
      EXPECT_TRUE(gate.pass());
      failGetsOfThisReader();
      failDownstream("once");
    };
    iOut->setAction(action);
    iSecondOut->setAction(action);
    start();
    putKeyed("m1", "K");
    putKeyed("m2", "K");
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1 && Probe::waiting() == 1; }))
        << Probe::dump();
    startSecond();
    ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
    gate.open();
    // B's get of m1 again, while A's first reader gets nothing.
    const auto gotAgain = [] {
      return getsThat([](const admin::CallRecord& call) {
        return call.compCode == VXCC_OK && call.mdOut &&
               vxtest::idName(call.mdOut->MsgId) == "m1" && call.mdOut->BackoutCount == 1;
      });
    };
    ASSERT_TRUE(pumping([&] { return gotAgain() == 1; })) << Probe::dump();
    // B's get may come before A's back-out is told: m1 then claims A's entry for a moment, and
    // waits until the entry becomes the place it takes. Waiting behind a place kept is the fault.
    const bool settled = waitUntil([&] {
      return seen->count("m1") == 2 || Probe::order([](const ZynVxOrderedDispatch& o) {
               return o.waiting() == 2 && o.places() == 1;
             });
    });
    const bool ranAgain = seen->count("m1") == 2;
    const std::string then = Probe::dump();
    admin::clearFaults();
    EXPECT_TRUE(settled && ranAgain) << "B's m1: " << then;
    ASSERT_TRUE(pumping([&] { return drained() && seen->count("m2") == 1; }))
        << joined(seen->all()) << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(seen->all()), "m1 m1 m2");
    EXPECT_EQ(joined(commitOrderOn({"KEYED", "KEYED.ALIAS"}, {"m1", "m2"})), "m1 m2");
    EXPECT_EQ(running.overlaps(), "");
  });
}

// A reader asks which queue its node's queue name resolves to once, on its first get: a queue
// that is no alias is the queue itself, an alias its base queue; neither is asked again for each
// message.
TEST_F(DispatchOrderTest, AReaderAsksItsQueuesBaseOnce) {
  for (const bool throughAlias : {false, true}) {
    SCOPED_TRACE(throughAlias ? "alias" : "local");
    bounded([&] {
      defineAlias("KEYED.ALIAS", "KEYED");
      node(
          {{u"queueName", throughAlias ? u"KEYED.ALIAS" : u"KEYED"}, {u"orderMode", u"byCorrelId"}},
          {{u"additionalInstances", u"0"}});
      const auto seen = std::make_shared<Deliveries>();
      iOut->setAction([seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
      for (int n = 1; n <= 5; ++n) putKeyed("m" + std::to_string(n), "K");
      admin::clearCalls();
      start();
      ASSERT_TRUE(pumping([&] { return drained() && seen->all().size() == 5; }));
      stopReaders();
      std::size_t asked = 0;
      for (const admin::CallRecord& call : admin::calls())
        if (call.call == "VXINQ" && !call.selectors.empty() &&
            call.selectors.front() == VXCA_BASE_Q_NAME)
          ++asked;
      EXPECT_EQ(asked, 1u);
    });
  }
}

// "byCorrelId" on "GIVEN" (backout threshold 1, a requeue queue): node A (two readers) reads it
// through its alias, node B (one reader) the queue itself. A's first reader has m1 in the flow
// and its second m2 of the same key, waiting behind it, when A stops without wait: m2 is given
// back. A give-back is the queue's, whatever name it was got by: B gets m2 with its BackoutCount
// of 1, which is no failure, and processes it rather than requeue it.
TEST_F(DispatchOrderTest, AGiveBackIsTheQueuesWhateverNameReadsIt) {
  bounded([this] {
    defineWithRequeue("GIVEN", 1);
    defineAlias("GIVEN.ALIAS", "GIVEN");
    ZynVxInputNode& a = node({{u"queueName", u"GIVEN.ALIAS"}, {u"orderMode", u"byCorrelId"}},
                             {{u"additionalInstances", u"1"}});
    secondNode({{u"queueName", u"GIVEN"}, {u"orderMode", u"byCorrelId"}},
               {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    Gate gate;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m1") {
        EXPECT_TRUE(gate.pass());
      }
    });
    iSecondOut->setAction(
        [seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
    start();
    put("one", keyed("m1", "K", false), "GIVEN");
    put("two", keyed("m2", "K", false), "GIVEN");
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1 && Probe::waiting() == 1; }))
        << Probe::dump();
    a.stop(false);
    ASSERT_TRUE(pumping([] {
      for (const admin::StoredMessage& m : admin::messages("QM1", "GIVEN")) {
        if (vxtest::idName(m.descriptor.MsgId) == "m2")
          return m.state == admin::MessageState::committed && m.descriptor.BackoutCount == 1 &&
                 Probe::waiting() == 0;
      }
      return false;
    })) << Probe::dump();
    gate.open();
    startSecond();
    ASSERT_TRUE(pumping([&] {
      return admin::messages("QM1", "GIVEN").empty() &&
             (seen->count("m2") == 1 || !admin::messages("QM1", "GIVEN.RQ").empty());
    })) << joined(seen->all())
        << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(seen->all()), "m1 m2");
    EXPECT_TRUE(admin::messages("QM1", "GIVEN.RQ").empty()) << "m2 was requeued";
  });
}

// The flow table: one node, or two on one queue, in each order mode, with commit counts of 1 to
// 3, groups in logical order (committed by group or not), priorities, messages without a key,
// failures (messages that fail once, and messages that always fail, over a backout threshold of
// 2 and a requeue queue) and 2 to 8 readers a node. A row's messages, drawn from its seed, are all
// on "FLOW" before the readers start, so that its queue order is known: by priority, and in put
// order within one, a group in its sequence where its first message stands. Each row checks that
// every message leaves the queue by one commit, to "FLOW.RQ" if it always fails; that one that
// always fails reaches the flow as often as the threshold says, one that fails once at least twice,
// and none more often than once plus the failures of the run; and, in the keyed modes and
// "byQueueOrder", that per key the messages reach the flow first, and commit, in queue order, one
// at a time. The rows that fail on the reader and dispatch as they are stand apart, disabled.
enum FlowFeature : unsigned {
  kGroups = 1,       // groups of three in logical order, beside single messages
  kGroupCommit = 2,  // committed by message group
  kPriorities = 4,   // three priorities
  kUnkeyed = 8,      // some messages without a key ("byCorrelId": an all-zero CorrelId)
  kFailures = 16,    // some messages fail once, some (none in a group) always
  kTwoNodes = 32,    // two nodes alike read the queue
};

struct FlowRow {
  const char* name;
  const char16_t* orderMode;
  int readers;  // a node's: one plus its additional instances
  int commitCount;
  unsigned features;
  std::uint32_t seed;
};

void PrintTo(const FlowRow& row, std::ostream* out) {
  *out << row.name;
}

constexpr int kAlways = -1;  // a message that fails at every delivery

// A message of a row, in put order.
struct Planned {
  std::string id;
  std::string key;  // "" none
  std::int32_t priority = 0;
  char group = 0;  // 0: none
  std::int32_t seq = 0;
  bool last = false;
  int fails = 0;  // its first deliveries that fail, or kAlways
};

// The row's messages in put order, and the order one reader alone gets them (the queue order).
struct FlowPlan {
  std::vector<Planned> put;
  std::vector<std::string> queueOrder;
  const Planned& of(const std::string& id) const {
    for (const Planned& p : put)
      if (p.id == id) return p;
    throw std::out_of_range(id);
  }
};

FlowPlan planFlow(const FlowRow& row) {
  std::mt19937 engine(row.seed);
  const auto draw = [&](std::uint32_t n) { return engine() % n; };
  std::vector<std::vector<Planned>> units;
  constexpr int kUnits = 16;
  for (int u = 0; u < kUnits; ++u) {
    const bool unkeyed = (row.features & kUnkeyed) && draw(5) == 0;
    const std::string key = unkeyed ? "" : "k" + std::to_string(draw(4));
    const std::int32_t priority = (row.features & kPriorities) ? std::int32_t(draw(3)) : 0;
    const bool group = (row.features & kGroups) && draw(2) == 0;
    std::vector<Planned> unit;
    for (int seq = 1; seq <= (group ? 3 : 1); ++seq) {
      Planned p;
      p.id = "f" + std::to_string(u) + (group ? "." + std::to_string(seq) : "");
      p.key = key;
      p.priority = priority;
      if (group) {
        p.group = static_cast<char>('A' + u);
        p.seq = seq;
        p.last = seq == 3;
      }
      if (row.features & kFailures) {
        if (draw(5) == 0)
          p.fails = 1;
        else if (!group && draw(8) == 0)
          p.fails = kAlways;
      }
      unit.push_back(p);
    }
    units.push_back(unit);
  }
  FlowPlan plan;
  for (const auto& unit : units) plan.put.insert(plan.put.end(), unit.begin(), unit.end());
  std::stable_sort(units.begin(), units.end(),
                   [](const auto& a, const auto& b) { return a[0].priority > b[0].priority; });
  for (const auto& unit : units)
    for (const Planned& p : unit) plan.queueOrder.push_back(p.id);
  return plan;
}

VXMD descriptorOf(const Planned& p) {
  VXMD md = keyed(p.id, p.key.empty() ? "nobody" : p.key, true, p.priority);
  vxtest::id(md.CorrelId, p.key);  // an empty key: an all-zero CorrelId, no key
  if (p.group) inGroup(md, p.group, p.seq, p.last);
  return md;
}

class FlowTable : public DispatchTest, public ::testing::WithParamInterface<FlowRow> {};

TEST_P(FlowTable, EachKeyKeepsItsQueueOrderAndEveryMessageEndsOnce) {
  bounded([this] {
    const FlowRow row = GetParam();
    constexpr std::int32_t kThreshold = 2;
    defineWithRequeue("FLOW", kThreshold);
    const FlowPlan plan = planFlow(row);
    const bool ordered = std::u16string(row.orderMode) != u"default";

    std::vector<Attribute> attributes{{u"queueName", u"FLOW"}, {u"orderMode", row.orderMode}};
    if (row.features & kGroups) attributes.push_back({u"logicalOrder", u"yes"});
    if (row.features & kGroupCommit) attributes.push_back({u"commitByMessageGroup", u"yes"});
    const auto text = [](int n) {
      const std::string digits = std::to_string(n);
      return std::u16string(digits.begin(), digits.end());
    };
    const std::u16string instancesText = text(row.readers - 1),
                         commitCountText = text(row.commitCount);
    const std::vector<Attribute> flowAttributes{{u"additionalInstances", instancesText.c_str()},
                                                {u"commitCount", commitCountText.c_str()}};
    node(attributes, flowAttributes);
    if (row.features & kTwoNodes) secondNode(attributes, flowAttributes);

    struct Seen {
      std::mutex mutex;
      std::vector<std::string> firsts;
      std::map<std::string, int> deliveries;
      int failed = 0;
      int total = 0;
    };
    const auto seen = std::make_shared<Seen>();
    std::map<std::string, std::unique_ptr<Running>> running;  // by key
    for (const Planned& p : plan.put) running.emplace(p.key, std::make_unique<Running>());
    const auto action = [&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      const Planned& p = plan.of(id);
      int delivery = 0;
      {
        std::lock_guard<std::mutex> lock(seen->mutex);
        delivery = ++seen->deliveries[id];
        if (delivery == 1) seen->firsts.push_back(id);
        ++seen->total;
      }
      const Running::Guard inFlow = running.at(p.key)->enter(id);
      if (p.fails == kAlways || delivery <= p.fails) {
        {
          std::lock_guard<std::mutex> lock(seen->mutex);
          ++seen->failed;
        }
        failDownstream("planned");
      }
    };
    iOut->setAction(action);
    if (iSecondOut) iSecondOut->setAction(action);
    for (const Planned& p : plan.put) put(p.id, descriptorOf(p), "FLOW");
    start();
    if (row.features & kTwoNodes) startSecond();

    const int messages = static_cast<int>(plan.put.size());
    // Messages that have left "FLOW", committed.
    const auto ended = [messages] {
      return messages - static_cast<int>(admin::messages("QM1", "FLOW").size());
    };
    const auto deliveries = [seen] {
      std::lock_guard<std::mutex> lock(seen->mutex);
      return seen->total;
    };
    // A row stuck for the short limit, or delivering without end, ends its child process.
    const auto tooMany = [&] { return deliveries() > 20 * messages; };
    for (int last = ended(); last != messages; last = ended()) {
      const bool moved = waitUntil(
          [&] {
            ZynClock::advance(100000);
            vxClockMoved();
            return ended() != last || tooMany();
          },
          kShortMs);
      if (moved && !tooMany()) continue;
      std::string left;
      for (const admin::StoredMessage& m : admin::messages("QM1", "FLOW"))
        left += " " + vxtest::idName(m.descriptor.MsgId) + "(" +
                std::to_string(m.descriptor.BackoutCount) +
                (m.state == admin::MessageState::committed ? ")" : ", got)");
      endStuck("stuck after " + std::to_string(deliveries()) + " deliveries with" + left +
               " on the queue; " + Probe::dump());
    }
    stopReaders();

    std::set<std::string> all;
    for (const Planned& p : plan.put) all.insert(p.id);
    std::map<std::string, int> commits;
    for (const std::string& id : commitOrder("FLOW", all)) ++commits[id];
    std::set<std::string> requeued;
    for (const admin::StoredMessage& m : admin::messages("QM1", "FLOW.RQ"))
      requeued.insert(vxtest::idName(m.descriptor.MsgId));
    std::lock_guard<std::mutex> lock(seen->mutex);
    for (const Planned& p : plan.put) {
      const int delivered = seen->deliveries[p.id];
      SCOPED_TRACE(p.id + ": fails " + std::to_string(p.fails) + ", delivered " +
                   std::to_string(delivered) + " of " + std::to_string(seen->total) +
                   " deliveries, " + std::to_string(seen->failed) + " failed");
      EXPECT_EQ(commits[p.id], 1);
      EXPECT_EQ(requeued.count(p.id), p.fails == kAlways ? 1u : 0u);
      if (p.fails == kAlways) {
        EXPECT_EQ(delivered, kThreshold);
      } else {
        EXPECT_GE(delivered, 1 + p.fails);
        EXPECT_LE(delivered, 1 + seen->failed);
      }
    }
    if (!ordered) return;
    std::set<std::string> keys;
    for (const Planned& p : plan.put)
      if (!p.key.empty()) keys.insert(p.key);
    for (const std::string& key : keys) {
      SCOPED_TRACE("key " + key);
      std::set<std::string> ofKey, committedOfKey;
      for (const Planned& p : plan.put)
        if (p.key == key) {
          ofKey.insert(p.id);
          if (p.fails != kAlways) committedOfKey.insert(p.id);
        }
      EXPECT_EQ(joined(only(seen->firsts, ofKey)), joined(only(plan.queueOrder, ofKey)));
      EXPECT_EQ(joined(commitOrder("FLOW", committedOfKey)),
                joined(only(plan.queueOrder, committedOfKey)));
      EXPECT_EQ(running.at(key)->overlaps(), "");
    }
  });
}

const FlowRow kFlowRows[] = {
    FlowRow{"default2cc1", u"default", 2, 1, kFailures, 1},
    FlowRow{"default8cc3Priorities", u"default", 8, 3, kFailures | kPriorities, 2},
    FlowRow{"default4cc2TwoNodes", u"default", 4, 2, kFailures | kTwoNodes, 3},
    FlowRow{"default4cc2", u"default", 4, 2, kFailures, 3},
    FlowRow{"default6cc3Priorities", u"default", 6, 3, kPriorities, 21},
    FlowRow{"queueOrderCc2Priorities", u"byQueueOrder", 2, 2, kFailures | kPriorities, 4},
    FlowRow{"queueOrderGroupCommit", u"byQueueOrder", 3, 1, kGroups | kGroupCommit | kFailures, 5},
    FlowRow{"user2cc1", u"byUserId", 2, 1, kFailures, 6},
    FlowRow{"user4cc2", u"byUserId", 4, 2, kFailures, 7},
    FlowRow{"user8cc3Priorities", u"byUserId", 8, 3, kFailures | kPriorities, 8},
    FlowRow{"user2cc1TwoNodes", u"byUserId", 2, 1, kFailures | kTwoNodes, 11},
    FlowRow{"user3cc3TwoNodesPriorities", u"byUserId", 3, 3, kFailures | kTwoNodes | kPriorities,
            12},
    FlowRow{"correl2cc1", u"byCorrelId", 2, 1, kFailures, 13},
    FlowRow{"correl4cc3Unkeyed", u"byCorrelId", 4, 3, kFailures | kUnkeyed, 14},
    FlowRow{"correl6cc2PrioritiesUnkeyed", u"byCorrelId", 6, 2, kFailures | kPriorities | kUnkeyed,
            15},
    FlowRow{"correl2GroupCommitPriorities", u"byCorrelId", 2, 3,
            kGroups | kGroupCommit | kPriorities, 18},
    FlowRow{"correl3cc2TwoNodesPriorities", u"byCorrelId", 3, 2,
            kFailures | kTwoNodes | kPriorities, 19},
    FlowRow{"correl5cc1TwoNodesUnkeyed", u"byCorrelId", 5, 1, kFailures | kTwoNodes | kUnkeyed, 22},
    FlowRow{"user5GroupCommit", u"byUserId", 5, 1, kGroups | kGroupCommit | kFailures, 10},
    FlowRow{"user3Groups", u"byUserId", 3, 1, kGroups | kFailures, 9},
    FlowRow{"correl8cc1Groups", u"byCorrelId", 8, 1, kGroups | kFailures, 16},
    FlowRow{"correl4cc1TwoNodesGroupsUnkeyed", u"byCorrelId", 4, 1,
            kGroups | kFailures | kTwoNodes | kUnkeyed, 20},
    FlowRow{"correl3GroupCommit", u"byCorrelId", 3, 2, kGroups | kGroupCommit | kFailures, 17},
};

std::string flowRowName(const ::testing::TestParamInfo<FlowRow>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, FlowTable, ::testing::ValuesIn(kFlowRows), flowRowName);

// The flow the host runs, run again and again under load: the input node's readers move
// persistent messages ("byCorrelId", commit count 3), each of a key drawn at random, through a
// node that fails now and then to the output node, after whose put a node fails now and then;
// one message in fifty always fails, and over the input queue's backout threshold of 2 it goes to
// the requeue queue. A run ends once every message is on the output or the requeue queue; one in
// which none has got there for five seconds is stuck. The clock is fixed and moves while the test
// waits, so that a reader's second after a back-out and its gets that wait take no time: a run of
// 600 messages takes a fraction of a second.
struct Load {
  int readers;
  int keys;
  std::uint32_t failBefore;  // one message in this many fails before the output node, and
  std::uint32_t failAfter;   // one in this many after its put
  int work;  // each message's work in the node before the output node: yields of its thread
};

class DispatchLoadTest : public readertest::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    admin::setRecording(false);  // a record of every run would be large
  }

  struct Outcome {
    bool stuck = false;
    int left = 0;          // on the input queue, in units of work too
    std::string disorder;  // where a key's messages first came out of order; empty if nowhere
  };
  Outcome run(const Load& load, std::uint32_t seed);
  // Runs until a run sticks (which ends the child process), for the runs or the time given at
  // most; answers how many ran and, of those, how many brought a key's messages out of order.
  void runRepeatedly(const Load& load, int runs, std::chrono::seconds limit);
};

// The message's number, from its MsgId "load-N" or "load-poison-N".
int numberOf(const std::string& id) {
  const std::size_t dash = id.find_last_of('-');
  return dash == std::string::npos ? -1 : std::atoi(id.c_str() + dash + 1);
}

// The first key whose numbers are not in order, as "where, key K: N before M"; empty if none.
std::string firstDisorder(const std::map<int, std::vector<int>>& byKey, const char* where) {
  for (const auto& [key, numbers] : byKey) {
    const auto later = std::is_sorted_until(numbers.begin(), numbers.end());
    if (later != numbers.end())
      return std::string(where) + ", key " + std::to_string(key) + ": " +
             std::to_string(*(later - 1)) + " before " + std::to_string(*later);
  }
  return "";
}

DispatchLoadTest::Outcome DispatchLoadTest::run(const Load& load, std::uint32_t seed) {
  constexpr int kMessages = 600;
  constexpr int kStuckMs = 5000;
  vxflow::FlowSettings settings;
  settings.queueManager = "QM1";
  settings.input = "LOAD.IN";
  settings.output = "LOAD.OUT";
  settings.requeue = "LOAD.RQ";
  settings.backoutThreshold = 2;
  settings.properties = {{"", "additionalInstances", std::to_string(load.readers - 1)},
                         {"", "commitCount", "3"}};
  settings.attributes = {{vxflow::kInputNode, "transactionMode", "yes"},
                         {vxflow::kInputNode, "orderMode", "byCorrelId"}};
  std::mutex mutex;
  std::mt19937 engine(seed);
  std::vector<int> keyOf(kMessages);
  for (int& key : keyOf) key = static_cast<int>(engine() % static_cast<std::uint32_t>(load.keys));
  const auto oneIn = [&](std::uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    return engine() % n == 0;
  };
  // Each key's messages in the order of their first attempts in the flow; under mutex.
  std::map<int, std::vector<int>> firstAttempts;
  std::set<int> attempted;
  settings.between = [&](const ZynMessageAssembly& assembly) {
    const std::string id = msgIdOf(assembly);
    const int number = numberOf(id);
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (attempted.insert(number).second) firstAttempts[keyOf[number]].push_back(number);
    }
    for (int i = 0; i < load.work; ++i) std::this_thread::yield();
    if (id.rfind("load-poison-", 0) == 0 || oneIn(load.failBefore)) failDownstream("before");
  };
  settings.after = [&](const ZynMessageAssembly&) {
    if (oneIn(load.failAfter)) failDownstream("after the put");
  };
  vxflow::defineQueues(settings);
  for (int i = 0; i < kMessages; ++i) {
    VXMD md = vxtest::md();
    vxtest::id(md.MsgId, (i % 50 == 7 ? "load-poison-" : "load-") + std::to_string(i));
    vxtest::id(md.CorrelId, "key-" + std::to_string(keyOf[i]));
    md.Persistence = VXPER_PERSISTENT;
    admin::putMessage("QM1", "LOAD.IN", md, {'m'});
  }
  const auto ended = [] {
    return admin::depth("QM1", "LOAD.OUT") + admin::depth("QM1", "LOAD.RQ");
  };
  Outcome outcome;
  auto flow = std::make_unique<vxflow::Flow>(settings);
  flow->start();
  for (int last = ended(); last != kMessages; last = ended()) {
    const bool moved = waitUntil(
        [&] {
          ZynClock::advance(100000);
          vxClockMoved();
          return ended() != last;
        },
        kStuckMs);
    if (moved) continue;
    outcome.stuck = true;
    outcome.left = static_cast<int>(admin::messages("QM1", "LOAD.IN").size());
    flow.release();  // its readers wait for one another: its stop would never return
    return outcome;
  }
  flow.reset();
  std::map<int, std::vector<int>> output;
  for (const admin::StoredMessage& message : admin::messages("QM1", "LOAD.OUT")) {
    const int number = numberOf(vxtest::idName(message.descriptor.MsgId));
    output[keyOf[number]].push_back(number);
  }
  outcome.disorder = firstDisorder(output, "on the output queue");
  {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string flowDisorder = firstDisorder(firstAttempts, "first attempts in the flow");
    if (!flowDisorder.empty())
      outcome.disorder += (outcome.disorder.empty() ? "" : "; ") + flowDisorder;
  }
  for (const std::string& queue : {settings.input, settings.output, settings.requeue})
    admin::deleteQueue("QM1", queue);
  return outcome;
}

void DispatchLoadTest::runRepeatedly(const Load& load, int runs, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int done = 0, disordered = 0;
  std::string first;
  while (done < runs && std::chrono::steady_clock::now() < until) {
    const Outcome outcome = run(load, 20261218u + static_cast<std::uint32_t>(done));
    ++done;
    if (outcome.stuck)
      endStuck("run " + std::to_string(done) + " stuck with " + std::to_string(outcome.left) +
               " messages on the input queue");
    if (!outcome.disorder.empty() && disordered++ == 0)
      first = "run " + std::to_string(done) + ": " + outcome.disorder;
  }
  EXPECT_EQ(disordered, 0) << "runs out of order, of " << done << "; first " << first;
}

// Eight readers over four keys, one message in four failing before the output node and one in
// four after its put: in every run each key's messages reach the flow for the first time, and
// the output queue, in queue order, and no run sticks. Repeated: up to 150 runs, 30 seconds.
TEST_F(DispatchLoadTest, EachKeysMessagesStayInOrderUnderLoad) {
  bounded([this] { runRepeatedly({8, 4, 4, 4, 0}, 150, std::chrono::seconds(30)); });
}

// Three readers over five keys; the messages overlap in the flow, whose node before the output
// node works on each for a while. No run sticks with readers waiting for one another. Repeated:
// up to 150 runs, 30 seconds.
TEST_F(DispatchLoadTest, NoReadersWaitForEachOtherUnderLoad) {
  bounded([this] { runRepeatedly({3, 5, 7, 9, 100}, 150, std::chrono::seconds(30)); });
}

// Readers of a key hand it on while pooled threads of another flow start and end: each such
// thread lists its Context as its first reader starts and deletes it as the thread ends, in the
// one list of the process that every wake walks. "byCorrelId", four readers, commit count 1; the
// messages come in runs of a key, so that a reader waits behind another of its key and the
// other's commit wakes it. The other flow's threads, older than the readers' (so that a wake
// walks past their Contexts), live one thread's life after another, ended as the host ends a
// pooled thread, until the messages are done. Every message reaches the flow once, each key's in
// put order.
TEST_F(DispatchOrderTest, ReadersHandKeysOnWhileAnotherFlowsThreadsStartAndEnd) {
  bounded([this] {
    constexpr int kMessages = 400, kKeys = 2, kRun = 4, kThreads = 2;
    keyedNode(u"byCorrelId", u"3");
    admin::defineQueue("QM1", {"IDLE"});
    ZynVxInputNode& other = secondNode({{u"queueName", u"IDLE"}});
    std::mutex mutex;
    std::vector<std::vector<int>> byKey(kKeys);  // the numbers each key brought, under mutex
    std::atomic<int> delivered{0};
    iOut->setAction([&](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);  // "K-N": key K, N-th put
      {
        std::lock_guard<std::mutex> lock(mutex);
        byKey.at(static_cast<std::size_t>(std::atoi(id.c_str()))).push_back(numberOf(id));
      }
      for (int i = 0; i < 20; ++i) std::this_thread::yield();  // the next of its key waits
      ++delivered;
    });
    for (int n = 0; n < kMessages; ++n) {
      const std::string key = std::to_string(n / kRun % kKeys);
      putKeyed(key + "-" + std::to_string(n), "key-" + key);
    }
    startSecond();
    std::atomic<bool> done{false};
    std::atomic<int> started{0}, lives{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        ZynOsThread thread;
        ++started;
        while (!done.load() && Probe::readerContext(other, thread)) {
          ZynThreadManager::instance().threadEnding(thread.id());
          ++lives;
          // On few processors a thread that never yields starves the readers.
          std::this_thread::yield();
        }
      });
    const bool ready = waitUntil([&] { return started.load() == kThreads; });
    int livesBefore = 0;
    bool allDelivered = false;
    if (ready) {
      livesBefore = lives.load();
      start();
      allDelivered = pumping([&] { return delivered.load() == kMessages && drained(); });
    }
    const int livesDuring = lives.load() - livesBefore;
    done = true;
    for (std::thread& thread : threads) thread.join();
    // The readers stop before what their flow writes to goes, whatever the outcome.
    const int deliveredThen = delivered.load();
    stopReaders();
    ASSERT_TRUE(ready);
    ASSERT_TRUE(allDelivered) << deliveredThen << " of " << kMessages << " delivered";
    EXPECT_GT(livesDuring, 0) << "no thread of the other flow ended while the readers worked";
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t total = 0;
    for (std::size_t key = 0; key < byKey.size(); ++key) {
      const std::vector<int>& numbers = byKey[key];
      total += numbers.size();
      EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                  std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
          << "key " << key << " out of order or delivered twice";
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kMessages));
  });
}

// ---------------------------------------------------------------------------------------------
// A change of the dispatch that lets a waiting reader go wakes it at once; a message without a
// key inside a group or at its end; a reader that ends with its unit of work open.

using Steady = std::chrono::steady_clock;

// When something first happened, for another thread to read.
class Moment {
 public:
  void mark() {
    Steady::rep unset = 0;
    iAt.compare_exchange_strong(unset, Steady::now().time_since_epoch().count());
  }
  bool marked() const { return iAt.load() != 0; }
  std::chrono::milliseconds since(const Moment& earlier) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        Steady::duration(iAt.load() - earlier.iAt.load()));
  }

 private:
  std::atomic<Steady::rep> iAt{0};
};

// "byCorrelId" on "KEYED", two readers; the group, in logical order, commits by count.
class GroupedKeyTest : public DispatchOrderTest {
 protected:
  ZynVxInputNode& logicalNode() {
    return node(
        {{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}, {u"logicalOrder", u"yes"}},
        {{u"additionalInstances", u"1"}});
  }
  // A message of group G without a key: its CorrelId is all zeros.
  static void putKeyless(const std::string& id, std::int32_t seq, bool last) {
    put(id, grouped(id, "", 'G', seq, last), "KEYED");
  }
  static void putFirstOfG(const std::string& id) {
    put(id, grouped(id, "K", 'G', 1, false), "KEYED");
  }
  static void waitsBehind() {
    EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
  }
};

// Each row: the first reader has a message of K in the flow while the second waits behind it
// with one of K; the change comes right after the second began its wait, and lets it go (run or
// give back). The waiting reader looks again every second: woken by the change, it goes within a
// fraction of that.
class WakeAtOnce;
struct WakeRow {
  const char* name;
  void (WakeAtOnce::*scenario)(Moment& changed, Moment& woken);
};

void PrintTo(const WakeRow& row, std::ostream* out) {
  *out << row.name;
}

class WakeAtOnce : public GroupedKeyTest, public ::testing::WithParamInterface<WakeRow> {
 public:
  // The first reader, inside a group, is ended by its flow: the key it held for the group goes.
  void aReaderEnds(Moment& changed, Moment& woken) {
    logicalNode();
    iOut->setAction([&](const ZynMessageAssembly& assembly) {
      if (msgIdOf(assembly) == "m") {
        woken.mark();
        return;
      }
      waitsBehind();
      changed.mark();
      zynThrow(ZYN_EXCEPTION(ZynTerminationException, nullptr, "downstream", 1, "ends"));
    });
    putFirstOfG("g1");
    putKeyed("m", "K");
    start();
  }
  // The node stops, or its delete begins: its waiting reader gives m2 back.
  void aNodeStops(Moment& changed, Moment& woken) { admissionEnds(false, changed, woken); }
  void aNodesDeleteBegins(Moment& changed, Moment& woken) { admissionEnds(true, changed, woken); }
  // g1's reader commits it, holding K for g2, and gets g2, the group's last, without a key.
  void aHoldEndsWithItsGroupsLastMessage(Moment& changed, Moment& woken) {
    logicalNode();
    iOut->setAction([&](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      if (id == "m") woken.mark();
      if (id != "g1") return;
      waitsBehind();
      changed.mark();
    });
    putFirstOfG("g1");
    putKeyless("g2", 2, true);
    putKeyed("m", "K");
    start();
  }
  // m1 fails and expires: its reader's next get finds the queue empty and ends its place.
  void anEmptyGet(Moment& changed, Moment& woken) {
    keyedNode(u"byCorrelId", u"1");
    iOut->setAction([&](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      if (id == "m2") woken.mark();
      if (id != "m1") return;
      waitsBehind();
      changed.mark();
      failDownstream("and expires in the second its reader waits");
    });
    VXMD first = keyed("m1", "K", false);
    first.Expiry = 5;  // tenths of a second
    put("m1", first, "KEYED");
    putKeyed("m2", "K");
    start();
  }

 private:
  void admissionEnds(bool remove, Moment& changed, Moment& woken) {
    ZynVxInputNode& input = keyedNode(u"byCorrelId", u"1");
    Gate& gate = iGate;
    iOut->setAction([&gate](const ZynMessageAssembly& assembly) {
      if (msgIdOf(assembly) == "m1") {
        EXPECT_TRUE(gate.pass());
      }
    });
    putKeyed("m1", "K");
    putKeyed("m2", "K");
    start();
    waitsBehind();
    std::atomic<bool> returned{false};
    changed.mark();
    std::thread host([&] {
      if (remove)
        iFlow->node.reset();
      else
        input.stop(false);
      returned = true;
    });
    if (waitUntil([] { return backOnTheQueue("KEYED", "m2", 1); })) woken.mark();
    gate.open();
    if (!pumping([&] { return returned.load(); })) {
      host.detach();
      endStuck("the stop or delete did not return");
    }
    host.join();
  }

  Gate iGate;
};

TEST_P(WakeAtOnce, TheReaderItLetsGoGoesAtOnce) {
  bounded([this] {
    Moment changed, woken;
    (this->*GetParam().scenario)(changed, woken);
    const bool went = waitUntil([&] { return woken.marked(); }, kShortMs);
    const std::string then = Probe::dump();
    stopReaders();
    ASSERT_TRUE(went && changed.marked()) << then;
    EXPECT_LT(woken.since(changed), std::chrono::milliseconds(300))
        << "woken only when it looked again";
  });
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WakeAtOnce,
    ::testing::Values(WakeRow{"aReaderEnds", &WakeAtOnce::aReaderEnds},
                      WakeRow{"aNodeStops", &WakeAtOnce::aNodeStops},
                      WakeRow{"aNodesDeleteBegins", &WakeAtOnce::aNodesDeleteBegins},
                      WakeRow{"aHoldEndsWithItsGroupsLastMessage",
                              &WakeAtOnce::aHoldEndsWithItsGroupsLastMessage},
                      WakeRow{"anEmptyGet", &WakeAtOnce::anEmptyGet}),
    [](const ::testing::TestParamInfo<WakeRow>& info) { return std::string(info.param.name); });

// Group G is g1 of K, then g2 without a key: its last, or a middle one before g3 of K, the last.
// The first reader commits g1 inside the group, which holds K for the group's next, while the
// second waits behind it with m of K. A message without a key that ends the group frees K, and m
// runs; one inside the group leaves K held, and m runs after g3.
struct KeylessRow {
  const char* name;
  bool endsGroup;
};

void PrintTo(const KeylessRow& row, std::ostream* out) {
  *out << row.name;
}

class KeylessMessageOfAGroup : public GroupedKeyTest,
                               public ::testing::WithParamInterface<KeylessRow> {};

TEST_P(KeylessMessageOfAGroup, FreesTheKeyHeldForTheGroupOnlyWhenItEndsIt) {
  bounded([this] {
    const KeylessRow row = GetParam();
    logicalNode();
    const auto seen = std::make_shared<Deliveries>();
    std::atomic<bool> heldAtG2{false};
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "g1") waitsBehind();
      if (id == "g2") heldAtG2 = Probe::waiting() == 1;
    });
    putFirstOfG("g1");
    putKeyless("g2", 2, row.endsGroup);
    if (!row.endsGroup) put("g3", grouped("g3", "K", 'G', 3, true), "KEYED");
    putKeyed("m", "K");
    start();
    const bool done = waitUntil([&] { return seen->count("m") == 1 && drained(); }, kShortMs);
    const std::string then = Probe::dump();
    stopReaders();
    ASSERT_TRUE(done) << "m is still held back: " << joined(seen->all()) << "; " << then;
    if (row.endsGroup) return;
    EXPECT_TRUE(heldAtG2.load()) << "K was free inside the group";
    EXPECT_EQ(joined(seen->all()), "g1 g2 g3 m");
    EXPECT_EQ(joined(commitOrder("KEYED", {"g1", "g2", "g3", "m"})), "g1 g2 g3 m");
  });
}

INSTANTIATE_TEST_SUITE_P(, KeylessMessageOfAGroup,
                         ::testing::Values(KeylessRow{"endingTheGroup", true},
                                           KeylessRow{"insideTheGroup", false}),
                         [](const ::testing::TestParamInfo<KeylessRow>& info) {
                           return std::string(info.param.name);
                         });

// Node A (one reader) and node B (two, in logical order) read "KEYED". A's reader has m1 of K in
// the flow while B's second waits behind it with m2; B's first has committed h1 of J, its group's
// first, and gets for h2, which is not on the queue yet. m1 fails, and A's reader gets nothing for
// a while. B's first's empty gets, inside its group, show nothing of m1 gone: m1's place stays,
// and m1 comes again before m2.
TEST_F(GroupedKeyTest, AnEmptyGetInsideAGroupEndsNoPlace) {
  bounded([this] {
    node({{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}},
         {{u"additionalInstances", u"0"}});
    secondNode({{u"queueName", u"KEYED"}, {u"orderMode", u"byCorrelId"}, {u"logicalOrder", u"yes"}},
               {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    std::mutex mutex;
    std::thread::id inGroup;  // B's first reader, under mutex
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id != "m1" || seen->count("m1") != 1) return;
      EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 1 && !find("KEYED", "h1"); }))
          << Probe::dump();
      failGetsOfThisReader();
      failDownstream("once");
    });
    iSecondOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      std::lock_guard<std::mutex> lock(mutex);
      if (id == "h1") inGroup = std::this_thread::get_id();
    });
    const auto emptyGetsInGroup = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return getsThat([&](const admin::CallRecord& call) {
        return call.thread == inGroup && call.reason == VXRC_NO_MSG_AVAILABLE;
      });
    };
    putKeyed("m1", "K");
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1; }));
    put("h1", grouped("h1", "J", 'H', 1, false), "KEYED");
    putKeyed("m2", "K");
    startSecond();
    ASSERT_TRUE(waitUntil([] {
      return admin::callCount("VXBACK") >= 1 && (Probe::keptPlaces() >= 1 || Probe::waiting() == 0);
    })) << Probe::dump();
    // The second of these gets began after the place was made.
    const std::size_t before = emptyGetsInGroup();
    ASSERT_TRUE(waitUntil([&] { return emptyGetsInGroup() >= before + 2; }));
    const bool waitsOn = Probe::keptPlaces() == 1 && seen->count("m2") == 0;
    const std::string then = Probe::dump();
    admin::clearFaults();
    put("h2", grouped("h2", "J", 'H', 2, true), "KEYED");
    EXPECT_TRUE(waitsOn) << "after the empty gets inside the group: " << then;
    ASSERT_TRUE(pumping([&] { return drained() && seen->count("m2") == 1; }))
        << joined(seen->all()) << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(only(seen->all(), {"m1", "m2"})), "m1 m1 m2");
    EXPECT_EQ(joined(commitOrder("KEYED", {"m1", "m2"})), "m1 m2");
  });
}

// Node A (one reader, commit count 3) and node B (one reader) read "KEYED". A's reader has run m1
// of K, its unit still open, and holds x in the flow when B's reader gets m2 of K, which waits
// behind m1. A is deleted: its reader ends with its unit open, which goes back with m1. The
// dispatch is told so: m1's place stays ahead of m2, and m1 runs again, through B, before m2.
TEST_P(KeyedModes, AReaderThatEndsWithItsUnitOpenLeavesItsMessagesAheadOfTheOneBehindThem) {
  bounded([this] {
    ZynVxInputNode& a = node({{u"queueName", u"KEYED"}, {u"orderMode", mode()}},
                             {{u"additionalInstances", u"0"}, {u"commitCount", u"3"}});
    secondNode({{u"queueName", u"KEYED"}, {u"orderMode", mode()}},
               {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "x") {
        EXPECT_TRUE(waitUntil([&] { return Probe::terminating(a); }));
      }
    });
    iSecondOut->setAction(
        [seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
    putKeyed("m1", "K");
    putKeyed("x", "KX");
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("x") == 1; }));
    startSecond();
    putKeyed("m2", "K");
    ASSERT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    endFlow(iFlow);
    ASSERT_TRUE(pumping([&] { return drained() && seen->count("m2") == 1; }))
        << joined(seen->all()) << " " << Probe::dump();
    stopReaders();
    EXPECT_EQ(joined(only(seen->all(), {"m1", "m2"})), "m1 m1 m2");
    EXPECT_EQ(joined(commitOrder("KEYED", {"m1", "m2"})), "m1 m2");
  });
}

}  // namespace
