// Destination-list mode: the list in the local environment, the defaults and each
// destination's fields, publications, and the fallback of a publication that cannot be put.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OutputSupport.hpp"
#include "ZynVxOutputNodeProbe.hpp"

namespace {

namespace admin = vx::admin;
using outputtest::Delivery;
using outputtest::OtherContext;
using outputtest::puts;
using outputtest::RecordingEngine;
using Names = ZynVxConstants::DistributionList;

constexpr std::uint32_t kWox2619 = 0xC0000A3B;
constexpr std::uint32_t kWox2635 = 0xC0000A4B;
constexpr std::uint32_t kWox2230 = 0xC00008B6;
constexpr std::uint32_t kWox7101 = 0xC0001BBD;
constexpr std::uint32_t kWox2604 = 0xC0000A2C;

using Fields = std::vector<std::pair<ZynConstText, const char16_t*>>;

// One entry of a destination list.
struct Entry {
  Fields defaults;
  bool hasDefaults = false;
  std::vector<Fields> destinations;
  ZynConstText name = Names::entry;
  bool defaultsLast = false;  // the defaults folder after the destinations, where it is not read
};

std::vector<std::uint8_t> bytes24(std::initializer_list<std::uint8_t> start) {
  std::vector<std::uint8_t> out(start);
  out.resize(24, 0);
  return out;
}
std::vector<std::uint8_t> idOf(const std::uint8_t (&field)[24]) {
  return std::vector<std::uint8_t>(field, field + 24);
}

class OutputList : public outputtest::OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    set(u"destinationMode", u"list");
    for (const char* name : {"A", "B", "C"}) {
      admin::QueueDefinition q;
      q.name = name;
      admin::defineQueue("QM1", q);
    }
    attach(false, false);
  }
  // Writes the list into the delivery's local environment.
  static void list(Delivery& delivery, const std::vector<Entry>& entries) {
    ZynMessage::WriteCursor root(delivery.local);
    ZynMessage::WriteCursor folder(root);
    folder.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(Names::folder));
    folder.createLastChild(ZynSyntaxElement::NameType, ZynString(u"NotAnEntry"));
    auto fields = [](ZynMessage::WriteCursor at, const ZynConstText& name, const Fields& values) {
      at.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(name));
      for (const auto& [field, value] : values)
        at.createLastChild(ZynSyntaxElement::NameValueType, ZynString(field),
                           ZynValue(ZynString(value)));
    };
    for (const Entry& e : entries) {
      ZynMessage::WriteCursor entry(folder);
      entry.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(e.name));
      if (e.hasDefaults && !e.defaultsLast) fields(entry, Names::defaultsFolder, e.defaults);
      for (const Fields& d : e.destinations) fields(entry, Names::destinationFolder, d);
      if (e.hasDefaults && e.defaultsLast) fields(entry, Names::defaultsFolder, e.defaults);
    }
  }
  // A message with identifiers, report options and reply-to names of its own.
  static VXMD message() {
    VXMD md = test::descriptor();
    vxtest::id(md.MsgId, "OWN.MSGID");
    vxtest::id(md.CorrelId, "OWN.CORRELID");
    md.Report = 0x100;
    return md;
  }
  std::uint32_t run(const std::vector<Entry>& entries, const VXMD& md = message()) {
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(md));
    list(delivery, entries);
    admin::clearCalls();
    return evaluate(delivery);
  }
};

TEST_F(OutputList, AListWithoutFolderOrEntriesIsRefused) {
  struct Case {
    const char* name;
    bool folder;
    const char* text;
  };
  for (const Case& c :
       {Case{"no folder", false, "Message had invalid destination list (Destination)"},
        Case{"no entry", true, "Message had invalid destination list (VXDestinationList/VX)"}}) {
    SCOPED_TRACE(c.name);
    OtherContext context(threadKey(), false);
    Delivery delivery(context, bytes(message()));
    if (c.folder) list(delivery, {});
    EXPECT_EQ(evaluate(delivery), kWox2619);
    ASSERT_TRUE(thrown);
    EXPECT_STREQ(thrown->kindName(), "ZynConfigurationException");
    EXPECT_EQ(thrown->text(), c.text);
  }
}

