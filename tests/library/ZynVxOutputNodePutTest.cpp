/*
 * Puts one fixed message to queue OUT through the node's private putMessage and checks what the
 * queue manager, the log, the subscription engine and the local environment saw of it. A test
 * builds a message context, calls the fixture's put, which turns a thrown ZynException into its
 * number, and then reads back the calls that admin recorded. The call list, the fault rules, the
 * queue depths and the log live outside the fixture. So a test sets its faults and clears the call
 * list before the put it measures, and compares depths with one taken beforehand where messages
 * pile up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostDoubles.hpp"
#include "ManagerSupport.hpp"
#include "OutputSupport.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynPubSubResource.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxOutputNode.hpp"
#include "ZynVxOutputNodeProbe.hpp"

namespace {

namespace admin = vx::admin;
using Probe = ZynVxOutputNodeProbe;

// The low half of each value is the number in its name: 0x0A2C is 2604 and 0x1BBD is 7101.
// Comparisons use the whole value, so the high half, 0xC000 or 0x4000, has to match too.
constexpr std::uint32_t kWox2604 = 0xC0000A2C;
constexpr std::uint32_t kWox2620 = 0xC0000A3C;
constexpr std::uint32_t kWox7101 = 0xC0001BBD;
constexpr std::uint32_t kWox2625 = 0xC0000A41;
constexpr std::uint32_t kWox2622 = 0x40000A3E;
constexpr std::uint32_t kWox2638 = 0x40000A4E;

// The context of a message that the input node did not read.
struct OtherContext : ZynMessageContext {
  // The thread is a parameter so that a test can name one other than the caller's, and the receive
  // time because the expiry test measures the time spent from it.
  OtherContext(std::int32_t thread, const ZynGmtTimeStamp& received)
      : ZynMessageContext(0, ZynString(u"Other"), thread, false, false, false, received) {}
};

using outputtest::RecordingEngine;

// Returns copies in call order, taken from everything recorded since the last admin::clearCalls. A
// caller that counts must therefore clear just before the step it measures.
std::vector<admin::CallRecord> callsNamed(const std::string& name) {
  std::vector<admin::CallRecord> out;
  for (const auto& call : admin::calls())
    if (call.call == name) out.push_back(call);
  return out;
}

// Holds one node for the whole test, so attributes, attached terminals and the thread's cached
// connection carry over between the rows of a table unless the row resets them.
class OutputPut : public managertest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
    node = std::make_unique<ZynVxOutputNode>(ZynString(u"Output"), &flow);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the node goes before the base fixture does.
    node.reset();
    ManagerTest::TearDown();
  }

  // Puts "body" to OUT; the exception's number, or 0.
  std::uint32_t put(const ZynMessageContext& context, bool check, std::int32_t& cc,
                    std::int32_t& rc, std::int32_t putOptions = VXPMO_NO_SYNCPOINT,
                    std::int32_t expiry = -1) {
    // Descriptor and options are built afresh for each put, so identifiers filled in by one put
    // cannot reach the next.
    VXMD md = vxtest::md();
    md.Expiry = expiry;
    VXPMO options = vxtest::pmo(putOptions);
    const std::string body = "body";
    const ZynString correlation(u"CORREL");
    try {
      // The codes come back through the pointers cc and rc, not through the return value, so a
      // caller can still check them after a put that threw.
      Probe::putMessage(*node, destinations, context, ZynString(u""), ZynString(u"OUT"), md,
                        &options, reinterpret_cast<const std::uint8_t*>(body.data()),
                        static_cast<std::int32_t>(body.size()), check,
                        static_cast<const ZynString*>(nullptr), false, &correlation, &cc, &rc);
    } catch (const ZynException& e) {
      // Written only when something is thrown; a test that reads it has to clear it before the
      // put, or it may see the kind from an earlier row.
      thrownKind = e.kindName();
      return e.number();
    }
    return 0;
  }
  // For tests that do not look at the codes: it drops them and leaves the temporary-queue check
  // off.
  std::uint32_t put(const ZynMessageContext& context, std::int32_t putOptions = VXPMO_NO_SYNCPOINT,
                    std::int32_t expiry = -1) {
    std::int32_t cc = 0, rc = 0;
    return put(context, false, cc, rc, putOptions, expiry);
  }
  std::int32_t depth() { return admin::depth("QM1", "OUT"); }

  // Declared before the node, which is given its address, so that it is also destroyed after the
  // node.
  ZynDataFlowManager flow{ZynString(u"broker.flow")};
  std::unique_ptr<ZynVxOutputNode> node;
  std::string thrownKind;
  // Null unless a test points it at a cursor, and then no written destination is recorded.
  ZynMessage::WriteCursor* destinations = nullptr;
};

// Each row scripts the queue manager's answers and states the full outcome. A put that meets
// VXRC_Q_DELETED is tried once more after a second open; other failures are not retried. A deleted
// queue is dropped without an exception only when the check is on and an engine is registered.
TEST_F(OutputPut, CodesRetryAndItemsFollowTheQueueManagersAnswers) {
  struct Case {
    const char* name;
    std::vector<admin::FaultRule> faults;
    bool check;
    bool engine;
    std::uint32_t thrown;
    std::int32_t cc, rc;
    // Here opens and puts count calls, failed ones included, while depth is the growth of OUT. The
    // last two count log items: queued is kWox2622 and warnings is kWox2625.
    std::size_t opens, puts, depth, engineCalls, queued, warnings;
  };
  // The times argument decides how far the retry gets: with 1 the second put gets through or meets
  // the next rule, with 2 both puts fail.
  auto putFails = [](std::int32_t reason, std::int32_t times) {
    admin::FaultRule rule;
    rule.call = "VXPUT";
    rule.reason = reason;
    rule.times = times;
    return rule;
  };
  admin::FaultRule openFails;
  openFails.call = "VXOPEN";
  openFails.queue = "OUT";
  openFails.reason = VXRC_NOT_AUTHORIZED;
  // With performCall the message is put as well as the warning returned, so this row expects cc 1
  // together with a depth of 1.
  admin::FaultRule putWarns = putFails(VXRC_PRIORITY_EXCEEDS_MAXIMUM, 1);
  putWarns.compCode = VXCC_WARNING;
  putWarns.performCall = true;
  // Take "deleted, then put": the first put uses up the single fault, the queue is opened again
  // and the second put succeeds. That gives two opens, two puts, one message, one queued item, and
  // codes of 0 from the second put.
  const std::vector<Case> cases = {
      {"success", {}, false, false, 0, 0, 0, 1, 1, 1, 0, 1, 0},
      {"warning", {putWarns}, false, false, 0, 1, VXRC_PRIORITY_EXCEEDS_MAXIMUM, 1, 1, 1, 0, 0, 1},
      {"open fails", {openFails}, false, false, kWox2604, 2, VXRC_NOT_AUTHORIZED, 1, 0, 0, 0, 0, 0},
      {"deleted, then put", {putFails(VXRC_Q_DELETED, 1)}, false, false, 0, 0, 0, 2, 2, 1, 0, 1, 0},
      {"deleted twice",
       {putFails(VXRC_Q_DELETED, 2)},
       false,
       false,
       kWox2620,
       2,
       VXRC_Q_DELETED,
       2,
       2,
       0,
       0,
       0,
       0},
      {"deleted twice, temporary",
       {putFails(VXRC_Q_DELETED, 2)},
       true,
       true,
       0,
       2,
       VXRC_Q_DELETED,
       2,
       2,
       0,
       1,
       0,
       0},
      {"deleted twice, no engine",
       {putFails(VXRC_Q_DELETED, 2)},
       true,
       false,
       kWox7101,
       2,
       VXRC_Q_DELETED,
       2,
       2,
       0,
       0,
       0,
       0},
      // The first put's reason decides: a vanished temporary queue, whatever the retry met.
      {"deleted, then full, temporary",
       {putFails(VXRC_Q_DELETED, 1), putFails(VXRC_Q_FULL, 1)},
       true,
       true,
       0,
       2,
       VXRC_Q_FULL,
       2,
       2,
       0,
       1,
       0,
       0},
      {"deleted, then full",
       {putFails(VXRC_Q_DELETED, 1), putFails(VXRC_Q_FULL, 1)},
       false,
       true,
       kWox2620,
       2,
       VXRC_Q_FULL,
       2,
       2,
       0,
       0,
       0,
       0},
      {"full", {putFails(VXRC_Q_FULL, 1)}, true, true, kWox2620, 2, VXRC_Q_FULL, 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogLevel level(1);
    RecordingEngine engine;
    // A pointer makes the registration optional. It is declared after the engine, so the
    // registration ends before the engine is destroyed.
    std::unique_ptr<test::ScopedResource> registered;
    if (c.engine) registered = std::make_unique<test::ScopedResource>(engine);
    // Without this a queue left open by the row before could be used again, and the expected
    // number of opens would be wrong.
    ZynVxManager::vxManager()->threadCleanupInner(ZynOsQuery::getThreadId());  // a fresh cache
    admin::clearFaults();
    // The order of adding matters: in the "deleted, then full" rows the first put must meet the
    // deletion and the retry the full queue.
    for (const auto& fault : c.faults) admin::addFault(fault);
    // Messages stay on OUT from row to row, so only the difference is compared.
    const std::size_t depthBefore = static_cast<std::size_t>(admin::depth("QM1", "OUT"));
    admin::clearCalls();
    // No row expects -7, so a result of 0 proves that the put wrote the codes.
    std::int32_t cc = -7, rc = -7;
    OtherContext context(ZynOsQuery::getThreadId(), ZynTimeStamp::currentGMTTime());
    thrownKind.clear();
    EXPECT_EQ(put(context, c.check, cc, rc), c.thrown);
    // A missing engine is fatal: the flow cannot go on without it.
    if (c.thrown) {
      EXPECT_EQ(thrownKind, c.thrown == kWox7101 ? "ZynFatalException" : "ZynRecoverableException");
    }
    EXPECT_EQ(cc, c.cc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(callsNamed("VXOPEN").size(), c.opens);
    EXPECT_EQ(callsNamed("VXPUT").size(), c.puts);
    EXPECT_EQ(static_cast<std::size_t>(admin::depth("QM1", "OUT")) - depthBefore, c.depth);
    EXPECT_EQ(engine.calls().size(), c.engineCalls);
    for (const auto& call : engine.calls()) {
      EXPECT_EQ(call.queueName, "OUT");
      EXPECT_EQ(call.correlationText, "CORREL");
    }
    EXPECT_EQ(ZynLog::count(kWox2622), c.queued);
    EXPECT_EQ(ZynLog::count(kWox2625), c.warnings);
    // One trace item is expected for each VXPUT issued, whether or not it worked; the rows with a
    // retry expect two.
    EXPECT_EQ(ZynLog::count(kWox2638), c.puts);
  }
}

// A message the input node read goes on the reader's connection: under sync point it is part
// of the reader's unit of work.
TEST_F(OutputPut, ASyncPointPutJoinsTheReadersUnitOfWork) {
  // Stands in for the input node: the test takes a connection itself and places it in the context
  // as the one the message was read on.
  ZynVxConnection* reader = manager().getQueueManager(threadKey(), true, ZynString(u""));
  ZynVxMessageContext context;
  context.iConnection = reader;
  context.setReceiveTime(ZynTimeStamp::currentGMTTime());
  struct Case {
    bool commit;
    std::int32_t after;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.commit);
    // The committed pass leaves its message behind, so the second pass starts at 1 and must still
    // be at 1 after the back-out.
    const std::int32_t before = depth();
    admin::clearCalls();
    ASSERT_EQ(put(context, VXPMO_SYNCPOINT), 0u);
    ASSERT_EQ(callsNamed("VXPUT").size(), 1u);
    EXPECT_EQ(callsNamed("VXPUT")[0].hconn, static_cast<std::int32_t>(*reader));
    EXPECT_EQ(depth(), before);  // not yet visible
    EXPECT_TRUE(c.commit ? reader->vxCmit(true) : reader->vxBack(true));
    EXPECT_EQ(depth(), before + c.after);
  }
}

// Any other message goes on the calling thread's own connection, whatever thread its context
// names: no second connection shares the thread's connection handle.
TEST_F(OutputPut, AnyOtherMessageGoesOnTheCallingThreadsOwnConnection) {
  // Drops any connection the thread already has, so the count of 1 below comes from the put alone.
  ZynVxManager::vxManager()->threadCleanupInner(threadKey());
  for (std::int32_t thread : {threadKey(), threadKey() + 1000}) {
    SCOPED_TRACE(thread);
    admin::clearCalls();
    OtherContext context(thread, ZynTimeStamp::currentGMTTime());
    ASSERT_EQ(put(context), 0u);
    // Looked up after the put, so that this call cannot be what created the connection the put
    // used.
    const ZynVxConnection* own = manager().getQueueManager(threadKey(), true, ZynString(u""));
    ASSERT_EQ(callsNamed("VXPUT").size(), 1u);
    EXPECT_EQ(callsNamed("VXPUT")[0].hconn, static_cast<std::int32_t>(*own));
    EXPECT_EQ(admin::connectionCount("QM1"), 1);
    // The other thread's clean-up leaves this thread's connection alone.
    if (thread != threadKey()) ZynVxManager::vxManager()->threadCleanupInner(thread);
    EXPECT_EQ(admin::connectionCount("QM1"), 1);
  }
}

TEST_F(OutputPut, WithHpoTheInternalPutTakesItsOptionsBlock) {
  // Named before "hpo" is switched on, because that is where "hpo" looks for its entry point; the
  // earlier setting returns at the end of the test.
  outputtest::InternalLibrary library(VX_LPI_LIBRARY);
  node->setAttribute(ZynString(u"hpo"), ZynString(u"yes"));
  OtherContext context(threadKey(), ZynTimeStamp::currentGMTTime());
  test::ScopedLogLevel level(ZynLog::DebugTraceLevel);
  admin::clearCalls();
  ASSERT_EQ(put(context), 0u);
  EXPECT_TRUE(callsNamed("VXPUT").empty());
  // Each put names its entry point in the debug trace and in the user trace.
  auto named = [](const char* debugLabel, const char* userText) {
    // Exactly one record of each kind is required, so a doubled trace fails just as a missing one
    // does. The log must hold only the put in question, hence the clear before the second half.
    std::size_t debug = 0, user = 0;
    for (const ZynLogRecord& record : ZynLog::records()) {
      if (record.kind == ZynLogKind::DebugTrace && record.label == debugLabel) ++debug;
      if (record.number == kWox2638 && record.text == userText) ++user;
    }
    return debug == 1 && user == 1;
  };
  EXPECT_TRUE(
      named("lpiSPIPut()", "lpiSPIPut issued to put message to the specified output queue"));
  const auto internal = callsNamed("lpiSPIPut");
  ASSERT_EQ(internal.size(), 1u);
  // Stops the test here if no options block was recorded, since the lines below read through it.
  ASSERT_TRUE(internal[0].lpop.has_value());
  EXPECT_EQ(std::string(internal[0].lpop->StrucId, 4), "LPOP");
  EXPECT_EQ(internal[0].lpop->Version, 2);
  EXPECT_EQ(internal[0].lpop->Options, 0x20);
  EXPECT_EQ(depth(), 1);
  node->setAttribute(ZynString(u"hpo"), ZynString(u"no"));
  ZynLog::clear();
  admin::clearCalls();
  ASSERT_EQ(put(context), 0u);
  EXPECT_EQ(callsNamed("VXPUT").size(), 1u);
  EXPECT_TRUE(callsNamed("lpiSPIPut").empty());
  EXPECT_TRUE(named("VXPUT()", "VXPUT issued to put message to the specified output queue"));
}

// The time in the broker runs from the reader's GMT receive stamp to now, whatever the host's
// local time is.
TEST_F(OutputPut, ThePutCarriesTheShortenedExpiry) {
  // Sets the offset back to 0 on leaving the scope, also when a failed ASSERT returns early, so
  // later tests do not inherit it.
  struct LocalOffset {
    explicit LocalOffset(std::int64_t microseconds) { ZynClock::setLocalOffset(microseconds); }
    ~LocalOffset() { ZynClock::setLocalOffset(0); }
  };
  struct Case {
    std::int32_t expiry;
    std::int64_t spentMicroseconds;
    std::int32_t put;
  };
  // Expiry counts tenths of a second, and a part of a tenth spent is not charged: 3250000 us is
  // 32.5 tenths, 32 are taken off and 100 becomes 68. Ten seconds would leave 0 and twelve less
  // than 0, but the result stops at 1. An Expiry of -1 has no limit and stays as it is.
  const Case cases[] = {{100, 3250000, 68},
                        {100, 1000000, 90},
                        {100, 10000000, 1},
                        {100, 12000000, 1},
                        {-1, 3250000, -1}};
  // An hour is 36000 tenths, so if local time entered the sum, one offset would use up the whole
  // expiry and the other would lengthen it.
  for (const std::int64_t offsetSeconds : {0, 3600, -3600}) {
    LocalOffset local(offsetSeconds * 1000000);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(offsetSeconds) + " s local offset, Expiry " +
                   std::to_string(c.expiry) + ", " + std::to_string(c.spentMicroseconds) + " us");
      // The stamp must be taken before the clock advances; the other way round no time would have
      // been spent.
      OtherContext context(threadKey(), ZynTimeStamp::currentGMTTime());
      ZynClock::advance(c.spentMicroseconds);
      admin::clearCalls();
      ASSERT_EQ(put(context, VXPMO_NO_SYNCPOINT, c.expiry), 0u);
      const auto puts = callsNamed("VXPUT");
      ASSERT_EQ(puts.size(), 1u);
      ASSERT_TRUE(puts[0].md.has_value());
      EXPECT_EQ(puts[0].md->Expiry, c.put);
    }
  }
}

// What each put leaves under the written-destination folder of the message's local
// environment: an entry for a put that went on (successful, warning, or to a vanished temporary
// queue), in put order, with the identifiers after the put; none for a failed put, nor when
// "out" is not attached or there is no folder.
TEST_F(OutputPut, EachPutThatGoesOnIsRecordedAsAWrittenDestination) {
  using Names = ZynVxConstants::WrittenDestinationList;
  admin::FaultRule deleted;
  deleted.call = "VXPUT";
  deleted.reason = VXRC_Q_DELETED;
  // Two, because a put that meets a deleted queue is retried once; a single fault would let the
  // retry succeed.
  deleted.times = 2;
  admin::FaultRule full = deleted;
  full.reason = VXRC_Q_FULL;
  full.times = 1;
  // Copied from the full-queue rule, so it also applies to one put only.
  admin::FaultRule warns = full;
  warns.compCode = VXCC_WARNING;
  warns.reason = VXRC_PRIORITY_EXCEEDS_MAXIMUM;
  warns.performCall = true;
  struct Case {
    const char* name;
    std::vector<admin::FaultRule> faults;
    bool check;
    bool attached;
    bool folder;
    int puts;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {"three puts", {}, false, true, true, 3, 3},
      {"warning", {warns}, false, true, true, 1, 1},
      {"vanished temporary queue", {deleted}, true, true, true, 1, 1},
      {"failed", {full}, false, true, true, 1, 0},
      {"deleted, not temporary", {deleted}, false, true, true, 1, 0},
      {"out not attached", {}, false, false, true, 1, 0},
      {"no folder", {}, false, true, false, 1, 0},
  };
  RecordingEngine engine;
  // Registered for all rows, since the vanished temporary queue needs it: with the check on and no
  // engine, that put ends in kWox7101.
  test::ScopedResource registered(engine);
  test::RecordingNode next;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZynMessageGroup group;
    // A new message for each row, so the entries counted below belong to this row alone.
    ZynMessage local(&group);
    ZynSyntaxElement* folder = local.rootElement()->createLastChild();
    folder->setType(ZynSyntaxElement::NameType);
    folder->setName(ZynString(Names::vxFolder));
    ZynMessage::WriteCursor cursor(folder);
    // The cursor lives only for this row. The last row has no folder, which leaves the member null
    // when the loop ends.
    destinations = c.folder ? &cursor : nullptr;
    // Both branches are needed because the node is shared: the terminal would otherwise stay as
    // the row before left it.
    if (c.attached)
      node->outputTerminal(ZynString(u"out"))->attach(next.in());
    else
      node->outputTerminal(ZynString(u"out"))->detach();
    admin::clearFaults();
    for (const auto& fault : c.faults) admin::addFault(fault);
    admin::clearCalls();
    OtherContext context(threadKey(), ZynTimeStamp::currentGMTTime());
    for (int i = 0; i < c.puts; ++i) {
      std::int32_t cc = 0, rc = 0;
      // The returned number is ignored: the failing rows are meant to throw, and only the entries
      // left behind matter here.
      put(context, c.check, cc, rc);
    }
    // Keeps successful puts and warnings in call order, so that done[i] belongs to entry i. The
    // vanished temporary queue has an entry but nothing here, so its identifiers are expected to
    // be 24 zero bytes.
    std::vector<admin::CallRecord> done;
    for (const auto& call : callsNamed("VXPUT"))
      if (call.compCode != VXCC_FAILED) done.push_back(call);
    std::size_t entries = 0;
    for (ZynSyntaxElement* entry = folder->firstChild(); entry; entry = entry->nextSibling()) {
      SCOPED_TRACE(entries);
      EXPECT_EQ(entry->name(), ZynString(Names::entry));
      EXPECT_EQ(entry->type() & ZynSyntaxElement::TypeMask, ZynSyntaxElement::NameType);
      std::vector<ZynString> names;
      for (ZynSyntaxElement* field = entry->firstChild(); field; field = field->nextSibling()) {
        names.push_back(field->name());
        EXPECT_EQ(field->type() & ZynSyntaxElement::TypeMask, ZynSyntaxElement::NameValueType);
      }
      const std::vector<ZynString> expected = {
          ZynString(Names::VX::queueName), ZynString(Names::VX::queueManagerName),
          ZynString(Names::VX::replyIdentifier), ZynString(Names::VX::msgId),
          ZynString(Names::VX::correlId)};
      EXPECT_EQ(names, expected);
      // EXPECT_EQ does not stop the test, so this guard keeps the walk over the five fields from
      // running past the end of a shorter entry.
      if (names == expected) {
        ZynSyntaxElement* field = entry->firstChild();
        EXPECT_EQ(field->value().characterValue(), ZynString(u"OUT"));
        field = field->nextSibling();
        EXPECT_EQ(field->value().characterValue(), ZynString(u""));
        // The identifiers after the put: those the queue manager gave a message it took, the
        // descriptor's own (none) after a put it refused.
        std::vector<std::uint8_t> msgId(24, 0), correlId(24, 0);
        if (entries < done.size()) {
          EXPECT_TRUE(done[entries].mdOut.has_value());
          if (done[entries].mdOut) {
            const VXMD& out = *done[entries].mdOut;
            msgId.assign(out.MsgId, out.MsgId + 24);
            correlId.assign(out.CorrelId, out.CorrelId + 24);
          }
        }
        // The reply identifier comes first and equals the message identifier, so the same bytes
        // are expected twice before the correlation identifier.
        field = field->nextSibling();
        EXPECT_EQ(field->value().byteArrayValue(), msgId);
        field = field->nextSibling();
        EXPECT_EQ(field->value().byteArrayValue(), msgId);
        field = field->nextSibling();
        EXPECT_EQ(field->value().byteArrayValue(), correlId);
      }
      ++entries;
    }
    EXPECT_EQ(entries, c.entries);
  }
  // The rules are not part of the fixture, so the test removes its own before it ends.
  admin::clearFaults();
}

}  // namespace
