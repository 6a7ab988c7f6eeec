// The input node's reader loop against the queue manager's record: draining a queue into a
// recording "out" with the commit rules, the get options the attributes ask for, the second
// get after a truncation, the string conversion, further readers, throttled logging with its
// retry delays on the host's fixed clock, and the end of a reader on a quiescing queue manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "VxClock.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynPersonality.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxInputNodeProbe.hpp"
#include "ZynVxMessages.hpp"

namespace {

using inputtest::kLimitMs;
using inputtest::waitUntil;
namespace admin = vx::admin;

struct Attribute {
  const char16_t* name;
  const char16_t* value;
};

class ReaderTest : public managertest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
    ZynLog::clear();
  }
  void TearDown() override {
    stopReaders();
    ManagerTest::TearDown();
  }

  // A locked node on "IN" with the attributes, its "out" wired to the recorder; the flow with
  // its own attributes. start() lets the readers in.
  ZynVxInputNode& node(const std::vector<Attribute>& attributes = {},
                       const std::vector<Attribute>& flowAttributes = {}) {
    iFlow = std::make_unique<inputtest::InputFlow>(false);
    ZynVxInputNode& n = *iFlow->node;
    n.setAttribute(ZynString(u"queueName"), ZynString(u"IN"));
    for (const Attribute& a : attributes) n.setAttribute(ZynString(a.name), ZynString(a.value));
    for (const Attribute& a : flowAttributes)
      iFlow->flow.setAttribute(ZynString(a.name), ZynString(a.value));
    iOut = std::make_unique<test::RecordingNode>(ZynString(u"Out"));
    n.outputTerminal(ZynString(u"out"))->attach(iOut->in());
    return n;
  }
  void start() {
    admin::clearCalls();
    iFlow->node->unlockForUpdate();
  }
  // Ends the readers: the node's destruction waits for those inside, whose gets the moving
  // clock ends.
  void stopReaders() {
    if (!iFlow) return;
    std::atomic<bool> done{false};
    std::thread host([&] {
      iFlow->node.reset();
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] {
      ZynClock::advance(1000000);
      vxClockMoved();
      return done.load();
    }));
    host.join();
    iFlow.reset();
  }

  static void put(const std::string& body, VXMD descriptor = vxtest::md(),
                  const std::string& queue = "IN") {
    admin::putMessage("QM1", queue, descriptor,
                      std::vector<std::uint8_t>(body.begin(), body.end()));
  }
  bool outReceived(std::size_t count) {
    return pumping([&] { return iOut->calls().size() >= count; });
  }
  // Waits for the condition while the clock moves, so that waiting gets end.
  static bool pumping(const std::function<bool()>& condition) {
    return waitUntil([&] {
      ZynClock::advance(100000);
      vxClockMoved();
      return condition();
    });
  }
  static std::vector<admin::CallRecord> callsOf(const std::string& name) {
    std::vector<admin::CallRecord> found;
    for (const auto& call : admin::calls())
      if (call.call == name) found.push_back(call);
    return found;
  }

  test::ScopedDatabaseManager iDatabase;
  test::LibraryParsers iParsers;
  std::unique_ptr<test::RecordingNode> iOut;
  std::unique_ptr<inputtest::InputFlow> iFlow;
};

TEST_F(ReaderTest, AFlowDrainsTheQueueAndCommitsByCount) {
  struct Case {
    const char16_t* commitCount;
    int messages;
    int commits;  // VXCMIT calls once drained
  };
  const std::vector<Case> cases = {
      {u"1", 4, 4},  // one by one
      {u"3", 7, 3},  // after 3 and 6, the 7th when the queue is found empty
      {u"5", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.messages) + " messages");
    node({}, {{u"commitCount", c.commitCount}});
    for (int i = 0; i < c.messages; ++i) put("m" + std::to_string(i));
    start();
    ASSERT_TRUE(outReceived(static_cast<std::size_t>(c.messages)));
    ASSERT_TRUE(waitUntil([&] { return admin::depth("QM1", "IN") == 0; }));
    ASSERT_TRUE(waitUntil([&] {
      return admin::callCount("VXCMIT") == c.commits && admin::messages("QM1", "IN").empty();
    }));
    EXPECT_EQ(admin::callCount("VXBACK"), 0);
    stopReaders();
  }
}

std::uint32_t wox(ZynSeverity severity, std::uint32_t n) {
  return zynMessageNumber(severity, n);
}

