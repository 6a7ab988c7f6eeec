// The connection manager's queue administration for the host: the authority answers, the
// security identifier from the accounting token, temporary-dynamic detection, queue existence
// and permanent dynamic queues, each on a connection of its own that leaves nothing open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynTime.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessages.hpp"

namespace {

namespace admin = vx::admin;
using Auth = ZynVxManager::AuthState;
using PDQ = ZynVxManager::PDQCreation;
using managertest::callsOf;
using managertest::zs;

// Lists the options of the recorded opens in order, so one comparison checks both how many opens
// there were and what each asked for.
std::vector<std::int32_t> openOptions() {
  std::vector<std::int32_t> out;
  for (const admin::CallRecord& r : callsOf("VXOPEN")) out.push_back(r.options);
  return out;
}

// Turns a fixed-width descriptor field into text that can be compared with the plain name.
std::string field(const char* bytes, std::size_t width) {
  return admin::fieldText(bytes, width);
}

// All tests share one setup on QM1 with authority checking on. alice holds the grants most cases
// need, carol may only put to FAR, and bob is given nothing here, so his opens are refused.
class Administration : public managertest::ManagerTest {
 protected:
  // The name makeTemporaryQueue gives its queue. SetUp grants it to alice before the queue exists,
  // so tests need no grant of their own.
  static constexpr const char* kTemporary = "TEMP.Q";

  void SetUp() override {
    ManagerTest::SetUp();
    // A queue that cannot be opened for inquiry. It drives the second, put-only open of the
    // authority request and the failure of queueExist when a creation time is asked for.
    admin::QueueDefinition noInquire{"NOINQ"};
    noInquire.inquireAllowed = false;
    admin::defineQueue("QM1", noInquire);
    admin::QueueDefinition permanent{"MODEL.PERM", admin::QueueKind::model};
    permanent.modelDefinitionType = VXQDT_PERMANENT_DYNAMIC;
    admin::defineQueue("QM1", permanent);
    admin::defineQueue("QM1", {"MODEL.TEMP", admin::QueueKind::model});
    admin::addRemoteQueueManager("QM1", "QM2");
    admin::setAuthorityChecking("QM1", true);
    admin::grant("QM1", "alice", "OUT");
    admin::grant("QM1", "alice", "NOINQ");
    admin::grant("QM1", "alice", kTemporary);
    // Exactly twelve characters, the width of the user field. If a longer name were cut to fit,
    // "alice1234567x" would turn into this granted user, and the test for long names would notice.
    admin::grant("QM1", "alice1234567", "OUT");
    admin::grant("QM1", "carol", "FAR", admin::authorityPut);
    // Called once up front so that whatever its creation records is wiped by the clearing that
    // follows.
    manager();
    admin::clearCalls();
    ZynLog::clear();
  }

  // A temporary dynamic queue, kept by a handle of another thread's connection.
  void makeTemporaryQueue() {
    // Another thread makes the queue so that the test's own thread stays without a connection. The
    // handle is left open on purpose: a temporary dynamic queue goes when the handle that created
    // it is closed.
    std::thread([] {
      const std::int32_t hconn = connect();
      VXOD desc = vxtest::od("MODEL.TEMP");
      vxtest::name48(desc.DynamicQName, kTemporary);
      ASSERT_NE(open(hconn, "MODEL.TEMP", VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE, nullptr, &desc), -1);
    }).join();
    // The assertion inside the thread leaves only the lambda, so this check is what stops the
    // helper when the open failed.
    ASSERT_EQ(admin::definitionType("QM1", kTemporary), VXQDT_TEMPORARY_DYNAMIC);
    admin::clearCalls();
  }

  // What a request must leave: every connection it made ended, every handle it opened closed.
  void expectNothingLeftOpen(std::int32_t connectionsBefore = 0) {
    // The count before is 1 when the thread already holds a connection from the manager, which a
    // request must leave alone.
    EXPECT_EQ(admin::connectionCount("QM1"), connectionsBefore);
    for (const char* queue : {"OUT", "NOINQ", "MODEL.PERM", "MODEL.TEMP", "NEW.PDQ"})
      EXPECT_EQ(admin::openHandleCount("QM1", queue), 0) << queue;
    // Catches a handle left open on a queue that is not in the list above, such as one with a
    // made-up name.
    EXPECT_EQ(succeeded("VXOPEN"), succeeded("VXCLOSE"));
  }

  // Opens that gave a handle, closes that ended one.
  static std::size_t succeeded(const std::string& call) {
    std::size_t n = 0;
    // An open that ends with a warning still gives a handle and counts, while a close counts only
    // when it is fully successful. Each comparison adds 1 or 0.
    for (const admin::CallRecord& r : callsOf(call))
      n += call == "VXOPEN" ? r.compCode != VXCC_FAILED : r.compCode == VXCC_OK;
    return n;
  }

