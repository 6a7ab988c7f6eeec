// The input node's backout handling through a reader: the route a message with a history, a get
// warning or a parse failure takes (out, failure terminal, requeue queue, dead-letter queue), the
// dead-letter header, failing opens, puts and failure terminals backed out and logged once across
// redeliveries, the back-out on every attempt when neither queue is defined (a keyed one blocking
// its key) or when the one defined resolves to the input queue, the message's error records going
// when it leaves, no message lost or duplicated, and the threshold's count: a message whose flow
// ends its reader fails, one given back with a failing one does not, one got without syncpoint
// leaves no records, and a back-out's records are written before its messages go back, by every
// route.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DispatchSupport.hpp"
#include "ReaderSupport.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynPersonality.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"
#include "ZynVxGiveBacks.hpp"
#include "ZynVxInputNode.hpp"

namespace {

using readertest::ReaderTest;
using readertest::wox;
namespace admin = vx::admin;

// The aliases and the queues they stand for, which hold their messages.
const std::map<std::string, std::string> kAliases = {{"ALIAS", "BASE"}, {"ZALIAS", "ZERO"}};

// Backout handling: "BIN" has threshold 3 and requeue queue "BACK"; "PLAIN" has threshold 3
// and none (the dead-letter queue is "QM1.DLQ"); "ALIAS" stands for "BASE" (threshold 2, "BACK");
// "ZERO" has no threshold (0) and requeue queue "BACK", and "ZALIAS" stands for it.
class BackoutTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    defineQueues();
  }
  void defineQueues() {
    queue("BIN", 3, "BACK");
    queue("PLAIN", 3, "");
    queue("BASE", 2, "BACK");
    queue("ZERO", 0, "BACK");
    for (const auto& [name, base] : kAliases) alias(name, base);
    admin::defineQueue("QM1", {"BACK"});
  }
  // The queue manager defined again with the dead-letter queue named (none when empty), with a
  // fresh connection manager on it.
  void withDeadLetterQueue(const std::string& deadLetter) {
    dropManager();
    admin::QueueManagerDefinition qm;
    qm.name = "QM1";
    qm.codedCharSetId = 819;
    qm.deadLetterQueueName = deadLetter;
    vxtest::freshQueueManager(qm, {{"IN"}, {"OUT"}, {"QM1.DLQ"}});
    defineQueues();
    manager();
    ZynLog::clear();
  }
  void withoutDeadLetterQueue() { withDeadLetterQueue(""); }
  static void alias(const std::string& name, const std::string& base) {
    admin::QueueDefinition definition;
    definition.name = name;
    definition.kind = admin::QueueKind::alias;
    definition.baseName = base;
    admin::defineQueue("QM1", definition);
  }
  static void queue(const std::string& name, std::int32_t threshold, const std::string& requeue) {
    admin::QueueDefinition definition;
    definition.name = name;
    definition.backoutThreshold = threshold;
    definition.backoutRequeueName = requeue;
    admin::defineQueue("QM1", definition);
  }
  // The node on the queue, with "failure" wired to a recorder when asked.
  void on(const char16_t* queue, bool failure, std::vector<readertest::Attribute> attributes = {}) {
    attributes.insert(attributes.begin(), {u"queueName", queue});
    node(attributes);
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

// The first exception of the list that reaches "failure", as kind and catalogue number.
struct Listed {
  std::string kind;
  std::int64_t number = 0;
};

// What the failure terminal was given, kept by its action for as long as a reader may run it.
struct FailureSeen {
  std::mutex mutex;
  std::vector<Listed> listed;
};

std::shared_ptr<FailureSeen> watchFailure(test::RecordingNode& failure) {
  auto seen = std::make_shared<FailureSeen>();
  failure.setAction([seen](const ZynMessageAssembly& assembly) {
    Listed first;
    ZynSyntaxElement* root = assembly.exceptionList().rootElement();
    ZynSyntaxElement* list = root ? root->firstChild() : nullptr;
    if (ZynSyntaxElement* item = list ? list->firstChild() : nullptr) {
      first.kind = item->name().toUtf8();
      if (ZynSyntaxElement* number =
              item->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"Number")))
        first.number = number->value().integerValue();
    }
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->listed.push_back(first);
  });
  return seen;
}

