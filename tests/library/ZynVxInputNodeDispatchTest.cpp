// The input node's readers in the keyed order modes against the queue manager: a message that
// is backed out under syncpoint is delivered again before the later messages of its key,
// whatever the reader that backed it out does next, and no reader, stop or update waits without
// limit behind the place kept for it. A reader let run is woken at once; one whose message
// another's get took finishes quietly; a get that continues no group ends the places it shows
// gone, and a new group's first waits behind a place that its get cannot show gone; under group
// commit no group is committed half-way; a group whose unit goes back, or whose reader's
// connection breaks, leaves its reader outside it. A reader that could deadlock runs in a child
// process with an alarm, so that a deadlock fails the test instead of hanging the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DispatchSupport.hpp"
#include "ReaderSupport.hpp"
#include "ZynAbend.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessageContext.hpp"

namespace {

using dispatchtest::Deliveries;
using dispatchtest::DispatchTest;
using dispatchtest::failDownstream;
using dispatchtest::inGroup;
using dispatchtest::keyed;
using readertest::Attribute;
using readertest::kLimitMs;
using readertest::ReaderTest;
using readertest::waitUntil;
using readertest::wox;
namespace admin = vx::admin;
using Probe = ZynVxInputNodeProbe;
using test::backoutCountOf;
using test::msgIdOf;

// "byUserId", one additional instance, m1 and m2 from one user, m1 fails once: the first
// reader is granted the second, which gets m2 and waits behind m1; m1 is backed out. Whether
// the first reader leaves after its pass or stays, m1 comes again before m2. An m1 that expires
// half a second after its put has expired by the time its reader gets again, a second after the
// back-out: that get finds nothing, so the place kept for m1 ends and m2 goes on.
TEST_F(DispatchTest, ABackedOutMessageIsDeliveredAgainBeforeTheLaterOnesOfItsKey) {
  struct Case {
    bool byUser;
    bool expires;
  };
  for (const Case c :
       {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.byUser ? "byUserId" : "byCorrelId") +
                 (c.expires ? ", m1 expires" : ""));
    orderedNode(c.byUser ? u"byUserId" : u"byCorrelId");
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m1" && seen->count("m1") == 1) {
        // The second reader has m2 and waits behind this one before m1 fails.
        EXPECT_TRUE(waitUntil([] { return Probe::queuedTotal() == 2; })) << Probe::queuedTotal();
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
      }
    });
    VXMD first = keyed("m1", "alice", c.byUser);
    if (c.expires) first.Expiry = 5;  // tenths of a second
    put("one", first, "ORD");
    put("two", keyed("m2", "alice", c.byUser), "ORD");
    start();
    // Got before the clock moves, which would let an expiring m1 expire first.
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") >= 1; }));
    const std::vector<std::string> expected = c.expires
                                                  ? std::vector<std::string>{"m1", "m2"}
                                                  : std::vector<std::string>{"m1", "m1", "m2"};
    ASSERT_TRUE(pumping([&] {
      return seen->all().size() >= expected.size() && admin::depth("QM1", "ORD") == 0;
    })) << seen->all().size()
        << " " << (seen->all().empty() ? "" : seen->all().back()) << " kept " << Probe::keptPlaces()
        << " queued " << Probe::queuedTotal();
    EXPECT_EQ(seen->all(), expected);
    stopReaders();
    EXPECT_EQ(Probe::keys(), 0u);
    EXPECT_EQ(Probe::keptPlaces(), 0u);
  }
}

// A message that fails in "out" and goes to "catch" is committed, and its reader leaves its
// key's dispatch queue: once it has got again (and the node has stopped, so that no get holds
// the dispatch list meanwhile), no reader is queued for the key.
TEST_F(DispatchTest, AMessageCaughtByTheCatchTerminalLeavesItsKeysDispatchQueue) {
  inputtest::bounded([this] {
    for (const bool byUser : {true, false}) {
      SCOPED_TRACE(byUser ? "byUserId" : "byCorrelId");
      orderedNode(byUser ? u"byUserId" : u"byCorrelId", u"0");
      iFlow->node->outputTerminal(ZynString(u"catch"))->attach(iCatch->in());
      iOut->setAction([](const ZynMessageAssembly&) {
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "caught"));
      });
      put("one", keyed("m1", "alice", byUser), "ORD");
      start();
      ASSERT_TRUE(waitUntil([&] { return iCatch->calls().size() == 1; }));
      ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
      EXPECT_TRUE(stopWithWait());
      EXPECT_EQ(Probe::keys(), 0u);
      EXPECT_EQ(Probe::queuedTotal(), 0u);
      EXPECT_EQ(Probe::keptPlaces(), 0u);
      EXPECT_TRUE(admin::messages("QM1", "ORD").empty());
      iFlow->node->start();
      stopReaders();
    }
  });
}

// "byCorrelId": a reader backs out m1 (a key), whose place is kept; its next message u, put
// ahead of m1, has no key and is processed under the dispatch guard; the flow ends it with a
// termination. The reader ends; the guard is free for the readers of the process, m1 is still on
// the queue and its place with it, until the node goes.
TEST_F(DispatchTest, AReaderEndingOnAMessageWithoutAKeyLeavesTheGuardAndThePlaceOfItsKey) {
  inputtest::bounded([this] {
    orderedNode(u"byCorrelId", u"0");
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m1") {
        put("none", keyed("u", "", false, 9), "ORD");
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "back out"));
      }
      zynThrow(ZYN_EXCEPTION(ZynTerminationException, nullptr, "downstream", 1, "stop"));
    });
    put("one", keyed("m1", "K1", false), "ORD");
    start();
    ASSERT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 0, kLimitMs));
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"m1", "u"}));
    EXPECT_EQ(test::recordsOf(wox(ZynSeverity::Error, 2336)).size(), 1u);  // the termination
    EXPECT_EQ(Probe::dispatchSemaphore().count(), 1);
    EXPECT_EQ(Probe::queuedTotal(), 0u);
    EXPECT_EQ(Probe::keptPlaces(), 1u);
    EXPECT_EQ(admin::depth("QM1", "ORD"), 1);  // m1, backed out
    stopReaders();
    EXPECT_EQ(Probe::keys(), 0u);
  });
}

// "byCorrelId", one additional instance, m1 (K1) and m2 (K2): the second reader, refused a
// further one, backs m2 out and keeps K2's place; from then on its gets find nothing. The first
// reader gets m2 again: it is delivered, and stop with wait returns.
TEST_F(DispatchTest, NoReaderNorStopWaitsBehindAPlaceWhoseHolderFindsNothing) {
  inputtest::bounded([this] {
    orderedNode(u"byCorrelId");
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m1" && seen->count("m1") == 1) {
        // m2 has been backed out: this reader's next get brings it again.
        EXPECT_TRUE(waitUntil([] {
          for (const admin::StoredMessage& m : admin::messages("QM1", "ORD"))
            if (vxtest::idText(m.descriptor.MsgId).rfind("m2", 0) == 0 &&
                m.state == admin::MessageState::committed && m.descriptor.BackoutCount == 1)
              return true;
          return false;
        }));
      }
      if (id == "m2" && seen->count("m2") == 1) {
        admin::FaultRule nothing;
        nothing.call = "VXGET";
        nothing.thread = std::this_thread::get_id();
        nothing.times = -1;
        nothing.reason = VXRC_NO_MSG_AVAILABLE;
        admin::addFault(nothing);
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "back out"));
      }
    });
    put("one", keyed("m1", "K1", false), "ORD");
    put("two", keyed("m2", "K2", false), "ORD");
    start();
    ASSERT_TRUE(pumping([&] { return seen->count("m2") == 2; })) << seen->all().size();
    // The two keys' readers run side by side: m2's first attempt may come before m1's.
    std::vector<std::string> all = seen->all();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"m1", "m2", "m2"}));
    EXPECT_TRUE(stopWithWait());
    EXPECT_EQ(admin::depth("QM1", "ORD"), 0);
    iFlow->node->start();
    stopReaders();
    EXPECT_EQ(Probe::keys(), 0u);
    EXPECT_EQ(Probe::keptPlaces(), 0u);
  });
}