  // Takes UTF-8 text so that the tables can hold plain literals. The creation time comes back
  // through the last argument.
  Auth authorized(const std::string& qm, const std::string& queue, const std::string& user,
                  const std::string& token, ZynString& creation) {
    return manager().isUserAuthorizedToPutToQ(zs(qm), zs(queue), zs(user), zs(token), creation);
  }
};

// ---------------------------------------------------------------------------------------------
// May a user put to a queue

TEST_F(Administration, TheAuthorityAnswersByTheReasonOfTheOpen) {
  // The reason of the open decides the answer: 2035 is notAuthorized, 2087 is undetermined, and
  // 2045 leads to a second open. Other failures are openFailed, of which 2085 is not written to
  // the log while the object-in-use case is.
  struct Case {
    const char* label;
    const char* qm;
    const char* queue;
    const char* user;
    std::int32_t faultReason;  // a VXOPEN refused so, when not 0
    Auth result;
    // The options of each expected open. 0x1030 less 0x1010 is 0x20, which is VXOO_INQUIRE, so the
    // second open asks for the same thing without inquiry. An empty list means the user was
    // refused before anything was opened.
    std::vector<std::int32_t> opens;
    std::size_t openItems;  // WOX2623
  };
  const Case cases[] = {
      {"granted", "", "OUT", "alice", 0, ZynVxManager::authorized, {0x1030}, 0},
      {"granted, own queue manager named",
       "QM1",
       "OUT",
       "alice",
       0,
       ZynVxManager::authorized,
       {0x1030},
       0},
      {"refused (2035)", "", "OUT", "bob", 0, ZynVxManager::notAuthorized, {0x1030}, 0},
      {"no such queue (2085)", "", "MISSING", "alice", 0, ZynVxManager::openFailed, {0x1030}, 0},
      {"unknown queue manager (2087)",
       "QM9",
       "OUT",
       "alice",
       0,
       ZynVxManager::undetermined,
       {0x1030},
       0},
      {"no inquiry (2045), asked again",
       "",
       "NOINQ",
       "alice",
       0,
       ZynVxManager::authorized,
       {0x1030, 0x1010},
       0},
      {"no inquiry (2045), then refused",
       "",
       "NOINQ",
       "bob",
       0,
       ZynVxManager::notAuthorized,
       {0x1030, 0x1010},
       0},
      {"another queue manager's queue (2045), put only",
       "QM2",
       "FAR",
       "carol",
       0,
       ZynVxManager::authorized,
       {0x1030, 0x1010},
       0},
      {"any other reason",
       "",
       "OUT",
       "alice",
       VXRC_OBJECT_IN_USE,
       ZynVxManager::openFailed,
       {0x1030},
       1},
      {"no user", "", "OUT", "", 0, ZynVxManager::notAuthorized, {}, 0},
      {"blank user", "", "OUT", "  ", 0, ZynVxManager::notAuthorized, {}, 0},
      {"user longer than twelve, whose first twelve are granted",
       "",
       "OUT",
       "alice1234567x",
       0,
       ZynVxManager::notAuthorized,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    // Drops a fault from the case before, which could otherwise refuse an open that is meant to
    // succeed.
    admin::clearFaults();
    ZynLog::clear();
    if (c.faultReason) admin::addFault({"VXOPEN", {}, {}, c.queue, 0, {}, 0, 1, 2, c.faultReason});
    // Filled beforehand to show that the request empties the creation time even when it fails or
    // refuses the user at once.
    ZynString creation(u"before");
    EXPECT_EQ(authorized(c.qm, c.queue, c.user, "", creation), c.result);
    EXPECT_EQ(creation, ZynString(u""));
    EXPECT_EQ(openOptions(), c.opens);
    // Covers the second open as well: the retry must name the same queue, queue manager and user,
    // or it would answer a different question.
    for (const admin::CallRecord& open : callsOf("VXOPEN")) {
      EXPECT_EQ(open.od->Version, VXOD_VERSION_3);
      EXPECT_EQ(open.od->ObjectType, VXOT_Q);
      EXPECT_EQ(field(open.od->ObjectName, 48), c.queue);
      EXPECT_EQ(field(open.od->ObjectQMgrName, 48), c.qm);
      EXPECT_EQ(field(open.od->DynamicQName, 48), "AVX.*");
      EXPECT_EQ(field(open.od->AlternateUserId, 12), c.user);
    }
    const auto items = test::recordsOf(ZynVxMessages::QueueOpenFailed);
    ASSERT_EQ(items.size(), c.openItems);
    if (c.openItems) {
      EXPECT_EQ(items[0].insertText(0), c.qm);
      EXPECT_EQ(items[0].insertText(1), c.queue);
      EXPECT_EQ(items[0].insertText(2), "2");
      EXPECT_EQ(items[0].insertText(3), std::to_string(c.faultReason));
    }
    // The two counts agree only if nothing but open failures was logged, so the refusals and the
    // 2087 answer have to stay silent.
    EXPECT_EQ(ZynLog::records().size(), test::recordsOf(ZynVxMessages::QueueOpenFailed).size());
    // Holds for refused users too: the request connects even when it opens nothing, and so must
    // disconnect.
    EXPECT_EQ(callsOf("VXDISC").size(), 1u);
    expectNothingLeftOpen();
  }
}

// Both requests read the creation time only from a temporary dynamic queue. For a predefined or a
// missing one they give an empty time, so a caller can tell the two apart by the string alone.
TEST_F(Administration, ATemporaryDynamicQueueGivesItsCreationTimeAndAPredefinedOneNone) {
  makeTemporaryQueue();
  const std::string stamp = admin::creationStamp("QM1", kTemporary);
  ASSERT_EQ(stamp.size(), 20u);
  // A leftover value makes sure that the stamp seen below was written by the call, and that an
  // empty result was set, not merely left.
  ZynString creation(u"before");
  EXPECT_EQ(authorized("", kTemporary, "alice", "", creation), ZynVxManager::authorized);
  EXPECT_EQ(creation.toUtf8(), stamp);
  creation = ZynString(u"before");
  EXPECT_TRUE(manager().isTemporaryDynamicQ(ZynString(u""), zs(kTemporary), creation));
  EXPECT_EQ(creation.toUtf8(), stamp);

  for (const char* predefined : {"OUT", "MISSING"}) {
    SCOPED_TRACE(predefined);
    creation = ZynString(u"before");
    EXPECT_FALSE(manager().isTemporaryDynamicQ(ZynString(u""), zs(predefined), creation));
    EXPECT_EQ(creation, ZynString(u""));
  }
  creation = ZynString(u"before");
  EXPECT_EQ(authorized("", "OUT", "alice", "", creation), ZynVxManager::authorized);
  EXPECT_EQ(creation, ZynString(u""));
  EXPECT_EQ(ZynLog::records().size(), 0u);  // a missing queue is no event here
  // The temporary queue's creating handle is the other thread's: only its one stays open.
  EXPECT_EQ(admin::openHandleCount("QM1", kTemporary), 1);
  EXPECT_EQ(admin::connectionCount("QM1"), 1);
}

// When the definition type cannot be read, the queue counts as not temporary and the creation time
// is empty, but the right to put still stands. A selector that does not suit the queue is an
// ordinary answer and is not logged.
TEST_F(Administration, ADefinitionTypeInquiryThatFailsIsWrittenUnlessTheQueueHasNone) {
  makeTemporaryQueue();
  struct Case {
    std::int32_t reason;
    // Two for the damaged object, because isTemporaryDynamicQ and the authority request each
    // inquire once and each write their own record.
    std::size_t items;
  };
  for (const Case c : {Case{VXRC_SELECTOR_NOT_FOR_TYPE, 0}, Case{VXRC_OBJECT_DAMAGED, 2}}) {
    SCOPED_TRACE(c.reason);
    ZynLog::clear();
    // Limited to the inquiry of the definition type, and set for two calls so that both requests
    // in the loop meet it.
    admin::addFault({"VXINQ", {}, {}, kTemporary, 0, VXIA_DEFINITION_TYPE, 0, 2, 2, c.reason});
    ZynString creation(u"before");
    EXPECT_FALSE(manager().isTemporaryDynamicQ(ZynString(u""), zs(kTemporary), creation));
    EXPECT_EQ(creation, ZynString(u""));
    EXPECT_EQ(authorized("", kTemporary, "alice", "", creation), ZynVxManager::authorized);
    EXPECT_EQ(creation, ZynString(u""));
    const auto items = test::recordsOf(ZynVxMessages::InquireFailed);
    ASSERT_EQ(items.size(), c.items);
    if (c.items) {
      EXPECT_EQ(items[0].insertText(0), kTemporary);
      EXPECT_EQ(items[0].insertText(2), std::to_string(c.reason));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The security identifier from the accounting-token text

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  // Writes two upper-case digits a byte, high half first: 0xA1 gives 10 and 1, so "A1".
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// A 32-byte token: length byte, the security identifier's bytes 1 to 31, and the kind at 31.
std::vector<std::uint8_t> token(std::uint8_t length, std::uint8_t kind = 0x0B) {
  std::vector<std::uint8_t> t(32);
  t[0] = length;
  // Each byte tells its own position, so a misplaced copy shows up: byte 1 is 0xA1, byte 12 is
  // 0xAC and byte 30 is 0xBE.
  for (int i = 1; i < 31; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
  t[31] = kind;
  return t;
}

// The identifier a token of that length gives: its bytes 1 and 2, the NT authority, its bytes
// 3 to length.
std::vector<std::uint8_t> identifierOf(const std::vector<std::uint8_t>& t) {
  // Unused places stay zero, and the field is 40 bytes whatever the length. For length 12 the
  // first byte is 19, token bytes 1 and 2 land at 2 and 3, and bytes 3 to 12 at 10 to 19. The
  // first byte is thus also the index of the last one used.
  std::vector<std::uint8_t> id(40);
  const int length = t[0];
  id[0] = static_cast<std::uint8_t>(length + 7);
  id[1] = 1;
  id[2] = t[1];
  id[3] = t[2];
  id[9] = 5;
  // The length must not exceed 31, the last index of the token. The longest accepted length, 30,
  // ends at index 37, inside the 40 bytes.
  for (int i = 3; i <= length; ++i)
    id[static_cast<std::size_t>(i + 7)] = t[static_cast<std::size_t>(i)];
  return id;
}

// Only text of 64 hexadecimal digits with a length byte from 3 to 30 and the kind 0x0B gives an
// identifier. For other text the field is all zero and the open still takes place, so a bad token
// does not refuse the user by itself.
TEST_F(Administration, TheSecurityIdentifierOfTheAccountingToken) {
  const std::vector<std::uint8_t> zeros(40);
  std::string lower = hexOf(token(12));
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  std::string partly = hexOf(token(12));
  // Character 20 is the high digit of byte 10, well inside the identifier, so one bad pair must
  // void the whole token and not just cut it short.
  partly[20] = 'G';
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::uint8_t> identifier;
  };
  // Lengths 2 and 31 lie just outside the accepted range. 66 digits is one byte too many, and
  // dropping the first digit leaves 63, which cannot be split into pairs.
  const Case cases[] = {
      {"length 12", hexOf(token(12)), identifierOf(token(12))},
      {"length 3, the shortest", hexOf(token(3)), identifierOf(token(3))},
      {"length 30, the longest", hexOf(token(30)), identifierOf(token(30))},
      {"lower-case digits", lower, identifierOf(token(12))},
      {"length 2", hexOf(token(2)), zeros},
      {"length 31", hexOf(token(31)), zeros},
      {"not an NT identifier", hexOf(token(12, 0x0A)), zeros},
      {"66 digits", hexOf(token(12)) + "0B", zeros},
      {"odd length", hexOf(token(12)).substr(1), zeros},
      {"a pair that is not hexadecimal", partly, zeros},
      {"empty", "", zeros},
  };
  // Written out by hand because identifierOf applies the same rule as the code under test: a
  // mistake made in both would otherwise go unseen.
  const std::vector<std::uint8_t> expected12 = {19,   1,    0xA1, 0xA2, 0,    0,    0,
                                                0,    0,    5,    0xA3, 0xA4, 0xA5, 0xA6,
                                                0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};
  std::vector<std::uint8_t> padded12 = expected12;
  padded12.resize(40);
  ASSERT_EQ(identifierOf(token(12)), padded12);  // the worked case, byte by byte
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    ZynString creation(u"");
    authorized("", "OUT", "alice", c.text, creation);
    const auto opens = callsOf("VXOPEN");
    ASSERT_EQ(opens.size(), 1u);
    // Compares all 40 bytes, so bytes left behind after the identifier would fail the case too.
    EXPECT_EQ(std::vector<std::uint8_t>(opens[0].od->AlternateSecurityId,
                                        opens[0].od->AlternateSecurityId + 40),
              c.identifier);
  }
}

// The queue manager checks the identifier with the user: another account's identifier lends
// nothing.
TEST_F(Administration, TheIdentifierTakesPartInTheCheck) {
  // The identifier is tied to the user, so the name no longer settles the question when a token is
  // given.
  admin::setSecurityId("QM1", "alice", identifierOf(token(12)));
  ZynString creation(u"");
  EXPECT_EQ(authorized("", "OUT", "alice", hexOf(token(12)), creation), ZynVxManager::authorized);
  // One byte longer than the identifier set above: the first byte becomes 20 and 0xAD follows at
  // index 20. The user is the same, yet the answer turns to notAuthorized.
  EXPECT_EQ(authorized("", "OUT", "alice", hexOf(token(13)), creation),
            ZynVxManager::notAuthorized);
  // With no token there is no identifier to compare, and the grant to the user name decides again.
  EXPECT_EQ(authorized("", "OUT", "alice", "", creation), ZynVxManager::authorized);
}

// ---------------------------------------------------------------------------------------------
// Connections of their own

struct Request {
  const char* label;
  std::function<std::int32_t(ZynVxManager&)> call;  // the result as a number
  // What the request answers when the connect fails. For the requests with a yes or no answer this
  // is 0, the same as a plain no, so such a caller cannot tell the two apart by the result.
  std::int32_t withoutConnection;
  // True when an unknown queue manager name goes unlogged. queueExist is the exception and writes
  // it.
  bool quiet2058;
};

// The order matters. The creation of NEW.PDQ comes before its deletion, so one pass leaves no
// queue behind, and a later test pairs its expected results with these entries by index.
std::vector<Request> requests() {
  return {
      {"isUserAuthorizedToPutToQ",
       [](ZynVxManager& m) {
         ZynString c(u"");
         return static_cast<std::int32_t>(m.isUserAuthorizedToPutToQ(
             ZynString(u""), ZynString(u"OUT"), ZynString(u"alice"), ZynString(u""), c));
       },
       ZynVxManager::undetermined, true},
      {"isTemporaryDynamicQ",
       [](ZynVxManager& m) {
         ZynString c(u"");
         return static_cast<std::int32_t>(
             m.isTemporaryDynamicQ(ZynString(u""), ZynString(u"OUT"), c));
       },
       0, true},
      {"queueExist",
       [](ZynVxManager& m) {
         return static_cast<std::int32_t>(m.queueExist(ZynString(u""), ZynString(u"OUT"), nullptr));
       },
       0, false},
      {"queueCreatePDQ",
       [](ZynVxManager& m) {
         return static_cast<std::int32_t>(
             m.queueCreatePDQ(ZynString(u"MODEL.PERM"), ZynString(u"NEW.PDQ"), false));
       },
       ZynVxManager::connectFailed, true},
      {"queueDeletePDQ",
       [](ZynVxManager& m) {
         return static_cast<std::int32_t>(m.queueDeletePDQ(ZynString(u"NEW.PDQ")));
       },
       0, true},
  };
}

// An unavailable queue manager is silent for every request and a broken connection is logged for
// every request. Between them the name error is logged by queueExist alone, hence the two columns.
TEST_F(Administration, AFailedConnectAnswersForNoConnectionAndIsWrittenUnlessQuiet) {
  struct Reason {
    std::int32_t reason;
    bool quiet;  // for every request but queueExist
    bool quietForExist;
  };
  for (const Request& request : requests()) {
    for (const Reason r :
         {Reason{VXRC_Q_MGR_NOT_AVAILABLE, true, true}, Reason{VXRC_Q_MGR_NAME_ERROR, true, false},
          Reason{VXRC_CONNECTION_BROKEN, false, false}}) {
      SCOPED_TRACE(std::string(request.label) + " " + std::to_string(r.reason));
      admin::clearFaults();
      admin::clearCalls();
      ZynLog::clear();
      // Set anew for each request and reason, after the earlier faults are cleared, so that
      // exactly this connect fails.
      admin::addFault({"VXCONN", {}, {}, "QM1", 0, {}, 0, 1, VXCC_FAILED, r.reason});
      EXPECT_EQ(request.call(manager()), request.withoutConnection);
      // The flag that marks the name error also picks the column, since queueExist is the one
      // request for which it is false.
      const bool quiet = request.quiet2058 ? r.quiet : r.quietForExist;
      const auto items = test::recordsOf(ZynVxMessages::ConnectFailed);
      ASSERT_EQ(items.size(), quiet ? 0u : 1u);
      EXPECT_EQ(ZynLog::records().size(), items.size());
      if (!quiet) {
        EXPECT_EQ(items[0].insertText(0), "QM1");
        EXPECT_EQ(items[0].insertText(1), "2");
        EXPECT_EQ(items[0].insertText(2), std::to_string(r.reason));
      }
      // After a failed connect there is no handle to work with or to give back, so neither an open
      // nor a disconnect may follow.
      EXPECT_TRUE(callsOf("VXOPEN").empty());
      EXPECT_TRUE(callsOf("VXDISC").empty());
    }
  }
}

// On a thread without a connection each request connects and disconnects again; on one that
// holds its connection from the manager, the request uses it (2002) and leaves it connected.
TEST_F(Administration, AConnectionTheThreadHeldStaysAndOneMadeForTheRequestGoes) {
  // First pass: the thread has no connection, so each request must make one and end it.
  for (const Request& request : requests()) {
    SCOPED_TRACE(request.label);
    admin::clearCalls();
    request.call(manager());
    EXPECT_EQ(callsOf("VXCONN").size(), 1u);
    EXPECT_EQ(callsOf("VXDISC").size(), 1u);
    expectNothingLeftOpen();
  }
  // Makes sure the second pass also starts without NEW.PDQ, so that its creation meets the same
  // state as in the first.
  admin::deleteQueue("QM1", "NEW.PDQ");

  // From here on the manager holds a connection for this thread, which the requests below have to
  // share.
  ZynVxConnection* own = manager().getQueueManager(threadKey(), false, ZynString(u""));
  const std::int32_t hconn = *own;
  ASSERT_NE(hconn, -1);
  for (const Request& request : requests()) {
    SCOPED_TRACE(request.label);
    admin::clearCalls();
    request.call(manager());
    // The request still issues its own connect. The 2002 answer tells it that the connection
    // belongs to someone else, and it must then leave out the disconnect.
    EXPECT_EQ(callsOf("VXCONN")[0].reason, VXRC_ALREADY_CONNECTED);
    EXPECT_TRUE(callsOf("VXDISC").empty());
    // Every open has to run on the handle the thread held, not on a second connection.
    for (const admin::CallRecord& r : callsOf("VXOPEN")) EXPECT_EQ(r.hconn, hconn);
    expectNothingLeftOpen(1);
  }
  // The thread's connection still works.
  EXPECT_TRUE(own->getQueue(ZynString(u"QM1"), ZynString(u"OUT"), ZynVxQHandle::put, false, nullptr)
                  .open());
  // The manager still counts the thread's connection as its own, so the requests did not drop it
  // from its records either.
  EXPECT_EQ(manager().connectionCount(), 1u);
}

// A connect that warns is ended even by the requests that do not count it as connected; a
// failed disconnect is written and changes no answer.
TEST_F(Administration, AConnectThatWarnsIsEndedAndAFailedDisconnectIsWritten) {
  // Ownership and success are separate matters here: even a request that gives up after the
  // warning must end the connection, or one would leak with each call.
  for (const Request& request : requests()) {
    SCOPED_TRACE(request.label);
    admin::clearFaults();
    ZynLog::clear();
    admin::addFault(
        {"VXCONN", {}, {}, "QM1", 0, {}, 0, 1, VXCC_WARNING, VXRC_CONNECTION_BROKEN, true});
    request.call(manager());
    EXPECT_EQ(admin::connectionCount("QM1"), 0);
    // queueExist carries on after the warning and logs nothing, while the other requests treat it
    // as a failed connect and write a record.
    const bool existAnswers = std::string(request.label) == "queueExist";
    EXPECT_EQ(test::recordsOf(ZynVxMessages::ConnectFailed).size(), existAnswers ? 0u : 1u);
  }
  admin::deleteQueue("QM1", "NEW.PDQ");

  // Matched by index with requests(). The first three requests write a leading insert, empty here,
  // before the completion code and the reason; the creation and the deletion write only those two.
  struct Expected {
    std::int32_t result;
    std::vector<std::string> inserts;
  };
  // The results are those of a run without faults: the queue is created by the fourth request, so
  // the fifth finds it and answers 1.
  const std::vector<Expected> expected = {
      {ZynVxManager::authorized, {"", "2", "2009"}}, {0, {"", "2", "2009"}}, {1, {"", "2", "2009"}},
      {ZynVxManager::created, {"2", "2009"}},        {1, {"2", "2009"}},
  };
  const std::vector<Request> all = requests();
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].label);
    admin::clearFaults();
    ZynLog::clear();
    // The disconnect comes after the answer is known, which is why its failure can be logged as a
    // warning without changing the result.
    admin::addFault({"VXDISC", {}, {}, {}, 0, {}, 0, 1, VXCC_FAILED, VXRC_CONNECTION_BROKEN, true});
    EXPECT_EQ(all[i].call(manager()), expected[i].result);
    const auto items = test::recordsOf(ZynVxMessages::DisconnectFailed);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, ZynLogKind::EventWarning);
    ASSERT_EQ(items[0].inserts.size(), expected[i].inserts.size());
    for (std::size_t k = 0; k < expected[i].inserts.size(); ++k)
      EXPECT_EQ(items[0].insertText(k), expected[i].inserts[k]);
  }
}

