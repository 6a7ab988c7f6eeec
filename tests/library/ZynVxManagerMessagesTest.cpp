// The connection manager's message operations for the host: put a host message, browse a
// queue into host messages (a long message got again whole) and remove one message by its
// correlation identifier, waiting for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "VxClock.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynTime.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessages.hpp"

namespace {

namespace admin = vx::admin;
using managertest::callsOf;
using managertest::zs;
using Element = ZynSyntaxElement;
// Upper bound in real milliseconds on how long the helper thread waits for a get to be waiting.
// The wait of the get itself is measured on the test clock, so this value does not affect any
// result.
constexpr int kLimitMs = 10000;

// The characters are copied without a terminator, so "payload" gives 7 bytes, the number added to
// the descriptor size where a whole stream is measured.
std::vector<std::uint8_t> bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Resizing pads with zeros on the right: id24({0x41, 0x42}) is 41 42 followed by 22 zero bytes,
// and id24({}) is the identifier of all zeros.
std::vector<std::uint8_t> id24(std::vector<std::uint8_t> leading) {
  leading.resize(24);
  return leading;
}

// The parameter is a reference to an array of exactly 24 bytes, so a field of another size does
// not compile here and the length needs no check.
std::vector<std::uint8_t> idOf(const std::uint8_t (&field)[24]) {
  return std::vector<std::uint8_t>(field, field + 24);
}

class Context : public ZynMessageContext {
 public:
  // Only the thread number varies, because it is the one value the tests read back from the
  // message. The other arguments are fixed fillers.
  explicit Context(std::int32_t thread)
      : ZynMessageContext(1, ZynString(u"T"), thread, false, false, false, ZynGmtTimeStamp()) {}
};

// A host message over its bit stream, with a root parser of a class and, optionally, a
// message context naming its thread.
struct HostMessage {
  // Members are initialised in the order they are declared, not the order of this list. The
  // message takes the address of the group and the data pointer of the stream, so both must stay
  // declared above it.
  HostMessage(std::vector<std::uint8_t> b, const char16_t* rootClass, Context* context = nullptr)
      : group(nullptr, context),
        stream(std::move(b)),
        message(&group, nullptr, ZynMessageOptions(),
                ZynBuffer(stream.data(), static_cast<std::uint32_t>(stream.size())),
                ZynString(rootClass)) {
    message.finalize();
  }
  ZynMessageGroup group;
  std::vector<std::uint8_t> stream;
  ZynMessage message;
};

// The recoverable exception a put raised: its number, text and inserts; number 0 when none.
struct Refusal {
  std::uint32_t number = 0;
  std::string text;
  std::vector<std::string> inserts;
};

// Puts to OUT with the non-empty text "41", so no identifier has to be handed back, and copies
// what the exception carries before the handler ends. Any other exception type passes through and
// fails the calling test. A number of 0 means the put returned normally.
Refusal refusalOf(ZynVxManager& manager, const ZynMessage& message) {
  Refusal refusal;
  ZynString text(u"41");
  try {
    manager.putMessage(ZynString(u"OUT"), text, message, false);
  } catch (const ZynRecoverableException& e) {
    refusal.number = e.number();
    refusal.text = e.text();
    for (const auto& insert : e.inserts()) refusal.inserts.push_back(insert.text);
  }
  return refusal;
}

// Gives the layout a put expects and a browse delivers: the descriptor's bytes first, then the
// body directly after them.
std::vector<std::uint8_t> messageBytes(const VXMD& md, const std::vector<std::uint8_t>& body) {
  return test::concat(test::bytesOf(md), body);
}

class Messages : public managertest::ManagerTest {
 protected:
  // A thread number meant to differ from the calling thread's key. Only one test puts a message
  // under it, but TearDown cleans the key up after each test.
  static constexpr int kKeyA = 1000101;

  void SetUp() override {
    ManagerTest::SetUp();
    // The manager is fetched before the clearing, so whatever its start records does not count in
    // the exact lists of calls and log items that the tests compare.
    manager();
    admin::clearCalls();
    ZynLog::clear();
  }
  void TearDown() override {
    // The browse hands over raw pointers, and this loop is their one release, also after an
    // assertion has ended a test early. Deleting null is harmless, which lets a test push an
    // element of three nulls. It must run before the base TearDown, because the groups name the
    // manager as their log source.
    for (ZynVxManager::MessageVectorElement& e : iBrowsed) {
      delete e.message;  // first: it views the buffer
      delete e.buffer;
      delete e.group;
    }
    manager().threadCleanupInner(kKeyA);
    ManagerTest::TearDown();
  }

  // A descriptor of a message on a queue, told apart by its body.
  static VXMD stored(const std::vector<std::uint8_t>& correlId, std::uint8_t n) {
    VXMD md = test::descriptor();
    // Copies 24 bytes whatever the vector's size, so callers must pass an identifier built by
    // id24.
    std::memcpy(md.CorrelId, correlId.data(), 24);
    md.MsgId[23] = n;
    return md;
  }
  static void queue(const char* name, const std::vector<std::uint8_t>& correlId,
                    const std::string& body, std::uint8_t n = 1) {
    // The message is placed through the admin interface and not through the manager's own put, so
    // the descriptor arrives without the manager's changes to type, persistence and context.
    admin::putMessage("QM1", name, stored(correlId, n), bytes(body));
  }
  static std::vector<std::string> bodies(const char* name) {
    std::vector<std::string> out;
    for (const admin::StoredMessage& m : admin::messages("QM1", name))
      out.emplace_back(m.body.begin(), m.body.end());
    return out;
  }