// "byCorrelId", one additional instance: u has no key and fails; while its reader waits its
// second before it gets again, the other reader gets m (a key) and delivers it. The clock is the
// system's from u's failure on, so that the wait takes its second.
TEST_F(DispatchTest, TheWaitAfterABackOutLeavesTheDispatchGuardToTheOtherReaders) {
  inputtest::bounded([this] {
    orderedNode(u"byCorrelId");
    const auto seen = std::make_shared<Deliveries>();
    std::atomic<std::int64_t> failedAt{0}, deliveredAt{0};
    const auto now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "m") deliveredAt = now();
      if (id != "u" || seen->count("u") != 1) return;
      // The further reader is there, waiting for the guard to get.
      EXPECT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 2, kLimitMs));
      put("keyed", keyed("m", "K1", false, 9), "ORD");
      ZynClock::useSystemClock();
      failedAt = now();
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "back out"));
    });
    put("none", keyed("u", "", false), "ORD");
    start();
    ASSERT_TRUE(pumping([&] { return seen->count("m") == 1 && seen->count("u") == 2; }))
        << seen->all().size();
    ZynClock::set(ZynTimeStamp(2030, 1, 1, 0, 0, 0));  // fixed again, later than the system's
    EXPECT_LT(deliveredAt.load() - failedAt.load(), 1000);
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"u", "m", "u"}));
    stopReaders();
  });
}

