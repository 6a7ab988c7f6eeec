// Units of work, states and faults, the call record and the internal entry points.
#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "VxFixture.hpp"
#include "VxLpi.hpp"

namespace vxtest {
namespace {

// Opens the queue IN twice on one connection, once for output and once for input, so that a test
// can put and get within a single unit of work. commit and backOut end that unit and hand the
// codes back without asserting, which lets a test expect a failure as well. StateTest and
// FaultTest are aliases of this class and start from the same three handles.
class UnitOfWorkTest : public VxTest {
 protected:
  void SetUp() override {
    VxTest::SetUp();
    hconn = connect();
    // Both opens need the handle that connect has just returned, so the order here is fixed.
    out = open(hconn, "IN", VXOO_OUTPUT);
    in = open(hconn, "IN", 0x20A1);
  }
  Codes commit() {
    Codes c;
    VXCMIT(hconn, &c.cc, &c.rc);
    return c;
  }
  Codes backOut() {
    Codes c;
    VXBACK(hconn, &c.cc, &c.rc);
    return c;
  }
  // Some tests hand hconn itself to VXDISC, which overwrites it; no call on the connection may
  // follow that.
  std::int32_t hconn = -1, out = -1, in = -1;
};

TEST_F(UnitOfWorkTest, BackedOutGetsReturnInTheirPlaceWithBackoutCountOneHigher) {
  for (const char* body : {"first", "second"}) put(hconn, out, body);
  Got got = get(hconn, in, 0x12003);
  ASSERT_TRUE(ok(got.codes));
  EXPECT_EQ(got.body, "first");
  // Depth leaves out a message held by an uncommitted get: two were put, one is got, so 1 is left.
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  // Hidden from every other get, on this connection or another.
  std::string seenElsewhere;
  // The second connection is made and used on its own thread; the join ends that thread before
  // seenElsewhere is read.
  std::thread([&] {
    std::int32_t other = connect();
    std::int32_t browse = open(other, "IN", VXOO_BROWSE);
    seenElsewhere = get(other, browse, VXGMO_BROWSE_FIRST).body;
  }).join();
  EXPECT_EQ(seenElsewhere, "second");

  ASSERT_TRUE(ok(backOut()));
  // The back-out above makes the first pass see count 1. Each pass then backs its own get out, so
  // the second sees 2, the third sees 3, and the message is left on the queue with 4.
  for (std::int32_t count = 1; count <= 3; ++count) {
    Got again = get(hconn, in, 0x12003);
    EXPECT_EQ(again.body, "first");
    EXPECT_EQ(again.md.BackoutCount, count);
    EXPECT_EQ(idText(again.md.MsgId), idText(got.md.MsgId));
    EXPECT_EQ(std::string(again.md.PutTime, 8), std::string(got.md.PutTime, 8));
    ASSERT_TRUE(ok(backOut()));
  }
  EXPECT_EQ(admin::messages("QM1", "IN").front().descriptor.BackoutCount, 4);
  // A commit ends the cycle: "first" is gone for good, and the depth of 1 is now "second" alone.
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(commit()));
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  EXPECT_EQ(get(hconn, in, 0).body, "second");
}

// The queue counts each message each time a back-out returns its get to it: several in one
// back-out, the same one again, and the gets a connection ending without commit returns; a
// committed get or a backed-out put counts none.
TEST_F(UnitOfWorkTest, BackoutsCountEveryGetReturnedToTheQueue) {
  for (const char* body : {"one", "two", "three"}) put(hconn, out, body);
  EXPECT_EQ(admin::backouts("QM1", "IN"), 0u);
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  // This put joins the unit that already holds two gets. The back-out undoes all three, but the
  // counter rises by 2, not 3.
  put(hconn, out, "never", VXPMO_SYNCPOINT);
  ASSERT_TRUE(ok(backOut()));
  EXPECT_EQ(admin::backouts("QM1", "IN"), 2u);
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(backOut()));
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(commit()));
  // Two from the first back-out and one from the second; the get committed just before adds
  // nothing.
  EXPECT_EQ(admin::backouts("QM1", "IN"), 3u);
  std::thread([&] {
    std::int32_t other = connect();
    std::int32_t otherIn = open(other, "IN", 0x20A1);
    // A failed ASSERT returns from this lambda only; the test body still goes on after the join.
    ASSERT_TRUE(ok(get(other, otherIn, 0x12003).codes));
    // The break backs the unit out without any call to VXBACK, which takes the counter from 3 to
    // 4.
    admin::setConnectionState(other, admin::ConnectionState::broken);
    std::int32_t cc = 0, rc = 0;
    VXDISC(&other, &cc, &rc);
  }).join();
  EXPECT_EQ(admin::backouts("QM1", "IN"), 4u);
  // Three were put and one get was committed; the message the broken connection held is back,
  // which leaves 2.
  EXPECT_EQ(admin::depth("QM1", "IN"), 2);
  EXPECT_EQ(admin::backouts("QM1", "NO.SUCH.QUEUE"), 0u);
}

