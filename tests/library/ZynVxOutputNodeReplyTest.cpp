// Reply mode: the reply descriptor made from the request's, the reply-to queue, and the
// dead-letter fallback for publish/subscribe requesters with its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OutputSupport.hpp"
#include "ZynParser.hpp"
#include "ZynPersonality.hpp"
#include "ZynVxOutputNodeProbe.hpp"

namespace {

namespace admin = vx::admin;
using outputtest::Delivery;
using outputtest::OtherContext;
using outputtest::puts;
using Names = ZynVxConstants::DistributionList;

constexpr std::uint32_t kWox2230 = 0xC00008B6;
constexpr std::uint32_t kWox2621 = 0xC0000A3D;
constexpr std::uint32_t kWox2642 = 0xC0000A52;
constexpr std::uint32_t kWox2609 = 0xC0000A31;
constexpr std::uint32_t kWox2608 = 0xC0000A30;
constexpr std::uint32_t kWox2610 = 0xC0000A32;
constexpr std::uint32_t kWox2640 = 0xC0000A50;
constexpr std::uint32_t kWox2612 = 0xC0000A34;
constexpr std::uint32_t kWox2620 = 0xC0000A3C;

std::string field(const char* bytes, std::size_t width) {
  return std::string(bytes, width);
}
// The offsets at which two images differ, for a readable failure.
std::vector<std::size_t> differences(const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) at.push_back(i);
  if (a.size() != b.size()) at.push_back(std::min(a.size(), b.size()));
  return at;
}
std::string padded(const std::string& text, std::size_t width, char fill) {
  return text + std::string(width - text.size(), fill);
}

class OutputReply : public outputtest::OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    set(u"destinationMode", u"reply");
    admin::QueueDefinition reply;
    reply.name = "REPLY.Q";
    admin::defineQueue("QM1", reply);
    attach(false, false);
  }
  // A request to REPLY.Q with identifiers of its own.
  static VXMD request() {
    VXMD r = test::descriptor("VXSTR   ", VXENC_NATIVE, 819);
    r.MsgType = VXMT_REQUEST;
    vxtest::id(r.MsgId, "REQUEST.MSGID");
    vxtest::id(r.CorrelId, "REQUEST.CORRELID");
    test::setText(r.UserIdentifier, "requester");
    r.Expiry = 500;
    r.Priority = 6;
    return r;
  }
  // Marks the requester as a publish/subscribe client in the local environment.
  static void pubSubRequester(Delivery& delivery, const char16_t* flag = u"true") {
    ZynMessage::WriteCursor cursor(delivery.local);
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::replyFolder));
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::vxReplyFolder));
    cursor.createLastChild(ZynSyntaxElement::NameValueType, ZynString(Names::pubSubReply),
                           ZynValue(ZynString(flag)));
  }
};