TEST_F(ReaderTest, TheGetOptionsFollowTheAttributes) {
  struct Case {
    const char* what;
    std::vector<Attribute> attributes;
    std::int32_t options;
    std::int32_t matchOptions;
  };
  const std::vector<Case> cases = {
      {"yes", {}, 0x12003 | 0x8000, 0},
      {"no", {{u"transactionMode", u"no"}}, 0x12005 | 0x8000, 0},
      {"automatic", {{u"transactionMode", u"automatic"}}, 0x3001 | 0x8000, 0},
      {"no logical order", {{u"logicalOrder", u"no"}}, 0x12003, 0},
      {"all messages", {{u"allMsgsAvailable", u"yes"}}, 0x12003 | 0x8000 | 0x20000, 0},
      {"match ids", {{u"matchMsgId", u"0A0B"}, {u"matchCorrelId", u"0C"}}, 0x1A003, 3},
      {"convert",
       {{u"convert", u"yes"}, {u"convertEncoding", u"273"}, {u"convertCodedCharSetId", u"1208"}},
       0x1A003 | 0x4000,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node(c.attributes);
    start();
    ASSERT_TRUE(pumping([] { return admin::callCount("VXGET") >= 1; }));
    const auto gets = callsOf("VXGET");
    const VXGMO& gmo = *gets[0].gmo;
    EXPECT_EQ(std::string(gmo.StrucId, 4), "GMO ");
    EXPECT_EQ(gmo.Version, 2);
    EXPECT_EQ(gmo.Options, c.options);
    EXPECT_EQ(gmo.MatchOptions, c.matchOptions);
    EXPECT_EQ(gmo.WaitInterval, 5000);
    EXPECT_EQ(gets[0].bufferLength, 1388 - 364);
    const VXMD& md = *gets[0].md;
    if (c.matchOptions) {
      EXPECT_EQ(md.MsgId[0], 0x0A);
      EXPECT_EQ(md.MsgId[1], 0x0B);
      EXPECT_EQ(md.CorrelId[0], 0x0C);
      EXPECT_EQ(md.CorrelId[1], 0);
    }
    if (c.options & VXGMO_CONVERT) {
      EXPECT_EQ(md.Encoding, 273);
      EXPECT_EQ(md.CodedCharSetId, 1208);
    }
    stopReaders();
  }
}

TEST_F(ReaderTest, WhileWorkIsPendingTheGetWaitsTheCommitInterval) {
  node({}, {{u"commitCount", u"3"}, {u"commitInterval", u"2"}});
  put("one");
  start();
  ASSERT_TRUE(outReceived(1));
  ASSERT_TRUE(pumping([] { return admin::callCount("VXCMIT") == 1; }));
  const auto gets = callsOf("VXGET");
  ASSERT_GE(gets.size(), 2u);
  EXPECT_EQ(gets[0].gmo->WaitInterval, 5000);
  EXPECT_EQ(gets[1].gmo->WaitInterval, 2000);  // one pending
  EXPECT_EQ(gets[1].reason, VXRC_NO_MSG_AVAILABLE);
}

TEST_F(ReaderTest, ATruncatedMessageIsGotAgainWholeWithoutWait) {
  node();
  put(std::string(3000, 'x'));
  start();
  ASSERT_TRUE(outReceived(1));
  ASSERT_TRUE(waitUntil([] { return admin::depth("QM1", "IN") == 0; }));
  const auto gets = callsOf("VXGET");
  ASSERT_GE(gets.size(), 2u);
  EXPECT_EQ(gets[0].reason, VXRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(gets[0].dataLength, 3000);
  EXPECT_EQ(gets[1].bufferLength, 3000);
  EXPECT_EQ(gets[1].gmo->Options & VXGMO_WAIT, 0);
  EXPECT_EQ(gets[1].compCode, VXCC_OK);
}

TEST_F(ReaderTest, AStringMessageThatGrowsInConversionIsConvertedAgain) {
  node({{u"convert", u"yes"}, {u"convertCodedCharSetId", u"1208"}});
  VXMD md = vxtest::md();
  std::memcpy(md.Format, VXFMT_STRING, 8);
  md.CodedCharSetId = 819;
  put(std::string(1000, '\xE9'), md);  // 2000 bytes once converted: more than the body's 1024
  start();
  ASSERT_TRUE(outReceived(1));
  const auto gets = callsOf("VXGET");
  ASSERT_FALSE(gets.empty());
  EXPECT_EQ(gets[0].reason, VXRC_CONVERTED_MSG_TOO_BIG);
  const auto conversions = callsOf("VXXCNVC");
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0].compCode, VXCC_OK);
  EXPECT_EQ(conversions[0].bufferLength, 2000);  // twice the data
  EXPECT_EQ(conversions[0].options, (546 & 15) * 256 + (546 & 15) * 16);
  EXPECT_EQ(conversions[0].dataLength, 2000);
}