// "byUserId", one additional instance, m alone on the queue: while m is processed the other
// reader waits in its get, under the dispatch guard. m's reader hands its turn on and commits
// at once, not when that get's interval ends (the clock stands still: the get waits for real).
TEST_F(DispatchTest, AGetThatWaitsForAMessageLetsTheReaderAheadHandItsTurnOnAndCommit) {
  orderedNode(u"byUserId");
  const auto seen = std::make_shared<Deliveries>();
  iOut->setAction([seen](const ZynMessageAssembly& assembly) {
    seen->add(msgIdOf(assembly));
    EXPECT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
  });
  put("one", keyed("m", "alice", true), "ORD");
  start();
  ASSERT_TRUE(pumping([&] { return seen->count("m") == 1; }));
  const auto delivered = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([] { return admin::messages("QM1", "ORD").empty(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - delivered, std::chrono::milliseconds(2500));
  stopReaders();
}

// "byUserId", one additional instance, m1 and m2 of one user: the reader with m2 waits behind m1
// until m1's reader hands the key on, and is woken then, not when it next looks again (a second
// later). Got under syncpoint, m1 hands the key on at its commit; got without, once it is done.
TEST_F(DispatchTest, AReaderLetRunByAnothersFinishIsWokenAtOnce) {
  inputtest::bounded([this] {
    for (const char16_t* mode : {u"yes", u"no"}) {
      SCOPED_TRACE(std::string("transactionMode ") + (mode[0] == u'y' ? "yes" : "no"));
      node({{u"queueName", u"ORD"}, {u"orderMode", u"byUserId"}, {u"transactionMode", mode}},
           {{u"additionalInstances", u"1"}});
      using Clock = std::chrono::steady_clock;
      const auto seen = std::make_shared<Deliveries>();
      const auto returned = std::make_shared<Clock::time_point>();
      const auto started = std::make_shared<Clock::time_point>();
      iOut->setAction([seen, returned, started](const ZynMessageAssembly& assembly) {
        const std::string id = msgIdOf(assembly);
        if (id == "m2") *started = Clock::now();
        seen->add(id);
        if (id != "m1") return;
        EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
        *returned = Clock::now();
      });
      put("one", keyed("m1", "alice", true), "ORD");
      put("two", keyed("m2", "alice", true), "ORD");
      start();
      ASSERT_TRUE(pumping([&] { return seen->count("m2") == 1; }));
      stopReaders();
      EXPECT_EQ(seen->all(), (std::vector<std::string>{"m1", "m2"}));
      EXPECT_LT(*started - *returned, std::chrono::milliseconds(400));
    }
  });
}

// "byCorrelId", one additional instance, commit count 3: while m1 is in the flow, its reader's
// connection breaks, and the queue manager backs its unit out. The other reader gets m1 again and
// claims its entry: it waits, and does not run m1 beside the first, which still has it in its
// flow. The first then finishes with m1, and commits before its next get since a reader waits:
// the commit fails on the broken connection, and a failed commit ends the process, by then with
// m1 run once.
TEST_F(DispatchTest, AMessageWhoseReadersConnectionBrokeRunsNowhereElseWhileItIsInThatFlow) {
  inputtest::bounded([this] {
    node({{u"queueName", u"ORD"}, {u"orderMode", u"byCorrelId"}},
         {{u"additionalInstances", u"1"}, {u"commitCount", u"3"}, {u"commitInterval", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    const ZynAbend::Handler previous = ZynAbend::setHandler([seen](const ZynAbendCall& call) {
      EXPECT_EQ(call.text, "VXCMIT failed");
      EXPECT_EQ(seen->all(), (std::vector<std::string>{"m1"}));
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      seen->add(msgIdOf(assembly));
      EXPECT_EQ(seen->count("m1"), 1u);
      admin::setConnectionState(
          static_cast<std::int32_t>(
              *ZynVxMessageContext::of(assembly.messageContext())->iConnection),
          admin::ConnectionState::broken);
      EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    });
    put("one", keyed("m1", "K1", false), "ORD");
    start();
    pumping([] { return false; });
    ADD_FAILURE() << "no abend: m1 delivered " << seen->count("m1") << " times; " << Probe::dump();
    ZynAbend::setHandler(previous);
  });
}

// A get that continues no message group is like any other: what it shows gone ends places. With
// "logicalOrder" off, a get whose reader's last message was inside a group continues none; in
// logical order, neither does the get of a new group's first message after a group's last. Node
// A gets the messages before alone and is stopped. Node B, on the same queue, gets m0, which
// fails and expires; B is stopped as m0 fails, so that its reader does not get again, and m0's
// place stays. Once A runs again, its get shows m0 gone: a get that returns the next message, of
// m0's key, ends the place and that message runs at once, not given back; a get that finds the
// queue empty ends it.
struct NoContinuationRow {
  const char* name;
  bool logicalOrder;
  int before;        // group messages A gets first: g1 of three, or all three (the last too)
  const char* next;  // what A gets after m0 went back: "m2", the first of a new group "b1", none
};

void PrintTo(const NoContinuationRow& row, std::ostream* os) {
  *os << row.name;
}

class NoContinuation : public DispatchTest,
                       public ::testing::WithParamInterface<NoContinuationRow> {};

TEST_P(NoContinuation, AGetThatContinuesNoGroupEndsThePlacesItShowsGone) {
  inputtest::bounded([this] {
    const NoContinuationRow row = GetParam();
    ZynVxInputNode& a = node({{u"queueName", u"ORD"},
                              {u"orderMode", u"byCorrelId"},
                              {u"logicalOrder", row.logicalOrder ? u"yes" : u"no"}},
                             {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      seen->add(msgIdOf(assembly), backoutCountOf(assembly));
    });
    for (int seq = 1; seq <= row.before; ++seq)
      put("g", inGroup(keyed("g" + std::to_string(seq), "G", false), seq, seq == 3), "ORD");
    start();
    ASSERT_TRUE(pumping([] { return admin::messages("QM1", "ORD").empty(); }));
    ASSERT_TRUE(stopWithWait());

    inputtest::InputFlow other(false);
    ZynVxInputNode& b = *other.node;
    b.setAttribute(ZynString(u"queueName"), ZynString(u"ORD"));
    b.setAttribute(ZynString(u"orderMode"), ZynString(u"byCorrelId"));
    other.flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"0"));
    test::RecordingNode out(ZynString(u"OutB"));
    b.outputTerminal(ZynString(u"out"))->attach(out.in());
    out.setAction([seen, &b](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id, backoutCountOf(assembly));
      if (id != "m0") return;
      b.stop(false);
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
    });
    VXMD m0 = keyed("m0", "K", false);
    m0.Expiry = 3;  // tenths of a second
    put("zero", m0, "ORD");
    const std::string next = row.next;
    if (next == "m2") put("two", keyed("m2", "K", false), "ORD");
    if (next == "b1") put("b", inGroup(keyed("b1", "K", false), 1, false, 0x42), "ORD");
    admin::clearCalls();
    b.unlockForUpdate();
    ASSERT_TRUE(waitUntil([] { return admin::callCount("VXBACK") == 1; }));
    // B's reader has ended its pass, and m0 has expired: the second it waits after the back-out
    // moves the fixed clock.
    const ZynAsymetricMutex& bLock = Probe::readerLock(b);
    ASSERT_TRUE(waitUntil([&] { return bLock.counts().left == 0; }));
    ASSERT_EQ(Probe::keptPlaces(), 1u) << Probe::dump();
    a.start();
    if (!next.empty()) {
      EXPECT_TRUE(waitUntil([&] { return seen->count(next) == 1; })) << Probe::dump();
      EXPECT_EQ(seen->countsOf(next), (std::vector<std::int64_t>{0}));
      EXPECT_EQ(Probe::keptPlaces(), 0u) << Probe::dump();
    } else {
      EXPECT_TRUE(waitUntil([] { return Probe::keptPlaces() == 0; })) << Probe::dump();
    }
    std::atomic<bool> done{false};
    std::thread host([&] {
      other.node.reset();
      done = true;
    });
    EXPECT_TRUE(pumping([&] { return done.load(); }));
    host.join();
    stopReaders();
    EXPECT_EQ(seen->count("m0"), 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(
    , NoContinuation,
    ::testing::Values(NoContinuationRow{"withoutLogicalOrderAMessageGot", false, 1, "m2"},
                      NoContinuationRow{"withoutLogicalOrderAnEmptyQueue", false, 1, ""},
                      NoContinuationRow{"aNewGroupsFirstAfterAGroupsLast", true, 3, "b1"}),
    [](const ::testing::TestParamInfo<NoContinuationRow>& info) {
      return std::string(info.param.name);
    });

// "byUserId" in logical order, two nodes on "ORD" with one reader each: A gets every message, B
// only those of CorrelId "B". A has g2, the last of its group, in the flow when B gets m0 of the
// same user; m0 waits behind g2 until B stops without wait, and its place stays where m0 stood.
// m0 expires, and B's gets fail for a while: its reader is free, but gets nothing. A's next get
// brings b1, the first of a new group of the user. It continues no group: it stands behind the
// place, which its get cannot show gone (B's get, which got m0, would not have returned b1), and
// waits. Once B's gets work again, its empty get ends the place, and b1 and b2 run.
TEST_F(DispatchTest, ANewGroupsFirstMessageStandsBehindAPlaceAheadOfIt) {
  inputtest::bounded([this] {
    node({{u"queueName", u"ORD"}, {u"orderMode", u"byUserId"}, {u"logicalOrder", u"yes"}},
         {{u"additionalInstances", u"0"}});
    ZynVxInputNode& b =
        secondNode({{u"queueName", u"ORD"}, {u"orderMode", u"byUserId"}, {u"matchCorrelId", u"42"}},
                   {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto g2Goes = std::make_shared<std::atomic<bool>>(false);
    iOut->setAction([seen, g2Goes](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "g2") {
        EXPECT_TRUE(waitUntil([&] { return g2Goes->load(); }));
      }
    });
    iSecondOut->setAction(
        [seen](const ZynMessageAssembly& assembly) { seen->add(msgIdOf(assembly)); });
    // Alice's, of the CorrelId; in a group, flagged as the queue manager flags them: the last of
    // a group is in the group too.
    const auto message = [](const std::string& id, const std::string& correlId) {
      VXMD md = keyed(id, "alice", true);
      vxtest::id(md.CorrelId, correlId);
      return md;
    };
    const auto member = [&message](const std::string& id, std::uint8_t group, std::int32_t seq,
                                   bool last) {
      return inGroup(message(id, "A"), seq, last, group);
    };
    const auto gotBy = [](const std::string& id) {
      std::optional<std::thread::id> reader;
      for (const admin::CallRecord& call : admin::calls())
        if (call.call == "VXGET" && call.compCode == VXCC_OK && call.mdOut &&
            vxtest::idName(call.mdOut->MsgId) == id)
          reader = call.thread;
      return reader;
    };
    put("g", member("g1", 0x47, 1, false), "ORD");
    put("g", member("g2", 0x47, 2, true), "ORD");
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("g2") == 1; }));
    VXMD m0 = message("m0", "B");
    m0.Expiry = 3;  // tenths of a second
    put("m0", m0, "ORD");
    startSecond();
    ASSERT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    b.stop(false);
    ASSERT_TRUE(waitUntil([] { return Probe::waiting() == 0 && Probe::keptPlaces() == 1; }))
        << Probe::dump();
    const std::optional<std::thread::id> bReader = gotBy("m0");
    ASSERT_TRUE(bReader);
    admin::FaultRule fails;
    fails.call = "VXGET";
    fails.thread = *bReader;
    fails.reason = VXRC_OBJECT_DAMAGED;
    fails.times = -1;
    admin::addFault(fails);
    // m0 expires: A's next get does not return it.
    ZynClock::advance(1000000);
    vxClockMoved();
    put("b", member("b1", 0x42, 1, false), "ORD");
    put("b", member("b2", 0x42, 2, true), "ORD");
    b.start();
    // B lets its reader in again, and that reader's gets fail.
    ASSERT_TRUE(waitUntil([&] {
      for (const admin::CallRecord& call : admin::calls())
        if (call.call == "VXGET" && call.thread == *bReader && call.reason == VXRC_OBJECT_DAMAGED)
          return true;
      return false;
    }));
    *g2Goes = true;
    ASSERT_TRUE(waitUntil([&] { return gotBy("b1").has_value(); }));
    const bool settled = waitUntil([&] { return Probe::waiting() == 1 || seen->count("b1") > 0; });
    const bool waitsBehind =
        settled && Probe::waiting() == 1 && seen->count("b1") == 0 && Probe::keptPlaces() == 1;
    const std::string then = Probe::dump();
    admin::clearFaults();
    EXPECT_TRUE(waitsBehind) << "after A's get of b1: " << then;
    ASSERT_TRUE(pumping([&] {
      return seen->count("b2") == 1 && admin::messages("QM1", "ORD").empty();
    })) << admin::messages("QM1", "ORD").size()
        << " left; " << Probe::dump();
    stopReaders();
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"g1", "g2", "b1", "b2"}));
    EXPECT_EQ(Probe::keptPlaces(), 0u);
  });
}

// A stop or update with wait asked for while a reader keeps a place for m1, which it backed
// out, and the other reader waits behind it with m2: from the moment it is asked for, the place
// serves nobody. The waiting reader gives m2 back and the call returns once no reader is in a
// pass; when the node runs again m1 comes before m2. A call that never returns fails its row at
// the child process's alarm.
struct ControlRow {
  const char* name;
  bool byUser;
  bool update;  // lockForUpdate and unlockForUpdate, else stop and start
};

class ControlBehindAKeptPlace : public DispatchTest,
                                public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ControlBehindAKeptPlace, ReturnsOnceNoReaderIsInAPassAndTheOrderHolds) {
  inputtest::bounded([this] {
    const ControlRow row = GetParam();
    ZynVxInputNode& input = orderedNode(row.byUser ? u"byUserId" : u"byCorrelId");
    const auto seen = std::make_shared<Deliveries>();
    std::atomic<bool> returned{false};
    std::thread host;
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id != "m1" || seen->count("m1") != 1) return;
      EXPECT_TRUE(waitUntil([] { return Probe::queuedTotal() == 2; })) << Probe::queuedTotal();
      host = std::thread([&] {
        if (row.update)
          input.lockForUpdate(true);
        else
          input.stop(true);
        returned = true;
      });
      // Asked for before m1 fails, so that its reader keeps the place while the call waits.
      EXPECT_TRUE(Probe::readerLock(input).waitFor(
          [](const ZynAsymetricMutex::Counts& counts) { return counts.claimed > 0; }, kLimitMs));
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
    });
    put("one", keyed("m1", "alice", row.byUser), "ORD");
    put("two", keyed("m2", "alice", row.byUser), "ORD");
    start();
    if (!pumping([&] { return returned.load(); })) {
      host.detach();
      ADD_FAILURE() << "the call did not return; kept " << Probe::keptPlaces() << " queued "
                    << Probe::queuedTotal();
      return;
    }
    host.join();
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(admin::depth("QM1", "ORD"), 2);
    // The places of m1 and of m2, given back, belong to the key: they survive the call.
    EXPECT_EQ(Probe::keptPlaces(), 2u);
    EXPECT_EQ(Probe::queuedTotal(), 0u);
    if (row.update)
      input.unlockForUpdate();
    else
      input.start();
    ASSERT_TRUE(pumping([&] { return seen->count("m2") == 1 && admin::depth("QM1", "ORD") == 0; }))
        << seen->all().size();
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"m1", "m1", "m2"}));
    stopReaders();
    EXPECT_EQ(Probe::keys(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, ControlBehindAKeptPlace,
                         ::testing::Values(ControlRow{"byUserIdStop", true, false},
                                           ControlRow{"byCorrelIdStop", false, false},
                                           ControlRow{"byUserIdUpdate", true, true},
                                           ControlRow{"byCorrelIdUpdate", false, true}),
                         [](const ::testing::TestParamInfo<ControlRow>& info) {
                           return std::string(info.param.name);
                         });

// "byUserId", five readers, ten groups of three (over three users) got in logical order and a
// failure inside some of them: every message is processed and committed. A reader that is granted
// a further reader stays while it is inside a group: the group's rest is the handle's alone. With
// commit by message group, no group is committed part-way either, so that each message after a
// group's first finds the earlier ones still got and not committed.
class GroupsOverManyReaders : public DispatchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GroupsOverManyReaders, EveryGroupIsCommittedWholeAndNothingIsLeft) {
  inputtest::bounded([this] {
    constexpr int kGroups = 10;
    const bool groupCommit = GetParam();
    node({{u"queueName", u"ORD"},
          {u"orderMode", u"byUserId"},
          {u"commitByMessageGroup", groupCommit ? u"yes" : u"no"},
          {u"transactionMode", u"yes"}},
         {{u"additionalInstances", u"4"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto halfCommitted = std::make_shared<std::atomic<int>>(0);
    iOut->setAction([seen, halfCommitted](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);  // "g<group>-<seq>"
      seen->add(id);
      const std::string group = id.substr(0, id.find('-'));
      const int seq = id.back() - '0';
      for (int earlier = 1; earlier < seq; ++earlier) {
        bool held = false;
        for (const admin::StoredMessage& m : admin::messages("QM1", "ORD"))
          held = held ||
                 (vxtest::idName(m.descriptor.MsgId) == group + "-" + std::to_string(earlier) &&
                  m.state == admin::MessageState::uncommittedGet);
        if (!held) ++*halfCommitted;
      }
      // Failures inside a group, at its first, second and third message.
      if ((id == "g1-2" || id == "g4-1" || id == "g6-3" || id == "g8-2") && seen->count(id) == 1)
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
    });
    for (int g = 0; g < kGroups; ++g) {
      for (int seq = 1; seq <= 3; ++seq) {
        VXMD md = keyed("g" + std::to_string(g) + "-" + std::to_string(seq),
                        "user" + std::to_string(g % 3), true);
        std::memset(md.GroupId, 0x40 + g, sizeof md.GroupId);
        md.MsgSeqNumber = seq;
        md.MsgFlags = seq == 3 ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
        put("g", md, "ORD");
      }
    }
    start();
    EXPECT_TRUE(pumping([] { return admin::messages("QM1", "ORD").empty(); }))
        << admin::messages("QM1", "ORD").size() << " left; " << Probe::dump();
    stopReaders();
    if (groupCommit) {
      EXPECT_EQ(halfCommitted->load(), 0);
    }
    for (int g = 0; g < kGroups; ++g)
      for (int seq = 1; seq <= 3; ++seq)
        EXPECT_GE(seen->count("g" + std::to_string(g) + "-" + std::to_string(seq)), 1u);
    EXPECT_TRUE(admin::messages("QM1", "QM1.DLQ").empty());
  });
}

INSTANTIATE_TEST_SUITE_P(, GroupsOverManyReaders, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "GroupCommit" : "CommitByCount");
                         });