// The reply's descriptor, byte for byte, from the request's: report options x message type x
// the node's message context, with the reply-to names found in the request.
TEST_F(OutputReply, TheReplyDescriptorIsMadeFromTheRequest) {
  struct Case {
    std::int32_t report;
    std::int32_t msgType;
    const char16_t* messageContext;
  };
  const Case cases[] = {
      {0, VXMT_REQUEST, u"passAll"},
      {VXRO_PASS_MSG_ID, VXMT_REQUEST, u"passIdentity"},
      {VXRO_PASS_CORREL_ID, VXMT_DATAGRAM, u"default"},
      {VXRO_PASS_MSG_ID | VXRO_PASS_CORREL_ID, VXMT_REPORT, u"setAll"},
      {0, VXMT_REQUEST, u"setIdentity"},
      {0, VXMT_REQUEST, u"none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.report) + " " + std::to_string(c.msgType) + " " +
                 ZynString(c.messageContext).toUtf8());
    set(u"messageContext", c.messageContext);
    VXMD r = request();
    r.Report = c.report;
    r.MsgType = c.msgType;
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(r));
    admin::clearCalls();
    ASSERT_EQ(evaluate(delivery), 0u);
    const auto done = puts();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].queue, "REPLY.Q");
    EXPECT_EQ(done[0].pmo->Options, VXPMO_NO_SYNCPOINT | VXPMO_SET_ALL_CONTEXT);

    VXMD expected = ZynVxOutputNode::iInitialMessageDescriptor;
    expected.MsgType = c.msgType == VXMT_REQUEST ? VXMT_REPLY : VXMT_DATAGRAM;
    const ZynString mode(c.messageContext);
    if (mode == ZynString(u"passAll") || mode == ZynString(u"passIdentity") ||
        mode == ZynString(u"default"))
      std::memcpy(expected.UserIdentifier, r.UserIdentifier, 12);
    std::memcpy(expected.Format, r.Format, 8);
    std::memcpy(expected.CorrelId, (c.report & VXRO_PASS_CORREL_ID) ? r.CorrelId : r.MsgId, 24);
    if (c.report & VXRO_PASS_MSG_ID) std::memcpy(expected.MsgId, r.MsgId, 24);
    expected.Priority = r.Priority;
    expected.Expiry = r.Expiry;
    expected.Persistence = r.Persistence;
    expected.CodedCharSetId = r.CodedCharSetId;
    expected.Encoding = r.Encoding;
    expected.PutApplType = VUZA_BROKER;
    const std::string application = ZynVxOutputNodeProbe::putApplName();
    std::memcpy(expected.PutApplName, padded(application.substr(0, 28), 28, ' ').data(), 28);
    std::memcpy(expected.PutDate, "20261218", 8);
    std::memcpy(expected.PutTime, "11000000", 8);
    ASSERT_TRUE(done[0].md.has_value());
    // A version-1 descriptor: the queue manager reads its first 324 bytes.
    const std::vector<std::uint8_t> put = test::bytesOf(*done[0].md);
    const std::vector<std::uint8_t> want = test::bytesOf(expected);
    EXPECT_EQ(differences(std::vector<std::uint8_t>(put.begin(), put.begin() + 324),
                          std::vector<std::uint8_t>(want.begin(), want.begin() + 324)),
              std::vector<std::size_t>{});
  }
}

// The reply goes to the reply-to queue on the request's reply-to queue manager: this one, or
// another reached through it.
TEST_F(OutputReply, RepliesGoToLocalAndRemoteReplyToQueues) {
  admin::addRemoteQueueManager("QM1", "QM2");
  for (const char* qmgr : {"", "QM1", "QM2"}) {
    SCOPED_TRACE(qmgr);
    VXMD r = request();
    std::memset(r.ReplyToQMgr, 0, 48);
    test::setText(r.ReplyToQMgr, qmgr);
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(r, "answer"));
    const std::int32_t local = admin::depth("QM1", "REPLY.Q");
    const std::size_t remote = admin::remoteMessages("QM1").size();
    ASSERT_EQ(evaluate(delivery), 0u);
    if (std::string(qmgr) == "QM2") {
      const auto sent = admin::remoteMessages("QM1");
      ASSERT_EQ(sent.size(), remote + 1);
      EXPECT_EQ(sent.back().remoteQueueManager, "QM2");
      EXPECT_EQ(sent.back().remoteQueue, "REPLY.Q");
      EXPECT_EQ(std::string(sent.back().body.begin(), sent.back().body.end()), "answer");
      EXPECT_EQ(admin::depth("QM1", "REPLY.Q"), local);
    } else {
      EXPECT_EQ(admin::depth("QM1", "REPLY.Q"), local + 1);
    }
  }
}