TEST_F(ReaderTest, FurtherReadersAreAskedForUnlessInQueueOrder) {
  struct Case {
    const char16_t* orderMode;
    bool second;  // a second thread gets
  };
  for (const Case& c : {Case{u"default", true}, Case{u"byQueueOrder", false}}) {
    SCOPED_TRACE(ZynString(c.orderMode).toUtf8());
    node({{u"orderMode", c.orderMode}}, {{u"additionalInstances", u"1"}});
    put("a");
    put("b");
    start();
    ASSERT_TRUE(outReceived(2));
    std::vector<std::thread::id> threads;
    auto gettingThreads = [&] {
      threads.clear();
      for (const auto& call : callsOf("VXGET"))
        if (std::find(threads.begin(), threads.end(), call.thread) == threads.end())
          threads.push_back(call.thread);
      return threads.size();
    };
    if (c.second) {
      EXPECT_TRUE(pumping([&] { return gettingThreads() == 2; }));
    }
    EXPECT_TRUE(pumping([] { return admin::callCount("VXGET") >= 8; }));
    EXPECT_EQ(gettingThreads(), c.second ? 2u : 1u);
    // A granted reader leaves after a pass without a message: one reader is left.
    EXPECT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 1, kLimitMs));
    stopReaders();
  }
}

TEST_F(ReaderTest, FailuresAreLoggedAtTheirAttemptsAndRetriedAfterTheirDelays) {
  struct Case {
    const char* what;
    admin::FaultRule fault;
    std::uint32_t number;
    std::vector<std::int32_t> loggedAt;  // the calls that are logged (for connects, the handle
                                         // lock's own connect comes first)
    std::int64_t delayMs;                // the clock moves this much after each failed attempt
    bool coordinated = false;
  };
  const std::vector<Case> cases = {
      {"connect",
       {"VXCONN", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, VXRC_Q_MGR_NOT_AVAILABLE},
       wox(ZynSeverity::Error, 2604),
       {2, 62, 3602},
       1000},
      {"connect, 2271",
       {"VXCONN", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, 2271},
       ZynVxMessages::QueueOpenFailed,
       {2, 362, 722},
       5000},
      {"get",
       {"VXGET", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, 2016},
       wox(ZynSeverity::Error, 2606),
       {1, 13, 145, 1729},
       5000},
      {"begin, warning",
       {"VXBEGIN", {}, {}, {}, 0, {}, 0, -1, VXCC_WARNING, 2122},
       wox(ZynSeverity::Warning, 2633),
       {1, 61, 3601},
       1000,
       true},
      {"begin, failure",
       {"VXBEGIN", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, 2012},
       ZynVxMessages::BeginFailed,
       {1, 2, 3},
       5000,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node({}, {{u"coordinatedTransaction", c.coordinated ? u"yes" : u"no"}});
    admin::addFault(c.fault);
    const std::string call = c.fault.call;
    std::mutex mutex;
    std::vector<std::int32_t> loggedAt;
    std::vector<std::int64_t> clockAt;
    ZynLog::setListener([&](const ZynLogRecord& record) {
      if (record.number != c.number || record.source != "Input") return;
      std::lock_guard<std::mutex> lock(mutex);
      loggedAt.push_back(admin::callCount(call));
      clockAt.push_back(ZynClock::nowMicroseconds());
    });
    start();
    const std::size_t expected = c.loggedAt.size();
    EXPECT_TRUE(waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return loggedAt.size() >= expected;
    }));
    ZynLog::setListener({});
    admin::clearFaults();
    stopReaders();
    ASSERT_GE(loggedAt.size(), expected);
    loggedAt.resize(expected);
    EXPECT_EQ(loggedAt, c.loggedAt);
    // Between two logged attempts the reader slept its delay once per failed attempt.
    EXPECT_EQ(clockAt[1] - clockAt[0], (c.loggedAt[1] - c.loggedAt[0]) * c.delayMs * 1000);
  }
}