  test::LibraryParsers iParsers;
  test::RawRootParsers iRaw{u"TestRaw"};
  // Owns the message, buffer and group of each element. Tests only append to it and leave the
  // freeing to TearDown.
  std::vector<ZynVxManager::MessageVectorElement> iBrowsed;
};

// ---------------------------------------------------------------------------------------------
// setPutTimeStamp and putMessage

TEST_F(Messages, ThePutTimeStampTruncatesSecondsAndHundredths) {
  // The last number of the time is in microseconds. 9456000 is 9.456 seconds, which gives seconds
  // 09 and hundredths 45 with the 6 cut off. 59999999 must give 5999: rounding would carry into a
  // sixtieth second and, on that date, into the next year.
  struct Case {
    ZynTimeStamp at;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {ZynTimeStamp(2003, 1, 5, 7, 8, 9456000), "20030105", "07080945"},
      {ZynTimeStamp(1999, 12, 31, 23, 59, 59999999), "19991231", "23595999"},
      {ZynTimeStamp(2026, 6, 1, 0, 0, 0), "20260601", "00000000"},
  };
  for (const Case& c : cases) {
    ZynClock::set(c.at);
    VXMD md = vxmdDefault();
    // With the field filled beforehand, a zero written behind the eight characters of the time
    // would show up as a changed first character here.
    std::memset(md.ApplOriginData, 'x', sizeof md.ApplOriginData);
    ZynVxManager::setPutTimeStamp(md);
    // The date and time fields have no terminator, so the strings are built with an explicit
    // length of 8.
    EXPECT_EQ(std::string(md.PutDate, 8), c.date);
    EXPECT_EQ(std::string(md.PutTime, 8), c.time);
    EXPECT_EQ(std::string(md.ApplOriginData, 4), "xxxx");  // no terminator written after
  }
}

TEST_F(Messages, APutIsAPersistentDatagramOfTheBrokerStampedNowAndKeyedByTheText) {
  // The item for an issued put is a user trace item. The two tests that look for it set this level
  // first.
  test::ScopedLogLevel level(1);
  ZynClock::set(ZynTimeStamp(2003, 1, 5, 7, 8, 9456000));
  VXMD md = test::descriptor();
  // These three fields start with values other than the ones expected below, so the assertions
  // prove that the put overwrites them and did not merely find them right.
  md.MsgType = VXMT_REQUEST;
  md.Persistence = VXPER_NOT_PERSISTENT;
  md.PutApplType = VUZA_WINDOWS_NT;
  HostMessage m(messageBytes(md, bytes("payload")), u"VxRoot");
  ZynString text(u"414243");
  manager().putMessage(ZynString(u"OUT"), text, m.message, false);
  EXPECT_EQ(text, ZynString(u"414243"));

  const auto onQueue = admin::messages("QM1", "OUT");
  ASSERT_EQ(onQueue.size(), 1u);
  const VXMD& put = onQueue[0].descriptor;
  EXPECT_EQ(put.MsgType, VXMT_DATAGRAM);
  EXPECT_EQ(put.Persistence, VXPER_PERSISTENT);
  EXPECT_EQ(put.PutApplType, VUZA_BROKER);
  EXPECT_EQ(std::string(put.PutDate, 8), "20030105");
  EXPECT_EQ(std::string(put.PutTime, 8), "07080945");
  EXPECT_EQ(idOf(put.CorrelId), id24({0x41, 0x42, 0x43}));
  // The message identifier is passed on as given: the options below ask for no new one.
  EXPECT_EQ(idOf(put.MsgId), idOf(md.MsgId));
  EXPECT_EQ(std::string(put.PutApplName, 6), "orders");  // the rest of the context as given
  EXPECT_EQ(onQueue[0].body, bytes("payload"));

  const auto puts = callsOf("VXPUT");
  ASSERT_EQ(puts.size(), 1u);
  // The options are compared as a whole, so an additional flag on the put would fail here as well.
  EXPECT_EQ(puts[0].pmo->Options, VXPMO_SET_ALL_CONTEXT);
  EXPECT_EQ(puts[0].pmo->Version, VXPMO_VERSION_1);
  EXPECT_EQ(puts[0].pmo->Timeout, -1);
  // On the connection of the thread recorded with the message: here the calling thread's.
  EXPECT_EQ(puts[0].hconn, static_cast<std::int32_t>(
                               *manager().getQueueManager(threadKey(), false, ZynString(u""))));
  const auto issued = test::recordsOf(ZynVxMessages::PutIssued);
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].kind, ZynLogKind::UserTrace);
  // The inserts of a put's items are, in order, the queue manager, the queue, the completion code
  // and the reason.
  EXPECT_EQ(issued[0].insertText(0), "QM1");
  EXPECT_EQ(issued[0].insertText(1), "OUT");
  EXPECT_EQ(issued[0].insertText(2), "0");
  const auto queued = test::recordsOf(ZynVxMessages::PutQueued);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].insertText(1), "OUT");
  // The handle went back to the cache.
  EXPECT_EQ(
      manager().getQueueManager(threadKey(), false, ZynString(u""))->cache().idleList().size(), 1u);
}