// The node's attributes, then the entry's defaults, then the destination's own fields; a
// destination whose queue-manager name begins with "#" is skipped, other names in the list
// are passed over, and a defaults folder counts only as the entry's first child.
TEST_F(OutputList, DefaultsAndEachDestinationsOwnFieldsSettleEachPut) {
  set(u"persistenceMode", u"yes");
  Entry first;
  first.hasDefaults = true;
  first.defaults = {{Names::queueName, u"A"},
                    {Names::persistenceOption, u"0"},
                    {Names::replyToQ, u"DEFAULT.REPLY"},
                    {Names::report, u"77"}};  // not a defaults field
  first.destinations = {
      {},
      {{Names::queueName, u"B"}, {Names::persistenceOption, u"asQdef"}},
      {{Names::queueManagerName, u"#skip"}, {Names::queueName, u"C"}},
      {{Names::queueName, u"C"}, {Names::replyToQ, u"OWN.REPLY"}, {Names::report, u"12"}}};
  Entry ignored;
  ignored.name = ZynConstText(u"Other");
  ignored.destinations = {{{Names::queueName, u"A"}}};
  Entry late;
  late.hasDefaults = true;
  late.defaultsLast = true;
  late.defaults = {{Names::queueName, u"A"}};
  late.destinations = {{}};  // the node's own queue
  ASSERT_EQ(run({first, ignored, late}), 0u);
  const auto done = puts();
  ASSERT_EQ(done.size(), 4u);
  struct Want {
    const char* queue;
    std::int32_t persistence;
    std::string replyToQ;
    std::int32_t report;
  };
  const std::string own(message().ReplyToQ, 48);
  const Want want[] = {
      {"A", VXPER_NOT_PERSISTENT, "DEFAULT.REPLY" + std::string(35, ' '), 0x100},
      {"B", VXPER_PERSISTENCE_AS_Q_DEF, "DEFAULT.REPLY" + std::string(35, ' '), 0x100},
      {"C", VXPER_NOT_PERSISTENT, "OWN.REPLY" + std::string(39, ' '), 12},
      {"OUT", VXPER_PERSISTENT, own, 0x100},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(done[i].queue, want[i].queue);
    EXPECT_EQ(done[i].md->Persistence, want[i].persistence);
    EXPECT_EQ(std::string(done[i].md->ReplyToQ, 48), want[i].replyToQ);
    EXPECT_EQ(done[i].md->Report, want[i].report);
  }
}

// The identifier texts: pairs of hexadecimal digits in either case from the field's start; a
// pair that is not two digits ends the decoding; too long or odd gives nothing. A msgId text
// also switches newMsgId off.
TEST_F(OutputList, IdentifierTextsAreReadAsHexadecimal) {
  set(u"newMsgId", u"yes");
  struct Case {
    const char16_t* text;
    std::vector<std::uint8_t> id;
  };
  const std::u16string fifty(50, u'1');
  const Case cases[] = {
      {u"0102", bytes24({0x01, 0x02})},
      {u"abCD", bytes24({0xAB, 0xCD})},
      {u"01G203", bytes24({0x01})},
      {u"010", bytes24({})},
      {fifty.c_str(), bytes24({})},
      {u"000102030405060708090a0b0c0d0e0f1011121314151617",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ZynString(c.text).toUtf8());
    Entry e;
    e.destinations = {{{Names::msgId, c.text}, {Names::correlationIdentifier, c.text}}};
    ASSERT_EQ(run({e}), 0u);
    const auto done = puts();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(idOf(done[0].md->MsgId), c.id);
    EXPECT_EQ(idOf(done[0].md->CorrelId), c.id);
    EXPECT_EQ(done[0].pmo->Options & VXPMO_NEW_CORREL_ID, 0);
  }
  // The accounting token takes up to 64 digits, and makes the put set the identity context.
  Entry e;
  const std::u16string token = u"FF00" + std::u16string(60, u'1');
  e.destinations = {{{Names::accountingToken, token.c_str()}}};
  ASSERT_EQ(run({e}), 0u);
  const auto done = puts();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].md->AccountingToken[0], 0xFF);
  EXPECT_EQ(done[0].md->AccountingToken[31], 0x11);
  EXPECT_EQ(done[0].pmo->Options & VXPMO_SET_IDENTITY_CONTEXT, VXPMO_SET_IDENTITY_CONTEXT);
}