TEST_F(ReaderTest, AQuiescingQueueManagerEndsTheReaderOnItsFirstGet) {
  node({}, {{u"commitCount", u"2"}, {u"commitInterval", u"60"}});
  put("one");
  start();
  ASSERT_TRUE(outReceived(1));  // pending, not yet committed
  ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
  admin::setQueueManagerState("QM1", admin::QueueManagerState::quiescing);  // wakes the get
  ASSERT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 0, kLimitMs));
  const auto gets = callsOf("VXGET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].reason, VXRC_Q_MGR_QUIESCING);
  ASSERT_TRUE(waitUntil([] { return !test::recordsOf(wox(ZynSeverity::Error, 2336)).empty(); }));
  const auto escaped = test::recordsOf(wox(ZynSeverity::Error, 2336));
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_NE(escaped[0].insertText(0).find("WOX2629"), std::string::npos);
  // The reader left no unit of work open: its pending message went back.
  EXPECT_EQ(admin::callCount("VXBACK"), 1);
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
}

TEST_F(ReaderTest, QuiescingOnTheSecondGetIsAFailedGet) {
  node();
  put(std::string(3000, 'x'));
  admin::FaultRule second{"VXGET", {}, {}, {}, 0, {}, 1, 1, VXCC_FAILED, VXRC_Q_MGR_QUIESCING};
  admin::addFault(second);
  start();
  ASSERT_TRUE(outReceived(1));  // retried on a later pass
  EXPECT_EQ(test::recordsOf(wox(ZynSeverity::Error, 2606)).size(), 1u);
  EXPECT_TRUE(test::recordsOf(wox(ZynSeverity::Error, 2336)).empty());
}

TEST_F(ReaderTest, AGroupIsCommittedWithItsLastMessage) {
  node({{u"commitByMessageGroup", u"yes"}});
  for (std::int32_t seq = 1; seq <= 3; ++seq) {
    VXMD md = vxtest::md();
    std::memset(md.GroupId, 0x47, sizeof md.GroupId);
    md.MsgSeqNumber = seq;
    md.MsgFlags = seq == 3 ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
    admin::putMessage("QM1", "IN", md, {'g'});
  }
  start();
  ASSERT_TRUE(outReceived(3));
  ASSERT_TRUE(pumping([] { return admin::messages("QM1", "IN").empty(); }));
  EXPECT_EQ(admin::callCount("VXCMIT"), 1);
}

// The commit after no message arrived goes through the one commit path: the pending messages'
// database work is committed with them.
TEST_F(ReaderTest, PendingWorkIsCommittedWithItsDatabaseWorkWhenTheQueueIsEmpty) {
  node({}, {{u"commitCount", u"10"}, {u"commitInterval", u"2"}});
  put("one");
  put("two");
  start();
  ASSERT_TRUE(outReceived(2));
  ASSERT_TRUE(pumping([] { return admin::callCount("VXCMIT") == 1; }));
  EXPECT_TRUE(admin::messages("QM1", "IN").empty());
  const auto db = iDatabase->calls();
  EXPECT_EQ(std::count(db.begin(), db.end(), ZynDatabaseManager::Call::CommitOutstandingTxns), 1);
}

// "BIN": threshold 3, requeue queue "BACK".
TEST_F(ReaderTest, AFailingFlowGoesToCatchOrIsBackedOutAndLoggedOnce) {
  admin::QueueDefinition bin;
  bin.name = "BIN";
  bin.backoutThreshold = 3;
  bin.backoutRequeueName = "BACK";
  admin::defineQueue("QM1", bin);
  admin::defineQueue("QM1", {"BACK"});
  for (bool catchAttached : {true, false}) {
    SCOPED_TRACE(catchAttached ? "catch" : "no catch");
    node({{u"queueName", u"BIN"}});
    test::RecordingNode caught(ZynString(u"Catch"));
    if (catchAttached) iFlow->node->outputTerminal(ZynString(u"catch"))->attach(caught.in());
    iOut->setAction([](const ZynMessageAssembly&) {
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "failed"));
    });
    put("one", vxtest::md(), "BIN");
    ZynLog::clear();
    start();
    if (catchAttached) {
      ASSERT_TRUE(pumping([&] { return admin::messages("QM1", "BIN").empty(); }));
      EXPECT_EQ(caught.calls().size(), 1u);
      EXPECT_EQ(admin::callCount("VXCMIT"), 1);
      EXPECT_EQ(admin::callCount("VXBACK"), 0);
      EXPECT_TRUE(test::recordsOf(wox(ZynSeverity::Error, 2628)).empty());
    } else {
      // Backed out at counts 0, 1 and 2, logged once; at 3 it goes to the requeue queue.
      ASSERT_TRUE(pumping([] {
        return admin::messages("QM1", "BACK").size() == 1 && admin::messages("QM1", "BIN").empty();
      }));
      EXPECT_EQ(iOut->calls().size(), 3u);
      EXPECT_EQ(admin::callCount("VXBACK"), 3);
      EXPECT_EQ(test::recordsOf(wox(ZynSeverity::Error, 2628)).size(), 1u);
      EXPECT_TRUE(admin::messages("QM1", "BIN").empty());
    }
    stopReaders();
  }
}

