#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "OutputSupport.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynHostParsers.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynSyntaxElement.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"
#include "ZynVxOutputNode.hpp"
#include "ZynVxOutputNodeProbe.hpp"

namespace {

namespace admin = vx::admin;
using outputtest::Delivery;
using outputtest::OtherContext;
using outputtest::puts;
using Names = ZynVxConstants::WrittenDestinationList;

constexpr std::uint32_t kWox2617 = 0xC0000A39;
constexpr std::uint32_t kWox2618 = 0xC0000A3A;
constexpr std::uint32_t kWox2230 = 0xC00008B6;
constexpr std::uint32_t kWox2231 = 0xC00008B7;
constexpr std::uint32_t kIncoming = 0xC0000BB8;  // what the incoming exception list holds

// A body parser that remembers the options it was last written with.
class OptionsParser : public ZynBlobParser {
 public:
  using ZynBlobParser::ZynBlobParser;
  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override {
    iWritten = options;
    return ZynBlobParser::refreshBitStreamFromElements(options, buffer, element, encoding, ccsid);
  }
  static inline ZynMessageOptions iWritten;
};
struct OptionsFactory : ZynParserFactory {
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(ZynString(u"OPTIONS"));
  }
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override {
    return className == ZynString(u"OPTIONS") ? new OptionsParser(group) : nullptr;
  }
};

class OutputEvaluate : public outputtest::OutputTest {};

// The serialised message must begin with a whole descriptor: shorter, empty or another
// structure is refused; with "failure" attached the refusal goes there (with WOX2231 in the
// user trace and the incoming exception list logged), otherwise it comes back as WOX2230.
// Nothing is put and nothing goes to "out" then.
TEST_F(OutputEvaluate, TheBitStreamMustBeginWithADescriptor) {
  VXMD other = test::descriptor();
  std::memcpy(other.StrucId, "XD  ", 4);
  const std::vector<std::uint8_t> whole = test::bytesOf(test::descriptor());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char16_t* root;
    std::uint32_t refusal;  // 0: put
  };
  const std::vector<Case> cases = {
      {"exactly a descriptor", whole, u"VxRoot", 0},
      {"one byte short", std::vector<std::uint8_t>(whole.begin(), whole.end() - 1), u"BLOB",
       kWox2617},
      {"nothing", {}, u"BLOB", kWox2617},
      {"another structure", bytes(other), u"BLOB", kWox2618},
  };
  test::ScopedLogLevel level(ZynLog::UserTraceLevel);
  for (const Case& c : cases) {
    for (bool withFailure : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withFailure ? ", failure attached" : ""));
      attach(true, withFailure);
      OtherContext context(threadKey(), false);
      Delivery delivery(context, c.bytes, c.root);
      node->createExceptionList(
          ZYN_EXCEPTION(ZynRecoverableException, nullptr, "upstream", kIncoming, "Upstream"),
          delivery.exceptions);
      ZynLog::clear();
      admin::clearCalls();
      const std::size_t outBefore = out.calls().size();
      const std::size_t failureBefore = failure.calls().size();
      const std::uint32_t got = evaluate(delivery);
      if (!c.refusal) {
        EXPECT_EQ(got, 0u);
        ASSERT_EQ(puts().size(), 1u);
        EXPECT_EQ(puts()[0].dataLength, 0);
        EXPECT_EQ(out.calls().size(), outBefore + 1);
        continue;
      }
      EXPECT_TRUE(puts().empty());
      EXPECT_EQ(out.calls().size(), outBefore);
      EXPECT_EQ(test::recordsOf(kIncoming).size(), 1u);  // the incoming list was logged
      if (withFailure) {
        EXPECT_EQ(got, 0u);
        ASSERT_EQ(failure.calls().size(), failureBefore + 1);
        EXPECT_NE(
            failureList.find("Number [03000000] INTEGER=" + std::to_string(c.refusal & 0xFFFF)),
            std::string::npos)
            << failureList;
        EXPECT_EQ(failureLocal, &delivery.local);  // its own local environment, not the copy
        const auto traced = test::recordsOf(kWox2231);
        ASSERT_EQ(traced.size(), 1u);
        EXPECT_EQ(traced[0].kind, ZynLogKind::UserTrace);
      } else {
        EXPECT_EQ(got, kWox2230);
        ASSERT_TRUE(thrown && thrown->nested());
        EXPECT_EQ(thrown->nested()->number(), c.refusal);
        EXPECT_EQ(failure.calls().size(), failureBefore);
      }
    }
  }
}