// A publication: a datagram with the broker's put-application fields, CorrelId "AVXX", a new
// MsgId, all context set and no report options.
TEST_F(OutputList, APublicationIsADatagramFromTheBroker) {
  Entry e;
  e.hasDefaults = true;
  e.defaults = {{Names::pubSubList, u"true"}};
  e.destinations = {{{Names::queueName, u"A"}}};
  ASSERT_EQ(run({e}), 0u);
  const auto done = puts();
  ASSERT_EQ(done.size(), 1u);
  const VXMD& md = *done[0].md;
  EXPECT_EQ(md.MsgType, VXMT_DATAGRAM);
  EXPECT_EQ(md.PutApplType, VUZA_BROKER);
  EXPECT_EQ(md.Report, 0);
  EXPECT_EQ(idOf(md.MsgId), bytes24({}));
  EXPECT_EQ(idOf(md.CorrelId), bytes24({'A', 'V', 'X', 'X'}));
  EXPECT_EQ(std::string(md.ReplyToQ, 48), std::string(48, ' '));
  EXPECT_EQ(std::string(md.ReplyToQMgr, 48), std::string(48, ' '));
  EXPECT_EQ(std::string(md.ApplOriginData, 4), "    ");
  std::string application = ZynVxOutputNodeProbe::putApplName().substr(0, 28);
  application.resize(28, ' ');
  EXPECT_EQ(std::string(md.PutApplName, 28), application);
  EXPECT_EQ(std::string(md.PutDate, 8), "20261218");
  EXPECT_EQ(done[0].pmo->Options, VXPMO_NO_SYNCPOINT | VXPMO_SET_ALL_CONTEXT);
}