TEST_F(Messages, TheCorrelationTextIsReadInPairsOfHexadecimalDigits) {
  // Pairs are converted from the left until one is not hexadecimal, and the rest stays zero:
  // "4142G3" gives 41 42, and "G14142" fails at its first pair and gives nothing. An odd length or
  // more than 48 digits gives all zeros without reading any pair into the result. The put still
  // goes ahead with such an identifier, whereas a remove refuses it.
  struct Case {
    std::string text;
    std::vector<std::uint8_t> correlId;
  };
  const Case cases[] = {
      {"414243", id24({0x41, 0x42, 0x43})},
      {"4142G3", id24({0x41, 0x42})},
      {"abcdef", id24({0xAB, 0xCD, 0xEF})},
      {"ABCDEF", id24({0xAB, 0xCD, 0xEF})},
      {std::string(48, '7'), std::vector<std::uint8_t>(24, 0x77)},
      {std::string(49, '7'), id24({})},
      {std::string(50, '7'), id24({})},
      {"41424", id24({})},
      {"G14142", id24({})},
  };
  HostMessage m(messageBytes(test::descriptor(), bytes("x")), u"VxRoot");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZynString text = zs(c.text);
    manager().putMessage(ZynString(u"OUT"), text, m.message, false);
    EXPECT_EQ(text, zs(c.text));  // a text given stays as it was
    // The messages of earlier cases stay on the queue, so the one just put is the last.
    EXPECT_EQ(idOf(admin::messages("QM1", "OUT").back().descriptor.CorrelId), c.correlId);
  }
}

// The default-context flag lets the queue manager supply the context of a put with a text;
// without a text the put asks the queue manager for the identifier and sets the context always.
TEST_F(Messages, TheContextOptionAndTheIdentifierHandedBackForAnEmptyText) {
  HostMessage m(messageBytes(test::descriptor(), bytes("x")), u"VxRoot");
  struct Case {
    const char* text;
    bool defaultContext;
    std::int32_t options;
  };
  // With a text, the default-context flag decides between setting all context and no option at
  // all. With an empty text both rows expect the same options, so the flag has no effect there.
  for (const Case c : {Case{"41", false, VXPMO_SET_ALL_CONTEXT}, Case{"41", true, 0},
                       Case{"", false, VXPMO_SET_ALL_CONTEXT | VXPMO_NEW_CORREL_ID},
                       Case{"", true, VXPMO_SET_ALL_CONTEXT | VXPMO_NEW_CORREL_ID}}) {
    SCOPED_TRACE(std::string(c.text) + (c.defaultContext ? " default context" : ""));
    admin::clearCalls();
    ZynString text = zs(c.text);
    manager().putMessage(ZynString(u"OUT"), text, m.message, c.defaultContext);
    EXPECT_EQ(callsOf("VXPUT").at(0).pmo->Options, c.options);
    const VXMD put = admin::messages("QM1", "OUT").back().descriptor;
    // Options of 0 are the one case in which the queue manager fills in the context, so the
    // broker's application type must be missing there and present in the other three.
    EXPECT_EQ(put.PutApplType, c.options ? VUZA_BROKER : 6);  // 6: the queue manager's own
    // The remaining checks concern the text handed back, which happens only for an empty one.
    if (*c.text) continue;
    // The text of the identifier the message was put with, which removeMessage reads back.
    ASSERT_EQ(text.length(), 48);
    // The 24 bytes become 48 hexadecimal digits, the longest text the conversion back to an
    // identifier accepts.
    EXPECT_EQ(text, ZynValue(ZynByteArray(put.CorrelId, 24)).valueAsCharacter());
    EXPECT_NE(idOf(put.CorrelId), id24({}));
  }
  // Two puts without a text must get different identifiers. Removing by the second text then has
  // to leave the first message, which shows that the text handed back can be used for a remove
  // unchanged.
  ZynString first(u""), second(u"");
  manager().putMessage(ZynString(u"IN"), first, m.message, false);
  manager().putMessage(ZynString(u"IN"), second, m.message, false);
  EXPECT_NE(first, second);
  ZynDefaultProperties defaults;
  EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), second, defaults, nullptr), 1);
  ASSERT_EQ(admin::messages("QM1", "IN").size(), 1u);
  EXPECT_EQ(ZynValue(ZynByteArray(admin::messages("QM1", "IN")[0].descriptor.CorrelId, 24))
                .valueAsCharacter(),
            first);
}