// "out" gets a copy of the local environment whose written-destination folder holds only this
// node's record; the incoming local environment is left as it was. Without "out" nothing is
// copied or recorded, and the put still happens.
TEST_F(OutputEvaluate, OutGetsTheWrittenDestinationsInACopyOfTheLocalEnvironment) {
  OtherContext context(threadKey(), false);
  const std::vector<std::uint8_t> message = bytes(test::descriptor());
  for (bool withOut : {true, false}) {
    SCOPED_TRACE(withOut);
    attach(withOut, false);
    Delivery delivery(context, message);
    const std::string incoming = test::dumpTree(delivery.local.rootElement());
    ZynDataFlowGathererProxy proxy;
    delivery.assembly.setProxyGatherer(proxy);
    outLocal.clear();
    admin::clearCalls();
    ASSERT_EQ(evaluate(delivery), 0u);
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(test::dumpTree(delivery.local.rootElement()), incoming);
    if (!withOut) {
      EXPECT_TRUE(outLocal.empty());
      continue;
    }
    // A proxy of its own, assigned from the incoming one.
    EXPECT_NE(outProxy, nullptr);
    EXPECT_NE(outProxy, &proxy);
    ZynMessageGroup group;
    ZynMessage expected(&group);
    ZynMessage::WriteCursor cursor(expected);
    cursor.createLastChild(ZynSyntaxElement::NameValueType, ZynString(u"Mine"),
                           ZynValue(ZynString(u"kept")));
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::folder));
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::vxFolder));
    cursor.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::entry));
    const VXMD put = *puts()[0].mdOut;
    auto field = [&](const ZynConstText& name, const ZynValue& value) {
      cursor.createLastChild(ZynSyntaxElement::NameValueType, ZynString(name), value);
    };
    field(Names::VX::queueName, ZynValue(ZynString(u"OUT")));
    field(Names::VX::queueManagerName, ZynValue(ZynString(u"")));
    field(Names::VX::replyIdentifier, ZynValue(ZynByteArray(put.MsgId, 24)));
    field(Names::VX::msgId, ZynValue(ZynByteArray(put.MsgId, 24)));
    field(Names::VX::correlId, ZynValue(ZynByteArray(put.CorrelId, 24)));
    EXPECT_EQ(outLocal, test::dumpTree(expected.rootElement()));
  }
}

// A local environment without the folder gets one as the root's last child.
TEST_F(OutputEvaluate, AFolderIsMadeWhenTheLocalEnvironmentHasNone) {
  attach(true, false);
  OtherContext context(threadKey(), false);
  Delivery delivery(context, bytes(test::descriptor()));
  delivery.local.rootElement()->lastChild()->detach();
  ASSERT_EQ(evaluate(delivery), 0u);
  std::size_t at = 0;
  for (const std::string& name : {std::string("Mine"), std::string("WrittenDestination"),
                                  std::string("VX"), std::string("DestinationData")}) {
    at = outLocal.find(name, at);
    EXPECT_NE(at, std::string::npos) << name << "\n" << outLocal;
  }
}