// Each field of a destination folder, against what the queue manager was asked: the put's
// whole descriptor and options, and whether the queue was opened for the message's user as
// alternate user. A row whose field over the node's own attribute names both.
TEST_F(OutputList, EachDestinationFieldReachesThePut) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char16_t*, const char16_t*>> node;
    Fields destination;
    void (*descriptor)(VXMD&);  // what the row changes in the message's own descriptor
    std::int32_t options;
    bool alternateUser;
  };
  auto same = [](VXMD&) {};
  const std::int32_t noSyncpoint = VXPMO_NO_SYNCPOINT;
  const Row rows[] = {
      {"transactionMode yes", {}, {{Names::transactionMode, u"yes"}}, same, VXPMO_SYNCPOINT, false},
      {"transactionMode no over the node's yes",
       {{u"transactionMode", u"yes"}},
       {{Names::transactionMode, u"no"}},
       same,
       noSyncpoint,
       false},
      {"transactionMode automatic over the node's yes",
       {{u"transactionMode", u"yes"}},
       {{Names::transactionMode, u"automatic"}},
       same,
       noSyncpoint,
       false},
      {"newMsgId yes",
       {},
       {{Names::newMsgId, u"yes"}},
       [](VXMD& md) { std::memset(md.MsgId, 0, 24); },
       noSyncpoint,
       false},
      {"newMsgId no over the node's yes",
       {{u"newMsgId", u"yes"}},
       {{Names::newMsgId, u"no"}},
       same,
       noSyncpoint,
       false},
      {"newCorrelId yes",
       {},
       {{Names::newCorrelId, u"yes"}},
       [](VXMD& md) { std::memset(md.CorrelId, 0, 24); },
       noSyncpoint | VXPMO_NEW_CORREL_ID,
       false},
      {"newCorrelId no over the node's yes",
       {{u"newCorrelId", u"yes"}},
       {{Names::newCorrelId, u"no"}},
       same,
       noSyncpoint,
       false},
      {"segmentationAllowed yes",
       {},
       {{Names::segmentationAllowed, u"yes"}},
       [](VXMD& md) { md.MsgFlags |= VXMF_SEGMENTATION_ALLOWED; },
       noSyncpoint,
       false},
      {"segmentationAllowed no over the node's yes",
       {{u"segmentationAllowed", u"yes"}},
       {{Names::segmentationAllowed, u"no"}},
       same,
       noSyncpoint,
       false},
      {"alternateUserAuthority yes",
       {},
       {{Names::alternateUserAuthority, u"yes"}},
       same,
       noSyncpoint,
       true},
      {"alternateUserAuthority no over the node's yes",
       {{u"alternateUserAuthority", u"yes"}},
       {{Names::alternateUserAuthority, u"no"}},
       same,
       noSyncpoint,
       false},
      {"userIdentifier",
       {},
       {{Names::userIdentifier, u"NEWUSER"}},
       [](VXMD& md) { std::memcpy(md.UserIdentifier, "NEWUSER     ", 12); },
       noSyncpoint | VXPMO_SET_IDENTITY_CONTEXT,
       false},
      {"applIdentityData",
       {},
       {{Names::applIdentityData, u"APPLDATA"}},
       [](VXMD& md) {
         std::memset(md.ApplIdentityData, ' ', 32);
         std::memcpy(md.ApplIdentityData, "APPLDATA", 8);
       },
       noSyncpoint | VXPMO_SET_IDENTITY_CONTEXT,
       false},
      {"replyToQMgr",
       {},
       {{Names::replyToQMgr, u"OTHER.QM"}},
       [](VXMD& md) {
         std::memset(md.ReplyToQMgr, ' ', 48);
         std::memcpy(md.ReplyToQMgr, "OTHER.QM", 8);
       },
       noSyncpoint,
       false},
      // A request replies to the node's reply-to names, whatever the destination named.
      {"request yes",
       {{u"request", u"yes"}, {u"replyToQ", u"NODE.REPLY"}, {u"replyToQMgr", u"NODE.QM"}},
       {{Names::replyToQ, u"DESTINATION.REPLY"}},
       [](VXMD& md) {
         md.MsgType = VXMT_REQUEST;
         std::memset(md.MsgId, 0, 24);
         std::memset(md.ReplyToQ, 0, 48);
         std::memcpy(md.ReplyToQ, "NODE.REPLY", 10);
         std::memset(md.ReplyToQMgr, 0, 48);
         std::memcpy(md.ReplyToQMgr, "NODE.QM", 7);
       },
       noSyncpoint,
       false},
  };
  VXMD own = message();
  test::setText(own.UserIdentifier, "sender");
  own.MsgFlags = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [attribute, value] : {std::pair{u"transactionMode", u"automatic"},
                                           {u"newMsgId", u"no"},
                                           {u"newCorrelId", u"no"},
                                           {u"segmentationAllowed", u"no"},
                                           {u"alternateUserAuthority", u"no"},
                                           {u"request", u"no"},
                                           {u"replyToQ", u""},
                                           {u"replyToQMgr", u""}})
      set(attribute, value);
    for (const auto& [attribute, value] : row.node) set(attribute, value);
    manager().threadCleanupInner(threadKey());  // every row opens the queue
    Entry e;
    Fields destination = row.destination;
    destination.insert(destination.begin(), {Names::queueName, u"A"});
    e.destinations = {destination};
    ASSERT_EQ(run({e}, own), 0u);
    const auto done = puts();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].queue, "A");
    VXMD expected = own;
    row.descriptor(expected);
    EXPECT_EQ(test::bytesOf(*done[0].md), test::bytesOf(expected));
    EXPECT_EQ(done[0].pmo->Options, row.options);
    std::vector<admin::CallRecord> opens;
    for (const auto& call : admin::calls())
      if (call.call == "VXOPEN" && call.queue == "A") opens.push_back(call);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ((opens[0].options & VXOO_ALTERNATE_USER_AUTHORITY) != 0, row.alternateUser);
    if (row.alternateUser) {
      EXPECT_EQ(std::string(opens[0].od->AlternateUserId, 12), std::string(own.UserIdentifier, 12));
    }
  }
}