// "byCorrelId", one reader, commit by message group in logical order, commit count 2: g1, the
// first message of a group whose rest is not on the queue yet, fails once and expires while its
// reader waits its second after the back-out. The back-out puts the handle back before the group,
// and the reader with it. No group of its is open: u, outside any group, is committed once a get
// finds the queue empty (a group left open would keep u in the unit for good). Its next get
// continues no group: with nothing after g1, that empty get ends g1's place (taken for a
// continuation, it would leave the place kept). Either way nothing is left, on the queue or in
// the dispatch.
struct GroupGoneBackRow {
  const char* name;
  bool messageAfter;  // u, of another key, behind g1
};

void PrintTo(const GroupGoneBackRow& row, std::ostream* os) {
  *os << row.name;
}

class GroupGoneBack : public DispatchTest,
                      public ::testing::WithParamInterface<GroupGoneBackRow> {};

TEST_P(GroupGoneBack, TheReaderIsBackBeforeTheGroupItBegan) {
  inputtest::bounded([this] {
    const GroupGoneBackRow row = GetParam();
    node({{u"queueName", u"ORD"},
          {u"orderMode", u"byCorrelId"},
          {u"logicalOrder", u"yes"},
          {u"commitByMessageGroup", u"yes"}},
         {{u"additionalInstances", u"0"}, {u"commitCount", u"2"}});
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "g1")
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
    });
    VXMD first = keyed("g1", "K", false);
    std::memset(first.GroupId, 0x47, sizeof first.GroupId);
    first.MsgSeqNumber = 1;
    first.MsgFlags = VXMF_MSG_IN_GROUP;
    first.Expiry = 3;  // tenths of a second
    put("g1", first, "ORD");
    if (row.messageAfter) put("u", keyed("u", "K2", false), "ORD");
    start();
    // Got before the clock moves, which would let g1 expire first.
    ASSERT_TRUE(waitUntil([&] { return seen->count("g1") == 1; }));
    EXPECT_TRUE(pumping([] {
      return admin::messages("QM1", "ORD").empty() && Probe::keptPlaces() == 0;
    })) << admin::messages("QM1", "ORD").size()
        << " left; " << Probe::dump();
    EXPECT_EQ(seen->all(), row.messageAfter ? (std::vector<std::string>{"g1", "u"})
                                            : (std::vector<std::string>{"g1"}));
    stopReaders();
    EXPECT_EQ(Probe::keys(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(, GroupGoneBack,
                         ::testing::Values(GroupGoneBackRow{"aMessageOutsideAnyGroupIsCommitted",
                                                            true},
                                           GroupGoneBackRow{"anEmptyGetEndsThePlace", false}),
                         [](const ::testing::TestParamInfo<GroupGoneBackRow>& info) {
                           return std::string(info.param.name);
                         });

// "byCorrelId", two readers, commit by message group in logical order, commit count 2. The first
// reader holds x in the flow; the second gets g1, the first of a group, and its next get fails
// (not for its connection), which commits g1: the reader is inside the group, which is open, as
// that commit left it. Its next get fails for its connection, which goes, and the handle's place
// in the group with it: on its new connection the reader is in no group, open or not. So the key
// it held for the group's next message is free, and m, of that key, runs in the first reader;
// and u, which the second gets once its gets work again, is committed at its next empty get. The
// rest of the group stays on the queue: no get in logical order starts at its second message.
TEST_F(DispatchTest, AReaderWhoseConnectionBreaksInsideAGroupIsInNoGroupOnItsNewConnection) {
  inputtest::bounded([this] {
    node({{u"queueName", u"ORD"},
          {u"orderMode", u"byCorrelId"},
          {u"logicalOrder", u"yes"},
          {u"commitByMessageGroup", u"yes"}},
         {{u"additionalInstances", u"1"}, {u"commitCount", u"2"}});
    const auto seen = std::make_shared<Deliveries>();
    const auto onQueue = [](const std::string& id) {
      for (const admin::StoredMessage& m : admin::messages("QM1", "ORD"))
        if (vxtest::idName(m.descriptor.MsgId) == id) return true;
      return false;
    };
    iOut->setAction([seen, onQueue](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "x") {
        EXPECT_TRUE(waitUntil([] {
          for (const admin::CallRecord& call : admin::calls())
            if (call.call == "VXGET" && call.reason == VXRC_HCONN_ERROR) return true;
          return false;
        }));
      } else if (id == "g1") {
        admin::FaultRule fails;
        fails.call = "VXGET";
        fails.thread = std::this_thread::get_id();
        for (const std::int32_t reason : {VXRC_OBJECT_DAMAGED, VXRC_HCONN_ERROR}) {
          fails.reason = reason;
          admin::addFault(fails);
        }
        // Then it gets nothing, so that m is the first reader's.
        fails.reason = VXRC_OBJECT_DAMAGED;
        fails.times = -1;
        admin::addFault(fails);
      } else if (id == "m") {
        put("u", keyed("u", "KU", false), "ORD");
        admin::clearFaults();
        EXPECT_TRUE(waitUntil([&] { return !onQueue("u"); })) << "u is not committed";
      }
    });
    put("x", keyed("x", "KX", false), "ORD");
    for (std::int32_t seq = 1; seq <= 3; ++seq)
      put("g", inGroup(keyed("g" + std::to_string(seq), "K", false), seq, seq == 3), "ORD");
    put("m", keyed("m", "K", false), "ORD");
    start();
    EXPECT_TRUE(pumping([&] {
      return seen->count("u") == 1 && !onQueue("m") && !onQueue("u") && !onQueue("x");
    })) << seen->all().size()
        << " delivered; " << Probe::dump();
    // x and g1 run side by side.
    std::vector<std::string> all = seen->all();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"g1", "m", "u", "x"}));
    EXPECT_EQ(dispatchtest::onQueue("ORD"), (std::vector<std::string>{"g2", "g3"}));
    // The dispatch hears of a commit once the queue manager has made it.
    EXPECT_TRUE(waitUntil([] { return Probe::keys() == 0; })) << Probe::dump();
    stopReaders();
  });
}