// The put options and descriptor fields of the node's modes, by what the queue manager saw:
// transaction mode x message read by the input node or not x inside a unit of work or not x
// descriptor version.
TEST_F(OutputEvaluate, PutOptionsFollowTheTransactionModeTheContextAndTheVersion) {
  attach(false, false);
  set(u"segmentationAllowed", u"yes");
  for (const char16_t* mode : {u"no", u"automatic", u"yes"}) {
    for (bool byReader : {false, true}) {
      for (bool transactional : {false, true}) {
        for (std::int32_t version : {1, 2}) {
          SCOPED_TRACE(ZynString(mode).toUtf8() + (byReader ? " reader" : " other") +
                       (transactional ? " transactional" : "") + " v" + std::to_string(version));
          set(u"transactionMode", mode);
          OtherContext other(threadKey(), transactional);
          ZynMessageContext& context =
              byReader ? static_cast<ZynMessageContext&>(readContext(transactional)) : other;
          VXMD md = test::descriptor();
          md.Version = version;
          md.MsgFlags = 0;
          Delivery delivery(context, bytes(md));
          const std::int32_t before = admin::depth("QM1", "OUT");
          admin::clearCalls();
          ASSERT_EQ(evaluate(delivery), 0u);
          const auto done = puts();
          ASSERT_EQ(done.size(), 1u);
          const bool syncpoint = ZynString(mode) == ZynString(u"yes") ||
                                 (ZynString(mode) == ZynString(u"automatic") && transactional);
          const std::int32_t expected = (syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT) |
                                        (byReader ? VXPMO_PASS_ALL_CONTEXT : 0);
          EXPECT_EQ(done[0].pmo->Options, expected);
          EXPECT_EQ(done[0].pmo->Context, byReader ? read->iQueueHandle : 0);
          EXPECT_EQ(done[0].pmo->Version, VXPMO_VERSION_1);
          EXPECT_EQ(done[0].pmo->Timeout, -1);
          EXPECT_EQ(done[0].md->MsgFlags, version == 1 ? 0 : VXMF_SEGMENTATION_ALLOWED);
          // Both go on the thread's connection (the reader's, for a message it read); a
          // sync-point put shows only when that connection commits.
          ZynVxConnection* own = manager().getQueueManager(threadKey(), true, ZynString(u""));
          EXPECT_EQ(done[0].hconn, static_cast<std::int32_t>(*own));
          EXPECT_EQ(admin::depth("QM1", "OUT"), before + (syncpoint ? 0 : 1));
          EXPECT_TRUE(own->vxCmit(true));
          EXPECT_EQ(admin::depth("QM1", "OUT"), before + 1);
        }
      }
    }
  }
}

// The message context modes by whether the input node read the message: the pass modes need
// its input handle, the others take no handle but still name it for a read message.
TEST_F(OutputEvaluate, MessageContextModesAndTheInputHandle) {
  attach(false, false);
  struct Case {
    const char16_t* mode;
    std::int32_t read, other;  // the context option for a read message, for any other
  };
  const Case cases[] = {
      {u"passAll", VXPMO_PASS_ALL_CONTEXT, 0},
      {u"passIdentity", VXPMO_PASS_IDENTITY_CONTEXT, 0},
      {u"setAll", VXPMO_SET_ALL_CONTEXT, VXPMO_SET_ALL_CONTEXT},
      {u"setIdentity", VXPMO_SET_IDENTITY_CONTEXT, VXPMO_SET_IDENTITY_CONTEXT},
      {u"default", VXPMO_DEFAULT_CONTEXT, VXPMO_DEFAULT_CONTEXT},
      {u"none", VXPMO_NO_CONTEXT, VXPMO_NO_CONTEXT},
  };
  set(u"transactionMode", u"no");
  for (const Case& c : cases) {
    for (bool byReader : {true, false}) {
      SCOPED_TRACE(ZynString(c.mode).toUtf8() + (byReader ? " reader" : " other"));
      set(u"messageContext", c.mode);
      OtherContext other(threadKey(), false);
      ZynMessageContext& context =
          byReader ? static_cast<ZynMessageContext&>(readContext(false)) : other;
      Delivery delivery(context, bytes(test::descriptor()));
      admin::clearCalls();
      evaluate(delivery);  // the queue manager may refuse a set-context put: only the call counts
      const auto done = puts();
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].pmo->Options, VXPMO_NO_SYNCPOINT | (byReader ? c.read : c.other));
      EXPECT_EQ(done[0].pmo->Context, byReader ? read->iQueueHandle : 0);
    }
  }
}

