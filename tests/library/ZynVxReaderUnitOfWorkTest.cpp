// The reader's units of work against the queue manager's record and the database manager's: the
// idle commit leaves an unfinished group alone, and under commit by message group takes a message
// outside any group only when it is pending by count; the clean-up of an ending reader backs out
// only what is still open, a rollback notice the participants refuse is logged and the back-out
// goes on, and a connection that breaks at a get commits nothing and is connected again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ReaderSupport.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxMessageContext.hpp"

namespace {

using readertest::Attribute;
using readertest::kLimitMs;
using readertest::ReaderTest;
using readertest::waitUntil;
using readertest::wox;
namespace admin = vx::admin;
using Db = ZynDatabaseManager::Call;

int countOf(const std::vector<Db>& calls, Db call) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Member seq of a group of three, all with one GroupId.
VXMD member(std::int32_t seq) {
  VXMD md = vxtest::md();
  std::memset(md.GroupId, 0x47, sizeof md.GroupId);
  md.MsgSeqNumber = seq;
  md.MsgFlags = seq == 3 ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
  return md;
}

int idleGets() {
  int n = 0;
  for (const auto& call : admin::calls())
    if (call.call == "VXGET" && call.reason == VXRC_NO_MSG_AVAILABLE) ++n;
  return n;
}

std::int32_t hconnOf(const ZynMessageAssembly& assembly) {
  return static_cast<std::int32_t>(
      *ZynVxMessageContext::of(assembly.messageContext())->iConnection);
}

class UnitOfWorkReaderTest : public ReaderTest {
 protected:
  // Each case starts on an empty queue of its own.
  static void freshQueue(const admin::QueueDefinition& definition) {
    admin::deleteQueue("QM1", definition.name);
    admin::defineQueue("QM1", definition);
  }
  // Deletes the node as stopReaders does, but keeps the flow and its pool: the threads do not
  // end yet, so what is recorded is the readers' own, without the connections' clean-up.
  void deleteNode() {
    std::atomic<bool> done{false};
    std::thread host([&] {
      iFlow->node.reset();
      done = true;
    });
    EXPECT_TRUE(pumping([&] { return done.load(); }));
    host.join();
  }
};

// Messages 1 and 2 of a group of three are on the queue: the gets that find it empty commit
// neither, whether the flow is coordinated (a unit of work is open) or counts pending work. A
// reader granted a further reader, which leaves after a pass without a message, stays while its
// group is open: leaving would commit it.
TEST_F(UnitOfWorkReaderTest, AnIdleReaderCommitsNoGroupBeforeItsLastMessage) {
  struct Case {
    const char16_t* coordinated;
    const char16_t* commitCount;
    const char16_t* instances = u"0";
  };
  // With a further reader, uncoordinated: a coordinated one's empty passes commit units of
  // their own.
  const std::vector<Case> cases = {{u"no", u"1"},  {u"no", u"3"},       {u"yes", u"1"},
                                   {u"yes", u"3"}, {u"no", u"1", u"1"}, {u"no", u"3", u"1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.coordinated[0] == u'y' ? "coordinated" : "uncoordinated") +
                 ", commit count " + static_cast<char>(c.commitCount[0]) +
                 ", additional instances " + static_cast<char>(c.instances[0]));
    node({{u"commitByMessageGroup", u"yes"}, {u"transactionMode", u"yes"}},
         {{u"coordinatedTransaction", c.coordinated},
          {u"commitCount", c.commitCount},
          {u"commitInterval", u"1"},
          {u"additionalInstances", c.instances}});
    iDatabase->reset();
    for (std::int32_t seq = 1; seq <= 2; ++seq) admin::putMessage("QM1", "IN", member(seq), {'g'});
    start();
    ASSERT_TRUE(outReceived(2));
    ASSERT_TRUE(pumping([] { return idleGets() >= 3; }));
    EXPECT_EQ(admin::callCount("VXCMIT"), 0);
    for (const auto& m : admin::messages("QM1", "IN"))
      EXPECT_EQ(m.state, admin::MessageState::uncommittedGet);
    EXPECT_EQ(countOf(iDatabase->calls(), Db::CommitOutstandingTxns), 0);
    EXPECT_EQ(countOf(iDatabase->calls(), Db::InformParticipantsOfCommit), 0);

    // The last message commits the whole group, with its database work.
    admin::putMessage("QM1", "IN", member(3), {'g'});
    ASSERT_TRUE(outReceived(3));
    // The participants hear of the commit after the queue manager has made it.
    const Db committed =
        c.coordinated[0] == u'y' ? Db::InformParticipantsOfCommit : Db::CommitOutstandingTxns;
    EXPECT_TRUE(pumping([&] {
      return admin::messages("QM1", "IN").empty() && countOf(iDatabase->calls(), committed) >= 1;
    }));
    EXPECT_EQ(admin::callCount("VXBACK"), 0);
    stopReaders();
  }
}

// Commit by message group: a message outside any group is the last of none, so its commit does
// nothing, whatever the commit count. With commit count 1 nothing is pending either, so the gets
// that find the queue empty leave it uncommitted: the last message of the next group commits it
// with that group. With commit count 3 it is pending, and the idle commit takes it.
TEST_F(UnitOfWorkReaderTest, AMessageOutsideAnyGroupWaitsForAGroupsLastOrItsPendingCount) {
  struct Case {
    const char16_t* commitCount;
    bool idleCommits;
  };
  const std::vector<Case> cases = {{u"1", false}, {u"3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("commit count ") + static_cast<char>(c.commitCount[0]));
    freshQueue({"IN"});
    node({{u"commitByMessageGroup", u"yes"}, {u"transactionMode", u"yes"}},
         {{u"commitCount", c.commitCount}, {u"commitInterval", u"1"}});
    put("alone");
    start();
    ASSERT_TRUE(outReceived(1));
    ASSERT_TRUE(pumping([] { return idleGets() >= 3; }));
    const auto left = admin::messages("QM1", "IN");
    if (c.idleCommits) {
      EXPECT_EQ(admin::callCount("VXCMIT"), 1);
      EXPECT_TRUE(left.empty());
    } else {
      EXPECT_EQ(admin::callCount("VXCMIT"), 0);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].state, admin::MessageState::uncommittedGet);
      for (std::int32_t seq = 1; seq <= 3; ++seq)
        admin::putMessage("QM1", "IN", member(seq), {'g'});
      ASSERT_TRUE(outReceived(4));
      EXPECT_TRUE(pumping([] { return admin::messages("QM1", "IN").empty(); }));
      EXPECT_EQ(admin::callCount("VXCMIT"), 1);
    }
    EXPECT_EQ(admin::callCount("VXBACK"), 0);
    stopReaders();
  }
}

