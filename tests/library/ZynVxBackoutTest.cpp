// The input node's backout handling through a reader: the route a message with a history takes
// (out, failure terminal, requeue queue, dead-letter queue), the dead-letter header, failing
// puts backed out and logged once across redeliveries, and no message lost or duplicated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReaderSupport.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynPersonality.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynValue.hpp"
#include "ZynVxInputNode.hpp"

namespace {

using readertest::ReaderTest;
using readertest::wox;
namespace admin = vx::admin;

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