TEST_F(BackoutTest, TheRouteFollowsTheThresholdTheCountAndTheFailureTerminal) {
  enum Where { Out, Failure, Requeue, DeadLetter };
  // A parse failure: the node's root parser reads the descriptor as a dead-letter header.
  enum Failing { Count, Warning, Parse };
  const Listed countListed{"RecoverableException", 2652};
  const Listed warningListed{"RecoverableException", 2651};
  const Listed parseListed{"ParserException", 2162};  // the exception the parser threw
  struct Case {
    const char* what;
    const char16_t* queue;
    std::int32_t backoutCount;
    bool failureAttached;
    Failing failing;
    Where where;
    std::uint32_t announced;  // 0: nothing
    Listed listed{};          // on the failure route
  };
  const std::vector<Case> cases = {
      {"below the threshold", u"BIN", 2, true, Count, Out, 0},
      {"at the threshold", u"BIN", 3, true, Count, Failure, 0, countListed},
      {"below twice the threshold", u"BIN", 5, true, Count, Failure, 0, countListed},
      {"twice the threshold", u"BIN", 6, true, Count, Requeue, wox(ZynSeverity::Error, 2650)},
      {"no failure terminal", u"BIN", 3, false, Count, Requeue, wox(ZynSeverity::Error, 2648)},
      {"chosen requeue, no terminal", u"BIN", 6, false, Count, Requeue, 0},
      {"no requeue queue", u"PLAIN", 6, true, Count, DeadLetter, wox(ZynSeverity::Error, 2650)},
      {"a warning at once", u"BIN", 0, true, Warning, Failure, 0, warningListed},
      {"a warning below the threshold", u"BIN", 2, true, Warning, Failure, 0, warningListed},
      {"a warning at the threshold", u"BIN", 3, true, Warning, Requeue,
       wox(ZynSeverity::Error, 2649)},
      {"a warning, no failure terminal", u"BIN", 0, false, Warning, Requeue,
       wox(ZynSeverity::Error, 2647)},
      {"a parse failure at once", u"BIN", 0, true, Parse, Failure, 0, parseListed},
      {"a parse failure below the threshold", u"BIN", 2, true, Parse, Failure, 0, parseListed},
      {"a parse failure at the threshold", u"BIN", 3, true, Parse, Requeue,
       wox(ZynSeverity::Error, 2646)},
      {"a parse failure, no failure terminal", u"BIN", 0, false, Parse, Requeue,
       wox(ZynSeverity::Error, 2645)},
      {"a parse failure, no requeue queue", u"PLAIN", 3, true, Parse, DeadLetter,
       wox(ZynSeverity::Error, 2646)},
      // Were the alias's own threshold taken (1, as after a failed inquiry), count 2 would go to
      // the requeue route, and without the base's requeue queue to the dead-letter queue.
      {"the alias's base threshold", u"ALIAS", 2, true, Count, Failure, 0, countListed},
      {"the alias's base requeue queue", u"ALIAS", 4, true, Count, Requeue,
       wox(ZynSeverity::Error, 2650)},
      // No threshold acts as 1: taken as 0, count 1 would be twice it, the requeue route.
      {"no threshold, count 1", u"ZERO", 1, true, Count, Failure, 0, countListed},
      {"no threshold, count 2", u"ZERO", 2, true, Count, Requeue, wox(ZynSeverity::Error, 2650)},
      {"an alias's base without threshold", u"ZALIAS", 1, true, Count, Failure, 0, countListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<readertest::Attribute> attributes;
    if (c.failing == Parse) attributes.push_back({u"rootParserClassName", u"VXDEAD"});
    on(c.queue, c.failureAttached, attributes);
    const std::shared_ptr<FailureSeen> seen = watchFailure(*iFailure);
    // An alias's messages are on its base queue.
    const std::string named = ZynString(c.queue).toUtf8();
    const std::string queue = kAliases.count(named) ? kAliases.at(named) : named;
    putCounted(queue, c.backoutCount);
    if (c.failing == Warning) {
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
    if (c.where == Failure) {
      // The message committed away only after the failure terminal's propagation returned.
      std::lock_guard<std::mutex> lock(seen->mutex);
      ASSERT_EQ(seen->listed.size(), 1u);
      EXPECT_EQ(seen->listed[0].kind, c.listed.kind);
      EXPECT_EQ(seen->listed[0].number, c.listed.number);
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

// The put-application name is the product's, cut to whole characters of the local code page
// (UTF-8 here) within its 28 bytes and padded with blanks: never the first byte of a character
// whose second does not fit.
TEST_F(BackoutTest, TheDeadLetterHeadersApplicationNameEndsOnAWholeCharacter) {
  const ZynPersonality::Named product(ZynString(u"a\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                                u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
                                      ZynString(u"V9"));
  on(u"PLAIN", false);
  VXMD md = vxtest::md();
  md.BackoutCount = 6;
  admin::putMessage("QM1", "PLAIN", md, {'b', 'o', 'd', 'y'});
  start();
  ASSERT_TRUE(pumping([] { return admin::messages("QM1", "QM1.DLQ").size() == 1; }));
  stopReaders();
  const admin::StoredMessage dead = admin::messages("QM1", "QM1.DLQ")[0];
  ASSERT_GE(dead.body.size(), sizeof(VXDLH));
  VXDLH header;
  std::memcpy(&header, dead.body.data(), sizeof header);
  std::string expected = "a";
  for (int i = 0; i < 13; ++i) expected += "\xc3\xa9";  // 27 bytes: the 14th would make 29
  expected += ' ';
  EXPECT_EQ(std::string(header.PutApplName, 28), expected);
}

// The requeue and dead-letter queue names are the queue manager's, in its coded character set:
// they are read as such (here ISO-8859-1, not the local UTF-8), a name that does not convert is the
// reader's recoverable failure (logged once for the message, nesting the one that says which
// name), and a requeue name of 48 asterisks or 48 blanks is no queue.
TEST_F(BackoutTest, QueueNamesAreReadInTheQueueManagersCodedCharacterSet) {
  struct Case {
    const char* what;
    std::int32_t ccsid;
    std::string requeue;
    std::string deadLetter;
    std::string target;           // where the message goes; empty: it stays, backed out
    std::uint32_t unconvertible;  // nested in the WOX2628 item
  };
  const std::vector<Case> cases = {
      // "REQ\u00C4" and "DL\u00C4" in ISO-8859-1, the queues named in the local code page.
      {"requeue name", 819, "REQ\xC4", "QM1.DLQ", "REQ\xC3\x84", 0},
      {"dead-letter name", 819, "", "DL\xC4", "DL\xC3\x84", 0},
      {"requeue name that does not convert", 1208, "RQ\xFF", "QM1.DLQ", "",
       wox(ZynSeverity::Error, 2639)},
      {"dead-letter name that does not convert", 1208, "", "DL\xFF", "",
       wox(ZynSeverity::Error, 2640)},
      {"48 asterisks", 819, std::string(48, '*'), "QM1.DLQ", "QM1.DLQ", 0},
      {"48 blanks", 819, std::string(48, ' '), "QM1.DLQ", "QM1.DLQ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dropManager();
    admin::QueueManagerDefinition qm;
    qm.name = "QM1";
    qm.codedCharSetId = c.ccsid;
    qm.deadLetterQueueName = c.deadLetter;
    vxtest::freshQueueManager(qm, {{"IN"}, {"OUT"}, {"REQ\xC3\x84"}, {"DL\xC3\x84"}, {"QM1.DLQ"}});
    queue("NAMES", 1, c.requeue);
    manager();
    ZynLog::clear();
    on(u"NAMES", false);
    const std::string id = "names-" + std::to_string(&c - cases.data());
    putCounted("NAMES", 2, id);  // twice the threshold: the requeue route
    start();
    if (!c.target.empty()) {
      ASSERT_TRUE(pumping([&] {
        return admin::messages("QM1", c.target).size() == 1 &&
               admin::messages("QM1", "NAMES").empty();
      }));
    } else {
      ASSERT_TRUE(pumping([] { return admin::callCount("VXBACK") >= 2; }));
    }
    stopReaders();
    const std::vector<ZynLogRecord> caught = test::recordsOf(wox(ZynSeverity::Error, 2628));
    if (c.unconvertible) {
      ASSERT_EQ(caught.size(), 1u);
      const std::string nested = "WOX" + std::to_string(c.unconvertible & 0xFFFF);
      EXPECT_NE(caught[0].insertText(0).find(nested), std::string::npos) << caught[0].insertText(0);
      EXPECT_EQ(admin::messages("QM1", "NAMES").size(), 1u);
      // The message stays, and so would its record in the process's list.
      VXMD md = vxtest::md();
      vxtest::id(md.MsgId, id);
      ZynVxInputNode::removeMessageEntry(&md);
    } else {
      EXPECT_TRUE(caught.empty());
    }
  }
}

// Every inquiry of the backout route that asks for names gives the queue manager 49 bytes for
// them: the threshold and requeue queue of a queue, an alias's base queue name and its base's
// threshold, the queue manager's dead-letter queue, and the base queue name of the queue the
// put is for (an alias of the input queue would loop), asked before any backout put.
TEST_F(BackoutTest, TheBackoutInquiriesAskForNamesWith49Bytes) {
  struct Case {
    const char16_t* queue;
    const char* holding;
    std::vector<std::int32_t> firstSelectors;  // of each inquiry for names, in call order
  };
  const std::vector<Case> cases = {
      {u"PLAIN", "PLAIN", {VXIA_BACKOUT_THRESHOLD, VXCA_DEAD_LETTER_Q_NAME, VXCA_BASE_Q_NAME}},
      {u"ALIAS",
       "BASE",
       {VXIA_BACKOUT_THRESHOLD, VXCA_BASE_Q_NAME, VXIA_BACKOUT_THRESHOLD, VXCA_DEAD_LETTER_Q_NAME,
        VXCA_BASE_Q_NAME}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZynString(c.queue).toUtf8());
    on(c.queue, false);
    putCounted(c.holding, 6);
    admin::clearCalls();
    start();
    ASSERT_TRUE(pumping([&] {
      return admin::depth("QM1", c.holding) == 0 && admin::messages("QM1", c.holding).empty();
    }));
    stopReaders();
    std::vector<std::int32_t> asked;
    for (const admin::CallRecord& call : admin::calls()) {
      if (call.call != "VXINQ" || call.bufferLength == 0) continue;
      asked.push_back(call.selectors.at(0));
      EXPECT_EQ(call.bufferLength, 49) << call.selectors.at(0);
    }
    EXPECT_EQ(asked, c.firstSelectors);
  }
}

// Whether the queue a backout put is for is an alias of the input queue is asked once per reader
// and queue: of three messages put away by one reader, one asks.
TEST_F(BackoutTest, TheBackoutQueuesBaseIsAskedOncePerReader) {
  struct Case {
    const char16_t* queue;
    const char* target;
  };
  for (const Case& c : {Case{u"BIN", "BACK"}, Case{u"PLAIN", "QM1.DLQ"}}) {
    SCOPED_TRACE(c.target);
    on(c.queue, false);
    iFlow->flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"0"));
    const std::string queue = ZynString(c.queue).toUtf8();
    const std::size_t before = admin::messages("QM1", c.target).size();
    for (int i = 0; i < 3; ++i) putCounted(queue, 6, "once-" + std::to_string(i));
    start();
    ASSERT_TRUE(pumping([&] { return admin::messages("QM1", c.target).size() == before + 3; }));
    stopReaders();
    int asked = 0;
    for (const admin::CallRecord& call : callsOf("VXINQ"))
      asked += call.selectors.at(0) == VXCA_BASE_Q_NAME ? 1 : 0;
    EXPECT_EQ(asked, 1);
  }
}

// Three failing attempts back the message out three times, each with the flow's database work
// (the flow is not coordinated), and log once; the fourth puts it away.
TEST_F(BackoutTest, AFailingPutOrFailureTerminalBacksOutAndIsLoggedOnceAcrossRedeliveries) {
  struct Case {
    const char* what;
    const char16_t* queue;
    std::int32_t backoutCount;
    const char* failing;  // the call that fails three times, on the target; empty: "failure"
    std::string target;
    std::uint32_t number;
  };
  const std::vector<Case> cases = {
      {"requeue put", u"BIN", 6, "VXPUT", "BACK", wox(ZynSeverity::Error, 2613)},
      {"dead-letter put", u"PLAIN", 6, "VXPUT", "QM1.DLQ", wox(ZynSeverity::Error, 2613)},
      {"requeue open", u"BIN", 6, "VXOPEN", "BACK", wox(ZynSeverity::Error, 2611)},
      {"dead-letter open", u"PLAIN", 6, "VXOPEN", "QM1.DLQ", wox(ZynSeverity::Error, 2612)},
      // Counts 3 to 5 go to "failure"; 6 to the requeue queue.
      {"failure terminal", u"BIN", 3, "", "BACK", wox(ZynSeverity::Error, 2628)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool failureFails = *c.failing == '\0';
    on(c.queue, failureFails);
    const std::string queue = ZynString(c.queue).toUtf8();
    putCounted(queue, c.backoutCount);
    if (failureFails) {
      const auto calls = std::make_shared<std::atomic<int>>(0);
      iFailure->setAction([calls](const ZynMessageAssembly&) {
        if ((*calls)++ < 3)
          zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "failed"));
      });
    } else {
      // The put's open, not the one that asks whether the target is an alias of the input queue.
      const std::int32_t options = std::string(c.failing) == "VXOPEN" ? VXOO_OUTPUT : 0;
      admin::addFault({c.failing, {}, {}, c.target, options, {}, 0, 3, VXCC_FAILED, 2053});
    }
    ZynLog::clear();
    iDatabase->reset();
    const std::size_t before = admin::messages("QM1", c.target).size();
    start();
    // Until the reader commits, the message may be on its target and still on the input queue.
    ASSERT_TRUE(pumping([&] {
      return admin::messages("QM1", c.target).size() == before + 1 &&
             admin::messages("QM1", queue).empty();
    }));
    EXPECT_EQ(admin::callCount("VXBACK"), 3);
    const auto db = iDatabase->calls();
    EXPECT_EQ(std::count(db.begin(), db.end(), ZynDatabaseManager::Call::RollbackOutstandingTxns),
              3);
    EXPECT_EQ(test::recordsOf(c.number).size(), 1u);
    EXPECT_EQ(iFailure->calls().size(), failureFails ? 3u : 0u);
    admin::clearFaults();
    stopReaders();
  }
}

// Neither a requeue queue nor a dead-letter queue: the message that should go to one is backed
// out on every attempt and comes back one count higher; nothing is put or committed; the lack is
// logged once for the message.
TEST_F(BackoutTest, WithNeitherQueueTheMessageIsBackedOutOnEveryAttemptAndLoggedOnce) {
  withoutDeadLetterQueue();
  on(u"PLAIN", false);
  putCounted("PLAIN", 3, "no-queues");
  start();
  ASSERT_TRUE(pumping([] { return admin::callCount("VXBACK") >= 4; }));
  stopReaders();
  const std::vector<ZynLogRecord> noQueues = test::recordsOf(wox(ZynSeverity::Information, 2630));
  ASSERT_EQ(noQueues.size(), 1u);
  EXPECT_EQ(noQueues[0].kind, ZynLogKind::EventError);
  EXPECT_EQ(noQueues[0].insertText(0), "PLAIN");
  EXPECT_EQ(test::recordsOf(wox(ZynSeverity::Error, 2648)).size(), 1u);  // the route, once too
  EXPECT_EQ(admin::callCount("VXPUT"), 0);
  EXPECT_EQ(admin::callCount("VXCMIT"), 0);
  // Every get of the message is followed by its back-out, before the next get.
  std::vector<std::int32_t> counts;
  bool open = false;
  for (const admin::CallRecord& call : admin::calls()) {
    if (call.call == "VXGET" && call.compCode == VXCC_OK) {
      EXPECT_FALSE(open) << "got again before the back-out";
      counts.push_back(call.mdOut->BackoutCount);
      open = true;
    } else if (call.call == "VXBACK" && open) {
      open = false;
    }
  }
  EXPECT_FALSE(open);
  ASSERT_GE(counts.size(), 4u);
  for (std::size_t i = 0; i < counts.size(); ++i)
    EXPECT_EQ(counts[i], 3 + static_cast<std::int32_t>(i));
  // It is back on the input queue, in no unit of work.
  const std::vector<admin::StoredMessage> left = admin::messages("QM1", "PLAIN");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].state, admin::MessageState::committed);
  EXPECT_EQ(left[0].descriptor.BackoutCount, 3 + static_cast<std::int32_t>(counts.size()));
}

// A requeue or dead-letter queue that the queue manager resolves to the input queue counts as
// none: a failing message put there would come back at once (requeued with BackoutCount 0) and go
// through the flow again, for ever. Threshold 1, no failure terminal, a flow that always fails: the
// message, got with BackoutCount 1, never reaches "out". It goes to the dead-letter queue once,
// behind its header; with no other queue it is backed out on every attempt, logged once.
struct LoopCase {
  const char* name;
  const char16_t* node;    // its "queueName"
  const char* holding;     // the queue that holds its messages
  const char* deadLetter;  // the queue manager's; empty: none
  bool toDeadLetter;       // else backed out on every attempt
};

void PrintTo(const LoopCase& c, std::ostream* os) {
  *os << c.name;
}

class LoopingQueueTest : public BackoutTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopingQueueTest, AQueueThatResolvesToTheInputQueueCountsAsNone) {
  const LoopCase c = GetParam();
  withDeadLetterQueue(c.deadLetter);
  queue("SELF", 1, "SELF");
  queue("TWIN", 1, "TWINALIAS");
  alias("TWINALIAS", "TWIN");
  queue("LOOP", 1, "LOOP");
  alias("VIA", "LOOP");
  queue("LOOP2", 1, "VIA2");
  alias("VIA2", "LOOP2");
  queue("DLIN", 1, "");
  alias("DLINALIAS", "DLIN");
  on(c.node, false);
  iOut->setAction([](const ZynMessageAssembly&) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "fails"));
  });
  putCounted(c.holding, 1, "looping");
  start();
  if (c.toDeadLetter) {
    ASSERT_TRUE(pumping([&] {
      return admin::messages("QM1", "QM1.DLQ").size() == 1 &&
             admin::messages("QM1", c.holding).empty();
    }));
  } else {
    ASSERT_TRUE(pumping([] { return admin::callCount("VXBACK") >= 3; }));
  }
  stopReaders();
  EXPECT_EQ(iOut->calls().size(), 0u);
  const std::string node = ZynString(c.node).toUtf8();
  if (c.toDeadLetter) {
    const admin::StoredMessage dead = admin::messages("QM1", "QM1.DLQ").at(0);
    EXPECT_EQ(vxtest::idName(dead.descriptor.MsgId), "looping");
    EXPECT_EQ(std::string(dead.descriptor.Format, 8), "VXDEAD  ");
    ASSERT_EQ(dead.body.size(), sizeof(VXDLH) + 4);
    VXDLH header;
    std::memcpy(&header, dead.body.data(), sizeof header);
    EXPECT_EQ(std::string(header.StrucId, 4), "DLH ");
    EXPECT_EQ(std::string(header.DestQName, node.size()), node);
    EXPECT_EQ(std::string(header.Format, 8), std::string(VXFMT_NONE, 8));
    EXPECT_TRUE(test::recordsOf(wox(ZynSeverity::Information, 2630)).empty());
  } else {
    EXPECT_EQ(admin::callCount("VXPUT"), 0);
    const std::vector<ZynLogRecord> noQueues = test::recordsOf(wox(ZynSeverity::Information, 2630));
    ASSERT_EQ(noQueues.size(), 1u);
    EXPECT_EQ(noQueues[0].insertText(0), node);
    const std::vector<admin::StoredMessage> left = admin::messages("QM1", c.holding);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(vxtest::idName(left[0].descriptor.MsgId), "looping");
    EXPECT_GE(left[0].descriptor.BackoutCount, 4);
    // The message stays, and so would its records in the process's list.
    ZynVxInputNode::removeMessageEntry(&left[0].descriptor);
  }
}