TEST_F(Messages, TheBitStreamMustHoldADescriptor) {
  VXMD md = test::descriptor();
  std::vector<std::uint8_t> exact = test::bytesOf(md);
  // One byte less than the descriptor is the boundary: the exact size is still accepted and puts a
  // message with an empty body.
  std::vector<std::uint8_t> shorter(exact.begin(), exact.end() - 1);
  std::vector<std::uint8_t> other = exact;
  // Changing the first byte alone keeps the length valid, so this case gets past the length check
  // and is refused for its content, with a different number.
  other[0] = 'X';
  struct Case {
    const char* label;
    std::vector<std::uint8_t> stream;
    std::uint32_t number;  // 0: put
  };
  const Case cases[] = {
      {"exactly a descriptor", exact, 0},
      {"one byte short", shorter, ZynVxMessages::MessageWithoutData},
      {"no bit stream", {}, ZynVxMessages::MessageWithoutData},
      {"not a descriptor", other, ZynVxMessages::MessageWithoutDescriptor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostMessage m(c.stream, u"TestRaw");
    EXPECT_EQ(refusalOf(manager(), m.message).number, c.number);
  }
  ASSERT_EQ(admin::depth("QM1", "OUT"), 1);
  EXPECT_TRUE(admin::messages("QM1", "OUT")[0].body.empty());
  // One call for four cases: the three refused streams were turned down before any put was issued.
  EXPECT_EQ(callsOf("VXPUT").size(), 1u);
}

// A put that fails is written to the user trace and then raised with its codes; after a queue
// deleted under its cached handle, the next put opens the queue again.
TEST_F(Messages, AFailedPutIsRaisedWithItsCodes) {
  test::ScopedLogLevel level(1);
  HostMessage m(messageBytes(test::descriptor(), bytes("kept?")), u"VxRoot");
  // The order matters. The deleted queue comes last and leaves the cache empty, which is what
  // makes the put after the loop open the queue again.
  for (const std::int32_t reason : {VXRC_Q_FULL, VXRC_Q_DELETED}) {
    SCOPED_TRACE(reason);
    ZynLog::clear();
    admin::clearCalls();
    // The fault applies to the next put on OUT and to that one only, so the put after the loop
    // succeeds without anything being reset.
    admin::addFault({"VXPUT", {}, {}, "OUT", 0, {}, 0, 1, VXCC_FAILED, reason});
    const Refusal refusal = refusalOf(manager(), m.message);
    EXPECT_EQ(refusal.number, ZynVxMessages::PutFailed);
    EXPECT_EQ(refusal.inserts,
              (std::vector<std::string>{"QM1", "OUT", "2", std::to_string(reason)}));
    const auto issued = test::recordsOf(ZynVxMessages::PutIssued);
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(issued[0].insertText(3), std::to_string(reason));
    EXPECT_TRUE(test::recordsOf(ZynVxMessages::PutQueued).empty());
    EXPECT_EQ(admin::depth("QM1", "OUT"), 0);
    // Given back after a full queue, closed after a deleted one.
    ZynOpenQueueCache& cache =
        manager().getQueueManager(threadKey(), false, ZynString(u""))->cache();
    // A full queue leaves the handle usable, so it stays cached and the size is 1. A handle to a
    // deleted queue can no longer be used, so it must leave the cache and the size is 0.
    EXPECT_EQ(cache.currentSize(), reason == VXRC_Q_DELETED ? 0 : 1);
  }
  admin::clearCalls();
  ZynString text(u"41");
  manager().putMessage(ZynString(u"OUT"), text, m.message, false);
  EXPECT_EQ(callsOf("VXOPEN").size(), 1u);
  EXPECT_EQ(admin::depth("QM1", "OUT"), 1);
}

TEST_F(Messages, APutWithAWarningIsWrittenAsOne) {
  HostMessage m(messageBytes(test::descriptor(), bytes("x")), u"VxRoot");
  // The trailing true lets the put take place along with the warning, as the depth of 1 below
  // shows. The faults without it leave the queue empty.
  admin::addFault(
      {"VXPUT", {}, {}, "OUT", 0, {}, 0, 1, VXCC_WARNING, VXRC_PRIORITY_EXCEEDS_MAXIMUM, true});
  ZynString text(u"41");
  // Called directly and not through refusalOf: a warning must not raise, and an exception here
  // would fail the test.
  manager().putMessage(ZynString(u"OUT"), text, m.message, false);
  EXPECT_EQ(admin::depth("QM1", "OUT"), 1);
  const auto warned = test::recordsOf(ZynVxMessages::PutWarning);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].kind, ZynLogKind::EventWarning);
  EXPECT_EQ(warned[0].insertText(1), "OUT");
  EXPECT_EQ(warned[0].insertText(3), std::to_string(VXRC_PRIORITY_EXCEEDS_MAXIMUM));
}

