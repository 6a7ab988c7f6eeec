/*
 * Tests the connection manager from its handle types and share count up to many threads working at
 * once. The tests act through the manager and then look at the queue manager's side through
 * vx::admin, which sets states and faults and records the calls made, and at the log through
 * ZynLog. Building a manager already makes a trial connect, so most tests call manager() first and
 * clear the recorded calls or the log before the step they measure. Connections belong to integer
 * keys, usually thread ids, and stay until the key's clean-up, so a test that connects under a key
 * has to release it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZynVxCommon.hpp"
#include "ZynVxManager.hpp"

namespace {

TEST(ZynVxQHandle, OpenWhenTheObjectHandleIsNotMinusOneAndAlwaysHandsOutTheCodes) {
  struct Case {
    ZynVxQHandle handle;
    bool open;
    std::int32_t cc, rc;
  };
  // The object handle alone decides: 0 counts as open, a warning (1, 2068) does not close a
  // handle, and -1 is closed even when its codes say success. A default handle carries 2 and 2085.
  const Case cases[] = {
      {ZynVxQHandle(), false, 2, 2085},      {ZynVxQHandle(2, 2035), false, 2, 2035},
      {ZynVxQHandle(0, 0, 0), true, 0, 0},   {ZynVxQHandle(101, 1, 2068), true, 1, 2068},
      {ZynVxQHandle(-1, 0, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    // No case holds -7, so a code that open() failed to write would be noticed.
    std::int32_t cc = -7, rc = -7;
    EXPECT_EQ(c.handle.open(&cc, &rc), c.open);
    EXPECT_EQ(cc, c.cc);
    EXPECT_EQ(rc, c.rc);
    // Either output pointer may be null; the answer stays the same.
    EXPECT_EQ(c.handle.open(nullptr, nullptr), c.open);
    EXPECT_EQ(c.handle.open(), c.open);
  }
  ZynVxQHandle copy;
  copy = ZynVxQHandle(42, 0, 0);
  EXPECT_EQ(static_cast<std::int32_t>(copy), 42);
}

TEST(ZynVxQmgrHandle, AFailedConnectAndACopyThatOutlivesItsSource) {
  const ZynVxQmgrHandle failed(2, 2059);
  EXPECT_EQ(static_cast<std::int32_t>(failed), -1);
  EXPECT_TRUE(failed.name().isEmpty());
  std::int32_t cc = 0, rc = 0;
  EXPECT_FALSE(failed.open(&cc, &rc));
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(rc, 2059);
  EXPECT_EQ(ZynVxQmgrHandle().connReasonCode(), 2085);

  // The source is destroyed at the end of the inner block, so the copy must hold on to the name,
  // handle and codes by itself afterwards.
  ZynVxQmgrHandle copy;
  {
    const ZynVxQmgrHandle connected(7, ZynString(u"QM1"), 0, 0);
    copy = connected;
  }
  EXPECT_EQ(copy.name(), ZynString(u"QM1"));
  EXPECT_TRUE(copy.open(nullptr, nullptr));
  EXPECT_EQ(static_cast<std::int32_t>(copy), 7);
  EXPECT_EQ(copy.connReturnCode(), 0);
}

TEST(ZynShared, CountsWithoutLosingUpdatesAndFreesNothing) {
  ZynShared shared;
  EXPECT_EQ(shared.share(), 1);
  // The count falling to zero has no effect beyond the returned value; deleting the owner is left
  // to the caller.
  EXPECT_EQ(shared.release(), 0);  // destroys nothing
  constexpr int kThreads = 8, kRounds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // Each round adds two and takes one away, a net gain of one, so 8 threads with 10000 rounds
      // must end at 80000. An update lost between threads would leave another total.
      for (int i = 0; i < kRounds; ++i) {
        shared.share();
        shared.share();
        shared.release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.count(), kThreads * kRounds);
  ZynShared other;
  // Assignment takes the count over as it stands instead of starting again at zero.
  other = shared;
  EXPECT_EQ(other.count(), kThreads * kRounds);
}

}  // namespace

#include "ManagerSupport.hpp"

namespace {

class ZynVxManagerInquiries : public managertest::ManagerTest {};

TEST_F(ZynVxManagerInquiries, TheLibraryBuildsItsManagerAtLoadAndAFreshOneStandsInForIt) {
  ZynVxManager* const loaded = ZynVxManager::vxManager();
  ASSERT_NE(loaded, nullptr);
  {
    // While this object lives, vxManager() answers with its manager; at the end of the block the
    // one from before is current again.
    ZynVxManager::Fresh fresh;
    EXPECT_EQ(ZynVxManager::vxManager(), fresh.get());
    EXPECT_NE(fresh.get(), loaded);
  }
  EXPECT_EQ(ZynVxManager::vxManager(), loaded);
}

TEST_F(ZynVxManagerInquiries, QueueTypeOnlyOnAHandleOpenedForInquire) {
  ZynVxManager& manager = this->manager();
  const std::int32_t hconn = connect();
  const ZynVxQmgrHandle qmh(hconn, ZynString(u"QM1"), 0, 0);
  // The type can be asked for because the open options include VXOO_INQUIRE. The handle below is
  // opened for output alone, so its inquiry fails and the answer is -1.
  const std::int32_t inquire = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE);
  const std::int32_t plain = open(hconn, "OUT", VXOO_OUTPUT);
  EXPECT_EQ(manager.queueType(qmh, inquire), VXQT_LOCAL);
  EXPECT_EQ(manager.queueType(qmh, plain), -1);
  // A connection handle that is not open also gives -1, even with a good object handle.
  EXPECT_EQ(manager.queueType(ZynVxQmgrHandle(), inquire), -1);
}

TEST_F(ZynVxManagerInquiries, QueueCreationGivesTheTwentyCharactersOrLeavesTheText) {
  vx::admin::defineQueue("QM1", {"MODEL", vx::admin::QueueKind::model});
  ZynVxManager& manager = this->manager();
  const std::int32_t hconn = connect();
  VXOD desc = vxtest::od("MODEL");
  // Opening the model queue creates a dynamic queue whose name is generated from this pattern. The
  // open writes the real name back to desc.ObjectName, which is how the creation stamp is looked
  // up below.
  vxtest::name48(desc.DynamicQName, "AVX.*");
  const std::int32_t dynamic =
      open(hconn, "MODEL", VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE, nullptr, &desc);
  ASSERT_NE(dynamic, -1);
  ZynString text(u"");
  EXPECT_TRUE(manager.queueCreation(hconn, dynamic, text));
  // The first ten of the twenty characters are the date, as checked below.
  ASSERT_EQ(text.length(), 20);
  const std::string stamp = vx::admin::creationStamp(
      "QM1", vx::admin::fieldText(desc.ObjectName, sizeof desc.ObjectName));
  EXPECT_EQ(text.toUtf8(), stamp);
  EXPECT_EQ(text.substring(0, 10).toUtf8(), "2026-12-18");

  const std::int32_t plain = open(hconn, "OUT", VXOO_OUTPUT);
  // A failed inquiry must leave the caller's text untouched, so the result can be used only when
  // the call returns true.
  ZynString kept(u"kept");
  EXPECT_FALSE(manager.queueCreation(hconn, plain, kept));
  EXPECT_EQ(kept, ZynString(u"kept"));
}

}  // namespace

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "TestSupport.hpp"
#include "ZynVxMessages.hpp"

namespace {

namespace admin = vx::admin;
using managertest::ManagerTest;

// Adds fixed keys to the shared fixture, so that one thread can hold connections under several
// keys and a key can be used from several threads.
class ZynVxManagerTest : public ManagerTest {
 protected:
  // Keys the test connects under other than its own thread's; cleaned up at the end.
  static constexpr int kKeyA = 1000001;
  static constexpr int kKeyB = 1000002;

  // Asks vxManager() and not manager(), because a test may have dropped its manager and none
  // should be built just to be cleaned. A key without a connection costs nothing here, since its
  // clean-up makes no calls.
  void TearDown() override {
    if (ZynVxManager::vxManager())
      for (int key : {kKeyA, kKeyB}) ZynVxManager::vxManager()->threadCleanupInner(key);
    ManagerTest::TearDown();
  }

  // The name passed does not choose the queue manager: the connection still comes back as QM1. The
  // report flag decides whether a failed connect is logged.
  ZynVxConnection* connection(int key, bool report = false) {
    return manager().getQueueManager(key, report, ZynString(u"ignored"));
  }
};

TEST_F(ZynVxManagerTest, OneConnectionPerKeyConnectedOnce) {
  // Builds the manager now, so that its trial connect is out of the way before the calls are
  // cleared and counted.
  manager();
  admin::clearCalls();
  ZynVxConnection* a = connection(kKeyA);
  EXPECT_EQ(connection(kKeyA), a);
  // A second key gets a connect and an object of its own, even though the same thread asks for
  // both.
  ZynVxConnection* b = connection(kKeyB);
  EXPECT_NE(b, a);
  EXPECT_EQ(admin::callCount("VXCONN"), 2);
  EXPECT_EQ(manager().connectionCount(), 2u);
  EXPECT_NE(static_cast<std::int32_t>(*a), -1);
  EXPECT_EQ(a->getQMH().name(), ZynString(u"QM1"));
  EXPECT_EQ(a->queueManagerName(), ZynString(u"QM1"));
  EXPECT_FALSE(a->fastPath());
}

TEST_F(ZynVxManagerTest, AQueueManagerThatIsDownGivesTheKeysOneFailedConnectionEachTime) {
  manager();
  struct Case {
    std::int32_t reason;
    std::size_t itemsPerAttempt;
  };
  // The log entries depend on the reason: an unavailable queue manager is logged at each reported
  // attempt, so two attempts give two entries, while 2271 is not logged at all.
  for (const Case c : {Case{VXRC_Q_MGR_NOT_AVAILABLE, 1}, Case{2271, 0}}) {
    SCOPED_TRACE(c.reason);
    admin::setQueueManagerState("QM1", admin::QueueManagerState::down, c.reason);
    ZynLog::clear();
    admin::clearCalls();
    ZynVxConnection* first = connection(kKeyA, true);
    ZynVxConnection* second = connection(kKeyA, true);
    // Connected again each time, but one object per key, updated in place.
    EXPECT_EQ(admin::callCount("VXCONN"), 2);
    EXPECT_EQ(second, first);
    EXPECT_EQ(static_cast<std::int32_t>(*first), -1);
    std::int32_t cc = 0, rc = 0;
    EXPECT_FALSE(first->getQMH().open(&cc, &rc));
    EXPECT_EQ(cc, VXCC_FAILED);
    EXPECT_EQ(rc, c.reason);
    // The failed object is kept for its key but does not count as a connection.
    EXPECT_EQ(manager().connectionCount(), 0u);
    const auto items = test::recordsOf(ZynVxMessages::ConnectFailed);
    ASSERT_EQ(items.size(), 2 * c.itemsPerAttempt);
    if (!items.empty()) {
      EXPECT_EQ(items[0].kind, ZynLogKind::EventError);
      EXPECT_EQ(items[0].insertText(0), "QM1");
      EXPECT_EQ(items[0].insertText(1), "2");
      EXPECT_EQ(items[0].insertText(2), std::to_string(c.reason));
    }
    // Without report nothing is logged.
    connection(kKeyA, false);
    EXPECT_EQ(test::recordsOf(ZynVxMessages::ConnectFailed).size(), 2 * c.itemsPerAttempt);
  }

  // A holder of the failed object still reads it after the key has connected.
  ZynVxConnection* failed = connection(kKeyA);
  admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
  // The successful connect makes a new object and does not turn the failed one into it, so a
  // pointer taken earlier keeps reading -1 and hands out handles that are not open.
  ZynVxConnection* live = connection(kKeyA);
  EXPECT_NE(live, failed);
  EXPECT_NE(static_cast<std::int32_t>(*live), -1);
  EXPECT_EQ(static_cast<std::int32_t>(*failed), -1);
  EXPECT_EQ(
      failed->getQueue(ZynString(u""), ZynString(u"IN"), ZynVxQHandle::get, false, nullptr).open(),
      false);
}

TEST_F(ZynVxManagerTest, TheFirstSuccessfulConnectSetsTheParserDefaults) {
  // With the queue manager down, the trial connect of the new manager fails and leaves both
  // defaults at 0. Otherwise it would already have set them, and the connect below would have
  // nothing to do.
  admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
  manager();
  EXPECT_EQ(ZynParser::iDefaultEncoding, 0);
  EXPECT_EQ(ZynParser::iDefaultCcsid, 0);
  admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
  admin::clearCalls();
  connection(kKeyA);
  EXPECT_EQ(ZynParser::iDefaultEncoding, 546);
  EXPECT_EQ(ZynParser::iDefaultCcsid, 819);
  const auto calls = admin::calls();
  // The first object opened is the queue manager itself, for inquiry, and the single VXCLOSE shows
  // that it does not stay open.
  const auto open = std::find_if(calls.begin(), calls.end(),
                                 [](const admin::CallRecord& r) { return r.call == "VXOPEN"; });
  ASSERT_NE(open, calls.end());
  EXPECT_EQ(open->od->ObjectType, VXOT_Q_MGR);
  EXPECT_EQ(open->options, VXOO_INQUIRE);
  EXPECT_EQ(admin::callCount("VXCLOSE"), 1);

  // Later connects leave both alone.
  ZynParser::iDefaultEncoding = 273;
  ZynParser::iDefaultCcsid = 500;
  admin::clearCalls();
  connection(kKeyB);
  EXPECT_EQ(ZynParser::iDefaultEncoding, 273);
  EXPECT_EQ(ZynParser::iDefaultCcsid, 500);
  EXPECT_EQ(admin::callCount("VXINQ"), 0);
}

TEST_F(ZynVxManagerTest, AFailedInquiryLeavesTheCodedCharacterSetForTheNextConnect) {
  admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
  manager();
  admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
  admin::FaultRule inquiry;
  inquiry.call = "VXINQ";
  inquiry.reason = VXRC_SELECTOR_ERROR;
  admin::addFault(inquiry);
  connection(kKeyA);
  // The encoding is set without help from the inquiry, so it is there although the inquiry failed.
  // The character set stays at 0, which makes the next connect ask again.
  EXPECT_EQ(ZynParser::iDefaultEncoding, 546);
  EXPECT_EQ(ZynParser::iDefaultCcsid, 0);
  const auto items = test::recordsOf(ZynVxMessages::InquireFailed);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].insertText(2), std::to_string(VXRC_SELECTOR_ERROR));
  // The queue manager object is closed even though the inquiry on it failed.
  EXPECT_EQ(admin::openHandleCount("QM1", ""), 0);

  admin::FaultRule open;
  open.call = "VXOPEN";
  open.reason = VXRC_NOT_AUTHORIZED;
  admin::addFault(open);
  connection(kKeyB);
  EXPECT_EQ(test::recordsOf(ZynVxMessages::QueueManagerOpenFailed).size(), 1u);
  EXPECT_EQ(ZynParser::iDefaultCcsid, 0);
  EXPECT_EQ(manager().connectionCount(), 2u);  // neither failure fails the connect

  admin::clearFaults();
  // Without this clean-up the next call would return the existing connection of the key and make
  // no connect, so the character set would stay at 0.
  manager().threadCleanupInner(kKeyB);
  connection(kKeyB);
  EXPECT_EQ(ZynParser::iDefaultCcsid, 819);
}

TEST_F(ZynVxManagerTest, TheFastPathFlagSelectsTheExtendedConnect) {
  for (bool fastPath : {false, true}) {
    SCOPED_TRACE(fastPath);
    // The flag has to be in place before a manager is built, because the trial connect already
    // goes by it, as the counts below show.
    dropManager();
    ZynStartParameters::startParameters().setFastPath(fastPath);
    admin::clearCalls();
    manager();
    EXPECT_EQ(admin::callCount("VXCONNX"), fastPath ? 1 : 0);
    EXPECT_EQ(admin::callCount("VXCONN"), fastPath ? 0 : 1);
    admin::clearCalls();
    EXPECT_EQ(connection(kKeyA)->fastPath(), fastPath);
    const auto calls = admin::calls();
    ASSERT_FALSE(calls.empty());
    if (fastPath) {
      ASSERT_TRUE(calls[0].cno.has_value());
      EXPECT_EQ(calls[0].cno->Options, VXCNO_FASTPATH_BINDING);
      EXPECT_EQ(calls[0].cno->Version, VXCNO_VERSION_1);
    }
    // Destroying a manager cleans up the destroying thread's own key and no other, so this one
    // must be released before the next round drops the manager.
    manager().threadCleanupInner(kKeyA);
  }
}

TEST_F(ZynVxManagerTest, ThreadCleanupBacksOutDisconnectsAndForgetsTheKey) {
  manager();
  admin::clearCalls();
  // A key that has no connection is passed over without a single call to the queue manager.
  manager().threadCleanupInner(kKeyA);  // nothing to clean
  EXPECT_TRUE(admin::calls().empty());

  ZynVxConnection* first = connection(kKeyA);
  const std::int32_t hconn = *first;
  const std::int32_t hobj = open(hconn, "IN", VXOO_OUTPUT);
  // Put under syncpoint and left uncommitted: a disconnect without a backout before it would
  // commit the message, and the queue would then hold one.
  EXPECT_TRUE(ok(put(hconn, hobj, "uncommitted", VXPMO_SYNCPOINT)));
  admin::clearCalls();
  // The host's clean-up reaches the current manager through the registered callback.
  ZynThreadManager::instance().threadEnding(kKeyA);
  EXPECT_EQ(admin::callCount("VXBACK"), 1);
  EXPECT_EQ(admin::callCount("VXDISC"), 1);
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);  // backed out, not committed by the disconnect
  EXPECT_EQ(manager().connectionCount(), 0u);

  admin::clearCalls();
  // The key was forgotten, so asking again makes a real connect and does not find the old object.
  connection(kKeyA);
  EXPECT_EQ(admin::callCount("VXCONN"), 1);
}

TEST_F(ZynVxManagerTest, FailuresOfTheCleanupAreLoggedAndTheConnectionGoesAllTheSame) {
  manager();
  connection(kKeyA);
  // Both calls fail in the same clean-up: the failed backout must not keep the disconnect from
  // being tried, and neither may keep the connection in the manager.
  for (const char* call : {"VXBACK", "VXDISC"}) {
    admin::FaultRule fault;
    fault.call = call;
    fault.reason = VXRC_CONNECTION_BROKEN;
    admin::addFault(fault);
  }
  manager().threadCleanupInner(kKeyA);
  const auto backout = test::recordsOf(ZynVxMessages::BackoutFailed);
  ASSERT_EQ(backout.size(), 1u);
  EXPECT_EQ(backout[0].text, "Error on transaction rollback");
  EXPECT_EQ(backout[0].insertText(0), "QM1");
  const auto disconnect = test::recordsOf(ZynVxMessages::DisconnectFailed);
  ASSERT_EQ(disconnect.size(), 1u);
  EXPECT_EQ(disconnect[0].kind, ZynLogKind::EventWarning);
  EXPECT_EQ(manager().connectionCount(), 0u);
}

// Two threads connect one key at once: both pass the connect before either inserts, and the
// second inserts only once the first has returned, so the second loses. The loser disconnects
// its own connection, unless its connect was answered 2002: then the queue manager gave back a
// handle the losing thread already held, which belongs to another connection and stays.
TEST_F(ZynVxManagerTest, TwoThreadsConnectingOneKeyLeaveOneLiveConnection) {
  struct Case {
    const char* label;
    bool loserAlreadyConnected;
    std::int32_t loserReason;
    std::int32_t disconnects;
    std::int32_t connectionsLeft;  // on the queue manager while the key is connected
  };
  const Case cases[] = {
      {"a connect of its own", false, VXRC_NONE, 1, 1},
      {"a handle already held", true, VXRC_ALREADY_CONNECTED, 0, 2},
  };
  manager();
  // The listener below waits for a service trace line, which has to be enabled for the two threads
  // to meet there.
  test::ScopedLogLevel level(ZynLog::ServiceTraceLevel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each waits at the trace line that lies between the connect and the insert: the winner
    // until the loser is there too, the loser until the winner has returned.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    // Stays 0 until the losing thread enters its id; the listener compares ids to tell which of
    // the two is calling.
    std::int32_t loserKey = 0;
    bool winnerDone = false;
    bool timedOut = false;
    // Runs on the thread that logs, so waiting here holds that thread between its connect and its
    // insert. The winner goes on once two have arrived, the loser once the winner has returned.
    ZynLog::setListener([&](const ZynLogRecord& record) {
      if (record.label != "Allocating new ZynVxConnection object for this thread") return;
      std::unique_lock<std::mutex> lock(mutex);
      ++arrived;
      changed.notify_all();
      const bool loser = ZynOsQuery::getThreadId() == loserKey;
      // The time limit keeps a missed meeting from hanging the test; it is noted and fails the
      // assertion after the joins.
      if (!changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return loser ? winnerDone : arrived >= 2; }))
        timedOut = true;
    });
    admin::clearCalls();
    ZynVxConnection* results[2] = {};
    std::int32_t loserOwn = -1;
    std::thread::id loserThread;
    std::thread winner([&] {
      results[0] = connection(kKeyA);
      std::lock_guard<std::mutex> lock(mutex);
      winnerDone = true;
      changed.notify_all();
    });
    std::thread loser([&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex before this thread connects, so the listener knows the loser by the
        // time it reaches the trace line.
        loserKey = ZynOsQuery::getThreadId();
      }
      loserThread = std::this_thread::get_id();
      // Connecting first on the same thread makes the manager's own connect come back with 2002
      // and the handle the thread already has.
      if (c.loserAlreadyConnected) loserOwn = connect();
      results[1] = connection(kKeyA);
    });
    winner.join();
    loser.join();
    // The listener refers to locals of this round, so it has to go before they do.
    ZynLog::setListener({});
    ASSERT_FALSE(timedOut);
    ASSERT_NE(results[0], nullptr);
    EXPECT_EQ(results[1], results[0]);
    std::vector<admin::CallRecord> loserConnects;
    // Filtered by thread, since both threads connect. When the loser connected on its own first,
    // it has two records, and the last one is the manager's.
    for (const auto& record : admin::calls())
      if (record.call == "VXCONN" && record.thread == loserThread) loserConnects.push_back(record);
    ASSERT_FALSE(loserConnects.empty());
    EXPECT_EQ(loserConnects.back().reason, c.loserReason);
    // Two connects come from the manager, one for each thread, and a third is the one the loser
    // may have made itself.
    EXPECT_EQ(admin::callCount("VXCONN"), c.loserAlreadyConnected ? 3 : 2);
    EXPECT_EQ(admin::callCount("VXDISC"), c.disconnects);
    EXPECT_EQ(admin::connectionCount("QM1"), c.connectionsLeft);
    if (c.loserAlreadyConnected) {
      // The handle the loser held beforehand must still work, which it would not if the manager
      // had disconnected it along with the lost attempt.
      EXPECT_NE(open(loserOwn, "IN", VXOO_OUTPUT), -1);
    }
    EXPECT_EQ(manager().connectionCount(), 1u);
    manager().threadCleanupInner(kKeyA);
    // The key's connection goes, leaving 0 in the first case and the loser's own one in the
    // second, which the test then disconnects itself.
    EXPECT_EQ(admin::connectionCount("QM1"), c.connectionsLeft - 1);
    if (loserOwn != -1) {
      vxtest::Codes codes;
      VXDISC(&loserOwn, &codes.cc, &codes.rc);
    }
  }
}

// The connect that sets the parser defaults opens the queue-manager object, inquires its coded
// character set and closes it again; a failure of any of the three is logged with its codes, and
// the connect stands.
TEST_F(ZynVxManagerTest, EachFailedCallOfTheParserDefaultsIsLoggedAndTheConnectStands) {
  struct Case {
    const char* call;
    std::int32_t reason;
    std::uint32_t number;
    const char* text;
    std::vector<std::string> inserts;
    std::int32_t ccsid;  // after the connect
  };
  // The character set shows how far each connect got. A failed open or inquiry leaves it at 0,
  // while a failed close comes after the value was read, so 819 stands.
  const Case cases[] = {
      {"VXOPEN",
       VXRC_NOT_AUTHORIZED,
       ZynVxMessages::QueueManagerOpenFailed,
       "VXOPEN() failed on queue manager",
       {"2", std::to_string(VXRC_NOT_AUTHORIZED), "QM1"},
       0},
      {"VXINQ",
       VXRC_SELECTOR_ERROR,
       ZynVxMessages::InquireFailed,
       "VXINQ() failed",
       {"", "2", std::to_string(VXRC_SELECTOR_ERROR)},
       0},
      {"VXCLOSE",
       VXRC_HOBJ_ERROR,
       ZynVxMessages::QueueManagerCloseFailed,
       "VXCLOSE() failed for queue manager object",
       {"2", std::to_string(VXRC_HOBJ_ERROR)},
       819},
  };
  manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ZynParser::iDefaultCcsid = 0;  // so that the connect asks
    admin::FaultRule fault;
    fault.call = c.call;
    fault.reason = c.reason;
    admin::addFault(fault);
    ZynLog::clear();
    EXPECT_NE(static_cast<std::int32_t>(*connection(kKeyA)), -1);
    EXPECT_EQ(manager().connectionCount(), 1u);
    EXPECT_EQ(ZynParser::iDefaultCcsid, c.ccsid);
    // Checks all three message numbers, so that a failed open, for example, does not also lead to
    // an entry about the inquiry or the close.
    for (std::uint32_t number :
         {ZynVxMessages::QueueManagerOpenFailed, ZynVxMessages::InquireFailed,
          ZynVxMessages::QueueManagerCloseFailed})
      EXPECT_EQ(ZynLog::count(number), number == c.number ? 1u : 0u) << number;
    const auto items = test::recordsOf(c.number);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ZynLogKind::EventError);
    EXPECT_EQ(items[0].text, c.text);
    EXPECT_EQ(items[0].source, "ComKovVXConnectionManager");
    std::vector<std::string> inserts;
    for (std::size_t i = 0; i < items[0].inserts.size(); ++i)
      inserts.push_back(items[0].insertText(i));
    EXPECT_EQ(inserts, c.inserts);
    // Cleaned up so that the next case connects again, with the fault then removed so that the
    // next case fails at its own call alone.
    manager().threadCleanupInner(kKeyA);
    admin::clearFaults();
  }
}

// A manager being destroyed backs out and disconnects the connection of the thread destroying
// it, and leaves every other key's connection as it is.
TEST_F(ZynVxManagerTest, TheDestructorCleansUpTheDestroyingThreadsOwnKeyOnly) {
  manager();
  // Made under the key of the thread that will destroy the manager.
  const std::int32_t own = *connection(threadKey());
  // On a thread of its own: the queue manager would give this thread's handle back (2002).
  std::int32_t other = -1;
  std::thread([&] { other = *connection(kKeyA); }).join();
  ASSERT_NE(other, own);
  const std::int32_t hobj = open(own, "IN", VXOO_OUTPUT);
  ASSERT_TRUE(ok(put(own, hobj, "uncommitted", VXPMO_SYNCPOINT)));
  admin::clearCalls();
  dropManager();
  std::vector<std::pair<std::string, std::int32_t>> made;
  for (const auto& record : admin::calls()) made.emplace_back(record.call, record.hconn);
  // Backout first, then disconnect, both on the destroying thread's handle. The exact list also
  // rules out a call on the other connection.
  EXPECT_EQ(made,
            (std::vector<std::pair<std::string, std::int32_t>>{{"VXBACK", own}, {"VXDISC", own}}));
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);
  // What remains is the other key's connection, and the open that follows shows that it still
  // works.
  EXPECT_EQ(admin::connectionCount("QM1"), 1);
  EXPECT_NE(open(other, "OUT", VXOO_OUTPUT), -1);
}

// A key's failed-connect object lasts until the key's clean-up and no longer: before it, a
// failed connect from another thread gets the same object; after it, an object of its own,
// made for the thread that asks, whether the key connected in between or not.
TEST_F(ZynVxManagerTest, TheThreadCleanupReleasesTheKeysFailedConnectObject) {
  manager();
  for (bool connectedBetween : {false, true}) {
    SCOPED_TRACE(connectedBetween ? "connected before the clean-up" : "failing until the clean-up");
    // A different key for each variant, so that the second does not start with anything the first
    // left behind.
    const int key = connectedBetween ? kKeyB : kKeyA;
    // The key's connection and the id of the thread of its own that asked for it.
    auto connectOnNewThread = [&] {
      // Each call uses a new thread under the same key, so the id kept in the object tells for
      // which request it was made.
      std::pair<ZynVxConnection*, std::int32_t> made{nullptr, 0};
      std::thread([&] {
        made.second = ZynOsQuery::getThreadId();
        made.first = connection(key);
      }).join();
      return made;
    };
    admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
    const auto first = connectOnNewThread();
    ASSERT_EQ(static_cast<std::int32_t>(*first.first), -1);
    EXPECT_EQ(first.first->threadId(), first.second);
    const auto again = connectOnNewThread();
    EXPECT_EQ(again.first, first.first);
    // The object still carries the first thread's id although another thread asked this time: it
    // is shared by key and not made again.
    EXPECT_EQ(again.first->threadId(), first.second);
    if (connectedBetween) {
      admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
      // The key now has a live connection besides its failed object, and the clean-up has to
      // release both.
      ASSERT_NE(static_cast<std::int32_t>(*connection(key)), -1);
      admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
    }
    manager().threadCleanupInner(key);
    const auto after = connectOnNewThread();
    ASSERT_EQ(static_cast<std::int32_t>(*after.first), -1);
    // The thread id is compared and not the address, because a new object may be placed where the
    // released one was.
    EXPECT_EQ(after.first->threadId(), after.second);
    EXPECT_NE(after.second, first.second);
  }
  admin::setQueueManagerState("QM1", admin::QueueManagerState::running);
}

// One value to try on one attribute. The range is the text expected as the third insert of the
// refusal, and it is left empty for values that are accepted.
struct AttributeCase {
  const char16_t* name;
  const char16_t* value;
  bool accepted;
  const char* range;
};

class ZynVxManagerAttributes : public ManagerTest,
                               public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ZynVxManagerAttributes, AreValidatedAndTheOldValueStaysOnRefusal) {
  const AttributeCase& c = GetParam();
  const ZynString name(c.name);
  // Read before the attempt, so that a refused value can be shown to have changed nothing.
  const ZynString before = manager().getAttribute(name);
  if (c.accepted) {
    EXPECT_EQ(&manager().setAttribute(name, ZynString(c.value)), &manager());
    EXPECT_EQ(manager().getAttribute(name), ZynString(c.value));
    return;
  }
  try {
    manager().setAttribute(name, ZynString(c.value));
    FAIL() << "accepted";
  } catch (const ZynConfigurationException& e) {
    EXPECT_EQ(e.number(), ZynHostMessages::InvalidAttributeValue);
    EXPECT_EQ(e.text(), "Invalid attribute value");
    ASSERT_EQ(e.inserts().size(), 3u);
    // The inserts are the attribute's name, the refused value as it was given, and the permitted
    // range.
    EXPECT_EQ(e.inserts()[0].text, name.toUtf8());
    EXPECT_EQ(e.inserts()[1].text, ZynString(c.value).toUtf8());
    EXPECT_EQ(e.inserts()[2].text, c.range);
    EXPECT_EQ(e.sourceName(), "ComKovVXConnectionManager");
  }
  EXPECT_EQ(manager().getAttribute(name), before);
}

// Both limits are inclusive: 10 is accepted and 9 refused for the size, 1 accepted and 0 refused
// for the timeout. Text that is not a number is refused with the same range message.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ZynVxManagerAttributes,
    ::testing::Values(AttributeCase{u"queueCacheMaxSize", u"10", true, ""},
                      AttributeCase{u"queueCacheMaxSize", u"9", false, "n >= 10"},
                      AttributeCase{u"queueCacheMaxSize", u"many", false, "n >= 10"},
                      AttributeCase{u"queueCacheTimeout", u"1", true, ""},
                      AttributeCase{u"queueCacheTimeout", u"0", false, "n >= 1"},
                      AttributeCase{u"queueCacheTimeout", u"-5", false, "n >= 1"}));

TEST_F(ZynVxManagerTest, AttributesAreReportedAfterTheBaseAndPersistedByTheHost) {
  EXPECT_EQ(manager().getAttribute(ZynString(u"queueCacheMaxSize")), ZynString(u"10"));
  EXPECT_EQ(manager().getAttribute(ZynString(u"queueCacheTimeout")), ZynString(u"300"));
  // An unknown name reads as null but cannot be set: setting it throws.
  EXPECT_TRUE(manager().getAttribute(ZynString(u"other")).isNull());
  EXPECT_THROW(manager().setAttribute(ZynString(u"other"), ZynString(u"1")),
               ZynConfigurationException);

  ZynResource::List names;
  // With false the list holds the names with empty values; with true, further down, it holds the
  // current values too.
  manager().reportAllAttributes(names, false);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].name, ZynString(u"queueCacheMaxSize"));
  EXPECT_EQ(names[1].name, ZynString(u"queueCacheTimeout"));
  EXPECT_TRUE(names[0].value.isEmpty() && names[1].value.isEmpty());

  // Unlike setAttribute(), this also stores the accepted value with the host, which is where the
  // next manager picks it up.
  manager().changeAttribute(ZynString(u"queueCacheMaxSize"), ZynString(u"25"));
  manager().changeAttribute(ZynString(u"queueCacheTimeout"), ZynString(u"60"));
  EXPECT_THROW(manager().changeAttribute(ZynString(u"queueCacheTimeout"), ZynString(u"0")),
               ZynConfigurationException);
  ZynResource::List values;
  manager().reportAllAttributes(values, true);
  EXPECT_EQ(values[0].value, ZynString(u"25"));
  EXPECT_EQ(values[1].value, ZynString(u"60"));

  // The next manager of the process finds the accepted values, not the refused one.
  dropManager();
  EXPECT_EQ(manager().getAttribute(ZynString(u"queueCacheMaxSize")), ZynString(u"25"));
  EXPECT_EQ(manager().getAttribute(ZynString(u"queueCacheTimeout")), ZynString(u"60"));
  EXPECT_EQ(manager().queueCacheMaxSize(), 25);
}

TEST_F(ZynVxManagerTest, ARefusedPersistedValueLeavesTheDefault) {
  // Stores the value directly, without the check that setting the attribute would make, so that
  // the next manager meets a 5 below the minimum of 10.
  manager().persistAttribute(ZynString(u"queueCacheMaxSize"), ZynString(u"5"));
  dropManager();
  ZynLog::clear();
  // This call builds the new manager, which reads the stored value, logs the refusal once and
  // keeps its default of 10.
  EXPECT_EQ(manager().queueCacheMaxSize(), 10);
  EXPECT_EQ(ZynLog::count(ZynHostMessages::InvalidAttributeValue), 1u);
}

// Adds nothing of its own; it lets the test construct a manager directly while another is current.
class SecondManager : public ZynVxManager {};

TEST_F(ZynVxManagerTest, ASecondManagerIsRefused) {
  ZynVxManager* const current = ZynVxManager::vxManager();
  ASSERT_NE(current, nullptr);
  try {
    SecondManager second;
    FAIL() << "a second manager was built";
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), ZynVxMessages::UnreachableSwitchDefault);
    EXPECT_EQ(e.text(), "Tried to create two vx managers");
    ASSERT_EQ(e.inserts().size(), 1u);
    EXPECT_EQ(e.inserts()[0].text, "Attempt to create two VX manager instances");
  }
  // The refused construction must not have replaced or cleared the manager that was current.
  EXPECT_EQ(ZynVxManager::vxManager(), current);
}

TEST_F(ZynVxManagerTest, TheHostsTransactionVerbsRunOnTheCallingThreadsConnection) {
  manager();
  admin::clearCalls();
  EXPECT_TRUE(manager().beginCoordinatedTransaction());  // connects the thread
  EXPECT_EQ(admin::callCount("VXCONN"), 1);
  // The same connection is reached as an object, as a bare handle and as a yes or no answer; the
  // single VXCONN above was made by the begin.
  const std::int32_t hconn = *manager().vxConnInternal(false);
  EXPECT_EQ(manager().vxConnNative(false), hconn);
  EXPECT_TRUE(manager().vxConn(false));
  const std::int32_t hobj = open(hconn, "IN", VXOO_OUTPUT);
  EXPECT_TRUE(ok(put(hconn, hobj, "one", VXPMO_SYNCPOINT)));
  // The commit makes the first message count, so the depth is 1. The second message is rolled back
  // and the depth stays at 1.
  EXPECT_TRUE(manager().commitCurrentTransaction());
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  EXPECT_TRUE(ok(put(hconn, hobj, "two", VXPMO_SYNCPOINT)));
  EXPECT_TRUE(manager().rollbackCurrentTransaction());
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  const auto calls = admin::calls();
  const auto begin = std::find_if(calls.begin(), calls.end(),
                                  [](const admin::CallRecord& r) { return r.call == "VXBEGIN"; });
  ASSERT_NE(begin, calls.end());
  // The identifier fills its four characters with blanks and has no terminating NUL, so the length
  // is given.
  EXPECT_EQ(std::string(begin->bo->StrucId, 4), "BO  ");

  struct Case {
    const char* call;
    // A pointer to the member function lets one loop run all three verbs through the same checks.
    bool (ZynVxManager::*verb)();
    std::uint32_t number;
    const char* text;
  };
  const Case cases[] = {
      {"VXCMIT", &ZynVxManager::commitCurrentTransaction, ZynVxMessages::CommitFailed,
       "Unable to issue VXCMIT for QueueManager"},
      {"VXBEGIN", &ZynVxManager::beginCoordinatedTransaction, ZynVxMessages::BeginFailed,
       "Unable to start coordinated transaction; VXBEGIN failed"},
      {"VXBACK", &ZynVxManager::rollbackCurrentTransaction, ZynVxMessages::BackoutFailed,
       "Unable to issue VXBACK for QueueManager"},
  };
  // Each failure turns into a false result and one log entry with the queue manager's name, the
  // completion code and the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ZynLog::clear();
    admin::FaultRule fault;
    fault.call = c.call;
    fault.reason = VXRC_CONNECTION_BROKEN;
    admin::addFault(fault);
    EXPECT_FALSE((manager().*c.verb)());
    const auto items = test::recordsOf(c.number);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, c.text);
    EXPECT_EQ(items[0].insertText(0), "QM1");
    EXPECT_EQ(items[0].insertText(1), "2");
    EXPECT_EQ(items[0].insertText(2), std::to_string(VXRC_CONNECTION_BROKEN));
  }
}

TEST_F(ZynVxManagerTest, ConnectionQueriesAnswerForAThreadThatCannotConnect) {
  // Set before the manager exists, so its trial connect fails as well and the queries below still
  // have to answer without a connection.
  admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
  EXPECT_EQ(manager().vxConnNative(false), -1);
  EXPECT_FALSE(manager().vxConn(false));
  EXPECT_EQ(static_cast<std::int32_t>(*manager().vxConnInternal(false)), -1);
  EXPECT_FALSE(manager().commitCurrentTransaction());
  // The commit without a connection is logged like any other failed commit.
  EXPECT_EQ(ZynLog::count(ZynVxMessages::CommitFailed), 1u);
}

// Neither at the field's width nor at a NUL inside, where the queue manager would end it; and
// a name the local code page cannot hold (a lone surrogate) fails the same way, from the
// manager's construction (its trial connect) on.
TEST_F(ZynVxManagerTest, AQueueManagerNameThatDoesNotFitItsFieldOrConvertFailsTheConnect) {
  // The length is passed on its own below, so the string keeps the NUL and the X behind it.
  const char16_t withNul[] = {u'Q', u'M', u'1', 0, u'X'};
  const char16_t lone[] = {u'Q', u'M', 0xDC00};
  for (const ZynString& name :
       {ZynString(std::u16string(49, u'Q')), ZynString(withNul, 5), ZynString(lone, 3)}) {
    SCOPED_TRACE(name.length());
    // The old manager goes first, so that the next one is built, trial connect included, with the
    // bad name.
    dropManager();
    ZynStartParameters::startParameters().setQueueManagerName(name);
    manager();
    admin::clearCalls();
    ZynLog::clear();
    EXPECT_EQ(static_cast<std::int32_t>(*connection(kKeyA, true)), -1);
    // The name is turned down before the queue manager is called, and the reason in the log entry
    // is supplied without it.
    EXPECT_EQ(admin::callCount("VXCONN"), 0);
    const auto items = test::recordsOf(ZynVxMessages::ConnectFailed);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].insertText(2), std::to_string(VXRC_Q_MGR_NAME_ERROR));
    manager().threadCleanupInner(kKeyA);
  }
}

}  // namespace

namespace {

// Many threads, each on its own connection and cache through handle locks, while a host thread
// reads and changes the manager's attributes.
TEST_F(ZynVxManagerTest, ManyThreadsEachUseTheirOwnConnectionAndCache) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  constexpr int kQueues = 4;
  for (int q = 0; q < kQueues; ++q) admin::defineQueue("QM1", {"LOAD." + std::to_string(q)});
  // The trial connect made here has already settled the parser defaults, so the opens counted at
  // the end are those of the workers' queues alone.
  manager();
  admin::clearCalls();

  std::atomic<int> puts{0}, gets{0}, failures{0}, finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Each thread starts at another queue and moves on by one each round: thread 1 takes
        // queues 1, 2, 3, 0 and so on. All of them thus pass through all four queues.
        const ZynString queue = ZynString::fromAscii("LOAD." + std::to_string((t + i) % kQueues));
        {
          // The inner block ends the put lock before the get lock is taken, so the thread holds
          // one handle at a time.
          ZynVxHandleLock lock;
          VXMD descriptor = vxtest::md();
          lock.acquireForPut(ZynString(u""), queue, true, &descriptor, false, false, nullptr,
                             false);
          if (!lock.handle().open()) {
            ++failures;
            continue;
          }
          if (ok(put(*lock.getQMC(), lock.handle(), "m" + std::to_string(t))))
            ++puts;
          else
            ++failures;
        }
        ZynVxHandleLock lock;
        lock.acquireForGet(queue, true, nullptr, false);
        if (!lock.handle().open()) {
          ++failures;
          continue;
        }
        // A get that brings nothing is not counted as a failure; what was not fetched must turn up
        // in the queue depths instead.
        if (get(*lock.getQMC(), lock.handle(), VXGMO_NO_SYNCPOINT).codes.cc == VXCC_OK) ++gets;
      }
      // The host ends the thread: its clean-up runs on the thread itself.
      ZynThreadManager::instance().threadEnding(ZynOsQuery::getThreadId());
      // Counted after the clean-up, so the host thread keeps changing attributes while connections
      // are being taken down.
      ++finished;
    });
  }
  std::thread host([&] {
    for (int i = 0; finished < kThreads; ++i) {
      // Runs through 1 to 500 and so stays within the accepted range; a refused value would throw
      // out of the thread and end the process.
      manager().setAttribute(ZynString(u"queueCacheTimeout"), zynIntToWcs(1 + i % 500));
      ZynResource::List attributes;
      manager().reportAllAttributes(attributes, true);
      if (attributes.size() != 2) ++failures;
      (void)manager().connectionCount();
      std::this_thread::yield();
    }
  });
  for (auto& worker : workers) worker.join();
  host.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(puts, kThreads * kRounds);
  int left = 0;
  for (int q = 0; q < kQueues; ++q) left += admin::depth("QM1", "LOAD." + std::to_string(q));
  // Checked as a sum because it does not matter which thread fetched which message: the 1200 that
  // were put are either fetched or still queued.
  EXPECT_EQ(gets + left, puts);
  // Every thread opened each queue once for put and once for get, and reused the handles.
  EXPECT_EQ(admin::callCount("VXCONN"), kThreads);
  // 8 threads, 4 queues and 2 kinds of use make 64 opens for 1200 rounds; a higher number would
  // mean that cached handles were not reused.
  EXPECT_EQ(admin::callCount("VXOPEN"), kThreads * kQueues * 2);
  EXPECT_EQ(manager().connectionCount(), 0u);
  EXPECT_EQ(admin::connectionCount("QM1"), 0);
}

}  // namespace