// A destination that fails does not stop the others; after the last, WOX2635 nests every
// failure in order and takes the failure route, and nothing goes to "out".
TEST_F(OutputList, EveryDestinationIsTriedAndTheFailuresComeTogether) {
  attach(true, true);
  Entry e;
  e.destinations = {{{Names::queueName, u"NO.SUCH"}},
                    {{Names::queueName, u"A"}},
                    {{Names::queueName, u"ALSO.MISSING"}}};
  ASSERT_EQ(run({e}), 0u);
  EXPECT_EQ(admin::depth("QM1", "A"), 1);
  EXPECT_TRUE(out.calls().empty());
  ASSERT_EQ(failure.calls().size(), 1u);
  EXPECT_NE(failureList.find("INTEGER=" + std::to_string(kWox2635 & 0xFFFF)), std::string::npos);
  // Nested in the order met: two open failures.
  const std::string nested = "INTEGER=" + std::to_string(kWox2604 & 0xFFFF);
  const std::size_t firstAt = failureList.find(nested);
  ASSERT_NE(firstAt, std::string::npos);
  EXPECT_NE(failureList.find(nested, firstAt + 1), std::string::npos);
  EXPECT_LT(failureList.find("NO.SUCH"), failureList.find("ALSO.MISSING"));
}