// Whether the requester is a publish/subscribe client: only the true text in the VX folder of
// the reply folder says so, and a later child never says otherwise.
TEST_F(OutputReply, TheReplyOptionsReadTheReplyFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char16_t*, const char16_t*>> children;  // of the VX folder
    bool vxFolder;
    bool pubSub;
  };
  const Case cases[] = {
      {"true", {{u"pubSubReply", u"true"}}, true, true},
      {"true, then false", {{u"pubSubReply", u"true"}, {u"pubSubReply", u"false"}}, true, true},
      {"another text", {{u"pubSubReply", u"yes"}}, true, false},
      {"another name", {{u"other", u"true"}}, true, false},
      {"no VX folder", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZynMessageGroup group;
    ZynMessage local(&group);
    ZynMessage::WriteCursor cursor(local);
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::replyFolder));
    if (c.vxFolder)
      cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::vxReplyFolder));
    for (const auto& [name, value] : c.children)
      cursor.createLastChild(ZynSyntaxElement::NameValueType, ZynString(name),
                             ZynValue(ZynString(value)));
    EXPECT_EQ(ZynVxOutputNode::ReplyOptions(node.get(), local).pubSubReply(), c.pubSub);
  }
  ZynMessageGroup group;
  ZynMessage empty(&group);
  EXPECT_FALSE(ZynVxOutputNode::ReplyOptions(node.get(), empty).pubSubReply());
}

// A reply that cannot be put goes, for a publish/subscribe requester, to the dead-letter queue
// behind a header; for any other requester its failure reaches evaluate as it was raised.
TEST_F(OutputReply, AFailedReplyToAPublishSubscribeRequesterIsDeadLettered) {
  for (bool pubSub : {true, false}) {
    SCOPED_TRACE(pubSub);
    VXMD r = request();
    std::memset(r.ReplyToQ, 0, 48);  // no reply-to queue: WOX2642
    r.CodedCharSetId = 0;            // the header takes the queue manager's
    test::setText(r.Format, "ORDERS  ");
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(r, "the reply"));
    if (pubSub) pubSubRequester(delivery);
    const std::size_t before = admin::messages("QM1", "QM1.DLQ").size();
    admin::clearCalls();
    const std::uint32_t got = evaluate(delivery);
    const auto dead = admin::messages("QM1", "QM1.DLQ");
    if (!pubSub) {
      EXPECT_EQ(got, kWox2230);  // evaluate's rethrow, nesting the reply's own failure
      ASSERT_TRUE(thrown && thrown->nested());
      EXPECT_EQ(thrown->nested()->number(), kWox2642);
      EXPECT_EQ(dead.size(), before);
      continue;
    }
    EXPECT_EQ(got, 0u);
    // The dead-letter queue's name and the coded character set it is in, asked of the queue
    // manager with 49 bytes for the characters.
    const std::vector<std::int32_t> selectors{VXCA_DEAD_LETTER_Q_NAME, VXIA_CODED_CHAR_SET_ID};
    std::vector<admin::CallRecord> inquiries;
    for (const auto& call : admin::calls())
      if (call.call == "VXINQ" && call.selectors == selectors) inquiries.push_back(call);
    ASSERT_EQ(inquiries.size(), 1u);
    EXPECT_EQ(inquiries[0].bufferLength, 49);
    ASSERT_EQ(dead.size(), before + 1);
    const admin::StoredMessage& m = dead.back();
    EXPECT_EQ(field(m.descriptor.Format, 8), "VXDEAD  ");
    EXPECT_EQ(m.descriptor.Encoding, VXENC_NATIVE);
    EXPECT_EQ(m.descriptor.CodedCharSetId, 0);
    ASSERT_EQ(m.body.size(), sizeof(VXDLH) + 9);
    VXDLH h;
    std::memcpy(&h, m.body.data(), sizeof h);
    EXPECT_EQ(field(h.StrucId, 4), "DLH ");
    EXPECT_EQ(h.Version, 1);
    EXPECT_EQ(h.Reason, VXFB_APPL_FIRST);
    EXPECT_EQ(field(h.DestQName, 48), std::string(48, ' '));
    EXPECT_EQ(field(h.DestQMgrName, 48), padded("QM1", 48, ' '));
    EXPECT_EQ(h.Encoding, VXENC_NATIVE);
    EXPECT_EQ(h.CodedCharSetId, 819);
    EXPECT_EQ(field(h.Format, 8), "ORDERS  ");
    EXPECT_EQ(h.PutApplType, VUZA_WINDOWS_NT);
    const std::string product =
        (ZynPersonality::productLongNoSpaceName() + ZynPersonality::productShortVersion())
            .toUtf8()
            .substr(0, 28);
    EXPECT_EQ(field(h.PutApplName, 28), padded(product, 28, ' '));
    EXPECT_EQ(field(h.PutDate, 8), "20261218");
    EXPECT_EQ(field(h.PutTime, 8), "11000000");
    EXPECT_EQ(std::string(m.body.begin() + sizeof h, m.body.end()), "the reply");
  }
}