TEST_F(ReaderTest, TerminationDuringPropagationCommitsAndEndsTheReader) {
  node();
  iOut->setAction([](const ZynMessageAssembly&) {
    zynThrow(ZYN_EXCEPTION(ZynTerminationException, nullptr, "downstream", 1, "stop"));
  });
  put("one");
  start();
  ASSERT_TRUE(waitUntil([] { return !test::recordsOf(wox(ZynSeverity::Error, 2336)).empty(); }));
  ASSERT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 0, kLimitMs));
  const auto escaped = test::recordsOf(wox(ZynSeverity::Error, 2336));
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_NE(escaped[0].insertText(0).find("Execution group process termination requested"),
            std::string::npos)
      << escaped[0].insertText(0);
  EXPECT_EQ(admin::callCount("VXCMIT"), 1);
  EXPECT_TRUE(admin::messages("QM1", "IN").empty());
}

// A pass reuses what is open; what went bad is closed and opened or connected again.
TEST_F(ReaderTest, AReaderReopensADeletedQueueAndReconnectsABrokenConnection) {
  node();
  put("one");
  start();
  ASSERT_TRUE(outReceived(1));
  ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
  const std::int32_t opens = admin::callCount("VXOPEN");
  const std::int32_t connects = admin::callCount("VXCONN");
  // The queue goes and comes back: the reader opens it again.
  admin::deleteQueue("QM1", "IN");
  admin::defineQueue("QM1", {"IN"});
  put("two");
  ASSERT_TRUE(outReceived(2));
  EXPECT_GT(admin::callCount("VXOPEN"), opens);
  // A broken connection on a later get: connected again.
  admin::FaultRule broken{"VXGET", {}, {}, "IN", 0, {}, 0, 1, VXCC_FAILED, VXRC_HCONN_ERROR};
  admin::addFault(broken);
  EXPECT_TRUE(pumping([&] { return admin::callCount("VXCONN") > connects; }));
  put("three");
  EXPECT_TRUE(outReceived(3));
}

TEST_F(ReaderTest, TheBufferShrinksAfterTenSmallMessages) {
  node();
  for (int i = 0; i < 11; ++i) put(std::string(i == 3 ? 100 : 40, 's'));
  start();
  ASSERT_TRUE(outReceived(11));
  const auto gets = callsOf("VXGET");
  ASSERT_GE(gets.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(gets[i].bufferLength, 1388 - 364) << i;
  EXPECT_EQ(gets[10].bufferLength, 100);  // the largest body of the ten
}

// The message goes to "out" on the reader's own thread, its tree rooted in the node's root
// parser with "Properties" and "VXMD" first, and its context naming the reader's queue.
TEST_F(ReaderTest, TheMessageTravelsWithItsTreeAndContextOnTheReadersThread) {
  node({{u"messageDomain", u"BLOB"}});
  // Held by the action too: "out" records a call before its action runs, so the test waits for
  // the action's own mark, and a reader still inside the action never outlives what it writes.
  struct Seen {
    std::mutex mutex;
    bool done = false;
    std::vector<std::string> children;
    ZynString queue;
    bool transactional = false;
    std::int32_t threadNumber = 0;
  };
  const auto seen = std::make_shared<Seen>();
  iOut->setAction([seen](const ZynMessageAssembly& assembly) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    for (ZynSyntaxElement* child = assembly.message().rootElement()->firstChild();
         child && seen->children.size() < 2; child = child->nextSibling())
      seen->children.push_back(child->name().toUtf8());
    if (const ZynVxMessageContext* context = ZynVxMessageContext::of(assembly.messageContext())) {
      seen->queue = context->iQueueName;
      seen->transactional = context->transactional();
      seen->threadNumber = context->threadNumber();
    }
    seen->done = true;
  });
  put("one");
  start();
  ASSERT_TRUE(pumping([&] {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->done;
  }));
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_EQ(seen->children, (std::vector<std::string>{"Properties", "VXMD"}));
  EXPECT_EQ(seen->queue, ZynString(u"IN"));
  EXPECT_TRUE(seen->transactional);
  ASSERT_EQ(iOut->calls().size(), 1u);
  EXPECT_EQ(seen->threadNumber, iOut->calls()[0].threadId);
  EXPECT_NE(iOut->calls()[0].threadId, ZynOsQuery::getThreadId());
}