// A reader that ends after its work was committed (a termination from the flow, or its node
// deleted) backs nothing out and tells no participant of a rollback; one that ends with a group
// still open backs that out, and its message, processed and not in hand, is given back: it did
// not fail. So too when the deletion began while the message was in the flow.
TEST_F(UnitOfWorkReaderTest, AnEndingReaderBacksOutOnlyWhatIsStillOpen) {
  struct Case {
    const char* what;
    bool terminate;  // else the node is deleted
    bool coordinated;
    bool groupOpen;
    bool inFlow = false;  // the deletion begins while the flow has the message
  };
  const std::vector<Case> cases = {
      {"termination", true, false, false},
      {"coordinated termination", true, true, false},
      {"deletion", false, false, false},
      {"coordinated deletion", false, true, false},
      {"deletion with a group open", false, false, true},
      {"coordinated deletion with a group open", false, true, true},
      {"deletion with a group open, begun in the flow", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshQueue({"IN"});
    ZynVxInputNodeProbe::clearGiveBacks();
    node({{u"commitByMessageGroup", c.groupOpen ? u"yes" : u"no"}, {u"transactionMode", u"yes"}},
         {{u"coordinatedTransaction", c.coordinated ? u"yes" : u"no"}});
    iDatabase->reset();
    ZynLog::clear();
    if (c.terminate)
      iOut->setAction([](const ZynMessageAssembly&) {
        zynThrow(ZYN_EXCEPTION(ZynTerminationException, nullptr, "downstream", 1, "stop"));
      });
    const auto inFlow = std::make_shared<std::atomic<bool>>(false);
    const auto gate = std::make_shared<std::atomic<bool>>(false);
    if (c.inFlow)
      iOut->setAction([inFlow, gate](const ZynMessageAssembly&) {
        *inFlow = true;
        EXPECT_TRUE(waitUntil([&] { return gate->load(); }));
      });
    if (c.groupOpen)
      admin::putMessage("QM1", "IN", member(1), {'g'});
    else
      put("one");
    start();
    ASSERT_TRUE(outReceived(1));
    if (c.inFlow) {
      // The node's deletion waits for the reader in the flow, whose pass then ends.
      ASSERT_TRUE(waitUntil([&] { return inFlow->load(); }));
      ZynVxInputNode& input = *iFlow->node;
      std::atomic<bool> done{false};
      std::thread host([&] {
        iFlow->node.reset();
        done = true;
      });
      const bool terminating = waitUntil([&] { return ZynVxInputNodeProbe::terminating(input); });
      *gate = true;
      EXPECT_TRUE(pumping([&] { return done.load(); }));
      host.join();
      ASSERT_TRUE(terminating);
    } else if (c.terminate) {
      ASSERT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 0, kLimitMs));
    } else {
      ASSERT_TRUE(pumping([] { return idleGets() >= 2; }));
      deleteNode();
    }
    const auto db = iDatabase->calls();
    if (c.groupOpen) {
      EXPECT_EQ(admin::callCount("VXBACK"), 1);
      EXPECT_EQ(countOf(db, c.coordinated ? Db::InformParticipantsOfRollback
                                          : Db::RollbackOutstandingTxns),
                1);
      const auto left = admin::messages("QM1", "IN");
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].descriptor.BackoutCount, 1);
      EXPECT_EQ(ZynVxGiveBacks::process().failures(
                    ZynString(u"IN"), ZynVxGiveBacks::Identity::of(left[0].descriptor), 1),
                0);
    } else {
      EXPECT_EQ(admin::callCount("VXBACK"), 0);
      EXPECT_EQ(countOf(db, Db::RollbackOutstandingTxns), 0);
      EXPECT_EQ(countOf(db, Db::InformParticipantsOfRollback), 0);
      EXPECT_TRUE(admin::messages("QM1", "IN").empty());
    }
    stopReaders();
  }
}