// A message given back only to keep another's order did not fail: with a backout threshold of
// 1, or none (which acts as 1), and a requeue queue, it still reaches the flow, once, with the
// queue manager's BackoutCount. m1 fails once while the reader behind it waits with m2, and the
// node is asked to stop meanwhile, so that m2 is given back. After the start m1 is requeued,
// having failed; m2 is not.
struct GiveBackRow {
  const char* name;
  bool byUser;
  std::int32_t threshold;
};

class GiveBack : public DispatchTest, public ::testing::WithParamInterface<GiveBackRow> {};

TEST_P(GiveBack, AGivenBackMessageReachesTheFlowOnceAndIsNotRequeued) {
  const GiveBackRow row = GetParam();
  admin::QueueDefinition requeue;
  requeue.name = "ORD1.RQ";
  admin::defineQueue("QM1", requeue);
  admin::QueueDefinition ord;
  ord.name = "ORD1";
  ord.backoutThreshold = row.threshold;
  ord.backoutRequeueName = "ORD1.RQ";
  admin::defineQueue("QM1", ord);
  node({{u"queueName", u"ORD1"}, {u"orderMode", row.byUser ? u"byUserId" : u"byCorrelId"}},
       {{u"additionalInstances", u"1"}});
  const auto seen = std::make_shared<Deliveries>();
  ZynVxInputNode& input = *iFlow->node;
  iOut->setAction([seen, &input](const ZynMessageAssembly& assembly) {
    const std::string id = msgIdOf(assembly);
    seen->add(id, backoutCountOf(assembly));
    if (id != "m1") return;
    // The other reader has m2 and waits behind this one.
    EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 1; })) << Probe::dump();
    input.stop(false);
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
  });
  put("one", keyed("m1", "alice", row.byUser), "ORD1");
  put("two", keyed("m2", "alice", row.byUser), "ORD1");
  start();
  ASSERT_TRUE(pumping([&] {
    return seen->count("m1") == 1 && admin::depth("QM1", "ORD1") == 2 && Probe::waiting() == 0;
  }));
  input.start();
  ASSERT_TRUE(pumping([&] {
    return admin::depth("QM1", "ORD1") == 0 && admin::depth("QM1", "ORD1.RQ") == 1 &&
           seen->count("m2") == 1;
  })) << seen->all().size()
      << " " << Probe::dump() << " depth " << admin::depth("QM1", "ORD1") << " requeued "
      << admin::depth("QM1", "ORD1.RQ");
  stopReaders();
  EXPECT_EQ(seen->all(), (std::vector<std::string>{"m1", "m2"}));
  // As the queue manager counts it: given back at least once (more when a reader that leaves
  // leaves none free behind the place), never failed.
  const std::vector<std::int64_t> counts = seen->countsOf("m2");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_GE(counts[0], 1);
  const std::vector<admin::StoredMessage> requeued = admin::messages("QM1", "ORD1.RQ");
  ASSERT_EQ(requeued.size(), 1u);
  EXPECT_EQ(vxtest::idText(requeued[0].descriptor.MsgId).substr(0, 2), "m1");
}