// An exception on the way out (a user the local code page cannot hold) still ends the
// connection the request made.
TEST_F(Administration, AnExceptionStillEndsTheRequestsConnection) {
  ZynString creation(u"");
  // 0xD800 is the first half of a surrogate pair with no second half after it, so the text has no
  // valid conversion. The final 0 ends the string.
  const char16_t lone[] = {u'a', 0xD800, 0};
  EXPECT_THROW(manager().isUserAuthorizedToPutToQ(ZynString(u""), ZynString(u"OUT"),
                                                  ZynString(lone), ZynString(u""), creation),
               ZynConversionException);
  // The user is converted after the connect, so the disconnect must also run when the exception
  // leaves the request.
  EXPECT_EQ(callsOf("VXDISC").size(), 1u);
  expectNothingLeftOpen();
}

// ---------------------------------------------------------------------------------------------
// Does a queue exist

TEST_F(Administration, AQueueExistsWhenItOpensAndIsStillTheInstanceExpected) {
  // An expected creation time turns the question from "is there a queue of this name" into "is it
  // still the same queue". The name alone cannot tell, since a temporary name can be used again.
  makeTemporaryQueue();
  const ZynString current = zs(admin::creationStamp("QM1", kTemporary));
  const ZynString other = zs(std::string(20, '9'));
  // Passed by address it is still a time that was asked for, and it matches no temporary queue.
  // Only a null pointer means that no time is asked.
  const ZynString empty(u"");
  struct Case {
    const char* label;
    const char* queue;
    const ZynString* expected;
    bool exists;
    // 0x30 has the inquiry option 0x20 added, because the creation time has to be read. Without an
    // expected time the open does without it and so also works on a queue that forbids inquiry.
    std::int32_t options;
    std::size_t items;
  };
  // Unlike the authority request, this one does not try again without inquiry: NOINQ with a time
  // asked gives one open, the answer no and a log record. A missing queue is a plain no and is not
  // logged.
  const Case cases[] = {
      {"current instance", kTemporary, &current, true, 0x30, 0},
      {"no time asked", kTemporary, nullptr, true, 0x10, 0},
      {"another instance", kTemporary, &other, false, 0x30, 0},
      {"empty expected time", kTemporary, &empty, false, 0x30, 0},
      {"predefined, no time asked", "OUT", nullptr, true, 0x10, 0},
      {"missing", "MISSING", nullptr, false, 0x10, 0},
      {"no inquiry, no time asked", "NOINQ", nullptr, true, 0x10, 0},
      {"no inquiry, a time asked", "NOINQ", &current, false, 0x30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    ZynLog::clear();
    EXPECT_EQ(manager().queueExist(ZynString(u""), zs(c.queue), c.expected), c.exists);
    EXPECT_EQ(openOptions(), std::vector<std::int32_t>{c.options});
    EXPECT_EQ(test::recordsOf(ZynVxMessages::QueueOpenFailed).size(), c.items);
  }

  // Deleted and made again under the same name: another instance.
  admin::deleteQueue("QM1", kTemporary);
  // Moves the clock on so that the second queue gets a different creation time; at the same moment
  // the two stamps could be equal.
  ZynClock::advance(60 * 1000000);
  makeTemporaryQueue();
  // Shows that the queue is there, so the no that follows comes from the stamp and not from a
  // missing name.
  ASSERT_TRUE(admin::queueExists("QM1", kTemporary));
  EXPECT_FALSE(manager().queueExist(ZynString(u""), zs(kTemporary), &current));

  // Any failure but an unknown name is written.
  ZynLog::clear();
  admin::addFault({"VXOPEN", {}, {}, "OUT", 0, {}, 0, 1, VXCC_FAILED, VXRC_OBJECT_IN_USE});
  EXPECT_FALSE(manager().queueExist(zs("QM1"), zs("OUT"), nullptr));
  const auto items = test::recordsOf(ZynVxMessages::QueueOpenFailed);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].insertText(0), "QM1");
  EXPECT_EQ(items[0].insertText(1), "OUT");
  // The number of VXRC_OBJECT_IN_USE, the reason set in the fault above.
  EXPECT_EQ(items[0].insertText(3), "2042");
}