// A put outside the unit of work after a get under sync point in it stays when the unit is
// backed out, though what was got comes back: each counts as a copy on its queue, whether VXBACK
// or a broken connection backs the unit out. A put before the unit's first get, in a unit that
// commits or in one that gave back no get counts none, nor does a put under sync point.
TEST_F(UnitOfWorkTest, CopiesCountThePutsOutsideAUnitThatGaveItsGetsBack) {
  const std::int32_t toOut = open(hconn, "OUT", VXOO_OUTPUT);
  for (const char* body : {"one", "two", "three"}) put(hconn, out, body);
  // No get is outstanding yet, so the back-out further down does not turn this put into a copy.
  ASSERT_TRUE(ok(put(hconn, toOut, "before the first get")));
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(put(hconn, toOut, "copy")));
  ASSERT_TRUE(ok(put(hconn, toOut, "taken back", VXPMO_SYNCPOINT)));
  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(put(hconn, toOut, "copy")));
  ASSERT_TRUE(ok(backOut()));
  // Just the two "copy" puts count. The depth is 3 because "before the first get" stays as well,
  // while "taken back" goes with the unit.
  EXPECT_EQ(admin::copies("QM1", "OUT"), 2u);
  EXPECT_EQ(admin::depth("QM1", "OUT"), 3);

  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(put(hconn, toOut, "kept")));
  ASSERT_TRUE(ok(commit()));
  ASSERT_TRUE(ok(put(hconn, toOut, "no get in the unit")));
  ASSERT_TRUE(ok(put(hconn, out, "put only", VXPMO_SYNCPOINT)));
  ASSERT_TRUE(ok(backOut()));
  // The count is still 2: "kept" belongs to a unit that commits, and the back-out after "no get in
  // the unit" has only a put to undo.
  EXPECT_EQ(admin::copies("QM1", "OUT"), 2u);

  ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
  ASSERT_TRUE(ok(put(hconn, toOut, "copy")));
  // No VXBACK follows: breaking the connection has to do the counting by itself.
  admin::setConnectionState(hconn, admin::ConnectionState::broken);
  EXPECT_EQ(admin::copies("QM1", "OUT"), 3u);
  // The 3 from before, then "kept", "no get in the unit" and the last "copy" make 6.
  EXPECT_EQ(admin::depth("QM1", "OUT"), 6);
  EXPECT_EQ(admin::copies("QM1", "IN"), 0u);
  EXPECT_EQ(admin::copies("QM1", "NO.SUCH.QUEUE"), 0u);
}