// The put leaves its descriptor in the message: the message is given a bit stream of its own
// holding the bytes it was written as, with the descriptor as it was put; the buffer it was
// built over belongs to its caller and stays as it was. Its tree is read from the new bytes.
TEST_F(Messages, ThePutLeavesItsDescriptorInTheMessagesOwnBitStream) {
  ZynClock::set(ZynTimeStamp(2003, 1, 5, 7, 8, 9456000));
  struct Case {
    const char* label;
    bool changed;  // the tree's Priority set before the put
    const char* text;
  };
  for (const Case& c :
       {Case{"unchanged", false, "414243"}, Case{"changed", true, "414243"},
        Case{"unchanged, no text", false, ""}, Case{"changed, no text", true, ""}}) {
    SCOPED_TRACE(c.label);
    VXMD md = test::descriptor();
    md.MsgType = VXMT_REQUEST;
    md.Persistence = VXPER_NOT_PERSISTENT;
    md.PutApplType = VUZA_WINDOWS_NT;
    HostMessage m(messageBytes(md, bytes("payload")), u"VxRoot");
    // A copy taken before the put, for proving afterwards that the caller's bytes were not written
    // to.
    const std::vector<std::uint8_t> given = m.stream;
    // Searches from the root on each call and keeps no element, because the put replaces the bit
    // stream and the tree is read anew from it. An element held from before the put could not be
    // relied on afterwards.
    auto field = [&](const char16_t* name) {
      Element* folder = m.message.rootElement()->firstChild(4, 0, ZynString(u"VXMD"));
      return folder->firstChild(6, Element::NameValueType, ZynString(name));
    };
    // Changing the tree makes it differ from the bytes the message was built over. The put must
    // then write 9 and not the 4 still in the stream, while the unchanged cases keep the 4.
    if (c.changed) field(u"Priority")->setValue(ZynValue(9));
    admin::clearCalls();
    ZynString text = zs(c.text);
    manager().putMessage(ZynString(u"OUT"), text, m.message, false);
    EXPECT_EQ(m.stream, given);

    const ZynBuffer now = m.message.refreshBitStreamFromElements();
    ASSERT_EQ(now.length(), sizeof(VXMD) + 7);
    EXPECT_EQ(std::string(now.data() + sizeof(VXMD), now.data() + now.length()), "payload");
    VXMD kept;
    // Copied into a local descriptor and not read through a cast pointer, since the buffer's bytes
    // need not be aligned for the structure.
    std::memcpy(&kept, now.data(), sizeof kept);
    EXPECT_EQ(kept.MsgType, VXMT_DATAGRAM);
    EXPECT_EQ(kept.Persistence, VXPER_PERSISTENT);
    EXPECT_EQ(kept.PutApplType, VUZA_BROKER);
    EXPECT_EQ(std::string(kept.PutDate, 8), "20030105");
    EXPECT_EQ(std::string(kept.PutTime, 8), "07080945");
    EXPECT_EQ(kept.Priority, c.changed ? 9 : 4);
    if (*c.text) {
      EXPECT_EQ(idOf(kept.CorrelId), id24({0x41, 0x42, 0x43}));
    } else {
      // With no text given, the descriptor kept in the message must hold the very identifier that
      // was handed back to the caller.
      EXPECT_EQ(ZynValue(ZynByteArray(kept.CorrelId, 24)).valueAsCharacter(), text);
    }
    // Byte for byte the descriptor the put left.
    const auto puts = callsOf("VXPUT");
    ASSERT_EQ(puts.size(), 1u);
    ASSERT_TRUE(puts[0].mdOut.has_value());
    // Compares with the descriptor as it stood after the call, so values filled in during the put,
    // such as a new correlation identifier, must be in the message too.
    EXPECT_EQ(test::bytesOf(kept), test::bytesOf(*puts[0].mdOut));
    EXPECT_EQ(field(u"MsgType")->value().integerValue(), VXMT_DATAGRAM);
  }
}

// A message with another thread's number goes on the calling thread's own connection: a
// connection filed under the other thread's key would share this thread's connection handle,
// and that key's clean-up would end it.
TEST_F(Messages, APutGoesOnTheCallingThreadsOwnConnection) {
  Context context(kKeyA);
  HostMessage m(messageBytes(test::descriptor(), bytes("x")), u"VxRoot", &context);
  ASSERT_EQ(m.message.threadNumber(), kKeyA);
  // Fetching the connection first makes sure it exists before the count is taken, so any increase
  // after the put would come from the put itself.
  ZynVxConnection* own = manager().getQueueManager(threadKey(), false, ZynString(u""));
  const std::size_t connections = manager().connectionCount();
  ZynString text(u"41");
  manager().putMessage(ZynString(u"OUT"), text, m.message, false);
  EXPECT_EQ(callsOf("VXPUT").at(0).hconn, static_cast<std::int32_t>(*own));
  EXPECT_EQ(own->cache().idleList().size(), 1u);
  EXPECT_EQ(manager().connectionCount(), connections);
  // Cleaning up the other thread's key must not touch the connection just used, so the queue
  // manager still counts one connection afterwards.
  manager().threadCleanupInner(kKeyA);
  EXPECT_EQ(admin::connectionCount("QM1"), 1);
  EXPECT_EQ(admin::depth("QM1", "OUT"), 1);
}

TEST_F(Messages, WithTheQueueManagerDownThePutRaisesTheConnectsCodes) {
  // Set before the first use of a connection in this test, so the put has to connect and fails
  // there, before any queue is opened.
  admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
  HostMessage m(messageBytes(test::descriptor(), bytes("x")), u"VxRoot");
  const Refusal refusal = refusalOf(manager(), m.message);
  EXPECT_EQ(refusal.number, ZynVxMessages::QueueOpenForHostFailed);
  EXPECT_EQ(refusal.text, "Failed to open queue");
  // The queue manager's name is empty in this exception, unlike in the items a browse or remove
  // writes in the same state, which carry QM1.
  EXPECT_EQ(refusal.inserts,
            (std::vector<std::string>{"", "OUT", "2", std::to_string(VXRC_Q_MGR_NOT_AVAILABLE)}));
  // The manager's own item for the failed connect came first.
  const auto records = ZynLog::records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].number, ZynVxMessages::ConnectFailed);
}

// ---------------------------------------------------------------------------------------------
// browseMessages