// ---------------------------------------------------------------------------------------------
// Permanent dynamic queues

TEST_F(Administration, APermanentDynamicQueueIsCreatedFoundReplacedAndDeleted) {
  // The test is one continuous story: each step relies on the queue left by the step before, so
  // steps cannot be moved or dropped alone.
  ZynVxManager& manager = this->manager();
  EXPECT_EQ(manager.queueCreatePDQ(zs("MODEL.PERM"), zs("NEW.PDQ"), false), ZynVxManager::created);
  ASSERT_TRUE(admin::queueExists("QM1", "NEW.PDQ"));
  EXPECT_EQ(admin::definitionType("QM1", "NEW.PDQ"), VXQDT_PERMANENT_DYNAMIC);
  const auto first = callsOf("VXOPEN");
  ASSERT_EQ(first.size(), 1u);
  // The model is opened for inquiry alone, which is enough to make the queue. The model goes in
  // the object name and the new queue's name in the dynamic name.
  EXPECT_EQ(first[0].options, VXOO_INQUIRE);
  EXPECT_EQ(field(first[0].od->ObjectName, 48), "MODEL.PERM");
  EXPECT_EQ(field(first[0].od->DynamicQName, 48), "NEW.PDQ");
  EXPECT_EQ(field(first[0].od->ObjectQMgrName, 48), "");
  expectNothingLeftOpen();
  // Kept to recognise this first queue later: it must match now and no longer match after the
  // replacement.
  const ZynString firstStamp = zs(admin::creationStamp("QM1", "NEW.PDQ"));
  EXPECT_TRUE(manager.queueExist(ZynString(u""), zs("NEW.PDQ"), &firstStamp));

  EXPECT_EQ(manager.queueCreatePDQ(zs("MODEL.PERM"), zs("NEW.PDQ"), false),
            ZynVxManager::alreadyExists);
  // The message and the later clock are the two proofs of a real replacement: the new queue must
  // be empty and carry another creation time.
  admin::putMessage("QM1", "NEW.PDQ", vxtest::md(), {1, 2, 3});
  ZynClock::advance(60 * 1000000);
  admin::clearCalls();
  EXPECT_EQ(manager.queueCreatePDQ(zs("MODEL.PERM"), zs("NEW.PDQ"), true), ZynVxManager::created);
  EXPECT_EQ(admin::depth("QM1", "NEW.PDQ"), 0);
  std::vector<std::string> sequence;
  for (const admin::CallRecord& r : admin::calls())
    if (r.call == "VXOPEN" || r.call == "VXCLOSE")
      sequence.push_back(r.call + " " + std::to_string(r.options) + " " +
                         std::to_string(r.compCode));
  // Each entry is call, options and completion code. The first open fails because the name is
  // taken, the old queue is then opened and closed with option 2, which deletes it with its
  // message, and the model is opened again. The last close has option 0 and keeps the new queue.
  EXPECT_EQ(sequence, (std::vector<std::string>{"VXOPEN 32 2", "VXOPEN 32 0", "VXCLOSE 2 0",
                                                "VXOPEN 32 0", "VXCLOSE 0 0"}));
  expectNothingLeftOpen();
  EXPECT_FALSE(manager.queueExist(ZynString(u""), zs("NEW.PDQ"), &firstStamp));
  EXPECT_EQ(ZynLog::records().size(), 0u);

  EXPECT_TRUE(manager.queueDeletePDQ(zs("NEW.PDQ")));
  EXPECT_FALSE(admin::queueExists("QM1", "NEW.PDQ"));
  // The queue is already gone, so a second deletion answers no. Like the refusal for a predefined
  // queue below, it is not logged.
  EXPECT_FALSE(manager.queueDeletePDQ(zs("NEW.PDQ")));
  EXPECT_FALSE(manager.queueDeletePDQ(zs("OUT")));  // predefined: not deleted
  EXPECT_TRUE(admin::queueExists("QM1", "OUT"));
  EXPECT_EQ(ZynLog::records().size(), 0u);
  expectNothingLeftOpen();
}