TEST_F(UnitOfWorkTest, SyncPointPutsAppearAtCommitAndGoAtBackOut) {
  // depthBefore is the depth after the put while the unit is still open, depthAfter the depth once
  // commit or back-out has ended it.
  struct Case {
    std::int32_t options;
    bool commitAfter;
    std::int32_t depthBefore, depthAfter;
  };
  const Case cases[] = {
      {VXPMO_SYNCPOINT, true, 0, 1},
      {VXPMO_SYNCPOINT, false, 0, 0},
      {VXPMO_NO_SYNCPOINT, false, 1, 1},
      {VXPMO_NONE, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + (c.commitAfter ? " commit" : " back out"));
    ASSERT_TRUE(ok(put(hconn, out, "m", c.options)));
    EXPECT_EQ(admin::depth("QM1", "IN"), c.depthBefore);
    // A put under sync point is hidden even from the connection that made it, so the first two
    // cases get nothing here. In the other two this get takes the message at once, outside the
    // unit.
    EXPECT_EQ(get(hconn, in, 0).codes.rc, c.depthBefore ? VXRC_NONE : VXRC_NO_MSG_AVAILABLE);
    // Without this second put the queue would be empty for the depth check below. With it, the
    // last two cases show a put that survives the back-out: one got, one put again, depth 1.
    if (c.depthBefore) put(hconn, out, "m", c.options);  // put the one just got back
    ASSERT_TRUE(ok(c.commitAfter ? commit() : backOut()));
    EXPECT_EQ(admin::depth("QM1", "IN"), c.depthAfter);
    // Empties the queue outside any unit of work, so that the next case starts from depth 0 with
    // nothing outstanding.
    while (ok(get(hconn, in, VXGMO_NO_SYNCPOINT).codes)) {
    }
  }
}

TEST_F(UnitOfWorkTest, SyncPointIfPersistentAndBegin) {
  VXMD persistent = md();
  persistent.Persistence = VXPER_PERSISTENT;
  put(hconn, out, "p", VXPMO_NO_SYNCPOINT, &persistent);
  put(hconn, out, "n");  // the queue's default: not persistent
  // The same options take both messages, but only the get of the persistent one joins the unit of
  // work. The other message is gone at once, however the unit ends.
  EXPECT_EQ(get(hconn, in, 0x3001).body, "p");
  EXPECT_EQ(get(hconn, in, 0x3001).body, "n");
  ASSERT_TRUE(ok(backOut()));
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);  // only the persistent one came back

  VXBO bo{};
  std::memcpy(bo.StrucId, VXBO_STRUC_ID, 4);
  bo.Version = VXBO_VERSION_1;
  Codes c;
  // A begun unit stays open until it is committed or backed out, so a second VXBEGIN straight
  // after this one is refused.
  VXBEGIN(hconn, &bo, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  VXBEGIN(hconn, &bo, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_UOW_IN_PROGRESS);
  EXPECT_TRUE(ok(commit()));
  EXPECT_TRUE(ok(commit()));  // nothing outstanding
  EXPECT_TRUE(ok(backOut()));
  // Ending the unit clears the way: the call refused above now succeeds again.
  VXBEGIN(hconn, &bo, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
}

TEST_F(UnitOfWorkTest, DisconnectCommitsAndDeletesTemporaryQueues) {
  admin::defineQueue("QM1", {VX_BROKER_MODEL_QUEUE, admin::QueueKind::model});
  VXOD d = od(VX_BROKER_MODEL_QUEUE);
  // Opening a model queue creates a new queue and writes its name into the descriptor. The name is
  // read from d afterwards because it is not known beforehand.
  std::int32_t temporary = open(hconn, "", VXOO_INPUT_AS_Q_DEF, nullptr, &d);
  std::string name = admin::fieldText(d.ObjectName, 48);
  ASSERT_TRUE(admin::queueExists("QM1", name));
  put(hconn, out, "kept", VXPMO_SYNCPOINT);
  (void)temporary;
  Codes c;
  // The put is still uncommitted here. An ordinary disconnect commits it, whereas a broken
  // connection backs its unit out.
  VXDISC(&hconn, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  EXPECT_FALSE(admin::queueExists("QM1", name));
  // The handles from SetUp were not closed by hand; the disconnect released them.
  EXPECT_EQ(admin::openHandleCount("QM1", "IN"), 0);
}

using StateTest = UnitOfWorkTest;

TEST_F(StateTest, QuiescingFailsOnlyWhereAsked) {
  put(hconn, out, "m");
  admin::setQueueManagerState("QM1", admin::QueueManagerState::quiescing);
  // The refused get takes nothing, so "m" is still there for the next one.
  EXPECT_CODES(get(hconn, in, 0x2001).codes, VXCC_FAILED, VXRC_Q_MGR_QUIESCING);
  // The two equal operands cancel, so the options are 0 and the get goes through although the
  // queue manager is quiescing.
  EXPECT_TRUE(ok(get(hconn, in, 0x2008 ^ 0x2008).codes));  // no fail-if-quiescing: proceeds
  // This message is the one that the last get of the test takes.
  EXPECT_TRUE(ok(put(hconn, out, "m")));
  Codes c;
  open(hconn, "IN", 0x2010, &c);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_Q_MGR_QUIESCING);
  EXPECT_TRUE(ok(commit()));
  // With the queue manager running again, the reason below can come from the connection's state
  // alone.
  admin::setQueueManagerState("QM1", admin::QueueManagerState::running);

  admin::setConnectionState(hconn, admin::ConnectionState::quiescing);
  EXPECT_CODES(get(hconn, in, 0x2001).codes, VXCC_FAILED, VXRC_CONNECTION_QUIESCING);
  EXPECT_TRUE(ok(get(hconn, in, 0).codes));
}

TEST_F(StateTest, QuiescingWakesAWaitingGet) {
  Got got;
  std::thread getter([&] { got = get(hconn, in, 0x2001, 1024, 60000); });
  // The state may change only once the get is waiting. Otherwise the get could meet a quiescing
  // queue manager on entry, and the wake-up would not be tested at all.
  ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::seconds(10)));
  admin::setQueueManagerState("QM1", admin::QueueManagerState::quiescing);
  // got is written on the other thread, so it must not be read before this join.
  getter.join();
  EXPECT_CODES(got.codes, VXCC_FAILED, VXRC_Q_MGR_QUIESCING);
}