// Every way the dead-letter fallback can fail, and what it logs: the reply's failure comes
// back nested in WOX2230 whenever the message did not reach the dead-letter queue, or reached
// it with a warning. A failed close of the queue-manager object is logged and the put still
// goes ahead.
TEST_F(OutputReply, TheDeadLetterFallbackLogsEachFailure) {
  auto fault = [](const char* call, const char* queue, std::optional<std::int32_t> selector = {}) {
    admin::FaultRule f;
    f.call = call;
    f.queue = queue;
    f.selector = selector;
    f.reason = VXRC_NOT_AUTHORIZED;
    return f;
  };
  struct Case {
    const char* name;
    std::vector<admin::FaultRule> faults;
    std::uint32_t logged;  // 0: nothing
    bool deadLettered;     // the message is on the dead-letter queue
    bool failed;           // the fallback counts it as not put
  };
  admin::FaultRule qmgrOpen = fault("VXOPEN", "");
  qmgrOpen.optionMask = VXOO_INQUIRE;
  // A put that the queue manager makes but answers with a warning is not counted as put.
  admin::FaultRule putWarns = fault("VXPUT", "QM1.DLQ");
  putWarns.compCode = VXCC_WARNING;
  putWarns.reason = VXRC_PRIORITY_EXCEEDS_MAXIMUM;
  putWarns.performCall = true;
  const std::vector<Case> cases = {
      {"open of the queue manager", {qmgrOpen}, kWox2609, false, true},
      {"inquiry", {fault("VXINQ", "", VXCA_DEAD_LETTER_Q_NAME)}, kWox2608, false, true},
      {"close of the queue manager", {fault("VXCLOSE", "")}, kWox2610, true, false},
      {"open of the dead-letter queue", {fault("VXOPEN", "QM1.DLQ")}, kWox2612, false, true},
      {"put to the dead-letter queue", {fault("VXPUT", "QM1.DLQ")}, kWox2620, false, true},
      {"put to the dead-letter queue with a warning", {putWarns}, kWox2620, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXMD r = request();
    std::memset(r.ReplyToQ, 0, 48);
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(r));
    pubSubRequester(delivery);
    // The dead-letter queue's handle may be cached from an earlier case.
    manager().threadCleanupInner(threadKey());
    admin::clearFaults();
    for (const auto& f : c.faults) admin::addFault(f);
    ZynLog::clear();
    const std::size_t before = admin::messages("QM1", "QM1.DLQ").size();
    const std::uint32_t got = evaluate(delivery);
    admin::clearFaults();
    EXPECT_EQ(test::recordsOf(c.logged).size(), 1u);
    EXPECT_EQ(admin::messages("QM1", "QM1.DLQ").size(), before + (c.deadLettered ? 1 : 0));
    if (!c.failed) {
      EXPECT_EQ(got, 0u);
    } else {
      ASSERT_EQ(got, kWox2230);
      // evaluate's WOX2230 nests the fallback's WOX2230, which nests the reply's failure.
      ASSERT_TRUE(thrown && thrown->nested() && thrown->nested()->nested());
      EXPECT_EQ(thrown->nested()->number(), kWox2230);
      EXPECT_EQ(thrown->nested()->nested()->number(), kWox2642);
    }
  }
}