// "SELF" is its own requeue queue; "TWIN"'s is "TWINALIAS", an alias of it; "VIA" stands for
// "LOOP", whose requeue queue is "LOOP"; "VIA2" stands for "LOOP2", whose requeue queue is
// "VIA2"; "DLIN" has none, and "DLINALIAS" stands for it.
INSTANTIATE_TEST_SUITE_P(
    , LoopingQueueTest,
    ::testing::Values(LoopCase{"RequeueIsInput", u"SELF", "SELF", "QM1.DLQ", true},
                      LoopCase{"RequeueIsAliasOfInput", u"TWIN", "TWIN", "QM1.DLQ", true},
                      LoopCase{"InputIsAliasOfRequeue", u"VIA", "LOOP", "QM1.DLQ", true},
                      LoopCase{"RequeueIsInputAlias", u"VIA2", "LOOP2", "QM1.DLQ", true},
                      LoopCase{"RequeueIsInputNoDeadLetter", u"SELF", "SELF", "", false},
                      LoopCase{"RequeueIsAliasOfInputNoDeadLetter", u"TWIN", "TWIN", "", false},
                      LoopCase{"InputIsAliasOfRequeueNoDeadLetter", u"VIA", "LOOP", "", false},
                      LoopCase{"RequeueIsInputAliasNoDeadLetter", u"VIA2", "LOOP2", "", false},
                      LoopCase{"DeadLetterIsInput", u"DLIN", "DLIN", "DLIN", false},
                      LoopCase{"DeadLetterIsAliasOfInput", u"DLIN", "DLIN", "DLINALIAS", false}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// As above, in "byUserId": the message goes back on every attempt, so its place blocks its key;
// the block is traced once, however often it goes back.
TEST_F(BackoutTest, WithNeitherQueueAKeyedMessageBackedOutAgainBlocksItsKeyTracedOnce) {
  static const std::string kBlocked =
      "Dispatch key blocked by a message that goes back on every "
      "attempt";
  withoutDeadLetterQueue();
  on(u"PLAIN", false, {{u"orderMode", u"byUserId"}});
  VXMD md = dispatchtest::keyed("blocking", "alice", true);
  md.BackoutCount = 3;
  admin::putMessage("QM1", "PLAIN", md, {'b'});
  test::ScopedLogLevel traced(ZynLog::ServiceTraceLevel);
  start();
  ASSERT_TRUE(pumping([] { return admin::callCount("VXBACK") >= 4; }));
  stopReaders();
  std::vector<std::string> blocks;
  for (const ZynLogRecord& record : ZynLog::records())
    if (record.label == kBlocked)
      blocks.push_back(record.insertText(0) + " " + record.insertText(1));
  EXPECT_EQ(blocks, (std::vector<std::string>{"alice" + std::string(7, ' ') + " PLAIN"}));
}

// A message got without syncpoint has left the queue with its get: whatever was recorded of its
// give-backs and failures goes then.
TEST_F(BackoutTest, AMessageGotWithoutSyncpointLeavesNoRecordsBehind) {
  on(u"BIN", false, {{u"transactionMode", u"no"}});
  putCounted("BIN", 1, "unsynced");
  const ZynVxGiveBacks::Identity identity =
      ZynVxGiveBacks::Identity::of(admin::messages("QM1", "BIN")[0].descriptor);
  ZynVxGiveBacks& records = ZynVxGiveBacks::process();
  records.gaveBack(ZynString(u"BIN"), identity);
  ASSERT_EQ(records.size(), 1u);
  start();
  ASSERT_TRUE(outReceived(1));
  stopReaders();
  EXPECT_EQ(records.size(), 0u);
  EXPECT_EQ(records.failures(ZynString(u"BIN"), identity, 1), 1);
}

// "automatic" transactions, commit count 2, threshold 1 and a requeue queue: the flow fails for a
// non-persistent message, got without syncpoint, after a persistent one. The unit that goes back
// holds only the persistent message, which did not fail: it is given back, and reaches "out"
// again rather than the requeue queue. The failing message has left the queue with its get.
TEST_F(BackoutTest, AUnitsBackOutFailsOnlyAFailingMessageGotUnderSyncpoint) {
  queue("ONE", 1, "BACK");
  const std::size_t before = admin::messages("QM1", "BACK").size();
  on(u"ONE", false, {{u"transactionMode", u"automatic"}});
  iFlow->flow.setAttribute(ZynString(u"commitCount"), ZynString(u"2"));
  const auto seen = std::make_shared<dispatchtest::Deliveries>();
  iOut->setAction([seen](const ZynMessageAssembly& assembly) {
    const std::string id = test::msgIdOf(assembly);
    seen->add(id, test::backoutCountOf(assembly));
    if (id == "fleeting")
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "fails"));
  });
  VXMD kept = vxtest::md();
  vxtest::id(kept.MsgId, "kept");
  kept.Persistence = VXPER_PERSISTENT;
  VXMD fleeting = vxtest::md();
  vxtest::id(fleeting.MsgId, "fleeting");
  fleeting.Persistence = VXPER_NOT_PERSISTENT;
  admin::putMessage("QM1", "ONE", kept, {'k'});
  admin::putMessage("QM1", "ONE", fleeting, {'f'});
  start();
  ASSERT_TRUE(pumping([&] {
    return admin::messages("QM1", "ONE").empty() &&
           (seen->count("kept") >= 2 || admin::messages("QM1", "BACK").size() > before);
  })) << seen->all().size();
  stopReaders();
  EXPECT_EQ(seen->countsOf("kept"), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(seen->countsOf("fleeting"), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(admin::messages("QM1", "BACK").size(), before);
}

// A message's error records go when it reaches its threshold without a warning or parse failure,
// when it comes with one at count 0, and when it has been put away: the same error is then logged
// again. Each scenario runs its phases one after another on a new node, with one message identity.
TEST_F(BackoutTest, AMessagesErrorRecordsGoAtItsThresholdAndWhenItLeaves) {
  struct Phase {
    bool parseFailure;
    bool failureThrows;  // "failure" attached, and it throws
    int outFailures;     // the first this many propagations to "out" throw; -1: all of them
    std::int32_t backoutCount;
    int putFailures;  // the first this many puts to the requeue queue fail
    std::uint32_t number;
    std::size_t logged;
  };
  struct Scenario {
    const char* what;
    const char* id;
    std::vector<Phase> phases;
  };
  const std::uint32_t putFailed = wox(ZynSeverity::Error, 2613);
  const std::uint32_t caught = wox(ZynSeverity::Error, 2628);
  const std::vector<Scenario> scenarios = {
      // Count 6 goes to the requeue queue; the first put fails and is logged.
      {"put away",
       "records-put",
       {{false, false, 0, 6, 1, putFailed, 1}, {false, false, 0, 6, 1, putFailed, 1}}},
      // "out" fails at counts 0 to 2 (logged at 0); "failure" fails at 3 (logged again, the
      // records went at the threshold), 4 and 5; at 6 to the requeue queue.
      {"threshold", "records-threshold", {{false, true, -1, 0, 0, caught, 2}}},
      // "out" fails once and takes the message at count 1: its record stays. The next message
      // of that identity fails to parse at count 0, which drops the record: logged again.
      {"parse failure at count 0",
       "records-parse",
       {{false, false, 1, 0, 0, caught, 1}, {true, true, 0, 0, 0, caught, 1}}},
  };
  for (const Scenario& scenario : scenarios) {
    for (std::size_t i = 0; i < scenario.phases.size(); ++i) {
      const Phase& p = scenario.phases[i];
      SCOPED_TRACE(std::string(scenario.what) + ", phase " + std::to_string(i + 1));
      std::vector<readertest::Attribute> attributes;
      if (p.parseFailure) attributes.push_back({u"rootParserClassName", u"VXDEAD"});
      on(u"BIN", p.failureThrows, attributes);
      const auto throwing = [](const ZynMessageAssembly&) {
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "failed"));
      };
      if (p.failureThrows) iFailure->setAction(throwing);
      const auto outCalls = std::make_shared<std::atomic<int>>(0);
      iOut->setAction([outCalls, p, throwing](const ZynMessageAssembly& assembly) {
        if (p.outFailures < 0 || (*outCalls)++ < p.outFailures) throwing(assembly);
      });
      putCounted("BIN", p.backoutCount, scenario.id);
      if (p.putFailures > 0)
        admin::addFault({"VXPUT", {}, {}, "BACK", 0, {}, 0, p.putFailures, VXCC_FAILED, 2053});
      ZynLog::clear();
      start();
      // Gone from the input queue only once its unit of work committed.
      ASSERT_TRUE(pumping([] { return admin::messages("QM1", "BIN").empty(); }));
      EXPECT_EQ(test::recordsOf(p.number).size(), p.logged);
      admin::clearFaults();
      stopReaders();
    }
  }
}

