// The input node's reader loop against the queue manager's record: draining a queue into a
// recording "out" with the commit rules, the get options the attributes ask for, the second
// get after a truncation, the string conversion, further readers, throttled logging with its
// retry delays on the host's fixed clock, and the end of a reader on a quiescing queue manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ReaderSupport.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"

namespace {

using readertest::Attribute;
using readertest::kLimitMs;
using readertest::ReaderTest;
using readertest::waitUntil;
using readertest::wox;
namespace admin = vx::admin;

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

// The pool refuses while the flow allows no further instance, and grants once it allows one.
// A further reader cannot open the queue here (its retries move the fixed clock, so the first
// reader's gets do not wait long), so every message is the first reader's: once granted it stays
// while its passes bring messages ("c" is put while "b" is propagated, before the next get) and
// leaves after the first pass without one.
TEST_F(ReaderTest, FurtherReadersAreAskedForAfterEachMessageUntilOneIsGranted) {
  struct Case {
    const char16_t* orderMode;
    std::vector<int> inUse;  // readers while "a", "b" and "c" are propagated
  };
  const std::vector<Case> cases = {
      {u"default", {1, 2, 2}}, {u"byQueueOrder", {1, 1, 1}},  // never asks
  };
  // Kept by the action for as long as a reader may run it.
  struct Seen {
    std::mutex mutex;
    std::vector<int> inUse;
    std::vector<std::int32_t> threads;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZynString(c.orderMode).toUtf8());
    node({{u"orderMode", c.orderMode}}, {{u"additionalInstances", u"0"}});
    admin::addFault({"VXOPEN", {}, {}, "IN", 0, {}, 1, -1, VXCC_FAILED, VXRC_NOT_AUTHORIZED});
    const ZynThreadPool* pool = &iFlow->flow.threadPool();
    const ZynVxInputNode* owner = iFlow->node.get();
    const auto seen = std::make_shared<Seen>();
    // The reader asks before it propagates: the answer is in by the time "out" has the message.
    iOut->setAction([seen, pool, owner](const ZynMessageAssembly&) {
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->inUse.push_back(pool->inUse(owner));
      seen->threads.push_back(ZynOsQuery::getThreadId());
      if (seen->inUse.size() == 2) put("c");
    });
    put("a");
    start();
    ASSERT_TRUE(outReceived(1));
    iFlow->flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"1"));
    put("b");
    ASSERT_TRUE(pumping([&] {
      std::lock_guard<std::mutex> lock(seen->mutex);
      return seen->inUse.size() == 3;
    }));
    // The moving clock ends the empty gets.
    EXPECT_TRUE(pumping([&] { return pool->inUse(owner) == 1; }));
    {
      std::lock_guard<std::mutex> lock(seen->mutex);
      EXPECT_EQ(seen->inUse, c.inUse);
      EXPECT_EQ(std::count(seen->threads.begin(), seen->threads.end(), seen->threads[0]), 3);
    }
    admin::clearFaults();
    stopReaders();
  }
}