TEST_F(StateTest, StoppingBrokenAndDown) {
  struct Case {
    const char* what;
    // A std::function, because the case for the connection captures this while the other two
    // capture nothing.
    std::function<void()> apply;
    std::int32_t rc;
  };
  const Case cases[] = {
      {"stopping", [] { admin::setQueueManagerState("QM1", admin::QueueManagerState::stopping); },
       VXRC_Q_MGR_STOPPING},
      {"broken", [this] { admin::setConnectionState(hconn, admin::ConnectionState::broken); },
       VXRC_CONNECTION_BROKEN},
      {"down", [] { admin::setQueueManagerState("QM1", admin::QueueManagerState::down, 2271); },
       VXRC_CONNECTION_BROKEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // From here on all four calls must give the same reason, including commit and backOut with
    // nothing outstanding.
    c.apply();
    EXPECT_CODES(get(hconn, in, 0).codes, VXCC_FAILED, c.rc);
    EXPECT_CODES(put(hconn, out, "m"), VXCC_FAILED, c.rc);
    EXPECT_CODES(commit(), VXCC_FAILED, c.rc);
    EXPECT_CODES(backOut(), VXCC_FAILED, c.rc);
    // Both states are put back, whichever one the case changed, so that the next case meets its
    // own state alone.
    admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
    admin::setConnectionState(hconn, admin::ConnectionState::normal);
  }
  admin::setConnectionState(hconn, admin::ConnectionState::broken);
  Codes c;
  // VXDISC reports the broken connection but still gives it up: the handle becomes unusable and no
  // connection is left on the queue manager.
  VXDISC(&hconn, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_CONNECTION_BROKEN);
  EXPECT_EQ(hconn, VXHC_UNUSABLE_HCONN);
  EXPECT_EQ(admin::connectionCount("QM1"), 0);
}

// A connection that breaks, or whose queue manager goes down, loses its unit of work at once:
// the messages it got come back with BackoutCount one higher for other connections, its puts
// never appear, and nothing waits for a disconnect.
TEST_F(StateTest, ABreakBacksTheUnitOfWorkOutAtOnce) {
  struct Case {
    const char* what;
    std::function<void()> apply;
  };
  const Case cases[] = {
      {"broken", [this] { admin::setConnectionState(hconn, admin::ConnectionState::broken); }},
      {"down", [] { admin::setQueueManagerState("QM1", admin::QueueManagerState::down); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(hconn, out, "got");
    ASSERT_TRUE(ok(get(hconn, in, 0x12003).codes));
    ASSERT_TRUE(ok(put(hconn, out, "put", VXPMO_SYNCPOINT)));
    c.apply();
    // Read before any further call on the connection, so what it shows is the work of the break
    // itself.
    const auto left = admin::messages("QM1", "IN");
    // One message is left out of two: "got" has come back, and "put" was never committed.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].state, admin::MessageState::committed);
    EXPECT_EQ(left[0].descriptor.BackoutCount, 1);
    EXPECT_EQ(std::string(left[0].body.begin(), left[0].body.end()), "got");
    admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
    admin::setConnectionState(hconn, admin::ConnectionState::normal);
    // Nothing of the lost unit is left to commit.
    EXPECT_TRUE(ok(commit()));
    EXPECT_EQ(admin::depth("QM1", "IN"), 1);
    // Takes the message outside a unit of work, so the next case also starts from an empty queue.
    EXPECT_EQ(get(hconn, in, 0).body, "got");
  }
}

using FaultTest = UnitOfWorkTest;

TEST_F(FaultTest, ARuleAnswersItsCodesForTheCallsItMatches) {
  admin::FaultRule once;
  // Call and queue must both match for this rule to answer. times keeps its default, which covers
  // one call, so the second open of OUT succeeds.
  once.call = "VXOPEN";
  once.queue = "OUT";
  once.reason = VXRC_Q_DELETED;
  admin::addFault(once);
  Codes c;
  EXPECT_NE(open(hconn, "IN", VXOO_OUTPUT, &c), -1);  // another queue
  EXPECT_TRUE(ok(c));
  EXPECT_EQ(open(hconn, "OUT", VXOO_OUTPUT, &c), -1);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_Q_DELETED);
  EXPECT_NE(open(hconn, "OUT", VXOO_OUTPUT, &c), -1);  // once only
  EXPECT_TRUE(ok(c));

  admin::FaultRule warning;
  warning.call = "VXOPEN";
  warning.compCode = VXCC_WARNING;
  warning.reason = 2100;
  // The real call still runs and the rule replaces only its codes. The open therefore returns a
  // working handle along with warning 2100.
  warning.performCall = true;
  warning.optionMask = VXOO_INQUIRE;
  admin::addFault(warning);
  std::int32_t h = open(hconn, "OUT", 0x30, &c);
  EXPECT_CODES(c, VXCC_WARNING, 2100);
  EXPECT_TRUE(ok(put(hconn, h, "valid handle")));

  admin::FaultRule third;
  third.call = "VXPUT";
  // Two matching calls pass first, and times at -1 then keeps the rule answering until
  // clearFaults: puts 1 and 2 succeed, 3 and 4 fail.
  third.skip = 2;
  third.times = -1;
  third.reason = VXRC_Q_FULL;
  admin::addFault(third);
  EXPECT_TRUE(ok(put(hconn, out, "1")));
  EXPECT_TRUE(ok(put(hconn, out, "2")));
  EXPECT_CODES(put(hconn, out, "3"), VXCC_FAILED, VXRC_Q_FULL);
  EXPECT_CODES(put(hconn, out, "4"), VXCC_FAILED, VXRC_Q_FULL);
  admin::clearFaults();

  admin::FaultRule truncated;
  truncated.call = "VXGET";
  truncated.reason = VXRC_TRUNCATED_MSG_FAILED;
  // The length comes from the rule, not from a message: the caller sees 5000 although nothing on
  // the queue is that long.
  truncated.dataLength = 5000;
  admin::addFault(truncated);
  Got g = get(hconn, in, 0);
  EXPECT_CODES(g.codes, VXCC_FAILED, VXRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(g.dataLength, 5000);
  // The messages "1" and "2" are both still there, because this rule answers in place of the get.
  EXPECT_EQ(admin::depth("QM1", "IN"), 2);

  admin::FaultRule inquiry;
  inquiry.call = "VXINQ";
  inquiry.selector = VXIA_BACKOUT_THRESHOLD;
  inquiry.reason = VXRC_SELECTOR_NOT_FOR_TYPE;
  admin::addFault(inquiry);
  // threshold starts at -1 to show afterwards that the failed inquiry wrote nothing into it.
  std::int32_t selectors[] = {VXIA_BACKOUT_THRESHOLD}, threshold = -1;
  char name[49];
  VXINQ(hconn, in, 1, selectors, 1, &threshold, 49, name, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_SELECTOR_NOT_FOR_TYPE);
  EXPECT_EQ(threshold, -1);
}

TEST_F(FaultTest, TheRecordHoldsEveryCallWithItsStructures) {
  // Drops the calls SetUp made, so that index 0 below is the open in this test and the total is 3.
  admin::clearCalls();
  VXOD d = od("IN");
  std::int32_t h = open(hconn, "IN", 0x2830, nullptr, &d);
  VXMD m = md();
  put(hconn, h, "body", 0x800, &m);
  Got g = get(hconn, in, 0x12003, 1024, 5000, VXMO_MATCH_CORREL_ID);
  auto calls = admin::calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(admin::callCount("VXOPEN", "IN"), 1);
  EXPECT_EQ(calls[0].options, 0x2830);
  ASSERT_TRUE(calls[0].od);
  EXPECT_EQ(calls[0].od->ObjectType, VXOT_Q);
  EXPECT_EQ(admin::fieldText(calls[0].od->DynamicQName, 48), "AVX.*");
  EXPECT_EQ(calls[0].hobj, h);
  EXPECT_EQ(calls[1].call, "VXPUT");
  EXPECT_EQ(calls[1].pmo->Options, 0x800);
  EXPECT_EQ(calls[1].data, std::vector<std::uint8_t>({'b', 'o', 'd', 'y'}));
  // mdOut is the descriptor as the call left it, so it holds the same message identifier that the
  // put wrote back into m.
  EXPECT_EQ(idText(calls[1].mdOut->MsgId), idText(m.MsgId));
  EXPECT_EQ(calls[2].gmo->WaitInterval, 5000);
  EXPECT_EQ(calls[2].gmo->MatchOptions, VXMO_MATCH_CORREL_ID);
  EXPECT_EQ(calls[2].bufferLength, 1024);
  EXPECT_EQ(calls[2].reason, VXRC_NONE);
  EXPECT_EQ(calls[2].queue, "IN");
  EXPECT_EQ(calls[2].thread, std::this_thread::get_id());
}

TEST_F(FaultTest, RemotePutsAreKeptApart) {
  // The remote queue manager is made known to QM1 before the open that names it in its descriptor.
  admin::addRemoteQueueManager("QM1", "QM2");
  VXOD d = od("THERE", VXOT_Q, "QM2");
  std::int32_t h = open(hconn, "THERE", 0x2810, nullptr, &d);
  EXPECT_TRUE(ok(put(hconn, h, "away", VXPMO_SYNCPOINT)));
  // The message is listed under QM1, where it was put, and follows that connection's unit of work:
  // uncommitted now, committed after the call below.
  EXPECT_EQ(admin::remoteMessages("QM1").front().state, admin::MessageState::uncommittedPut);
  commit();
  auto remote = admin::remoteMessages("QM1");
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote[0].remoteQueueManager, "QM2");
  EXPECT_EQ(remote[0].remoteQueue, "THERE");
  EXPECT_EQ(remote[0].state, admin::MessageState::committed);
}

// The internal entry points, found by name as the library finds them.
TEST_F(FaultTest, InternalEntryPointsShareTheUnitOfWork) {
  void* library = dlopen(VX_LPI_LIBRARY, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  // The compiler cannot check these casts: each function type has to match the signature of the
  // function exported under that name.
  auto lpiGet = reinterpret_cast<LpiSPIGetFunction>(dlsym(library, "lpiSPIGet"));
  auto lpiSync = reinterpret_cast<LpiSPISyncPointFunction>(dlsym(library, "lpiSPISyncPoint"));
  auto lpiPut = reinterpret_cast<LpiSPIPutFunction>(dlsym(library, "lpiSPIPut"));
  ASSERT_TRUE(lpiGet && lpiSync && lpiPut);
  admin::clearCalls();

  VXMD d = md();
  VXPMO p = pmo(VXPMO_SYNCPOINT);
  LPOP lpop{};
  // The structure starts zeroed, so its identifier and version are filled in by hand, as for the
  // two structures further down.
  std::memcpy(lpop.StrucId, LPOP_STRUC_ID, 4);
  lpop.Version = 2;
  lpop.Options = 0x20;
  Codes c;
  lpiPut(hconn, out, &d, &p, 3, "lpi", &lpop, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  // The put went in under sync point, so it stays hidden until lpiSPISyncPoint with action 6
  // commits it and the depth becomes 1.
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);
  LSO lso{};
  std::memcpy(lso.StrucId, LSO_STRUC_ID, 4);
  lso.Version = 1;
  lso.Action = 6;
  lpiSync(hconn, &lso, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);

  LGO lgo{};
  std::memcpy(lgo.StrucId, LGO_STRUC_ID, 4);
  lgo.Version = 1;
  lgo.Options = 0x11;
  VXMD g = md();
  VXGMO o = gmo(0x12003, 5000);
  char buffer[16];
  std::int32_t length = -1;
  lpiGet(hconn, in, &g, &o, 16, buffer, &length, &lgo, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  // The string is built from the returned length, since nothing here puts a terminator after the
  // message in the buffer.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "lpi");
  EXPECT_TRUE(ok(backOut()));  // back-outs go through VXBACK
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);

  // The internal entry points are recorded under their own names, so the put above does not count
  // as a VXPUT.
  EXPECT_EQ(admin::callCount("VXPUT"), 0);
  auto calls = admin::calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].call, "lpiSPIPut");
  EXPECT_EQ(calls[0].lpop->Options, 0x20);
  EXPECT_EQ(calls[1].call, "lpiSPISyncPoint");
  EXPECT_EQ(calls[1].lso->Action, 6);
  EXPECT_EQ(calls[2].call, "lpiSPIGet");
  EXPECT_EQ(calls[2].lgo->Options, 0x11);
  EXPECT_EQ(calls[3].call, "VXBACK");
  // Comes last, because the three function pointers point into this library.
  dlclose(library);
}

// Several threads put and get under sync point and back out at random; in the end every
// message put is got exactly once.
TEST(VxStressTest, RandomBackOutsLoseAndDuplicateNothing) {
  // There is no fixture here, so the test sets up the clock, queue manager and queue by itself and
  // has to put the shared state back at its end.
  ZynClock::useSystemClock();
  vxSetClock(&ZynClock::nowMicroseconds);
  admin::reset();
  admin::defineQueueManager({"QM1"});
  admin::QueueDefinition q{"WORK"};
  q.maxDepth = 100000;
  admin::defineQueue("QM1", q);
  // The threads make thousands of calls and nothing below reads the record.
  admin::setRecording(false);

  constexpr int kThreads = 4;
  constexpr int kPerProducer = 300;
  std::mutex mutex;
  std::set<std::string> put, got;
  // Counts the committed gets of each identifier, because the set alone would hide a message got
  // twice.
  std::map<std::string, int> gets;
  std::atomic<int> committedGets{0};
  std::atomic<bool> failed{false};
  // Bounds the run: if messages are lost, the consumers stop here and the checks at the end fail,
  // where otherwise the test would hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  auto producer = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::int32_t hconn = VxTest::connect();
    std::int32_t out = VxTest::open(hconn, "WORK", VXOO_OUTPUT);
    // i moves on only after a commit, so each producer that meets no error commits exactly 300
    // messages, however often it backs out.
    for (int i = 0; i < kPerProducer;) {
      VXMD d = md();
      if (!ok(VxTest::put(hconn, out, "m" + std::to_string(i), VXPMO_SYNCPOINT, &d))) {
        failed = true;
        return;
      }
      Codes c;
      if (random() % 5 == 0) {
        VXBACK(hconn, &c.cc, &c.rc);
        continue;  // the put is gone; put it again
      }
      VXCMIT(hconn, &c.cc, &c.rc);
      std::lock_guard<std::mutex> lock(mutex);
      // Noted only after the commit. The identifier is the one the put wrote into d, and a put
      // that was backed out leaves no trace here.
      put.insert(idText(d.MsgId));
      ++i;
    }
    Codes c;
    VXDISC(&hconn, &c.cc, &c.rc);
  };
  auto consumer = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::int32_t hconn = VxTest::connect();
    std::int32_t in = VxTest::open(hconn, "WORK", VXOO_INPUT_AS_Q_DEF);
    // The goal is 4 * 300 = 1200 committed gets over all consumers together, so any one of them
    // may take more or fewer than 300.
    while (committedGets < kThreads * kPerProducer && std::chrono::steady_clock::now() < deadline) {
      // The wait is short, so that an idle consumer soon looks at the shared count and the
      // deadline again.
      Got g = VxTest::get(hconn, in, VXGMO_WAIT | VXGMO_SYNCPOINT, 64, 50);
      if (g.codes.rc == VXRC_NO_MSG_AVAILABLE) continue;
      if (!ok(g.codes)) {
        failed = true;
        return;
      }
      Codes c;
      if (random() % 3 == 0) {
        VXBACK(hconn, &c.cc, &c.rc);
        // The message is back on the queue for any consumer to get, so this attempt is not
        // counted.
        continue;
      }
      VXCMIT(hconn, &c.cc, &c.rc);
      std::lock_guard<std::mutex> lock(mutex);
      ++gets[idText(g.md.MsgId)];
      got.insert(idText(g.md.MsgId));
      ++committedGets;
    }
    Codes c;
    VXDISC(&hconn, &c.cc, &c.rc);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Fixed seeds give each thread the same sequence of choices in every run; how the threads
    // interleave still varies.
    threads.emplace_back(producer, 1000u + static_cast<unsigned>(t));
    threads.emplace_back(consumer, 2000u + static_cast<unsigned>(t));
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(put.size(), static_cast<std::size_t>(kThreads * kPerProducer));
  // Equal sets mean nothing was lost and nothing appeared that was not committed; the loop below
  // rules out duplicates.
  EXPECT_EQ(got, put);
  for (auto& [msgId, count] : gets) EXPECT_EQ(count, 1) << "got more than once";
  EXPECT_EQ(admin::depth("QM1", "WORK"), 0);
  EXPECT_TRUE(admin::messages("QM1", "WORK").empty());
  admin::reset();
  // The clock is shared by the whole process, so it must not stay set for the tests that run
  // later.
  vxSetClock(nullptr);
}

}  // namespace
}  // namespace vxtest