// The settings under which no message is lost or duplicated: "transactionMode" "yes", a backout
// threshold, and a requeue queue or only the dead-letter queue. Several readers; the flow
// downstream fails at random; puts to the target are backed out now and then (made, then
// answered as failed); the connection breaks now and then. Every message ends once: propagated
// in a unit of work that committed, or on the target queue.
TEST_F(BackoutTest, NoMessageIsLostOrDuplicated) {
  constexpr int kMessages = 200;
  struct Variant {
    const char* what;
    const char16_t* queueName;
    const char* requeue;  // empty: none, the dead-letter queue takes the messages
    const char* target;
  };
  const std::vector<Variant> variants = {
      {"requeue queue", u"MANY", "BACK", "BACK"},
      {"dead-letter queue only", u"ONLYDLQ", "", "QM1.DLQ"},
  };
  // Kept by the action for as long as a reader may run it.
  struct Run {
    std::mutex mutex;
    std::vector<std::string> propagated;
    std::uint32_t seed = 12345;
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    const std::string input = ZynString(v.queueName).toUtf8();
    admin::QueueDefinition many;
    many.name = input;
    many.backoutThreshold = 2;
    many.backoutRequeueName = v.requeue;
    admin::defineQueue("QM1", many);
    const std::size_t before = admin::messages("QM1", v.target).size();
    node({{u"queueName", v.queueName}}, {{u"additionalInstances", u"3"}});
    for (int i = 0; i < kMessages; ++i) putCounted(input, 0, "m" + std::to_string(i));
    const auto run = std::make_shared<Run>();
    iOut->setAction([run](const ZynMessageAssembly& assembly) {
      ZynSyntaxElement* md = assembly.message().rootElement()->firstChild(
          ZynSyntaxElement::CompareName, 0, ZynString(u"VXMD"));
      ZynSyntaxElement* id =
          md ? md->firstChild(ZynSyntaxElement::CompareName, 0, ZynString(u"MsgId")) : nullptr;
      ASSERT_NE(id, nullptr);
      const std::vector<std::uint8_t> bytes = id->value().byteArrayValue();
      const std::string text(bytes.begin(), bytes.end());
      bool fail;
      {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->seed = run->seed * 1103515245u + 12345u;
        fail = (run->seed >> 16) % 3 == 0;
        if (!fail) run->propagated.push_back(text.substr(0, text.find('\0')));
      }
      if (fail)
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "random"));
    });
    for (int skip : {20, 90, 170}) {
      admin::FaultRule broken{"VXGET", {},   {}, input,       0,
                              {},      skip, 1,  VXCC_FAILED, VXRC_HCONN_ERROR};
      admin::addFault(broken);
    }
    for (int skip : {3, 11, 25}) {
      admin::FaultRule backedOut{"VXPUT", {}, {}, v.target, 0, {}, skip, 1, VXCC_FAILED, 2053};
      backedOut.performCall = true;
      admin::addFault(backedOut);
    }
    start();
    ASSERT_TRUE(pumping([&] {
      std::lock_guard<std::mutex> lock(run->mutex);
      return admin::messages("QM1", input).empty() &&
             run->propagated.size() + admin::messages("QM1", v.target).size() - before >=
                 static_cast<std::size_t>(kMessages);
    }));
    std::vector<std::thread::id> readers;
    for (const auto& call : callsOf("VXGET"))
      if (std::find(readers.begin(), readers.end(), call.thread) == readers.end())
        readers.push_back(call.thread);
    EXPECT_GE(readers.size(), 2u);
    EXPECT_GE(admin::callCount("VXBACK"), 1);
    EXPECT_GE(admin::callCount("VXCONN"), 2);           // reconnected after a broken connection
    EXPECT_GE(admin::callCount("VXPUT", v.target), 4);  // three of them backed out
    stopReaders();
    admin::clearFaults();
    std::map<std::string, int> ended;
    {
      std::lock_guard<std::mutex> lock(run->mutex);
      for (const std::string& id : run->propagated) ++ended[id];
    }
    const std::vector<admin::StoredMessage> moved = admin::messages("QM1", v.target);
    ASSERT_GT(moved.size(), before);
    for (std::size_t i = before; i < moved.size(); ++i) {
      EXPECT_EQ(moved[i].state, admin::MessageState::committed);
      const std::string text = vxtest::idText(moved[i].descriptor.MsgId);
      ++ended[text.substr(0, text.find('\0'))];
    }
    EXPECT_EQ(ended.size(), static_cast<std::size_t>(kMessages));
    for (const auto& entry : ended) EXPECT_EQ(entry.second, 1) << entry.first;
    EXPECT_TRUE(admin::messages("QM1", input).empty());
  }
}