// A publication that cannot be put: by reason, temporary-dynamic check and the engine's
// answer, the engine is told, the message goes to the dead-letter queue (behind a header with
// the reason and the destination), or the failure is dropped; only a failed dead-letter put
// fails the message.
TEST_F(OutputList, APublicationThatCannotBePutFallsBack) {
  RecordingEngine engine;
  test::ScopedResource registered(engine);
  struct Case {
    const char* name;
    const char16_t* queue;
    std::int32_t faultReason;  // 0: no fault (the queue may be missing)
    bool check;
    bool engineSays;
    bool deadLetterFails;
    // what happened
    int temporaryCalls, destinationCalls;
    bool deadLettered;
    std::uint32_t result;
    std::int32_t reason;
  };
  const Case cases[] = {
      {"2085, engine says dead letter", u"GONE", 0, false, true, false, 0, 1, true, 0, 2085},
      {"2085, engine says drop", u"GONE", 0, false, false, false, 0, 1, false, 0, 0},
      {"2085, temporary", u"GONE", 0, true, true, false, 1, 0, false, 0, 0},
      {"2053, not temporary", u"A", VXRC_Q_FULL, false, false, false, 0, 0, true, 0, 2053},
      {"2053, temporary", u"A", VXRC_Q_FULL, true, false, false, 0, 0, false, 0, 0},
      {"dead-letter put fails", u"A", VXRC_Q_FULL, false, false, true, 0, 0, false, kWox2230, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.iDeadLetter = c.engineSays;
    const std::size_t temporaryBefore = engine.calls().size();
    admin::clearFaults();
    if (c.faultReason) {
      admin::FaultRule f;
      f.call = "VXPUT";
      f.queue = "A";
      f.reason = c.faultReason;
      admin::addFault(f);
    }
    if (c.deadLetterFails) {
      admin::FaultRule f;
      f.call = "VXPUT";
      f.queue = "QM1.DLQ";
      f.reason = VXRC_Q_FULL;
      admin::addFault(f);
    }
    Entry e;
    e.hasDefaults = true;
    e.defaults = {{Names::pubSubList, u"true"}};
    Fields destination = {{Names::queueName, c.queue}, {Names::correlationIdentifier, u"C0FFEE"}};
    if (c.check) destination.push_back({Names::tempDynamicQueue, u"20261218110000"});
    e.destinations = {destination};
    const std::size_t dlqBefore = admin::messages("QM1", "QM1.DLQ").size();
    const std::uint32_t got = run({e});
    admin::clearFaults();
    EXPECT_EQ(got, c.result);
    int temporary = 0, destinationCalls = 0;
    const auto calls = engine.calls();
    for (std::size_t i = temporaryBefore; i < calls.size(); ++i) {
      (calls[i].temporary ? temporary : destinationCalls)++;
      EXPECT_EQ(calls[i].queueName, ZynString(c.queue).toUtf8());
      EXPECT_EQ(calls[i].correlationText, "C0FFEE");
      if (calls[i].temporary) {
        EXPECT_EQ(calls[i].creationTime, "20261218110000");
      }
    }
    EXPECT_EQ(temporary, c.temporaryCalls);
    EXPECT_EQ(destinationCalls, c.destinationCalls);
    const auto dead = admin::messages("QM1", "QM1.DLQ");
    ASSERT_EQ(dead.size(), dlqBefore + (c.deadLettered ? 1 : 0));
    if (c.deadLettered) {
      VXDLH h;
      std::memcpy(&h, dead.back().body.data(), sizeof h);
      EXPECT_EQ(h.Reason, c.reason);
      std::string queue = ZynString(c.queue).toUtf8();
      queue.resize(48, ' ');
      EXPECT_EQ(std::string(h.DestQName, 48), queue);
    }
  }
}

// A message read under sync point: the dead-letter put of a publication that cannot be put
// joins the reader's unit of work, on the reader's connection, and shares its fate. The reader
// is another thread, so that its connection is not the calling thread's.
TEST_F(OutputList, ThePublicationsDeadLetterPutJoinsTheReadersUnitOfWork) {
  RecordingEngine engine;
  test::ScopedResource registered(engine);
  std::int32_t readerKey = 0;
  ZynVxConnection* reader = nullptr;
  std::thread([&] {
    readerKey = ZynOsQuery::getThreadId();
    reader = manager().getQueueManager(readerKey, true, ZynString(u""));
  }).join();
  ASSERT_NE(reader, nullptr);
  ZynVxMessageContext context;
  context.iConnection = reader;
  context.setTransactional(true);
  context.setReceiveTime(ZynTimeStamp::currentGMTTime());
  struct Case {
    bool commit;
    std::int32_t kept;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.commit ? "committed" : "backed out");
    admin::clearFaults();
    admin::FaultRule full;
    full.call = "VXPUT";
    full.queue = "A";
    full.reason = VXRC_Q_FULL;
    admin::addFault(full);
    Entry e;
    e.hasDefaults = true;
    e.defaults = {{Names::pubSubList, u"true"}};
    e.destinations = {{{Names::queueName, u"A"}}};
    Delivery delivery(context, bytes(message()));
    list(delivery, {e});
    const std::int32_t before = admin::depth("QM1", "QM1.DLQ");
    admin::clearCalls();
    ASSERT_EQ(evaluate(delivery), 0u);
    admin::clearFaults();
    std::vector<admin::CallRecord> dead;
    for (const auto& call : puts())
      if (call.queue == "QM1.DLQ") dead.push_back(call);
    ASSERT_EQ(dead.size(), 1u);
    EXPECT_EQ(dead[0].hconn, static_cast<std::int32_t>(*reader));
    EXPECT_EQ(dead[0].pmo->Options, VXPMO_SYNCPOINT);
    EXPECT_EQ(admin::depth("QM1", "QM1.DLQ"), before);  // not before the reader commits
    EXPECT_TRUE(c.commit ? reader->vxCmit(true) : reader->vxBack(true));
    EXPECT_EQ(admin::depth("QM1", "QM1.DLQ"), before + c.kept);
  }
  manager().threadCleanupInner(readerKey);
}