// "BIN": threshold 3, requeue queue "BACK". The flow fails every time and the participants
// refuse every rollback notice: each back-out runs once, each refusal is logged, and the
// message reaches the requeue queue at its threshold.
TEST_F(UnitOfWorkReaderTest, ARefusedRollbackNoticeIsLoggedAndTheBackOutGoesOn) {
  admin::QueueDefinition bin;
  bin.name = "BIN";
  bin.backoutThreshold = 3;
  bin.backoutRequeueName = "BACK";
  admin::defineQueue("QM1", bin);
  admin::defineQueue("QM1", {"BACK"});
  node({{u"queueName", u"BIN"}, {u"transactionMode", u"yes"}},
       {{u"coordinatedTransaction", u"yes"}});
  iOut->setAction([](const ZynMessageAssembly&) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "failed"));
  });
  iDatabase->reset();
  iDatabase->setAction(Db::InformParticipantsOfRollback, [] {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "participants", 2, "refused"));
  });
  put("one", vxtest::md(), "BIN");
  ZynLog::clear();
  start();
  ASSERT_TRUE(pumping([] {
    return admin::messages("QM1", "BACK").size() == 1 && admin::messages("QM1", "BIN").empty();
  }));
  EXPECT_EQ(iOut->calls().size(), 3u);
  EXPECT_EQ(admin::callCount("VXBACK"), 3);
  EXPECT_EQ(countOf(iDatabase->calls(), Db::InformParticipantsOfRollback), 3);
  int caught = 0, refusals = 0;
  for (const auto& record : test::recordsOf(wox(ZynSeverity::Error, 2628))) {
    if (record.text == "Caught Exception") ++caught;
    if (record.text == "Caught exception") {
      ++refusals;
      EXPECT_NE(record.insertText(0).find("refused"), std::string::npos) << record.insertText(0);
    }
  }
  EXPECT_EQ(caught, 1);  // the message's own, once
  EXPECT_EQ(refusals, 3);
}