// An exception from the flow that ends the reader (one of the host's that a reader does not
// catch, or one that is none of the host's) fails the message in hand, in every order mode: on
// "ENDS" (threshold 2, requeue queue "BACK"), with commit count 2, m0 is processed and m1 then
// ends the reader, whose unit goes back. One reader, which no other replaces: each round runs a
// node of its own on the queue. m1 fails twice and is requeued at its third get; m0, given back
// with it each time, goes on to "out" each time and is committed with the requeue.
struct EndingCase {
  std::string name;
  const char16_t* orderMode;
  int kind;  // 0 fatal, 1 configuration, 2 none of the host's
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

// Each of the three kinds of ending in each of the order modes.
std::vector<EndingCase> endingCases(std::initializer_list<const char16_t*> orderModes) {
  static const char* const kKinds[] = {"Fatal", "Configuration", "Foreign"};
  std::vector<EndingCase> cases;
  for (const char16_t* mode : orderModes)
    for (int kind = 0; kind < 3; ++kind)
      cases.push_back({ZynString(mode).toUtf8() + kKinds[kind], mode, kind});
  return cases;
}

std::string endingName(const ::testing::TestParamInfo<EndingCase>& info) {
  return info.param.name;
}

[[noreturn]] void endReader(int kind) {
  if (kind == 0) zynThrow(ZYN_EXCEPTION(ZynFatalException, nullptr, "downstream", 1, "end"));
  if (kind == 1)
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, nullptr, "downstream", 1, "end"));
  throw 42;
}