// Persistence, new identifiers, segmentation and the request form, as put.
TEST_F(OutputEvaluate, DescriptorFieldsFollowTheNodesAttributes) {
  // The message's own segmentation flag is cleared unless the node allows it.
  VXMD md = test::descriptor();
  md.Persistence = VXPER_PERSISTENT;
  md.MsgFlags = VXMF_SEGMENTATION_ALLOWED;
  vxtest::id(md.CorrelId, "CORREL");
  test::setText(md.ReplyToQ, "A.LONGER.REPLY.QUEUE.OF.THE.MESSAGE");
  struct Case {
    std::vector<std::pair<const char16_t*, const char16_t*>> attributes;
    std::int32_t persistence, msgFlags, msgType, options;
    bool newMsgId, newCorrelId, request;
  };
  const Case cases[] = {
      {{}, VXPER_PERSISTENT, 0, VXMT_DATAGRAM, 0, false, false, false},
      {{{u"persistenceMode", u"no"}},
       VXPER_NOT_PERSISTENT,
       0,
       VXMT_DATAGRAM,
       0,
       false,
       false,
       false},
      {{{u"persistenceMode", u"yes"}}, VXPER_PERSISTENT, 0, VXMT_DATAGRAM, 0, false, false, false},
      {{{u"persistenceMode", u"asQdef"}},
       VXPER_PERSISTENCE_AS_Q_DEF,
       0,
       VXMT_DATAGRAM,
       0,
       false,
       false,
       false},
      {{{u"segmentationAllowed", u"yes"}},
       VXPER_PERSISTENT,
       VXMF_SEGMENTATION_ALLOWED,
       VXMT_DATAGRAM,
       0,
       false,
       false,
       false},
      {{{u"newMsgId", u"yes"}}, VXPER_PERSISTENT, 0, VXMT_DATAGRAM, 0, true, false, false},
      {{{u"newCorrelId", u"yes"}},
       VXPER_PERSISTENT,
       0,
       VXMT_DATAGRAM,
       VXPMO_NEW_CORREL_ID,
       false,
       true,
       false},
      {{{u"request", u"yes"}}, VXPER_PERSISTENT, 0, VXMT_REQUEST, 0, true, false, true},
  };
  for (const Case& c : cases) {
    node = std::make_unique<ZynVxOutputNode>(ZynString(u"Output"), &flow);
    set(u"queueName", u"OUT");
    set(u"transactionMode", u"no");
    set(u"replyToQ", u"REPLY.HERE");
    set(u"replyToQMgr", u"QM2");
    attach(false, false);
    std::string trace;
    for (const auto& [name, value] : c.attributes) {
      set(name, value);
      trace += ZynString(name).toUtf8() + "=" + ZynString(value).toUtf8() + " ";
    }
    SCOPED_TRACE(trace);
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(md));
    admin::clearCalls();
    ASSERT_EQ(evaluate(delivery), 0u);
    const auto done = puts();
    ASSERT_EQ(done.size(), 1u);
    const VXMD& put = *done[0].md;
    EXPECT_EQ(put.Persistence, c.persistence);
    EXPECT_EQ(put.MsgFlags, c.msgFlags);
    EXPECT_EQ(put.MsgType, c.msgType);
    EXPECT_EQ(done[0].pmo->Options, VXPMO_NO_SYNCPOINT | c.options);
    EXPECT_EQ(std::vector<std::uint8_t>(put.MsgId, put.MsgId + 24),
              c.newMsgId ? std::vector<std::uint8_t>(24, 0)
                         : std::vector<std::uint8_t>(md.MsgId, md.MsgId + 24));
    EXPECT_EQ(std::vector<std::uint8_t>(put.CorrelId, put.CorrelId + 24),
              c.newCorrelId ? std::vector<std::uint8_t>(24, 0)
                            : std::vector<std::uint8_t>(md.CorrelId, md.CorrelId + 24));
    // The request's reply-to names are NUL-padded; otherwise the message's own stay.
    const std::string replyQ(put.ReplyToQ, 48), replyQMgr(put.ReplyToQMgr, 48);
    EXPECT_EQ(replyQ,
              c.request ? "REPLY.HERE" + std::string(38, '\0') : std::string(md.ReplyToQ, 48));
    EXPECT_EQ(replyQMgr,
              c.request ? "QM2" + std::string(45, '\0') : std::string(md.ReplyToQMgr, 48));
  }
}

// With the tree's word asked for, the descriptor folder's "Transactional" decides (after the
// property folder); without a descriptor folder the context's word stands.
TEST_F(OutputEvaluate, TheTreeCanSayWhetherThePutIsTransactional) {
  attach(false, false);
  struct Case {
    const char* name;
    bool contextSays, treeAsked;
    const char16_t* root;
    const bool* treeSays;  // a value set in the descriptor folder, or none
    bool syncpoint;
  };
  static const bool kFalse = false, kTrue = true;
  const Case cases[] = {
      {"context alone", true, false, u"VxRoot", &kFalse, true},
      {"tree says no", true, true, u"VxRoot", &kFalse, false},
      {"tree says yes", false, true, u"VxRoot", &kTrue, true},
      {"tree as read", true, true, u"VxRoot", nullptr, true},
      {"no descriptor folder", true, true, u"BLOB", nullptr, true},
  };
  VXMD md = test::descriptor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherContext context(threadKey(), c.contextSays);
    context.setTreeTransactional(c.treeAsked);
    Delivery delivery(context, bytes(md), c.root);
    if (c.treeSays) {
      ZynSyntaxElement* folder = delivery.message.rootElement()->firstChild()->nextSibling();
      ASSERT_EQ(folder->name(), ZynString(u"VXMD"));
      folder->setValue(ZynSyntaxElement::CompareType | ZynSyntaxElement::CompareName,
                       ZynSyntaxElement::NameValueType, ZynString(u"Transactional"), 0,
                       ZynValue(*c.treeSays), false);
    }
    admin::clearCalls();
    ASSERT_EQ(evaluate(delivery), 0u);
    const auto done = puts();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].pmo->Options & (VXPMO_SYNCPOINT | VXPMO_NO_SYNCPOINT),
              c.syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT);
    manager().getQueueManager(threadKey(), true, ZynString(u""))->vxBack(true);
  }
}