INSTANTIATE_TEST_SUITE_P(Thresholds, GiveBack,
                         ::testing::Values(GiveBackRow{"byUserIdThreshold1", true, 1},
                                           GiveBackRow{"byCorrelIdThreshold1", false, 1},
                                           GiveBackRow{"byUserIdNoThreshold", true, 0},
                                           GiveBackRow{"byCorrelIdNoThreshold", false, 0}),
                         [](const ::testing::TestParamInfo<GiveBackRow>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Messages got without syncpoint, message groups whose next message is not on the queue, and
// stops or updates inside an open group.

bool onQueue(const std::string& id) {
  for (const admin::StoredMessage& m : admin::messages("QM1", "ORD"))
    if (vxtest::idName(m.descriptor.MsgId) == id) return true;
  return false;
}

// "byUserId", two nodes on "ORD" (threshold 1, and no dead-letter queue), one reader each: A
// ("yes") has m1 in the flow; B has got m2 of the same user without syncpoint ("no", or
// "automatic" and m2 not persistent) and waits behind it. m2 has left the queue: B is never told
// to give it back, and m2 reaches the flow once. At B's stop without wait, and at B's delete, it
// waits until m1 is done; behind m1's place, blocked (m1 fails on every attempt and has nowhere
// to go), or one that no free reader could get (A stops and m1 fails), it runs. In the delete's
// row B has a second reader, in the flow with y of another user until m2 has run, so that the
// node is still there while the test looks whether its delete has begun.
enum class Ahead { Stop, Delete, Blocked, NoFreeReader };

struct UnsyncedRow {
  const char* name;
  Ahead ahead;
  const char16_t* mode;  // B's transactionMode
};

void PrintTo(const UnsyncedRow& row, std::ostream* os) {
  *os << row.name;
}

class UnsyncedBehind : public DispatchTest, public ::testing::WithParamInterface<UnsyncedRow> {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    dropManager();
    admin::QueueManagerDefinition qm;
    qm.name = "QM1";
    qm.codedCharSetId = 819;
    admin::QueueDefinition ord;
    ord.name = "ORD";
    ord.backoutThreshold = 1;
    vxtest::freshQueueManager(qm, {{"IN"}, {"OUT"}, ord});
    manager();
    ZynLog::clear();
  }
};

TEST_P(UnsyncedBehind, IsNeverGivenBackAndReachesTheFlowOnce) {
  inputtest::bounded([this] {
    const UnsyncedRow row = GetParam();
    const bool fails = row.ahead == Ahead::Blocked || row.ahead == Ahead::NoFreeReader;
    ZynVxInputNode& a =
        node({{u"queueName", u"ORD"}, {u"orderMode", u"byUserId"}, {u"transactionMode", u"yes"}},
             {{u"additionalInstances", u"0"}});
    ZynVxInputNode& b = secondNode(
        {{u"queueName", u"ORD"}, {u"orderMode", u"byUserId"}, {u"transactionMode", row.mode}},
        {{u"additionalInstances", row.ahead == Ahead::Delete ? u"1" : u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    std::atomic<bool> m1Goes{false}, yGoes{false};
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      seen->add(msgIdOf(assembly));
      if (seen->count("m1") == 1) {
        EXPECT_TRUE(waitUntil([&] { return m1Goes.load(); }));
        if (row.ahead == Ahead::NoFreeReader) a.stop(false);
      }
      if (fails)
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "fails"));
    });
    iSecondOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "y") {
        EXPECT_TRUE(waitUntil([&] { return yGoes.load(); }));
      }
    });
    const auto unsynced = [&row](const std::string& id, const std::string& user) {
      VXMD md = keyed(id, user, true);
      if (row.mode[0] == u'a') md.Persistence = VXPER_NOT_PERSISTENT;
      return md;
    };
    put("one", keyed("m1", "alice", true), "ORD");
    if (row.ahead == Ahead::Delete) put("y", unsynced("y", "bob"), "ORD");
    put("two", unsynced("m2", "alice"), "ORD");
    start();
    ASSERT_TRUE(waitUntil([&] { return seen->count("m1") == 1; }));
    startSecond();
    ASSERT_TRUE(waitUntil([&] {
      return Probe::waiting() == 1 && (row.ahead != Ahead::Delete || seen->count("y") == 1);
    })) << Probe::dump();
    std::atomic<bool> deleted{false};
    std::thread host;
    if (row.ahead == Ahead::Stop) b.stop(false);
    if (row.ahead == Ahead::Delete) {
      host = std::thread([&] {
        iSecond->node.reset();
        deleted = true;
      });
      const ZynAsymetricMutex& bLock = Probe::readerLock(b);
      EXPECT_TRUE(waitUntil([&] { return bLock.counts().failed; }));
    }
    m1Goes = true;
    EXPECT_TRUE(pumping([&] { return seen->count("m2") == 1; }))
        << "m2 not delivered; on the queue: " << onQueue("m2") << "; " << Probe::dump();
    yGoes = true;
    if (host.joinable()) {
      EXPECT_TRUE(pumping([&] { return deleted.load(); }));
      host.join();
    }
    stopReaders();
    EXPECT_EQ(seen->count("m2"), 1u);
    EXPECT_FALSE(onQueue("m2"));
  });
}

INSTANTIATE_TEST_SUITE_P(
    , UnsyncedBehind,
    ::testing::Values(UnsyncedRow{"stopNoSyncpoint", Ahead::Stop, u"no"},
                      UnsyncedRow{"stopAutomatic", Ahead::Stop, u"automatic"},
                      UnsyncedRow{"deleteNoSyncpoint", Ahead::Delete, u"no"},
                      UnsyncedRow{"deleteAutomatic", Ahead::Delete, u"automatic"},
                      UnsyncedRow{"blockedPlaceNoSyncpoint", Ahead::Blocked, u"no"},
                      UnsyncedRow{"blockedPlaceAutomatic", Ahead::Blocked, u"automatic"},
                      UnsyncedRow{"noFreeReaderNoSyncpoint", Ahead::NoFreeReader, u"no"},
                      UnsyncedRow{"noFreeReaderAutomatic", Ahead::NoFreeReader, u"automatic"}),
    [](const ::testing::TestParamInfo<UnsyncedRow>& info) { return std::string(info.param.name); });