class ReaderEndingBackoutTest : public BackoutTest,
                                public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ReaderEndingBackoutTest, AMessageWhoseFlowEndsItsReaderReachesItsThreshold) {
  inputtest::bounded([this] {
    const EndingCase c = GetParam();
    queue("ENDS", 2, "BACK");
    const std::size_t before = admin::messages("QM1", "BACK").size();
    const bool byUser = c.orderMode[2] == u'U';
    put("zero", dispatchtest::keyed("m0", "K0", byUser), "ENDS");
    put("one", dispatchtest::keyed("m1", "K1", byUser), "ENDS");
    const auto seen = std::make_shared<dispatchtest::Deliveries>();
    const int kind = c.kind;
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      on(u"ENDS", false, {{u"orderMode", c.orderMode}, {u"transactionMode", u"yes"}});
      iFlow->flow.setAttribute(ZynString(u"commitCount"), ZynString(u"2"));
      iFlow->flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"0"));
      iOut->setAction([seen, kind](const ZynMessageAssembly& assembly) {
        const std::string id = test::msgIdOf(assembly);
        seen->add(id, test::backoutCountOf(assembly));
        if (id == "m1") endReader(kind);
      });
      start();
      // Its reader ended and its unit went back, or it was requeued.
      ASSERT_TRUE(pumping([&] {
        return admin::messages("QM1", "ENDS").empty() ||
               (seen->count("m1") >= static_cast<std::size_t>(round) &&
                admin::callCount("VXBACK") >= 1);
      }));
      stopReaders();
    }
    EXPECT_EQ(seen->countsOf("m1"), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(seen->countsOf("m0"), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(admin::messages("QM1", "ENDS").empty());
    const std::vector<admin::StoredMessage> requeued = admin::messages("QM1", "BACK");
    ASSERT_EQ(requeued.size(), before + 1);
    EXPECT_EQ(vxtest::idName(requeued.back().descriptor.MsgId), "m1");
  });
}