// Backout handling: "BIN" has threshold 3 and requeue queue "BACK"; "PLAIN" has threshold 3
// and none (the dead-letter queue is "QM1.DLQ"); "ALIAS" stands for "BASE" (threshold 1, "BACK").
class BackoutTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    queue("BIN", 3, "BACK");
    queue("PLAIN", 3, "");
    queue("BASE", 1, "BACK");
    admin::QueueDefinition alias;
    alias.name = "ALIAS";
    alias.kind = admin::QueueKind::alias;
    alias.baseName = "BASE";
    admin::defineQueue("QM1", alias);
    admin::defineQueue("QM1", {"BACK"});
  }
  static void queue(const std::string& name, std::int32_t threshold, const std::string& requeue) {
    admin::QueueDefinition definition;
    definition.name = name;
    definition.backoutThreshold = threshold;
    definition.backoutRequeueName = requeue;
    admin::defineQueue("QM1", definition);
  }
  // The node on the queue, with "failure" wired to a recorder when asked.
  void on(const char16_t* queue, bool failure) {
    node({{u"queueName", queue}});
    iFailure = std::make_unique<test::RecordingNode>(ZynString(u"Failure"));
    if (failure) iFlow->node->outputTerminal(ZynString(u"failure"))->attach(iFailure->in());
  }
  static void putCounted(const std::string& queue, std::int32_t backoutCount,
                         const std::string& id = "message-1") {
    VXMD md = vxtest::md();
    md.BackoutCount = backoutCount;
    vxtest::id(md.MsgId, id);
    admin::putMessage("QM1", queue, md, {'b', 'o', 'd', 'y'});
  }
  std::unique_ptr<test::RecordingNode> iFailure;
};

