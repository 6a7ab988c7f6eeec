/*
 * Checks how the input node ends a unit of work: when it commits, when a failed get backs out
 * instead, and what a warning or a failure of those calls leads to. Each test builds a node from a
 * set of settings, calls the node's commit and back-out steps through the probe, and compares the
 * calls recorded by the queue manager and by the database manager double. Making a node clears the
 * recorded queue manager calls, so the node has to come before the step under test. The two
 * recordings are compared separately, so the order between them is not checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostDoubles.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "VxFixture.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynLog.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxInputNodeProbe.hpp"

namespace {

using Probe = ZynVxInputNodeProbe;
using Db = ZynDatabaseManager::Call;
using Calls = std::vector<std::string>;
using DbCalls = std::vector<Db>;

// The node's settings that the commit rules read.
struct Settings {
  bool groupCommit = false;  // "commitByMessageGroup" and "logicalOrder" both on
  bool logicalOrder = true;
  bool coordinated = false;
  bool hpo = false;
  // Kept as text because the node is given it as an attribute: an empty value and "0" are separate
  // cases below, and both mean no further readers.
  const char16_t* additionalInstances = u"0";
  const char16_t* orderMode = u"default";
};

class UnitOfWorkTest : public vxtest::VxTest {
 protected:
  void SetUp() override {
    VxTest::SetUp();
    // The library name is static and so shared by every node in the process. It is saved here and
    // put back in TearDown, or later tests would run with this one.
    iSavedLibrary = ZynVxInputNode::internalLibrary();
    ZynVxInputNode::setInternalLibrary(ZynString::fromUtf8(VX_LPI_LIBRARY));
    iConnection = ZynVxQmgrHandle(connect("QM1"), ZynString(u"QM1"), 0, 0);
    ZynLog::clear();
  }
  void TearDown() override {
    // The flow and its node go first, while the library name and the base fixture they were made
    // under are still in place.
    iFlow.reset();
    ZynVxInputNode::setInternalLibrary(iSavedLibrary);
    VxTest::TearDown();
  }

  // The reference holds until the next call, which replaces iFlow and destroys the earlier node.
  // Tests that loop over cases therefore fetch it anew each time.
  ZynVxInputNode& node(const Settings& settings) {
    // Locked for update, as the host has a node while it sets attributes: its reader waits.
    iFlow = std::make_unique<inputtest::InputFlow>(false);
    ZynVxInputNode& n = *iFlow->node;
    ZynDataFlowManager& flow = iFlow->flow;
    flow.setAttribute(ZynString(u"coordinatedTransaction"),
                      ZynString(settings.coordinated ? u"yes" : u"no"));
    flow.setAttribute(ZynString(u"additionalInstances"), ZynString(settings.additionalInstances));
    n.setAttribute(ZynString(u"commitByMessageGroup"),
                   ZynString(settings.groupCommit ? u"yes" : u"no"));
    n.setAttribute(ZynString(u"logicalOrder"), ZynString(settings.logicalOrder ? u"yes" : u"no"));
    n.setAttribute(ZynString(u"orderMode"), ZynString(settings.orderMode));
    n.setAttribute(ZynString(u"hpo"), ZynString(settings.hpo ? u"yes" : u"no"));
    // Cleared last, so that calls made while the flow was built and its attributes set do not
    // count as the test's own.
    vx::admin::clearCalls();
    return n;
  }

  // The queue manager's calls since the node was made.
  static Calls qmCalls() {
    Calls names;
    for (const auto& call : vx::admin::calls()) names.push_back(call.call);
    return names;
  }

  test::ScopedDatabaseManager iDatabase;
  ZynVxQmgrHandle iConnection;
  std::unique_ptr<inputtest::InputFlow> iFlow;
  ZynString iSavedLibrary;
};

const Calls kCommit = {"VXCMIT"};
const Calls kBack = {"VXBACK"};
const Calls kNone = {};

// With group commit and logical order both on, the last message of a group decides and the count
// is ignored. Otherwise the count decides: at 5, four pending messages wait and five or six
// commit.
TEST_F(UnitOfWorkTest, CommitFollowsTheGroupTheCountAndTheFlowsMode) {
  struct Case {
    const char* what;
    Settings settings;
    bool lastInGroup;
    std::int32_t commitCount;
    std::int32_t pending;
    Calls qm;
    DbCalls db;
    // A commit brought on by the count sets pending back to 0. The cases with count 0 and with the
    // last message of a group commit too, but leave pending as it was, 3 and 2.
    std::int32_t pendingAfter;
  };
  Settings group;
  group.groupCommit = true;
  Settings groupNoLogical = group;
  groupNoLogical.logicalOrder = false;
  Settings coordinated;
  coordinated.coordinated = true;
  Settings coordinatedGroup = group;
  coordinatedGroup.coordinated = true;
  Settings hpo;
  hpo.hpo = true;
  const std::vector<Case> cases = {
      {"count 1", {}, false, 1, 0, kCommit, {Db::CommitOutstandingTxns}, 0},
      {"count 0", {}, false, 0, 3, kCommit, {Db::CommitOutstandingTxns}, 3},
      {"count 5, 4 pending", {}, false, 5, 4, kNone, {}, 4},
      {"count 5, 5 pending", {}, false, 5, 5, kCommit, {Db::CommitOutstandingTxns}, 0},
      {"count 5, 6 pending", {}, false, 5, 6, kCommit, {Db::CommitOutstandingTxns}, 0},
      {"group, not last", group, false, 1, 0, kNone, {}, 0},
      {"group, last", group, true, 5, 2, kCommit, {Db::CommitOutstandingTxns}, 2},
      {"group without logical order",
       groupNoLogical,
       false,
       1,
       0,
       kCommit,
       {Db::CommitOutstandingTxns},
       0},
      {"coordinated", coordinated, false, 1, 0, kCommit, {Db::InformParticipantsOfCommit}, 0},
      {"coordinated group, last",
       coordinatedGroup,
       true,
       1,
       0,
       kCommit,
       {Db::InformParticipantsOfCommit},
       0},
      {"hpo", hpo, false, 1, 0, {"lpiSPISyncPoint"}, {Db::CommitOutstandingTxns}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynVxInputNode& n = node(c.settings);
    iDatabase->reset();
    std::int32_t pending = c.pending;
    bool inUnitOfWork = true;
    Probe::commit(n, c.lastInGroup, c.commitCount, pending, iConnection, inUnitOfWork);
    EXPECT_EQ(qmCalls(), c.qm);
    EXPECT_EQ(iDatabase->calls(), c.db);
    EXPECT_EQ(pending, c.pendingAfter);
    EXPECT_EQ(inUnitOfWork, c.qm.empty());  // cleared by the commit
    // The hpo setting replaces VXCMIT with the internal sync point, so the structure passed to it
    // is checked as well. StrucId is read as exactly four characters because it has no terminator.
    if (c.settings.hpo) {
      const auto calls = vx::admin::calls();
      ASSERT_EQ(calls.size(), 1u);
      ASSERT_TRUE(calls[0].lso.has_value());
      EXPECT_EQ(std::string(calls[0].lso->StrucId, 4), "LSO ");
      EXPECT_EQ(calls[0].lso->Version, 1);
      EXPECT_EQ(calls[0].lso->Options, 0);
      EXPECT_EQ(calls[0].lso->Action, 6);
    }
  }
}

// Back-out needs three things together: group commit, a group not begun in this pass, and no
// further readers, which byQueueOrder also grants when there are additional instances. If one is
// missing, the work is committed. "10" ends in a zero but still counts as further readers.
TEST_F(UnitOfWorkTest, AFailedGetBacksOutOnlyAGroupNotBegunWithoutFurtherReaders) {
  struct Case {
    const char* what;
    Settings settings;
    bool begunThisPass;
    Calls qm;
    DbCalls db;
  };
  auto with = [](bool group, const char16_t* instances, const char16_t* order = u"default") {
    Settings s;
    s.groupCommit = group;
    s.additionalInstances = instances;
    s.orderMode = order;
    return s;
  };
  Settings coordinated = with(true, u"0");
  coordinated.coordinated = true;
  Settings coordinatedCommit = with(true, u"1");
  coordinatedCommit.coordinated = true;
  // Commit under hpo goes through lpiSPISyncPoint, but back-out has no such variant and must still
  // use VXBACK.
  Settings hpo = with(true, u"0");
  hpo.hpo = true;
  const DbCalls back = {Db::RollbackOutstandingTxns};
  const DbCalls commit = {Db::CommitOutstandingTxns};
  const std::vector<Case> cases = {
      {"group, \"0\"", with(true, u"0"), false, kBack, back},
      {"group, empty", with(true, u""), false, kBack, back},
      {"group, \"1\"", with(true, u"1"), false, kCommit, commit},
      {"group, \"10\"", with(true, u"10"), false, kCommit, commit},
      {"group, \"1\", byQueueOrder", with(true, u"1", u"byQueueOrder"), false, kBack, back},
      {"group, \"0\", begun this pass", with(true, u"0"), true, kCommit, commit},
      {"no group, \"0\"", with(false, u"0"), false, kCommit, commit},
      {"coordinated back-out", coordinated, false, kBack, {Db::InformParticipantsOfRollback}},
      {"coordinated commit", coordinatedCommit, false, kCommit, {Db::InformParticipantsOfCommit}},
      {"hpo backs out through VXBACK", hpo, false, kBack, back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynVxInputNode& n = node(c.settings);
    iDatabase->reset();
    // Starts above zero to show that both outcomes reset the pending count, unlike a commit
    // decided by the end of a group.
    std::int32_t pending = 4;
    bool inUnitOfWork = true;
    Probe::commitOrBackout(n, c.begunThisPass, pending, iConnection, inUnitOfWork);
    EXPECT_EQ(qmCalls(), c.qm);
    EXPECT_EQ(iDatabase->calls(), c.db);
    EXPECT_EQ(pending, 0);
    EXPECT_FALSE(inUnitOfWork);
  }
}

// A warning from VXCMIT is logged, yet the unit of work is over and the database side is still
// told to commit. Treating it as a failure would leave the two sides with different outcomes.
TEST_F(UnitOfWorkTest, ACommitWarningCountsAsCommitted) {
  for (const bool coordinated : {false, true}) {
    SCOPED_TRACE(coordinated);
    Settings settings;
    settings.coordinated = coordinated;
    ZynVxInputNode& n = node(settings);
    iDatabase->reset();
    ZynLog::clear();
    vx::admin::FaultRule warning;
    warning.call = "VXCMIT";
    warning.compCode = VXCC_WARNING;
    warning.reason = 2003;
    vx::admin::addFault(warning);
    std::int32_t pending = 0;
    bool inUnitOfWork = true;
    Probe::commit(n, false, 1, pending, iConnection, inUnitOfWork);
    EXPECT_FALSE(inUnitOfWork);
    EXPECT_EQ(iDatabase->calls(), coordinated ? DbCalls{Db::InformParticipantsOfCommit}
                                              : DbCalls{Db::CommitOutstandingTxns});
    const auto logged = test::recordsOf(0x80000A53);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].text, "Unable to commit transaction; VXCMIT failed");
    EXPECT_EQ(logged[0].insertText(0), "QM1");
    EXPECT_EQ(logged[0].insertText(1), "1");
    EXPECT_EQ(logged[0].insertText(2), "2003");
    vx::admin::addFault(warning);
    inUnitOfWork = true;
    // The caller gets VXCC_OK, not the warning, so code that tests the result goes on as after a
    // plain commit.
    EXPECT_EQ(Probe::vxCommit(n, iConnection, inUnitOfWork), VXCC_OK);
  }
}

// A warning is fatal for VXBACK, though VXCMIT lets it pass. The internal sync point reports its
// failure with the same text as VXCMIT.
TEST_F(UnitOfWorkTest, AFailedCommitOrBackOutEndsTheProcess) {
  struct Case {
    const char* what;
    bool hpo;
    const char* call;
    std::int32_t compCode;
    bool commit;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"VXCMIT fails", false, "VXCMIT", VXCC_FAILED, true, "VXCMIT failed"},
      {"the internal sync point fails", true, "lpiSPISyncPoint", VXCC_FAILED, true,
       "VXCMIT failed"},
      {"VXBACK fails", false, "VXBACK", VXCC_FAILED, false, "VXBACK failed"},
      {"VXBACK warns", false, "VXBACK", VXCC_WARNING, false, "VXBACK failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.hpo = c.hpo;
    ZynVxInputNode& n = node(settings);
    // Has to exist before the failing call, since it turns the end of the process into an
    // AbendUnwind exception. A new trap for each case makes the count of one below hold.
    test::AbendTrap trap;
    vx::admin::FaultRule fault;
    fault.call = c.call;
    fault.compCode = c.compCode;
    fault.reason = 2009;
    vx::admin::addFault(fault);
    bool inUnitOfWork = true;
    if (c.commit)
      EXPECT_THROW(Probe::vxCommit(n, iConnection, inUnitOfWork), test::AbendUnwind);
    else
      EXPECT_THROW(Probe::vxBack(n, iConnection, inUnitOfWork), test::AbendUnwind);
    ASSERT_EQ(trap.calls().size(), 1u);
    EXPECT_EQ(trap.calls()[0].text, c.text);
    EXPECT_TRUE(trap.calls()[0].inserts.empty());
    EXPECT_FALSE(trap.calls()[0].dumpCore);
  }
}

// An empty handle gives VXCC_OK without a call, and the flag stays set because no unit of work was
// ended.
TEST_F(UnitOfWorkTest, WithoutAConnectionNothingIsCalled) {
  ZynVxInputNode& n = node(Settings{});
  bool inUnitOfWork = true;
  EXPECT_EQ(Probe::vxCommit(n, ZynVxQmgrHandle(), inUnitOfWork), VXCC_OK);
  EXPECT_EQ(Probe::vxBack(n, ZynVxQmgrHandle(), inUnitOfWork), VXCC_OK);
  EXPECT_TRUE(inUnitOfWork);
  EXPECT_EQ(qmCalls(), kNone);
}

}  // namespace