// A queue that would not outlive the request does not count as created. Replacing works only on a
// dynamic queue: for a predefined one it fails and the queue stays, while without replacing the
// answer is just alreadyExists.
TEST_F(Administration, ACreationThatCannotLastOrCannotReplaceFailsAndIsWritten) {
  struct Case {
    const char* label;
    const char* model;
    const char* name;
    bool replace;
    PDQ result;
    // Zero marks the case that writes nothing: finding the name taken is an answer, not a failure.
    std::int32_t reason;  // of WOX2624, when written
  };
  const Case cases[] = {
      // A temporary queue would go with the request's handle.
      {"temporary model", "MODEL.TEMP", "NEW.PDQ", false, ZynVxManager::creationFailed,
       VXRC_OPTION_NOT_VALID_FOR_TYPE},
      {"predefined queue of the name", "MODEL.PERM", "OUT", false, ZynVxManager::alreadyExists, 0},
      {"predefined queue of the name, replaced", "MODEL.PERM", "OUT", true,
       ZynVxManager::creationFailed, VXRC_OPTION_NOT_VALID_FOR_TYPE},
      {"no such model", "MODEL.NONE", "NEW.PDQ", false, ZynVxManager::creationFailed,
       VXRC_UNKNOWN_OBJECT_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    ZynLog::clear();
    EXPECT_EQ(manager().queueCreatePDQ(zs(c.model), zs(c.name), c.replace), c.result);
    const auto items = test::recordsOf(ZynVxMessages::QueueCreateFailed);
    ASSERT_EQ(items.size(), c.reason ? 1u : 0u);
    if (c.reason) {
      EXPECT_EQ(items[0].text, "Failed to create queue");
      EXPECT_EQ(items[0].insertText(0), "QM1");
      EXPECT_EQ(items[0].insertText(1), c.name);
      EXPECT_EQ(items[0].insertText(2), "2");
      EXPECT_EQ(items[0].insertText(3), std::to_string(c.reason));
      // Written after the disconnect.
      EXPECT_EQ(admin::connectionCount("QM1"), 0);
    }
    // Neither a half-made new queue nor the loss of the predefined one may remain after a failure.
    EXPECT_FALSE(admin::queueExists("QM1", "NEW.PDQ"));
    EXPECT_TRUE(admin::queueExists("QM1", "OUT"));
    expectNothingLeftOpen();
  }
}

// Created only when the open made a queue of the name asked for. An object that is not a model
// opens as it is and is closed keeping all it holds; a queue of a name the queue manager makes
// up is deleted again; a blank name is refused before anything is opened.
TEST_F(Administration, ACreationIsAnsweredOnlyForTheQueueOfTheNameAskedThatTheCallMade) {
  // A permanent dynamic queue that a wrong creation could take for its own and delete. It is made
  // before the list of names is taken, so it has to be there after every case.
  ASSERT_EQ(manager().queueCreatePDQ(zs("MODEL.PERM"), zs("OLD.PDQ"), false),
            ZynVxManager::created);
  // A message in each queue used as a model shows that closing it did not purge it: both depths
  // must still be 1 at the end of each case.
  admin::putMessage("QM1", "IN", vxtest::md(), {1});
  admin::putMessage("QM1", "OLD.PDQ", vxtest::md(), {2});
  const std::vector<std::string> before = admin::queueNames("QM1");
  struct Case {
    const char* label;
    const char* model;
    const char* name;
    // False for blank names, which are refused before an open. In the other cases the failure can
    // be seen only after the model name has been opened.
    bool opens;
  };
  const Case cases[] = {
      {"a local queue as the model", "IN", "NEW.A", true},
      {"a permanent dynamic queue as the model", "OLD.PDQ", "NEW.A", true},
      {"a blank new name", "MODEL.PERM", "   ", false},
      {"an empty new name", "MODEL.PERM", "", false},
      {"a name the queue manager makes up", "MODEL.PERM", "NEW.*", true},
  };
  for (const Case& c : cases) {
    // Replacing must not change the outcome: with it set there is still just the one open, and the
    // object opened as the model is not deleted.
    for (bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (replace ? ", replacing" : ""));
      admin::clearCalls();
      ZynLog::clear();
      EXPECT_EQ(manager().queueCreatePDQ(zs(c.model), zs(c.name), replace),
                ZynVxManager::creationFailed);
      // The full list is compared because a name made from "NEW.*" cannot be known beforehand, so
      // there is no single name to look for.
      EXPECT_EQ(admin::queueNames("QM1"), before);
      // Nothing is left for the next case to meet.
      for (const std::string& name : admin::queueNames("QM1"))
        if (std::find(before.begin(), before.end(), name) == before.end())
          admin::deleteQueue("QM1", name);
      EXPECT_EQ(admin::depth("QM1", "IN"), 1);
      EXPECT_EQ(admin::depth("QM1", "OLD.PDQ"), 1);
      EXPECT_EQ(callsOf("VXOPEN").size(), c.opens ? 1u : 0u);
      const auto items = test::recordsOf(ZynVxMessages::QueueCreateFailed);
      EXPECT_EQ(ZynLog::records().size(), 1u);
      EXPECT_EQ(items.size(), 1u);
      // The size is only expected, not asserted, so that the check for open handles below still
      // runs when the record is missing. This guard keeps the access to the first record valid.
      if (!items.empty()) {
        EXPECT_EQ(items[0].insertText(1), c.name);
        EXPECT_EQ(items[0].insertText(2), "2");
      }
      expectNothingLeftOpen();
    }
  }
}