TEST_F(Messages, ABrowseAppendsEveryMessageInQueueOrderAfterThoseThere) {
  ZynDefaultProperties defaults;
  // An empty queue is answered with -1, the same as a failure, and the default property is still
  // filled in.
  EXPECT_EQ(manager().browseMessages(ZynString(u"IN"), iBrowsed, defaults), -1);
  EXPECT_TRUE(iBrowsed.empty());
  EXPECT_EQ(defaults.iValues[0], ZynValue(ZynString(u"xml")));

  for (std::uint8_t n = 1; n <= 3; ++n) queue("IN", id24({n}), "body " + std::to_string(n), n);
  // An element of nulls stands in for earlier results. It must stay first and unchanged, which is
  // why the loop below starts at 1 and compares with message i - 1.
  iBrowsed.push_back({nullptr, nullptr, nullptr});
  admin::clearCalls();
  EXPECT_EQ(manager().browseMessages(ZynString(u"IN"), iBrowsed, defaults), 1);
  ASSERT_EQ(iBrowsed.size(), 4u);
  EXPECT_EQ(iBrowsed[0].message, nullptr);
  const auto onQueue = admin::messages("QM1", "IN");
  for (std::size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ZynVxManager::MessageVectorElement& e = iBrowsed[i];
    const std::vector<std::uint8_t> expected =
        messageBytes(onQueue[i - 1].descriptor, onQueue[i - 1].body);
    EXPECT_EQ(test::bytesOf(e.buffer->view()), expected);
    // The capacity is the descriptor's 364 bytes plus the 4056 bytes offered to each get, and does
    // not shrink to the message.
    EXPECT_EQ(e.buffer->capacity(), 4420u);
    EXPECT_EQ(e.message->group(), e.group);
    EXPECT_EQ(e.group->logSource(), &manager());
    // A host message of the library's root parser over the buffer, ready to be read.
    EXPECT_EQ(test::childNames(e.message->rootElement()),
              (std::vector<std::string>{"Properties", "VXMD", "BLOB"}));
    EXPECT_EQ(test::bytesOf(e.message->refreshBitStreamFromElements()), expected);
  }
  EXPECT_EQ(admin::depth("QM1", "IN"), 3);  // browsed, not taken

  // Three messages take four gets: the first has its own option value, the later ones share
  // another, and the last one finds nothing and ends the browse.
  std::vector<std::int32_t> options;
  for (const admin::CallRecord& r : callsOf("VXGET")) {
    options.push_back(r.gmo->Options);
    EXPECT_EQ(r.bufferLength, 4056);
    EXPECT_EQ(r.gmo->WaitInterval, 0);
    EXPECT_EQ(r.gmo->MatchOptions, 0);
    // The format is blank going into each get, so nothing from the previous message's descriptor
    // is carried over.
    EXPECT_EQ(std::string(r.md->Format, 8), "        ");
  }
  EXPECT_EQ(options, (std::vector<std::int32_t>{0x2010, 0x2020, 0x2020, 0x2020}));
  EXPECT_EQ(callsOf("VXGET").back().reason, VXRC_NO_MSG_AVAILABLE);
}

TEST_F(Messages, AMessageLongerThanTheBufferIsGotAgainWhole) {
  // 5000 bytes exceed the 4056 offered at first. The second buffer is sized to fit exactly: 364
  // for the descriptor plus 5000 gives 5364 for both capacity and length.
  const std::string big(5000, 'b');
  queue("IN", id24({1}), big, 1);
  queue("IN", id24({2}), "after", 2);
  ZynDefaultProperties defaults;
  EXPECT_EQ(manager().browseMessages(ZynString(u"IN"), iBrowsed, defaults), 1);
  ASSERT_EQ(iBrowsed.size(), 2u);
  EXPECT_EQ(iBrowsed[0].buffer->capacity(), 5364u);
  EXPECT_EQ(iBrowsed[0].buffer->length(), 5364u);
  const auto onQueue = admin::messages("QM1", "IN");
  EXPECT_EQ(test::bytesOf(iBrowsed[0].buffer->view()),
            messageBytes(onQueue[0].descriptor, onQueue[0].body));
  EXPECT_EQ(test::bytesOf(iBrowsed[1].buffer->view()),
            messageBytes(onQueue[1].descriptor, onQueue[1].body));
  std::vector<std::string> gets;
  for (const admin::CallRecord& r : callsOf("VXGET"))
    gets.push_back(std::to_string(r.gmo->Options) + " " + std::to_string(r.bufferLength) + " " +
                   std::to_string(r.reason));
  // Each entry is options, buffer length and reason. The first get reports 2080 because its buffer
  // is too short, and the second repeats the same options (8208) with 5000 bytes. Moving on with
  // 8224 at that point would skip the long message. The next get is back at 4056, and 2033 ends
  // the browse.
  EXPECT_EQ(gets, (std::vector<std::string>{"8208 4056 2080", "8208 5000 0", "8224 4056 0",
                                            "8224 4056 2033"}));
}