// The connection breaks while the reader has two messages pending (commit count 3); its next
// get reports it. Nothing is committed on the dead connection and no abend ends the process:
// the flow's database work is backed out, the queue manager has backed out its side, and the
// reader connects again on a later pass and gets both messages once more, their BackoutCount
// one higher. A broken connection reported as 2009 ends the reader, with the same back-out.
// Got outside sync point ("transactionMode" "no"), the messages are gone with their gets and no
// unit of work is open; their database work, pending by count, is backed out all the same.
TEST_F(UnitOfWorkReaderTest, AConnectionBrokenAtAGetCommitsNothingAndIsConnectedAgain) {
  admin::QueueDefinition queue;
  queue.name = "UOW.IN";
  queue.backoutThreshold = 5;
  struct Case {
    std::int32_t reason;
    bool coordinated;
    bool syncpoint = true;
  };
  const std::vector<Case> cases = {
      {VXRC_HCONN_ERROR, false},
      {VXRC_Q_MGR_NOT_AVAILABLE, true},
      {VXRC_CONNECTION_BROKEN, false},
      {VXRC_CONNECTION_BROKEN, true},
      {VXRC_HCONN_ERROR, false, false},        // transactionMode "no"
      {VXRC_CONNECTION_BROKEN, false, false},  // transactionMode "no"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reason) + (c.coordinated ? " coordinated" : "") +
                 (c.syncpoint ? "" : " outside sync point"));
    freshQueue(queue);
    test::AbendTrap trap;
    node({{u"queueName", u"UOW.IN"}, {u"transactionMode", c.syncpoint ? u"yes" : u"no"}},
         {{u"coordinatedTransaction", c.coordinated ? u"yes" : u"no"},
          {u"commitCount", u"3"},
          {u"commitInterval", u"1"}});
    iDatabase->reset();
    ZynLog::clear();
    std::atomic<std::int32_t> broken{-1};
    std::atomic<int> seen{0};
    const std::int32_t reason = c.reason;
    iOut->setAction([&broken, &seen, reason](const ZynMessageAssembly& assembly) {
      if (++seen != 2) return;
      const std::int32_t hconn = hconnOf(assembly);
      if (reason != VXRC_CONNECTION_BROKEN) {
        admin::FaultRule fault;
        fault.call = "VXGET";
        fault.hconn = hconn;
        fault.reason = reason;
        admin::addFault(fault);
      }
      admin::setConnectionState(hconn, admin::ConnectionState::broken);
      broken = hconn;
    });
    put("one", vxtest::md(), "UOW.IN");
    put("two", vxtest::md(), "UOW.IN");
    start();
    ASSERT_TRUE(outReceived(2));
    const bool ends = c.reason == VXRC_CONNECTION_BROKEN;
    if (ends) {
      ASSERT_TRUE(
          waitUntil([] { return !test::recordsOf(wox(ZynSeverity::Error, 2336)).empty(); }));
      EXPECT_NE(test::recordsOf(wox(ZynSeverity::Error, 2336))[0].insertText(0).find("WOX2629"),
                std::string::npos);
      ASSERT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 0, kLimitMs));
      const auto left = admin::messages("QM1", "UOW.IN");
      ASSERT_EQ(left.size(), c.syncpoint ? 2u : 0u);
      for (const auto& m : left) {
        EXPECT_EQ(m.state, admin::MessageState::committed);
        EXPECT_EQ(m.descriptor.BackoutCount, 1);
      }
    } else {
      if (c.syncpoint) {
        ASSERT_TRUE(outReceived(4));
        ASSERT_TRUE(pumping([] { return admin::messages("QM1", "UOW.IN").empty(); }));
      } else {
        // Connected again: a get on another connection than the one broken.
        ASSERT_TRUE(pumping([&] {
          const std::int32_t dead = broken.load();
          const auto gets = callsOf("VXGET");
          return dead != -1 &&
                 std::any_of(gets.begin(), gets.end(),
                             [&](const admin::CallRecord& get) { return get.hconn != dead; });
        }));
      }
      std::vector<std::int32_t> counts;
      for (const auto& call : admin::calls())
        if (call.call == "VXGET" && call.compCode == VXCC_OK)
          counts.push_back(call.mdOut->BackoutCount);
      EXPECT_EQ(counts, c.syncpoint ? (std::vector<std::int32_t>{0, 0, 1, 1})
                                    : (std::vector<std::int32_t>{0, 0}));
      EXPECT_EQ(test::recordsOf(wox(ZynSeverity::Error, 2606)).size(), 1u);
    }
    EXPECT_TRUE(trap.calls().empty());
    for (const auto& call : admin::calls()) {
      if (call.hconn == broken.load()) {
        EXPECT_NE(call.call, "VXCMIT");
      }
    }
    const auto db = iDatabase->calls();
    EXPECT_EQ(
        countOf(db, c.coordinated ? Db::InformParticipantsOfRollback : Db::RollbackOutstandingTxns),
        1);
    // Nothing of the lost messages was committed before the back-out.
    const Db commit = c.coordinated ? Db::InformParticipantsOfCommit : Db::CommitOutstandingTxns;
    const Db rollback =
        c.coordinated ? Db::InformParticipantsOfRollback : Db::RollbackOutstandingTxns;
    const auto firstRollback = std::find(db.begin(), db.end(), rollback);
    EXPECT_EQ(std::count(db.begin(), firstRollback, commit), 0);
    stopReaders();
  }
}

}  // namespace