TEST_F(BackoutTest, TheRouteFollowsTheThresholdTheCountAndTheFailureTerminal) {
  enum Where { Out, Failure, Requeue, DeadLetter };
  struct Case {
    const char* what;
    const char16_t* queue;
    std::int32_t backoutCount;
    bool failureAttached;
    bool warning;
    Where where;
    std::uint32_t announced;  // 0: nothing
  };
  const std::vector<Case> cases = {
      {"below the threshold", u"BIN", 2, true, false, Out, 0},
      {"at the threshold", u"BIN", 3, true, false, Failure, 0},
      {"below twice the threshold", u"BIN", 5, true, false, Failure, 0},
      {"twice the threshold", u"BIN", 6, true, false, Requeue, wox(ZynSeverity::Error, 2650)},
      {"no failure terminal", u"BIN", 3, false, false, Requeue, wox(ZynSeverity::Error, 2648)},
      {"chosen requeue, no terminal", u"BIN", 6, false, false, Requeue, 0},
      {"no requeue queue", u"PLAIN", 6, true, false, DeadLetter, wox(ZynSeverity::Error, 2650)},
      {"a warning at once", u"BIN", 0, true, true, Failure, 0},
      {"a warning at the threshold", u"BIN", 3, true, true, Requeue, wox(ZynSeverity::Error, 2649)},
      {"the alias's base queue", u"ALIAS", 2, true, false, Requeue, wox(ZynSeverity::Error, 2650)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on(c.queue, c.failureAttached);
    // An alias's messages are on its base queue.
    const std::string queue =
        c.queue == std::u16string(u"ALIAS") ? "BASE" : ZynString(c.queue).toUtf8();
    putCounted(queue, c.backoutCount);
    if (c.warning) {
      admin::FaultRule warning{"VXGET", {}, {}, queue, 0, {}, 0, 1, VXCC_WARNING, 2110};
      warning.performCall = true;
      admin::addFault(warning);
    }
    ZynLog::clear();
    // Counted before the reader starts: it may have moved the message already when start returns.
    const std::size_t back = admin::messages("QM1", "BACK").size();
    const std::size_t dead = admin::messages("QM1", "QM1.DLQ").size();
    start();
    ASSERT_TRUE(pumping([&] {
      return admin::depth("QM1", queue) == 0 && admin::messages("QM1", queue).empty() &&
             iOut->calls().size() + iFailure->calls().size() +
                     admin::messages("QM1", "BACK").size() +
                     admin::messages("QM1", "QM1.DLQ").size() >
                 back + dead;
    }));
    EXPECT_EQ(iOut->calls().size(), c.where == Out ? 1u : 0u);
    EXPECT_EQ(iFailure->calls().size(), c.where == Failure ? 1u : 0u);
    EXPECT_EQ(admin::messages("QM1", "BACK").size() - back, c.where == Requeue ? 1u : 0u);
    EXPECT_EQ(admin::messages("QM1", "QM1.DLQ").size() - dead, c.where == DeadLetter ? 1u : 0u);
    for (std::uint32_t n = 2645; n <= 2650; ++n) {
      const std::uint32_t number = wox(ZynSeverity::Error, n);
      EXPECT_EQ(test::recordsOf(number).size(), number == c.announced ? 1u : 0u) << n;
    }
    admin::clearFaults();
    stopReaders();
  }
}

TEST_F(BackoutTest, TheDeadLetterHeaderCarriesTheMessagesOriginAndFormat) {
  on(u"PLAIN", false);
  VXMD md = vxtest::md();
  md.BackoutCount = 6;
  md.CodedCharSetId = 0;  // the header takes the queue manager's
  std::memcpy(md.Format, "MYFORMAT", 8);
  admin::putMessage("QM1", "PLAIN", md, {'b', 'o', 'd', 'y'});
  start();
  ASSERT_TRUE(pumping([] { return admin::messages("QM1", "QM1.DLQ").size() == 1; }));
  const admin::StoredMessage dead = admin::messages("QM1", "QM1.DLQ")[0];
  EXPECT_EQ(std::string(dead.descriptor.Format, 8), "VXDEAD  ");
  EXPECT_EQ(dead.descriptor.Encoding, 546);
  EXPECT_EQ(dead.descriptor.CodedCharSetId, 0);
  ASSERT_EQ(dead.body.size(), sizeof(VXDLH) + 4);
  VXDLH header;
  std::memcpy(&header, dead.body.data(), sizeof header);
  VXDLH expected{};
  std::memcpy(expected.StrucId, "DLH ", 4);
  expected.Version = 1;
  expected.Reason = 65536;
  admin::setField(expected.DestQName, 48, "PLAIN");
  admin::setField(expected.DestQMgrName, 48, "QM1");
  expected.Encoding = 546;
  expected.CodedCharSetId = 819;
  std::memcpy(expected.Format, "MYFORMAT", 8);
  expected.PutApplType = 11;
  admin::setField(expected.PutApplName, 28, "ZynFlowEngineStandInHost");  // cut at 28
  std::memcpy(expected.PutApplName, "ZynFlowEngineStandInHost", 24);
  const std::string version = ZynPersonality::productShortVersion().toUtf8();
  std::memcpy(expected.PutApplName + 24, version.data(), std::min<std::size_t>(4, version.size()));
  std::memcpy(expected.PutDate, header.PutDate, 8);  // checked below: the clock moves
  std::memcpy(expected.PutTime, header.PutTime, 8);
  EXPECT_EQ(std::memcmp(&header, &expected, sizeof header), 0);
  EXPECT_EQ(std::string(header.PutDate, 8), "20261218");
  EXPECT_EQ(std::string(header.PutTime, 2), "11");
  EXPECT_EQ(std::string(header.PutTime + 6, 2), "00");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dead.body.data()) + sizeof(VXDLH), 4),
            "body");
}