TEST_F(Messages, ASecondGetThatFailsEndsTheBrowseAndIsWritten) {
  queue("IN", id24({1}), std::string(5000, 'b'));
  // The 1 before the last 1 lets one matching get pass. The first get, which finds the buffer too
  // short, therefore runs normally and the repeated one fails.
  admin::addFault({"VXGET", {}, {}, "IN", 0, {}, 1, 1, VXCC_FAILED, VXRC_OBJECT_DAMAGED});
  ZynDefaultProperties defaults;
  EXPECT_EQ(manager().browseMessages(ZynString(u"IN"), iBrowsed, defaults), -1);
  EXPECT_TRUE(iBrowsed.empty());
  const auto items = test::recordsOf(ZynVxMessages::GetFailed);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Failed to get message from queue");
  EXPECT_EQ(items[0].insertText(0), "IN");
  EXPECT_EQ(items[0].insertText(2), std::to_string(VXRC_OBJECT_DAMAGED));
  EXPECT_EQ(callsOf("VXGET").size(), 2u);
}

// Quiescing ends a browse or a remove with the termination exception; the handle goes back to
// the cache and what a browse appended stays.
TEST_F(Messages, QuiescingEndsBrowseAndRemoveWithTheTerminationException) {
  queue("IN", id24({1}), "one", 1);
  queue("IN", id24({2}), "two", 2);
  // A call that returns normally is recorded as a failure, so a missing exception cannot go
  // unnoticed.
  auto expectTermination = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const ZynTerminationException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::QueueManagerLost);
      EXPECT_EQ(e.text(), "Terminating due to loss of VX queue manager");
    }
  };
  ZynDefaultProperties defaults;
  // One get passes before the fault, so the first message is already appended when the exception
  // comes. The caller still owns that element.
  admin::addFault({"VXGET", {}, {}, "IN", 0, {}, 1, 1, VXCC_FAILED, VXRC_Q_MGR_QUIESCING});
  expectTermination([&] { manager().browseMessages(ZynString(u"IN"), iBrowsed, defaults); });
  ASSERT_EQ(iBrowsed.size(), 1u);
  ZynOpenQueueCache& cache = manager().getQueueManager(threadKey(), false, ZynString(u""))->cache();
  EXPECT_EQ(cache.idleList().size(), 1u);

  for (const std::int32_t reason :
       {VXRC_Q_MGR_STOPPING, VXRC_CONNECTION_QUIESCING, VXRC_CONNECTION_BROKEN}) {
    SCOPED_TRACE(reason);
    admin::addFault({"VXGET", {}, {}, "IN", 0, {}, 0, 1, VXCC_FAILED, reason});
    // The text must not read as all zeros, or the remove would be refused before its get and never
    // meet the fault.
    expectTermination(
        [&] { manager().removeMessage(ZynString(u"IN"), zs("02"), defaults, nullptr); });
  }
  // Two idle handles, one left by the browse and one by the removes. The three removes share
  // theirs, since each one gave it back despite the exception.
  EXPECT_EQ(cache.idleList().size(), 2u);
  EXPECT_EQ(cache.currentSize(), 2);
  EXPECT_EQ(admin::depth("QM1", "IN"), 2);
}

TEST_F(Messages, WithoutAConnectionOrAQueueBrowseAndRemoveAnswerMinusOne) {
  ZynDefaultProperties defaults;
  struct Case {
    const char* label;
    const char* queue;
    const char* text;
    std::int32_t reason;
  };
  // The case with the queue manager down must be last, because it drops the manager and leaves the
  // queue manager unavailable.
  for (const Case c :
       {Case{"Failed to open queue", "MISSING", "Failed to open queue", VXRC_UNKNOWN_OBJECT_NAME},
        Case{"down", "IN", "Failed to open queue manager", VXRC_Q_MGR_NOT_AVAILABLE}}) {
    SCOPED_TRACE(c.label);
    if (c.reason == VXRC_Q_MGR_NOT_AVAILABLE) {
      // The manager is dropped so that the next call has to connect. A connection cached by the
      // first case would otherwise be found again.
      dropManager();
      admin::setQueueManagerState("QM1", admin::QueueManagerState::down);
    }
    ZynLog::clear();
    EXPECT_EQ(manager().browseMessages(zs(c.queue), iBrowsed, defaults), -1);
    EXPECT_EQ(manager().removeMessage(zs(c.queue), zs("41"), defaults, nullptr), -1);
    const auto items = test::recordsOf(ZynVxMessages::QueueOpenForHostFailed);
    // One item from the browse and one from the remove, with the same text and inserts.
    ASSERT_EQ(items.size(), 2u);
    for (const ZynLogRecord& item : items) {
      EXPECT_EQ(item.text, c.text);
      EXPECT_EQ(item.kind, ZynLogKind::EventError);
      EXPECT_EQ(item.insertText(0), "QM1");
      EXPECT_EQ(item.insertText(1), c.queue);
      EXPECT_EQ(item.insertText(3), std::to_string(c.reason));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// removeMessage

TEST_F(Messages, RemoveTakesTheMessageOfTheIdentifierAndLeavesAnother) {
  queue("IN", id24({0x41}), "other", 1);
  queue("IN", id24({0x42}), "wanted", 2);
  ZynDefaultProperties defaults;
  EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs("42"), defaults, nullptr), 1);
  EXPECT_EQ(bodies("IN"), std::vector<std::string>{"other"});
  EXPECT_EQ(defaults.iValues[0], ZynValue(ZynString(u"xml")));
  const auto gets = callsOf("VXGET");
  ASSERT_EQ(gets.size(), 1u);
  // Unlike a browse, the remove waits and takes the message, with a wait of 5000 milliseconds.
  EXPECT_EQ(gets[0].gmo->Options, VXGMO_WAIT | VXGMO_FAIL_IF_QUIESCING);
  EXPECT_EQ(gets[0].gmo->WaitInterval, 5000);
  EXPECT_EQ(gets[0].gmo->MatchOptions, VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID);
  EXPECT_EQ(gets[0].bufferLength, 1024);
  EXPECT_EQ(idOf(gets[0].md->CorrelId), id24({0x42}));
  EXPECT_EQ(idOf(gets[0].md->MsgId), id24({}));  // any message identifier

  // A partly hexadecimal text is read up to its first pair that is not.
  queue("IN", id24({0x41, 0x42, 0x43}), "three bytes", 3);
  queue("IN", id24({0x41, 0x42}), "two bytes", 4);
  EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs("4142G3"), defaults, nullptr), 1);
  EXPECT_EQ(bodies("IN"), (std::vector<std::string>{"other", "three bytes"}));
}