// A request that names a model opens a queue that the open makes of it: that queue goes again
// before the request returns, and the answer is the model's own: it exists, it is no temporary
// dynamic queue, and a delete deletes nothing.
TEST_F(Administration, ARequestThatNamesAModelLeavesNoQueueAndAnswersForTheModel) {
  // A time that no queue here has. If it were compared with the stamp of the queue the open made,
  // queueExist would say no, but the case expects yes.
  const ZynString anyTime = zs(std::string(20, '9'));
  struct Case {
    const char* label;
    std::function<std::int32_t(ZynVxManager&, const ZynString&)> call;  // the result as a number
    std::int32_t result;
  };
  const Case cases[] = {
      {"isUserAuthorizedToPutToQ",
       [](ZynVxManager& m, const ZynString& model) {
         ZynString creation(u"before");
         const auto result = m.isUserAuthorizedToPutToQ(ZynString(u""), model, ZynString(u"alice"),
                                                        ZynString(u""), creation);
         EXPECT_EQ(creation, ZynString(u""));
         return static_cast<std::int32_t>(result);
       },
       ZynVxManager::authorized},
      {"isTemporaryDynamicQ",
       [](ZynVxManager& m, const ZynString& model) {
         ZynString creation(u"before");
         const bool result = m.isTemporaryDynamicQ(ZynString(u""), model, creation);
         EXPECT_EQ(creation, ZynString(u""));
         return static_cast<std::int32_t>(result);
       },
       0},
      {"queueExist",
       [](ZynVxManager& m, const ZynString& model) {
         return static_cast<std::int32_t>(m.queueExist(ZynString(u""), model, nullptr));
       },
       1},
      // The time the open could read is the made queue's, not the model's: read as none.
      {"queueExist with a creation time",
       [&anyTime](ZynVxManager& m, const ZynString& model) {
         return static_cast<std::int32_t>(m.queueExist(ZynString(u""), model, &anyTime));
       },
       1},
      {"queueDeletePDQ",
       [](ZynVxManager& m, const ZynString& model) {
         return static_cast<std::int32_t>(m.queueDeletePDQ(model));
       },
       0},
  };
  // The permanent model is the harder one: its queue does not vanish with the handle, so the
  // request has to delete it itself.
  for (const char* model : {"MODEL.PERM", "MODEL.TEMP"}) {
    // alice needs a grant for the model too, or the authority request would be refused before a
    // queue was made.
    admin::grant("QM1", "alice", model);
    const std::vector<std::string> before = admin::queueNames("QM1");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(model) + " " + c.label);
      admin::clearCalls();
      ZynLog::clear();
      EXPECT_EQ(c.call(manager(), zs(model)), c.result);
      // Equal lists show both that the made queue is gone and that the model itself was not
      // deleted, which matters most for queueDeletePDQ.
      EXPECT_EQ(admin::queueNames("QM1"), before);
      EXPECT_EQ(ZynLog::records().size(), 0u);
      expectNothingLeftOpen();
    }
  }
}