INSTANTIATE_TEST_SUITE_P(, ReaderEndingBackoutTest,
                         ::testing::ValuesIn(endingCases({u"default", u"byQueueOrder", u"byUserId",
                                                          u"byCorrelId"})),
                         endingName);

// The same with three readers in one node, where a reader asks for a further one after each
// message until one is granted (every mode but "byQueueOrder"): each reader that m1 ends has let
// another in, which gets m1 again. m1 fails twice and is requeued at its third get.
class FurtherReadersEndingBackoutTest : public ReaderEndingBackoutTest {};

TEST_P(FurtherReadersEndingBackoutTest, AMessageThatEndsEachReaderInTurnReachesItsThreshold) {
  inputtest::bounded([this] {
    const EndingCase c = GetParam();
    queue("ENDS", 2, "BACK");
    const std::size_t before = admin::messages("QM1", "BACK").size();
    on(u"ENDS", false, {{u"orderMode", c.orderMode}, {u"transactionMode", u"yes"}});
    iFlow->flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"2"));
    const auto seen = std::make_shared<dispatchtest::Deliveries>();
    const int kind = c.kind;
    iOut->setAction([seen, kind](const ZynMessageAssembly& assembly) {
      seen->add(test::msgIdOf(assembly), test::backoutCountOf(assembly));
      endReader(kind);
    });
    put("one", dispatchtest::keyed("m1", "K1", c.orderMode[2] == u'U'), "ENDS");
    start();
    ASSERT_TRUE(
        pumping([&] { return admin::messages("QM1", "ENDS").empty() || seen->count("m1") > 2; }));
    stopReaders();
    EXPECT_EQ(seen->countsOf("m1"), (std::vector<std::int64_t>{0, 1}));
    const std::vector<admin::StoredMessage> requeued = admin::messages("QM1", "BACK");
    ASSERT_EQ(requeued.size(), before + 1);
    EXPECT_EQ(vxtest::idName(requeued.back().descriptor.MsgId), "m1");
  });
}