TEST_F(ReaderTest, FailuresAreLoggedAtTheirAttemptsAndRetriedAfterTheirDelays) {
  struct Case {
    const char* what;
    admin::FaultRule fault;
    std::uint32_t number;
    std::optional<ZynLogKind> kind;      // of the item, whatever the number's severity
    std::vector<std::int32_t> loggedAt;  // the calls that are logged (for connects, the handle
                                         // lock's own connect comes first)
    std::int64_t delayMs;                // the clock moves this much after each failed attempt
    bool coordinated = false;
  };
  const std::vector<Case> cases = {
      {"connect",
       {"VXCONN", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, VXRC_Q_MGR_NOT_AVAILABLE},
       wox(ZynSeverity::Error, 2604),
       ZynLogKind::EventError,
       {2, 62, 3602, 7202},  // the interval stops growing at 3600
       1000},
      {"connect, 2271",
       {"VXCONN", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, 2271},
       ZynVxMessages::QueueOpenFailed,
       ZynLogKind::EventInformation,
       {2, 362, 722},
       5000},
      {"get",
       {"VXGET", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, 2016},
       wox(ZynSeverity::Error, 2606),
       ZynLogKind::EventError,
       {1, 13, 145, 1729},
       5000},
      {"begin, warning",
       {"VXBEGIN", {}, {}, {}, 0, {}, 0, -1, VXCC_WARNING, 2122},
       wox(ZynSeverity::Warning, 2633),
       {},
       {1, 61, 3601, 7201},
       1000,
       true},
      {"begin, failure",
       {"VXBEGIN", {}, {}, {}, 0, {}, 0, -1, VXCC_FAILED, 2012},
       ZynVxMessages::BeginFailed,
       ZynLogKind::EventError,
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
    int otherKinds = 0;
    ZynLog::setListener([&](const ZynLogRecord& record) {
      if (record.number != c.number || record.source != "Input") return;
      std::lock_guard<std::mutex> lock(mutex);
      if (c.kind && record.kind != *c.kind) ++otherKinds;
      loggedAt.push_back(admin::callCount(call));
      clockAt.push_back(ZynClock::nowMicroseconds());
    });
    start();
    const std::size_t expected = c.loggedAt.size();
    // Thousands of attempts come before the last one logged: the limit grows with them, so that
    // a sanitizer build on a busy processor still reaches it.
    EXPECT_TRUE(waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return loggedAt.size() >= expected;
        },
        kLimitMs * (1 + c.loggedAt.back() / 1000)));
    ZynLog::setListener({});
    admin::clearFaults();
    stopReaders();
    ASSERT_GE(loggedAt.size(), expected);
    EXPECT_EQ(otherKinds, 0);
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

// A broken connection ends the reader as the loss of the queue manager does, and takes the
// connection with it: a later reader on the same pooled thread connects afresh instead of
// failing on the dead one.
TEST_F(ReaderTest, ABrokenConnectionEndsTheReaderAndLeavesNoConnectionBehind) {
  node();
  admin::FaultRule broken{"VXGET", {}, {}, {}, 0, {}, 0, 1, VXCC_FAILED, VXRC_CONNECTION_BROKEN};
  admin::addFault(broken);
  start();
  ASSERT_TRUE(waitUntil([] { return !test::recordsOf(wox(ZynSeverity::Error, 2336)).empty(); }));
  ASSERT_TRUE(iFlow->flow.threadPool().waitForInUse(iFlow->node.get(), 0, kLimitMs));
  EXPECT_NE(test::recordsOf(wox(ZynSeverity::Error, 2336))[0].insertText(0).find("WOX2629"),
            std::string::npos);
  EXPECT_EQ(admin::connectionCount("QM1"), 0);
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
    if (catchAttached) iFlow->node->outputTerminal(ZynString(u"catch"))->attach(iCatch->in());
    iOut->setAction([](const ZynMessageAssembly&) {
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "failed"));
    });
    put("one", vxtest::md(), "BIN");
    ZynLog::clear();
    start();
    if (catchAttached) {
      ASSERT_TRUE(pumping([&] { return admin::messages("QM1", "BIN").empty(); }));
      EXPECT_EQ(iCatch->calls().size(), 1u);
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

// A reader thread's first reader has the database resource make the thread's context when it
// has none ("has" failing counts as none), and sets up the database environment, whose failure
// is traced and does not stop the reader.
TEST_F(ReaderTest, AReaderStartsTheThreadsDatabaseWork) {
  using Call = ZynDatabaseManager::Call;
  struct Case {
    const char* what;
    bool resource;
    bool throwOnHas, hasOne, environmentFails;
    std::string operations;  // of the resource, in order
    const char* trace;
  };
  const std::vector<Case> cases = {
      {"no resource", false, false, false, false, "", nullptr},
      {"no context yet", true, false, false, false, "hc",
       "Resource ComKovRV8Manager existed; context created"},
      {"asking fails", true, true, false, false, "hc",
       "Resource ComKovRV8Manager existed; context created"},
      {"a context already", true, false, true, false, "h",
       "Resource ComKovRV8Manager existed; context NOT created"},
      {"no environment", false, false, false, true, "",
       "Failed to establish ODBC environment in ZynVxInputNode::readQueue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedLogLevel level(ZynLog::ServiceTraceLevel);
    test::RecordingRv8Manager contexts;
    contexts.setThrowOnHas(c.throwOnHas);
    contexts.setEveryThreadHasOne(c.hasOne);
    std::optional<test::ScopedResource> registered;
    if (c.resource) registered.emplace(contexts);
    iDatabase->reset();
    if (c.environmentFails)
      iDatabase->setAction(Call::EstablishEnvironment, [] {
        throw ZYN_EXCEPTION(ZynDatabaseException, nullptr, "test", wox(ZynSeverity::Error, 2322),
                            "No environment");
      });
    node({}, {{u"additionalInstances", u"0"}});
    put("one");
    start();
    ASSERT_TRUE(outReceived(1));  // the reader goes on in every case
    const std::int32_t reader = iOut->calls()[0].threadId;
    stopReaders();
    std::string operations;
    for (const auto& call : contexts.calls()) {
      operations += call.operation;
      EXPECT_EQ(call.threadId, reader);
    }
    EXPECT_EQ(operations, c.operations);
    std::vector<std::int32_t> environments;
    for (const auto& record : iDatabase->records())
      if (record.call == Call::EstablishEnvironment) environments.push_back(record.threadId);
    EXPECT_EQ(environments, std::vector<std::int32_t>{reader});
    if (c.trace) {
      EXPECT_EQ(ZynLog::count(ZynLogKind::Trace, c.trace), 1u);
    }
  }
}

// What a node downstream reads of how the message was read, by the node's attributes, the
// flow's properties and the message's persistence: "automatic" is transactional only for a
// persistent message.
TEST_F(ReaderTest, TheContextSaysHowTheMessageWasRead) {
  struct Flags {
    bool transactional, automatic, coordinated, ordered;
    bool operator==(const Flags& o) const {
      return transactional == o.transactional && automatic == o.automatic &&
             coordinated == o.coordinated && ordered == o.ordered;
    }
  };
  struct Case {
    const char* what;
    std::vector<Attribute> attributes;
    std::vector<Attribute> flow;
    std::int32_t persistence;
    Flags expected;
  };
  const std::vector<Attribute> further = {{u"additionalInstances", u"1"}};
  const std::vector<Case> cases = {
      {"yes, not persistent",
       {{u"transactionMode", u"yes"}},
       further,
       0,
       {true, false, false, false}},
      {"automatic, persistent",
       {{u"transactionMode", u"automatic"}},
       further,
       1,
       {true, true, false, false}},
      {"automatic, not persistent",
       {{u"transactionMode", u"automatic"}},
       further,
       0,
       {false, true, false, false}},
      {"no, persistent", {{u"transactionMode", u"no"}}, further, 1, {false, false, false, false}},
      {"no, not persistent",
       {{u"transactionMode", u"no"}},
       further,
       0,
       {false, false, false, false}},
      {"coordinated",
       {},
       {{u"additionalInstances", u"1"}, {u"coordinatedTransaction", u"yes"}},
       0,
       {true, false, true, false}},
      {"byUserId", {{u"orderMode", u"byUserId"}}, further, 0, {true, false, false, true}},
      {"byQueueOrder", {{u"orderMode", u"byQueueOrder"}}, further, 0, {true, false, false, true}},
      {"no further readers", {}, {{u"additionalInstances", u"0"}}, 0, {true, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node(c.attributes, c.flow);
    struct Seen {
      std::mutex mutex;
      std::optional<Flags> flags;
    };
    const auto seen = std::make_shared<Seen>();
    iOut->setAction([seen](const ZynMessageAssembly& assembly) {
      const ZynMessageContext* context = assembly.messageContext();
      std::lock_guard<std::mutex> lock(seen->mutex);
      seen->flags = Flags{context->transactional(), context->automatic(), context->coordinated(),
                          context->ordered()};
    });
    VXMD md = vxtest::md();
    md.Persistence = c.persistence;
    put("one", md);
    start();
    ASSERT_TRUE(pumping([&] {
      std::lock_guard<std::mutex> lock(seen->mutex);
      return seen->flags.has_value();
    }));
    {
      std::lock_guard<std::mutex> lock(seen->mutex);
      const Flags& got = *seen->flags;
      EXPECT_TRUE(got == c.expected)
          << "transactional " << got.transactional << ", automatic " << got.automatic
          << ", coordinated " << got.coordinated << ", ordered " << got.ordered;
    }
    stopReaders();
  }
}

}  // namespace

// The local environment, environment and exception list that every message comes with are
// empty roots named "Root", whatever the flow did to those of the message before: each change
// of the table is made to all three trees of one message, and the next message is checked.
TEST_F(ReaderTest, EveryMessageComesWithEmptyTreesWhateverTheFlowDidToTheLastOnes) {
  using Change = void (*)(ZynMessage&);
  static const Change kChanges[] = {
      [](ZynMessage&) {},  // unchanged: kept as it is
      [](ZynMessage& tree) {
        ZynMessage::WriteCursor(tree).createLastChild(ZynString(u"Added"), std::int32_t{1});
      },
      [](ZynMessage& tree) { tree.rootElement()->setName(ZynString(u"Renamed")); },
      [](ZynMessage& tree) { tree.rootElement()->setValue(ZynValue(ZynString(u"value"))); },
      [](ZynMessage& tree) { tree.rootElement()->setActualValue(ZynString(u"kept type")); },
      [](ZynMessage& tree) { tree.rootElement()->setNamespace(ZynString(u"urn:changed")); },
      [](ZynMessage& tree) { tree.rootElement()->setType(ZynSyntaxElement::NameValueType); },
      [](ZynMessage& tree) {
        // Added and taken away again: the tree is empty, its pool is not (a pool that kept
        // such elements from message to message would grow without end).
        ZynMessage::WriteCursor(tree).createLastChild(ZynString(u"Gone"), std::int32_t{2});
        tree.rootElement()->firstChild()->detach();
      },
      [](ZynMessage& tree) {
        // A child from another tree's pool: the pool of this one still holds the root alone.
        static ZynMessage other(nullptr);
        tree.rootElement()->parserAttachAsLastChild(other.rootElement()->createLastChild());
      },
      [](ZynMessage& tree) {
        // A tree of its own bytes, through the registry's parser.
        static const std::uint8_t kBytes[] = {1, 2, 3};
        tree.setBitStream(nullptr, ZynMessageOptions(), ZynBuffer(kBytes, sizeof kBytes),
                          ZynString(u"BLOB"));
        tree.finalize();
      },
      [](ZynMessage&) {},
  };
  constexpr std::size_t kCount = sizeof kChanges / sizeof kChanges[0];
  node();
  struct Seen {
    std::mutex mutex;
    std::size_t messages = 0;
    std::vector<std::string> faults;
  };
  const auto seen = std::make_shared<Seen>();
  iOut->setAction([seen](const ZynMessageAssembly& assembly) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    const std::size_t index = seen->messages++;
    ZynMessage* trees[] = {&assembly.localEnvironment(), &assembly.environment(),
                           &assembly.exceptionList()};
    for (ZynMessage* tree : trees) {
      ZynSyntaxElement* root = tree->rootElement();
      const ZynValue value = root->value();
      if (root->firstChild() || root->name() != ZynString(u"Root") ||
          root->typeWithoutFlags() != ZynSyntaxElement::NameType || !root->nameSpace().isNull() ||
          value.kind() != ZynValue::None || tree->rootParser()->elementPool().size() != 1)
        seen->faults.push_back("message " + std::to_string(index) + " after change " +
                               std::to_string(index - 1));
      if (index < kCount) kChanges[index](*tree);
    }
  });
  for (std::size_t i = 0; i <= kCount; ++i) put("message");
  start();
  ASSERT_TRUE(pumping([&] {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->messages == kCount + 1;
  }));
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_TRUE(seen->faults.empty()) << seen->faults.front();
}