// A name with a NUL inside would be read by the queue manager as its part before the NUL, the
// name of another object: it is refused as a name too long for its field is, and nothing is
// opened.
TEST_F(Administration, ANameWithANulInsideIsRefusedAndNothingIsOpened) {
  // The part before the NUL names a real object in each case, so a request that read only that
  // part would give a different answer. This queue serves the check for temporary queues.
  makeTemporaryQueue();
  // Gives the deletion case a queue it would really remove if its name were cut at the NUL.
  ASSERT_EQ(manager().queueCreatePDQ(zs("MODEL.PERM"), zs("OLD.PDQ"), false),
            ZynVxManager::created);
  const std::vector<std::string> before = admin::queueNames("QM1");
  // Joined from pieces because a plain literal would end at the NUL when turned into a string.
  // "OUT" becomes five characters: the name, the NUL and an X.
  auto cut = [](const char* name) { return zs(std::string(name) + std::string(1, '\0') + "X"); };
  auto authority = [](ZynVxManager& m, const ZynString& qm, const ZynString& queue,
                      const ZynString& user) {
    ZynString creation(u"");
    return static_cast<std::int32_t>(
        m.isUserAuthorizedToPutToQ(qm, queue, user, ZynString(u""), creation));
  };
  struct Case {
    const char* label;
    std::function<std::int32_t(ZynVxManager&)> call;  // the result as a number
    std::int32_t result;
  };
  // The answers are those for a refused value: openFailed for a bad queue or queue manager name,
  // but notAuthorized for a bad user, just as for a user that is too long.
  const Case cases[] = {
      {"authority, queue name",
       [&](ZynVxManager& m) { return authority(m, zs(""), cut("OUT"), zs("alice")); },
       ZynVxManager::openFailed},
      {"authority, queue-manager name",
       [&](ZynVxManager& m) { return authority(m, cut("QM1"), zs("OUT"), zs("alice")); },
       ZynVxManager::openFailed},
      {"authority, user",
       [&](ZynVxManager& m) { return authority(m, zs(""), zs("OUT"), cut("alice")); },
       ZynVxManager::notAuthorized},
      {"temporary dynamic",
       [&](ZynVxManager& m) {
         ZynString creation(u"");
         return static_cast<std::int32_t>(m.isTemporaryDynamicQ(zs(""), cut(kTemporary), creation));
       },
       0},
      {"existence",
       [&](ZynVxManager& m) {
         return static_cast<std::int32_t>(m.queueExist(zs(""), cut("OUT"), nullptr));
       },
       0},
      {"existence, queue-manager name",
       [&](ZynVxManager& m) {
         return static_cast<std::int32_t>(m.queueExist(cut("QM1"), zs("OUT"), nullptr));
       },
       0},
      {"creation, new name",
       [&](ZynVxManager& m) {
         return static_cast<std::int32_t>(
             m.queueCreatePDQ(zs("MODEL.PERM"), cut("NEW.PDQ"), false));
       },
       ZynVxManager::creationFailed},
      {"creation, model name",
       [&](ZynVxManager& m) {
         return static_cast<std::int32_t>(
             m.queueCreatePDQ(cut("MODEL.PERM"), zs("NEW.PDQ"), false));
       },
       ZynVxManager::creationFailed},
      {"deletion",
       [&](ZynVxManager& m) { return static_cast<std::int32_t>(m.queueDeletePDQ(cut("OLD.PDQ"))); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    EXPECT_EQ(c.call(manager()), c.result);
    EXPECT_TRUE(callsOf("VXOPEN").empty());
    // With no open recorded and the same names as before, neither the creation nor the deletion
    // can have acted on the shortened name.
    EXPECT_EQ(admin::queueNames("QM1"), before);
  }
}

}  // namespace