// Logical order, two readers: g1 of K opens a group whose next message is not on the queue (its
// last is never put, or g2, its last, fails once and expires while back on the queue); m of K
// and x of X follow. The first reader's get for the group's next message finds nothing: the
// group halts, and K is held for it no longer, so m runs, and the second reader goes on to x,
// within 2 s of the start (the clock stands still: gets wait for real). In "byUserId" under
// group commit, the first reader, back before the group after g2's failure, leaves; the second
// takes the group up again, and its get for g2 finds nothing: it asks for a further reader then,
// as its handle can get nothing else.
struct HaltedGroupRow {
  const char* name;
  bool byUser;
  bool groupCommit;
  bool g2Expires;  // else the group's last is never put
};

void PrintTo(const HaltedGroupRow& row, std::ostream* os) {
  *os << row.name;
}

class HaltedGroup : public DispatchTest, public ::testing::WithParamInterface<HaltedGroupRow> {};

TEST_P(HaltedGroup, TheMessagesBehindItRunWithinTwoSeconds) {
  inputtest::bounded([this] {
    const HaltedGroupRow row = GetParam();
    node({{u"queueName", u"ORD"},
          {u"orderMode", row.byUser ? u"byUserId" : u"byCorrelId"},
          {u"logicalOrder", u"yes"},
          {u"commitByMessageGroup", row.groupCommit ? u"yes" : u"no"}},
         {{u"additionalInstances", u"1"}});
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "g2")
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
    });
    const auto member = [&row](const std::string& id, std::int32_t seq, bool last) {
      return inGroup(keyed(id, "K", row.byUser), seq, last);
    };
    put("g1", member("g1", 1, false), "ORD");
    if (row.g2Expires) {
      VXMD g2 = member("g2", 2, true);
      g2.Expiry = 3;  // tenths of a second: gone by the time the reader gets after the back-out
      put("g2", g2, "ORD");
    }
    put("m", keyed("m", "K", row.byUser), "ORD");
    put("x", keyed("x", "X", row.byUser), "ORD");
    start();
    EXPECT_TRUE(waitUntil([&] { return seen->count("m") == 1 && seen->count("x") == 1; }, 2000))
        << seen->all().size() << " delivered; " << Probe::dump();
    const std::vector<std::string> all = seen->all();
    const auto at = [&all](const char* id) { return std::find(all.begin(), all.end(), id); };
    EXPECT_LT(at("g1"), at("m"));
    if (row.g2Expires) {
      EXPECT_EQ(seen->count("g2"), 1u);
    }
    stopReaders();
  });
}

INSTANTIATE_TEST_SUITE_P(
    , HaltedGroup,
    ::testing::Values(HaltedGroupRow{"byUserIdLastNeverPut", true, false, false},
                      HaltedGroupRow{"byCorrelIdLastNeverPut", false, false, false},
                      HaltedGroupRow{"byUserIdGroupCommitLastNeverPut", true, true, false},
                      HaltedGroupRow{"byCorrelIdGroupCommitLastNeverPut", false, true, false},
                      HaltedGroupRow{"byUserIdMemberExpires", true, false, true},
                      HaltedGroupRow{"byCorrelIdMemberExpires", false, false, true},
                      HaltedGroupRow{"byUserIdGroupCommitMemberExpires", true, true, true},
                      HaltedGroupRow{"byCorrelIdGroupCommitMemberExpires", false, true, true}),
    [](const ::testing::TestParamInfo<HaltedGroupRow>& info) {
      return std::string(info.param.name);
    });

// Logical order, two readers: g1 g2 g3 of K form a group, and m of K follows. g2 fails once,
// and then no get in logical order can reach the group's rest, which stays on the queue: either
// the handle inside the group goes (commit count 1, so g1 was committed inside the group, and the
// reader's next get finds its connection gone), or the group's first does (commit by message
// group: g1 and g2 go back, and g1 expires on the queue; commit count 2, so that m, outside any
// group, is committed at its reader's next empty get). The place of g2 ends with it, and m runs
// within 2 s.
struct OutOfReachRow {
  const char* name;
  bool byUser;
  bool handleGoes;  // else the group's first expires
};

void PrintTo(const OutOfReachRow& row, std::ostream* os) {
  *os << row.name;
}

class GroupOutOfReach : public DispatchTest, public ::testing::WithParamInterface<OutOfReachRow> {};

TEST_P(GroupOutOfReach, TheMessageBehindItsRestRuns) {
  inputtest::bounded([this] {
    const OutOfReachRow row = GetParam();
    node({{u"queueName", u"ORD"},
          {u"orderMode", row.byUser ? u"byUserId" : u"byCorrelId"},
          {u"logicalOrder", u"yes"},
          {u"commitByMessageGroup", row.handleGoes ? u"no" : u"yes"}},
         {{u"additionalInstances", u"1"}, {u"commitCount", row.handleGoes ? u"1" : u"2"}});
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([seen, row](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id != "g2") return;
      if (row.handleGoes) {
        admin::FaultRule gone;
        gone.call = "VXGET";
        gone.thread = std::this_thread::get_id();
        gone.reason = VXRC_HCONN_ERROR;
        admin::addFault(gone);
      } else {
        ZynClock::advance(1000000);  // g1 expires once it is back on the queue
        vxClockMoved();
      }
      failDownstream("once");
    });
    for (std::int32_t seq = 1; seq <= 3; ++seq) {
      VXMD md = inGroup(keyed("g" + std::to_string(seq), "K", row.byUser), seq, seq == 3);
      if (seq == 1 && !row.handleGoes) md.Expiry = 3;  // tenths of a second
      put("g", md, "ORD");
    }
    put("m", keyed("m", "K", row.byUser), "ORD");
    start();
    EXPECT_TRUE(waitUntil([&] { return seen->count("m") == 1; }, 2000))
        << seen->all().size() << " delivered; " << Probe::dump();
    EXPECT_EQ(seen->all(), (std::vector<std::string>{"g1", "g2", "m"}));
    // m is committed at its reader's next empty get, which ends as the clock moves.
    EXPECT_TRUE(pumping([&] {
      return dispatchtest::onQueue("ORD") == std::vector<std::string>{"g2", "g3"};
    })) << Probe::dump();
    EXPECT_EQ(dispatchtest::onQueue("ORD"), (std::vector<std::string>{"g2", "g3"}));
    EXPECT_TRUE(waitUntil([] { return Probe::keptPlaces() == 0; })) << Probe::dump();
    stopReaders();
  });
}

INSTANTIATE_TEST_SUITE_P(, GroupOutOfReach,
                         ::testing::Values(OutOfReachRow{"byUserIdHandleGoes", true, true},
                                           OutOfReachRow{"byCorrelIdHandleGoes", false, true},
                                           OutOfReachRow{"byUserIdFirstExpires", true, false},
                                           OutOfReachRow{"byCorrelIdFirstExpires", false, false}),
                         [](const ::testing::TestParamInfo<OutOfReachRow>& info) {
                           return std::string(info.param.name);
                         });