// The caller's message takes the removed bytes as its own bit stream and is ready to be read.
TEST_F(Messages, RemoveFillsTheMessageGiven) {
  queue("IN", id24({0x42}), "wanted", 2);
  const admin::StoredMessage onQueue = admin::messages("QM1", "IN")[0];
  ZynDefaultProperties defaults;
  ZynMessageGroup group;
  // Built without a bit stream, so everything read from it below comes from the remove. The group
  // stays the caller's own.
  ZynMessage removed(&group);
  EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs("42"), defaults, &removed), 1);
  EXPECT_EQ(test::childNames(removed.rootElement()),
            (std::vector<std::string>{"Properties", "VXMD", "BLOB"}));
  EXPECT_EQ(test::bytesOf(removed.refreshBitStreamFromElements()),
            messageBytes(onQueue.descriptor, onQueue.body));
  EXPECT_EQ(removed.group(), &group);
}

TEST_F(Messages, RemoveWaitsForTheMessageAndAnswersZeroWhenNoneCame) {
  queue("IN", id24({0x41}), "other", 1);
  ZynDefaultProperties defaults;
  struct Case {
    const char* label;
    bool arrives;
    int result;
  };
  for (const Case c : {Case{"arrives", true, 1}, Case{"none within the wait", false, 0}}) {
    SCOPED_TRACE(c.label);
    // The remove blocks the main thread, so the event that ends its wait has to come from a second
    // thread.
    std::thread helper([&] {
      // Waiting until a get is really waiting makes the order certain: the message arrives, or the
      // clock moves, during the wait and not before it.
      ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::milliseconds(kLimitMs)));
      if (c.arrives) {
        queue("IN", id24({0x42}), "late", 2);
      } else {
        // The clock counts microseconds: 5000 milliseconds are 5000000, and the 1 more puts the
        // time past the end of the wait. No real five seconds go by.
        ZynClock::advance(5000 * 1000 + 1);
        vxClockMoved();
      }
    });
    EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs("42"), defaults, nullptr), c.result);
    // Joined before the queue is read, so the helper can no longer change it. In both cases only
    // "other" is left, as the late message was taken.
    helper.join();
    EXPECT_EQ(bodies("IN"), std::vector<std::string>{"other"});
  }
}

// An identifier that reads as all zeros would match any message: it is refused before any get.
TEST_F(Messages, RemoveRefusesAnIdentifierOfAllZeros) {
  queue("IN", id24({}), "no identifier", 1);
  queue("IN", id24({0x41}), "other", 2);
  ZynDefaultProperties defaults;
  // The texts reach all zeros in different ways: no digits, real zeros, a first pair that is not
  // hexadecimal, an odd length and more than 48 digits.
  for (const std::string& text :
       std::vector<std::string>{"", "00", "000000", "G1", "414", std::string(50, '4')}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs(text), defaults, nullptr), -1);
  }
  EXPECT_TRUE(callsOf("VXGET").empty());
  // The refusal comes even before connecting, so an unusable text costs no call to the queue
  // manager.
  EXPECT_TRUE(callsOf("VXCONN").empty());
  EXPECT_EQ(admin::depth("QM1", "IN"), 2);
}

TEST_F(Messages, AMessageLongerThanTheRemoveBufferIsNotRemoved) {
  // One byte over the 1024 the remove offers. A remove does not get again with a larger buffer as
  // a browse does: it answers -1 and leaves the message on the queue.
  queue("IN", id24({0x42}), std::string(1025, 'x'));
  ZynDefaultProperties defaults;
  ZynMessageGroup group;
  ZynMessage untouched(&group);
  EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs("42"), defaults, &untouched), -1);
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  // The caller's message was not filled: its root is still the plain one.
  EXPECT_EQ(untouched.rootElement()->name(), ZynString(u"Root"));
  // Exactly 1024 bytes still fit, which fixes the limit between 1024 and 1025. The descriptor does
  // not count towards it.
  queue("IN", id24({0x43}), std::string(1024, 'y'));
  EXPECT_EQ(manager().removeMessage(ZynString(u"IN"), zs("43"), defaults, nullptr), 1);
}

}  // namespace