// Without a dead-letter queue the fallback fails quietly: WOX2230, and no dead-letter item.
TEST_F(OutputReply, WithoutADeadLetterQueueTheReplysFailureComesBack) {
  admin::QueueManagerDefinition qm;
  qm.name = "QM1";
  qm.codedCharSetId = 819;
  vxtest::freshQueueManager(qm, {{"OUT"}, {"REPLY.Q"}});
  dropManager();
  manager();
  VXMD r = request();
  std::memset(r.ReplyToQ, 0, 48);
  OtherContext context(threadKey(), false);
  Delivery delivery(context, bytes(r));
  pubSubRequester(delivery);
  ZynLog::clear();
  ASSERT_EQ(evaluate(delivery), kWox2230);
  for (std::uint32_t number : {kWox2609, kWox2608, kWox2612, kWox2620})
    EXPECT_TRUE(test::recordsOf(number).empty()) << number;
}

// Names that cannot be converted: the reply-to names (WOX2621, straight to evaluate, never to
// the dead-letter queue) and the dead-letter queue's name (WOX2640).
TEST_F(OutputReply, UnconvertibleNamesAreRefused) {
  const std::int32_t known = ZynParser::iDefaultCcsid.load();
  {
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(request()));
    pubSubRequester(delivery);
    ZynParser::iDefaultCcsid = 4242;  // no converter for it
    const std::size_t before = admin::messages("QM1", "QM1.DLQ").size();
    ASSERT_EQ(evaluate(delivery), kWox2230);
    ASSERT_TRUE(thrown->nested());
    EXPECT_EQ(thrown->nested()->number(), kWox2621);
    EXPECT_EQ(admin::messages("QM1", "QM1.DLQ").size(), before);
    ZynParser::iDefaultCcsid = known;
  }
  admin::QueueManagerDefinition qm;
  qm.name = "QM1";
  qm.codedCharSetId = 4242;
  qm.deadLetterQueueName = "QM1.DLQ";
  vxtest::freshQueueManager(qm, {{"OUT"}, {"REPLY.Q"}, {"QM1.DLQ"}});
  dropManager();
  manager();
  ZynParser::iDefaultCcsid = known;
  VXMD r = request();
  std::memset(r.ReplyToQ, 0, 48);
  OtherContext context(threadKey(), false);
  Delivery delivery(context, bytes(r));
  pubSubRequester(delivery);
  ASSERT_EQ(evaluate(delivery), kWox2230);
  ASSERT_TRUE(thrown->nested());
  EXPECT_EQ(thrown->nested()->number(), kWox2640);
}

// The fallback's put joins the reader's unit of work under sync point, on the reader's own
// connection.
TEST_F(OutputReply, TheDeadLetterPutJoinsTheReadersUnitOfWork) {
  set(u"transactionMode", u"yes");
  VXMD r = request();
  std::memset(r.ReplyToQ, 0, 48);
  ZynVxMessageContext& context = readContext(true);
  Delivery delivery(context, bytes(r));
  pubSubRequester(delivery);
  admin::clearCalls();
  const std::int32_t before = admin::depth("QM1", "QM1.DLQ");
  ASSERT_EQ(evaluate(delivery), 0u);
  const auto done = puts();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].queue, "QM1.DLQ");
  EXPECT_EQ(done[0].pmo->Options, VXPMO_SYNCPOINT);
  EXPECT_EQ(done[0].hconn, static_cast<std::int32_t>(*context.iConnection));
  EXPECT_EQ(admin::depth("QM1", "QM1.DLQ"), before);
  EXPECT_TRUE(context.iConnection->vxCmit(true));
  EXPECT_EQ(admin::depth("QM1", "QM1.DLQ"), before + 1);
}

}  // namespace