// The message is written with the node's options, or with its own when the node's validation
// setting is "inherit".
TEST_F(OutputEvaluate, TheMessageIsWrittenWithTheNodesOrItsOwnOptions) {
  OptionsFactory factory;
  ZynParserManager::parserManager().registerFactory(&factory);
  attach(false, false);
  ZynMessageOptions carried;
  carried.iWords[0] = 0x11;
  carried.iWords[1] = 0x2000;  // the message's own: validate "content"
  OtherContext context(threadKey(), false);
  for (const char16_t* master : {u"inherit", u"value"}) {
    SCOPED_TRACE(ZynString(master).toUtf8());
    set(u"validateMaster", master);
    Delivery delivery(context, bytes(test::descriptor()), u"OPTIONS", carried);
    OptionsParser::iWritten = ZynMessageOptions();
    ASSERT_EQ(evaluate(delivery), 0u);
    const bool inherit = ZynString(master) == ZynString(u"inherit");
    const ZynMessageOptions& own = node->messageOptions();
    EXPECT_EQ(OptionsParser::iWritten.iWords[0], inherit ? 0x11u : own.iWords[0]);
    EXPECT_EQ(OptionsParser::iWritten.iWords[1], inherit ? 0x2000u : own.iWords[1]);
  }
  ZynParserManager::parserManager().unregisterFactory(&factory);
}

// A put that fails takes the failure route; a failure downstream of "out" does not: it comes
// back as WOX2230 nesting it, after the put.
TEST_F(OutputEvaluate, OnlyTheNodesOwnFailuresTakeTheFailureRoute) {
  attach(true, true);
  OtherContext context(threadKey(), false);
  {
    set(u"queueName", u"NO.SUCH.QUEUE");
    Delivery delivery(context, bytes(test::descriptor()));
    EXPECT_EQ(evaluate(delivery), 0u);
    EXPECT_EQ(failure.calls().size(), 1u);
    EXPECT_TRUE(out.calls().empty());
  }
  set(u"queueName", u"OUT");
  out.setAction([](const ZynMessageAssembly&) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "downstream", kIncoming, "Down"));
  });
  Delivery delivery(context, bytes(test::descriptor()));
  admin::clearCalls();
  EXPECT_EQ(evaluate(delivery), kWox2230);
  ASSERT_TRUE(thrown && thrown->nested());
  EXPECT_EQ(thrown->nested()->number(), kIncoming);
  EXPECT_EQ(failure.calls().size(), 1u);
  EXPECT_EQ(puts().size(), 1u);
  EXPECT_EQ(admin::depth("QM1", "OUT"), 1);
}

// PutDate and PutTime of the clock now, in whole hundredths.
TEST_F(OutputEvaluate, ThePutTimeStampIsTheClocksNow) {
  struct Case {
    std::int64_t microseconds;  // within the minute
    const char* date;
    const char* time;
  };
  for (const Case& c : {Case{1230000, "20261218", "11000123"},
                        Case{59999999, "20261218", "11005999"}, Case{0, "20261218", "11000000"}}) {
    SCOPED_TRACE(c.microseconds);
    ZynClock::set(ZynTimeStamp(2026, 12, 18, 11, 0, c.microseconds));
    VXMD md = vxmdDefault();
    ZynVxOutputNodeProbe::setPutTimeStamp(md);
    EXPECT_EQ(std::string(md.PutDate, 8), c.date);
    EXPECT_EQ(std::string(md.PutTime, 8), c.time);
  }
}

}  // namespace