TEST_F(OutputList, APublicationFallbackNeedsTheSubscriptionEngine) {
  Entry e;
  e.hasDefaults = true;
  e.defaults = {{Names::pubSubList, u"true"}};
  e.destinations = {{{Names::queueName, u"GONE"}}};
  EXPECT_EQ(run({e}), kWox7101);
  EXPECT_STREQ(thrown->kindName(), "ZynFatalException");
}

// Entries are independent: each starts from the message's own descriptor, without the
// publication flag and with empty texts, whatever the entry before set; a defaults folder's
// temporary-dynamic word gives that entry's destinations the check, and no other entry's.
TEST_F(OutputList, EachEntryStartsFromTheMessagesOwnDescriptor) {
  RecordingEngine engine;
  test::ScopedResource registered(engine);
  Entry publication;
  publication.hasDefaults = true;
  publication.defaults = {{Names::pubSubList, u"true"},
                          {Names::msgId, u"0A0B"},
                          {Names::replyToQ, u"FIRST.REPLY"},
                          {Names::tempDynamicQueue, u"true"}};
  publication.destinations = {{{Names::queueName, u"A"}}, {{Names::queueName, u"GONE"}}};
  Entry plain;
  plain.destinations = {{{Names::queueName, u"B"}}, {{Names::queueName, u"GONE"}}};
  const VXMD own = message();
  // The plain entry's GONE fails the message: WOX2635, rethrown by evaluate.
  ASSERT_EQ(run({publication, plain}), kWox2230);
  ASSERT_TRUE(thrown->nested());
  EXPECT_EQ(thrown->nested()->number(), kWox2635);
  const auto done = puts();
  ASSERT_EQ(done.size(), 2u);  // A and B; GONE fails at its open
  EXPECT_EQ(done[0].md->MsgType, VXMT_DATAGRAM);
  EXPECT_EQ(idOf(done[0].md->MsgId), bytes24({0x0A, 0x0B}));
  const VXMD& second = *done[1].md;
  EXPECT_EQ(second.MsgType, own.MsgType);
  EXPECT_EQ(second.PutApplType, own.PutApplType);
  EXPECT_EQ(second.Report, own.Report);
  EXPECT_EQ(idOf(second.MsgId), idOf(own.MsgId));
  EXPECT_EQ(idOf(second.CorrelId), idOf(own.CorrelId));
  EXPECT_EQ(std::string(second.ReplyToQ, 48), std::string(own.ReplyToQ, 48));
  // The publication's GONE was checked as a temporary queue; the plain entry's is not a
  // publication, so its failure is the message's.
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].temporary);
  EXPECT_EQ(calls[0].creationTime, "");
}

// An entry without destinations puts nothing; "out" still gets the message, with an empty
// record of where it went.
TEST_F(OutputList, AnEntryWithoutDestinationsPutsNothing) {
  attach(true, false);
  Entry e;
  ASSERT_EQ(run({e}), 0u);
  EXPECT_TRUE(puts().empty());
  ASSERT_EQ(out.calls().size(), 1u);
  EXPECT_NE(outLocal.find("  VX [01000000]\n"), std::string::npos) << outLocal;
  EXPECT_EQ(outLocal.find("DestinationData"), std::string::npos) << outLocal;
}

}  // namespace