TEST_F(BackoutTest, AFailingPutBacksOutAndIsLoggedOnceAcrossRedeliveries) {
  struct Case {
    const char16_t* queue;
    std::string target;
  };
  for (const Case& c : {Case{u"BIN", "BACK"}, Case{u"PLAIN", "QM1.DLQ"}}) {
    SCOPED_TRACE(c.target);
    on(c.queue, false);
    const std::string queue = ZynString(c.queue).toUtf8();
    putCounted(queue, 6);
    admin::FaultRule put{"VXPUT", {}, {}, c.target, 0, {}, 0, 3, VXCC_FAILED, 2053};
    admin::addFault(put);
    ZynLog::clear();
    start();
    // Three failed puts back the message out three times; the fourth attempt puts it away.
    // Until the reader commits, the message may be on its target and still on the input queue.
    ASSERT_TRUE(pumping([&] {
      return admin::messages("QM1", c.target).size() == 1 && admin::messages("QM1", queue).empty();
    }));
    EXPECT_EQ(admin::callCount("VXBACK"), 3);
    EXPECT_EQ(test::recordsOf(wox(ZynSeverity::Error, 2613)).size(), 1u);
    EXPECT_TRUE(admin::messages("QM1", queue).empty());
    admin::clearFaults();
    stopReaders();
  }
}

// The settings under which no message is lost or duplicated: "transactionMode" "yes", a backout
// threshold and a requeue queue. Several readers; the flow downstream fails at random; the
// connection breaks now and then. Every message ends once: propagated in a unit of work that
// committed, or on the requeue queue.
TEST_F(BackoutTest, NoMessageIsLostOrDuplicated) {
  constexpr int kMessages = 200;
  admin::QueueDefinition many;
  many.name = "MANY";
  many.backoutThreshold = 2;
  many.backoutRequeueName = "BACK";
  admin::defineQueue("QM1", many);
  node({{u"queueName", u"MANY"}}, {{u"additionalInstances", u"3"}});
  for (int i = 0; i < kMessages; ++i) putCounted("MANY", 0, "m" + std::to_string(i));
  std::mutex mutex;
  std::vector<std::string> propagated;
  std::uint32_t seed = 12345;
  iOut->setAction([&](const ZynMessageAssembly& assembly) {
    ZynSyntaxElement* md = assembly.message().rootElement()->firstChild(
        ZynSyntaxElement::CompareName, 0, ZynString(u"VXMD"));
    ZynSyntaxElement* id =
        md ? md->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"MsgId")) : nullptr;
    ASSERT_NE(id, nullptr);
    const std::vector<std::uint8_t> bytes = id->value().byteArrayValue();
    const std::string text(bytes.begin(), bytes.end());
    bool fail;
    {
      std::lock_guard<std::mutex> lock(mutex);
      seed = seed * 1103515245u + 12345u;
      fail = (seed >> 16) % 3 == 0;
      if (!fail) propagated.push_back(text.substr(0, text.find('\0')));
    }
    if (fail) zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "random"));
  });
  for (int skip : {20, 90, 170}) {
    admin::FaultRule broken{"VXGET", {}, {}, "MANY", 0, {}, skip, 1, VXCC_FAILED, VXRC_HCONN_ERROR};
    admin::addFault(broken);
  }
  start();
  ASSERT_TRUE(pumping([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return admin::messages("QM1", "MANY").empty() &&
           propagated.size() + admin::messages("QM1", "BACK").size() >=
               static_cast<std::size_t>(kMessages);
  }));
  std::vector<std::thread::id> readers;
  for (const auto& call : callsOf("VXGET"))
    if (std::find(readers.begin(), readers.end(), call.thread) == readers.end())
      readers.push_back(call.thread);
  EXPECT_GE(readers.size(), 2u);
  EXPECT_GE(admin::callCount("VXBACK"), 1);
  EXPECT_GE(admin::callCount("VXCONN"), 2);  // reconnected after a broken connection
  stopReaders();
  std::map<std::string, int> ended;
  for (const std::string& id : propagated) ++ended[id];
  for (const admin::StoredMessage& back : admin::messages("QM1", "BACK")) {
    EXPECT_EQ(back.state, admin::MessageState::committed);
    const std::string text(reinterpret_cast<const char*>(back.descriptor.MsgId), 24);
    ++ended[text.substr(0, text.find('\0'))];
  }
  EXPECT_EQ(ended.size(), static_cast<std::size_t>(kMessages));
  for (const auto& entry : ended) EXPECT_EQ(entry.second, 1) << entry.first;
  EXPECT_TRUE(admin::messages("QM1", "MANY").empty());
  EXPECT_FALSE(admin::messages("QM1", "BACK").empty());
}

}  // namespace