// Commit by message group, one reader, g1 g2 g3 of one key: the node is stopped, or locked for
// update, without wait while g1 is in the flow, and lets its reader in again once the reader has
// ended its unit; g2 then fails once. No group is committed part-way: the one unit that commits
// holds g1 g2 g3, as the queue manager's calls show (the messages got since the last commit or
// back-out, at each commit).
struct ControlInGroupRow {
  const char* name;
  bool byUser;
  bool update;  // lockForUpdate and unlockForUpdate, else stop and start
};

void PrintTo(const ControlInGroupRow& row, std::ostream* os) {
  *os << row.name;
}

class ControlInsideAGroup : public DispatchTest,
                            public ::testing::WithParamInterface<ControlInGroupRow> {};

TEST_P(ControlInsideAGroup, TheGroupIsCommittedWhole) {
  inputtest::bounded([this] {
    const ControlInGroupRow row = GetParam();
    ZynVxInputNode& input = node({{u"queueName", u"ORD"},
                                  {u"orderMode", row.byUser ? u"byUserId" : u"byCorrelId"},
                                  {u"logicalOrder", u"yes"},
                                  {u"commitByMessageGroup", u"yes"}},
                                 {{u"additionalInstances", u"0"}});
    const auto seen = std::make_shared<Deliveries>();
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "g1" && seen->count("g1") == 1) {
        if (row.update)
          input.lockForUpdate(false);
        else
          input.stop(false);
      }
      if (id == "g2" && seen->count("g2") == 1)
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
    });
    for (std::int32_t seq = 1; seq <= 3; ++seq)
      put("g", inGroup(keyed("g" + std::to_string(seq), "K", row.byUser), seq, seq == 3), "ORD");
    start();
    // The reader has ended its unit: g1 is committed, or back on the queue.
    ASSERT_TRUE(pumping([&] {
      if (seen->count("g1") != 1) return false;
      for (const admin::StoredMessage& m : admin::messages("QM1", "ORD"))
        if (m.state == admin::MessageState::uncommittedGet) return false;
      return true;
    })) << Probe::dump();
    if (row.update)
      input.unlockForUpdate();
    else
      input.start();
    ASSERT_TRUE(pumping([&] {
      return seen->count("g3") == 1 && admin::messages("QM1", "ORD").empty();
    })) << seen->all().size()
        << " delivered; " << Probe::dump();
    stopReaders();
    std::vector<std::vector<std::string>> units;
    std::vector<std::string> open;
    for (const admin::CallRecord& call : admin::calls()) {
      if (call.call == "VXGET" && call.compCode == VXCC_OK && call.mdOut) {
        open.push_back(vxtest::idName(call.mdOut->MsgId));
      } else if (call.call == "VXBACK") {
        open.clear();
      } else if (call.call == "VXCMIT") {
        if (!open.empty()) units.push_back(open);
        open.clear();
      }
    }
    EXPECT_EQ(units, (std::vector<std::vector<std::string>>{{"g1", "g2", "g3"}}));
  });
}

INSTANTIATE_TEST_SUITE_P(, ControlInsideAGroup,
                         ::testing::Values(ControlInGroupRow{"byUserIdStop", true, false},
                                           ControlInGroupRow{"byCorrelIdStop", false, false},
                                           ControlInGroupRow{"byUserIdUpdate", true, true},
                                           ControlInGroupRow{"byCorrelIdUpdate", false, true}),
                         [](const ::testing::TestParamInfo<ControlInGroupRow>& info) {
                           return std::string(info.param.name);
                         });

// "automatic" in logical order, three readers: g1 and g2, a group's first and last of K, not
// persistent, so got without syncpoint; p, m and x of K follow, outside any group. The first
// reader has g1 in the flow while the second gets p and the third m behind it; g2 then fails. It
// has left the queue with its get, and the first reader's handle has moved past the group, to no
// group: its next get, of x while p is in the flow, continues none. So x stands behind m in the
// order of its get, not where the group stood, and when p fails and its place is made ahead of m,
// x stays behind them both: p comes again, then m, then x. (In "byUserId" the first reader,
// granted the second and outside any group, leaves after its pass; x is got later.)
// Rows: the order mode, and whether a persistent message (got under syncpoint and committed
// inside the group) stands between the group's first and its last, which is the one that fails:
// the unit that goes back then got nothing under syncpoint, and the handle stays past the group.
struct UnsyncedGroupRow {
  const char* name;
  bool byUser;
  bool committedInside;
};

void PrintTo(const UnsyncedGroupRow& row, std::ostream* os) {
  *os << row.name;
}

class UnsyncedGroupFails : public DispatchTest,
                           public ::testing::WithParamInterface<UnsyncedGroupRow> {};

TEST_P(UnsyncedGroupFails, ItsReaderIsOutsideTheGroupAfterwards) {
  inputtest::bounded([this] {
    const UnsyncedGroupRow row = GetParam();
    const bool byUser = row.byUser;
    const std::string last = row.committedInside ? "g3" : "g2";
    ZynVxInputNode& input = node({{u"queueName", u"ORD"},
                                  {u"orderMode", byUser ? u"byUserId" : u"byCorrelId"},
                                  {u"logicalOrder", u"yes"},
                                  {u"transactionMode", u"automatic"}},
                                 {{u"additionalInstances", u"2"}});
    const auto seen = std::make_shared<Deliveries>();
    ZynThreadPool& threads = iFlow->flow.threadPool();
    iOut->setAction([&, seen](const ZynMessageAssembly& assembly) {
      const std::string id = msgIdOf(assembly);
      seen->add(id);
      if (id == "g1") {
        // p and m wait behind it.
        EXPECT_TRUE(waitUntil([] { return Probe::waiting() == 2; })) << Probe::dump();
      } else if (id == last) {
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
      } else if (id == "p" && seen->count("p") == 1) {
        // m and x wait behind it, or the first reader has left.
        EXPECT_TRUE(waitUntil([&] { return Probe::waiting() == 2 || threads.inUse(&input) == 2; }))
            << Probe::dump();
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "once"));
      }
    });
    const std::int32_t size = row.committedInside ? 3 : 2;
    for (std::int32_t seq = 1; seq <= size; ++seq) {
      VXMD md = inGroup(keyed("g" + std::to_string(seq), "K", byUser), seq, seq == size);
      md.Persistence = seq == 2 && row.committedInside ? VXPER_PERSISTENT : VXPER_NOT_PERSISTENT;
      put("g", md, "ORD");
    }
    for (const char* id : {"p", "m", "x"}) put(id, keyed(id, "K", byUser), "ORD");
    start();
    EXPECT_TRUE(pumping([&] {
      return seen->count("x") == 1 && admin::messages("QM1", "ORD").empty();
    })) << seen->all().size()
        << " delivered; " << Probe::dump();
    stopReaders();
    std::vector<std::string> expected{"g1", "g2", "p", "p", "m", "x"};
    if (row.committedInside) expected.insert(expected.begin() + 2, "g3");
    EXPECT_EQ(seen->all(), expected);
  });
}

INSTANTIATE_TEST_SUITE_P(, UnsyncedGroupFails,
                         ::testing::Values(UnsyncedGroupRow{"byUserId", true, false},
                                           UnsyncedGroupRow{"byCorrelId", false, false},
                                           UnsyncedGroupRow{"byUserIdCommittedInside", true, true},
                                           UnsyncedGroupRow{"byCorrelIdCommittedInside", false,
                                                            true}),
                         [](const ::testing::TestParamInfo<UnsyncedGroupRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