INSTANTIATE_TEST_SUITE_P(, FurtherReadersEndingBackoutTest,
                         ::testing::ValuesIn(endingCases({u"default", u"byUserId", u"byCorrelId"})),
                         endingName);

// A coordinated flow, commit count 2: m0 is processed and m1 then goes back with it, by each
// route that backs a unit out (or m0 alone, when the get of m1 fails inside their open group). The
// records of the back-out are there while the participants hear of the rollback, after the queue
// manager's back-out: m0 given back (its count of 1 is no failure), m1 failed once (a record of
// its own, which no count shows: a message's count is never more than its BackoutCount). Written
// only after, another reader could get m0 in between and count its give-back as a failure.
TEST_F(BackoutTest, ABackOutsRecordsAreWrittenBeforeItsMessagesGoBack) {
  struct Case {
    const char* what;
    std::int32_t threshold;  // of the case's queue, whose requeue queue is "BACK" or none
    bool requeue;
    std::int32_t backoutCount;  // m1's, as put
    bool failure;               // "failure" attached, and failing
    const char* failing;        // a call on "BACK" that fails
    int ending;                 // the flow ends the reader for m1 (endReader's kind), or -1
    // m0 and m1 are a group under group commit, and the get of m1 fails: m1 is not in hand.
    bool failedGet = false;
  };
  const std::vector<Case> cases = {
      {"the flow fails", 3, true, 0, false, "", -1},
      {"the flow ends the reader", 3, true, 0, false, "", 0},
      {"the failure terminal fails", 1, true, 1, true, "", -1},
      {"the requeue put fails", 1, true, 2, false, "VXPUT", -1},
      {"a get fails inside an open group", 3, true, 0, false, "", -1, true},
      // The last: the queue manager loses its dead-letter queue.
      {"neither queue", 1, false, 2, false, "", -1},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.requeue) withoutDeadLetterQueue();
    const std::string queue = "RECORDS" + std::to_string(++round);
    BackoutTest::queue(queue, c.threshold, c.requeue ? "BACK" : "");
    const std::u16string wide(queue.begin(), queue.end());
    const ZynString name(wide);
    on(wide.c_str(), c.failure,
       {{u"transactionMode", u"yes"}, {u"commitByMessageGroup", c.failedGet ? u"yes" : u"no"}});
    iFlow->flow.setAttribute(ZynString(u"commitCount"), ZynString(u"2"));
    iFlow->flow.setAttribute(ZynString(u"coordinatedTransaction"), ZynString(u"yes"));
    for (std::int32_t seq = 1; seq <= 2; ++seq) {
      VXMD md = vxtest::md();
      vxtest::id(md.MsgId, seq == 1 ? "m0" : "m1");
      md.BackoutCount = seq == 1 ? 0 : c.backoutCount;
      if (c.failedGet) {
        std::memset(md.GroupId, 0x47, sizeof md.GroupId);
        md.MsgSeqNumber = seq;
        md.MsgFlags = seq == 2 ? VXMF_LAST_MSG_IN_GROUP : VXMF_MSG_IN_GROUP;
      }
      admin::putMessage("QM1", queue, md, {'b'});
    }
    if (c.failedGet) admin::addFault({"VXGET", {}, {}, queue, 0, {}, 1, 1, VXCC_FAILED, 2016});
    const auto identity = [&](const char* id) {
      for (const admin::StoredMessage& m : admin::messages("QM1", queue))
        if (vxtest::idName(m.descriptor.MsgId) == id)
          return ZynVxGiveBacks::Identity::of(m.descriptor);
      ADD_FAILURE() << id << " is not on " << queue;
      return ZynVxGiveBacks::Identity{};
    };
    const ZynVxGiveBacks::Identity m0 = identity("m0");
    const int ending = c.ending;
    iOut->setAction([ending](const ZynMessageAssembly& assembly) {
      if (test::msgIdOf(assembly) != "m1") return;
      if (ending >= 0) endReader(ending);
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "fails"));
    });
    if (c.failure)
      iFailure->setAction([](const ZynMessageAssembly&) {
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", 1, "fails too"));
      });
    if (*c.failing) admin::addFault({c.failing, {}, {}, "BACK", 0, {}, 0, 1, VXCC_FAILED, 2053});
    // What the records say at the first rollback notice: m0's and m1's counts for the threshold.
    struct Seen {
      std::mutex mutex;
      std::vector<std::int32_t> counts;
      std::vector<std::int32_t> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
      }
    };
    const auto seen = std::make_shared<Seen>();
    iDatabase->reset();
    iDatabase->setAction(ZynDatabaseManager::Call::InformParticipantsOfRollback, [seen, name, m0] {
      std::lock_guard<std::mutex> lock(seen->mutex);
      if (!seen->counts.empty()) return;
      ZynVxGiveBacks& records = ZynVxGiveBacks::process();
      seen->counts = {records.failures(name, m0, 1), static_cast<std::int32_t>(records.size())};
    });
    admin::clearCalls();
    start();
    ASSERT_TRUE(pumping([&] { return admin::callCount("VXBACK") >= 1 && !seen->get().empty(); }));
    stopReaders();
    iDatabase->setAction(ZynDatabaseManager::Call::InformParticipantsOfRollback, {});
    admin::clearFaults();
    EXPECT_EQ(seen->get(), (std::vector<std::int32_t>{0, c.failedGet ? 1 : 2}));
    ZynVxInputNodeProbe::clearGiveBacks();
  }
}

}  // namespace
