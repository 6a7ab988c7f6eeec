// One thread's connection and the handle lock, against the in-process queue manager: what is
// opened and with which descriptor and options, what the cache keeps and hands out again, what
// is logged when an open or a transaction call fails, and what a lock gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessages.hpp"

namespace {

namespace admin = vx::admin;
using Type = ZynVxQHandle::Type;
using Entry = ZynOpenQueueCache::Entry;

// A request to create from a model opens this name, so tests that make such a request define it as
// a model queue first.
constexpr char kModel[] = "SYSTEM.BROKER.MODEL.QUEUE";

ZynString zs(const std::string& text) {
  return ZynString::fromUtf8(text);
}

// A fixed-width field as the queue manager was given it, padding included.
std::string raw(const char* field, std::size_t width) {
  // The width is given because a name may fill its field with no NUL at the end, and because
  // stopping at a NUL would hide what the padding is.
  return std::string(field, width);
}
std::string nulPadded(const std::string& text, std::size_t width) {
  // The text must not be longer than the width: the subtraction is unsigned and would wrap to a
  // huge count.
  return text + std::string(width - text.size(), '\0');
}

// A copy of what a handle says at one moment, so that it can still be compared after the handle or
// its lock has changed. The codes start at -9, which no test expects, so a code that open leaves
// unset shows up as a mismatch.
struct Result {
  std::int32_t handle = -9;
  std::int32_t cc = -9;
  std::int32_t rc = -9;
  bool open = false;
};

// Takes a const reference, so the temporary that getQueue returns lives until its values have been
// copied out. The codes come through the out parameters of open, the number through the handle's
// conversion to an integer.
Result resultOf(const ZynVxQHandle& handle) {
  Result r;
  r.open = handle.open(&r.cc, &r.rc);
  r.handle = handle;
  return r;
}

// Returns copies in the order of the record. Tests index them to tell an earlier open from a later
// one, and the copies survive a later clearing of the record.
std::vector<admin::CallRecord> callsOf(const std::string& name) {
  std::vector<admin::CallRecord> out;
  for (auto& record : admin::calls())
    if (record.call == name) out.push_back(record);
  return out;
}

// A message as the input node would hold it, with the user an alternate-user put runs as.
VXMD message(const std::string& msgId, const std::string& user = "alice") {
  VXMD d = vxtest::md();
  vxtest::id(d.MsgId, msgId);
  // Padding with blanks gives the user its full field width: alice is followed by seven blanks,
  // and that is the form in which it appears in the alternate-user key.
  admin::setField(d.UserIdentifier, sizeof d.UserIdentifier, user, ' ');
  return d;
}

// The messages a test has put on the input node's error list, taken off again however the
// test ends: the list is the process's.
class ErrorListScope {
 public:
  // Keeps addresses, not copies, so the descriptors must be declared before the scope. Destruction
  // runs in reverse order, and the entries are then taken off while the descriptors still exist.
  ErrorListScope(std::initializer_list<const VXMD*> messages) : iMessages(messages) {}
  ~ErrorListScope() {
    for (const VXMD* md : iMessages) ZynVxInputNode::removeMessageEntry(md);
  }
  // A copy would take the same messages off the list when it went, possibly while the test still
  // counts on them being there.
  ErrorListScope(const ErrorListScope&) = delete;
  ErrorListScope& operator=(const ErrorListScope&) = delete;

 private:
  std::vector<const VXMD*> iMessages;
};

// The calling thread's connection from a fresh manager, with the record of its connect and
// of the manager's trial connect cleared away.
class ConnectionTest : public managertest::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    iConnection = manager().getQueueManager(threadKey(), false, ZynString(u""));
    ASSERT_NE(iConnection, nullptr);
    // A handle of -1 means not connected. A fatal failure in SetUp keeps gtest from running the
    // test body, so no test works on such a connection.
    ASSERT_NE(static_cast<std::int32_t>(*iConnection), -1);
    admin::clearCalls();
    ZynLog::clear();
  }

  ZynVxConnection& connection() { return *iConnection; }
  std::int32_t hconn() const { return *iConnection; }

  // The entries that hold a handle (the rest of the table is unused).
  std::vector<Entry> liveEntries() const {
    // A slot is taken to be in use when its key has a queue name. The entries are copied, so a
    // result does not follow later changes in the cache.
    std::vector<Entry> out;
    for (const Entry& entry : iConnection->cache().entries())
      if (!entry.key.queueName().isEmpty()) out.push_back(entry);
    return out;
  }
  // An idle entry still has its queue open but nobody is using it. Giving a handle back puts its
  // entry on this list, and the next request for the same key takes it off.
  std::size_t idleCount() const { return iConnection->cache().idleList().size(); }

 private:
  ZynVxConnection* iConnection = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Reuse

class ZynVxConnectionReuse : public ConnectionTest {};

TEST_F(ZynVxConnectionReuse, ARepeatedRequestIsServedFromTheCacheWithoutAQueueManagerCall) {
  struct Case {
    const char* queueManager;
    const char* queue;
    Type type;
  };
  // The two requests for IN agree in both names and differ only in type, so the browse must not be
  // given the handle of the get. The three live entries at the end confirm it.
  const Case cases[] = {
      {"QM1", "IN", ZynVxQHandle::get},
      {"", "OUT", ZynVxQHandle::put},
      {"QM1", "IN", ZynVxQHandle::browse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const ZynString qm = zs(c.queueManager), queue = zs(c.queue);
    const Result first = resultOf(connection().getQueue(qm, queue, c.type, true, nullptr));
    ASSERT_TRUE(first.open);
    EXPECT_EQ(first.cc, 0);
    EXPECT_EQ(first.rc, 0);

    // Cleared after the first open, so that the empty record further down covers both the
    // give-back and the second request.
    admin::clearCalls();
    connection().freeQueue(qm, queue, c.type, false, ZynString(u""));
    // The handles of earlier rounds are still in use, so the one just given back is the only idle
    // entry in every round.
    EXPECT_EQ(idleCount(), 1u);
    const Result second = resultOf(connection().getQueue(qm, queue, c.type, true, nullptr));
    EXPECT_TRUE(admin::calls().empty());
    EXPECT_EQ(second.handle, first.handle);
    EXPECT_EQ(second.cc, 0);
    EXPECT_EQ(second.rc, 0);
    EXPECT_EQ(idleCount(), 0u);  // in use again
  }
  EXPECT_EQ(liveEntries().size(), 3u);
}

TEST_F(ZynVxConnectionReuse, APutAndABrowseOfOneQueueAreTwoHandles) {
  const Result put =
      resultOf(connection().getQueue(ZynString(u""), zs("OUT"), ZynVxQHandle::put, true, nullptr));
  const Result browse =
      resultOf(connection().getQueue(zs("QM1"), zs("OUT"), ZynVxQHandle::browse, true, nullptr));
  ASSERT_TRUE(put.open);
  ASSERT_TRUE(browse.open);
  EXPECT_NE(put.handle, browse.handle);
  const auto opens = callsOf("VXOPEN");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].options, 0x2830);
  EXPECT_EQ(opens[1].options, 0x2008);
  // The empty name and QM1 lead to the same queue manager, so both opens count against the same
  // queue.
  EXPECT_EQ(admin::openHandleCount("QM1", "OUT"), 2);
  EXPECT_EQ(liveEntries().size(), 2u);
}

// An alternate-user handle carries the user's authority, so it is kept apart from the plain
// handle and from every other user's.
TEST_F(ZynVxConnectionReuse, AlternateUserHandlesAreKeptPerUserAndApartFromPlainOnes) {
  VXMD alice = message("m1", "alice");
  VXMD bob = message("m2", "bob");
  // The key's identity: the 12 bytes of the descriptor's user, blanks included, and no more.
  EXPECT_EQ(ZynVxConnection::alternateUserIdOf(alice), zs("alice       "));
  EXPECT_EQ(ZynVxConnection::alternateUserIdOf(bob), zs("bob         "));
  struct Step {
    const char* label;
    VXMD* descriptor;
    bool alternate;
  };
  // The plain step passes alice's descriptor as well, with the flag off. It must be the flag, not
  // the mere presence of a user in the descriptor, that leads to an alternate-user key.
  const Step steps[] = {{"alice", &alice, true}, {"plain", &alice, false}, {"bob", &bob, true}};
  auto request = [&](const Step& step) {
    return resultOf(connection().getQueue(ZynString(u""), zs("OUT"), ZynVxQHandle::put, true,
                                          step.descriptor, false, false, nullptr, step.alternate));
  };
  auto giveBack = [&](const Step& step) {
    // The give-back has to name the key of the request. An alternate-user put is freed with the
    // flag and its user, a plain one with neither.
    connection().freeQueue(
        ZynString(u""), zs("OUT"), ZynVxQHandle::put, step.alternate,
        step.alternate ? ZynVxConnection::alternateUserIdOf(*step.descriptor) : ZynString(u""));
  };

  std::vector<std::int32_t> handles;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    admin::clearCalls();
    const Result r = request(step);
    ASSERT_TRUE(r.open);
    // Every earlier handle is idle by now. A key that left out the user or the flag would find one
    // of them and make no open, which the count of one rules out.
    EXPECT_EQ(admin::callCount("VXOPEN"), 1) << "served from another key's entry";
    for (std::int32_t earlier : handles) EXPECT_NE(r.handle, earlier);
    handles.push_back(r.handle);
    giveBack(step);
  }
  EXPECT_EQ(idleCount(), 3u);
  admin::clearCalls();
  // Second round over the same keys: each must find the handle it was given in the first round,
  // and the record must stay empty.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].label);
    EXPECT_EQ(request(steps[i]).handle, handles[i]);
    giveBack(steps[i]);
  }
  EXPECT_TRUE(admin::calls().empty());
  EXPECT_EQ(idleCount(), 3u);
}

// Every request first closes the handles idle longer than the cache's time-out: one served
// from the cache as much as one that opens, and the handle it asks for too.
TEST_F(ZynVxConnectionReuse, ARequestFirstClosesTheHandlesIdleBeyondTheTimeout) {
  // The clock is advanced in microseconds.
  constexpr std::int64_t kSecond = 1000000;
  const ZynString none(u"");
  ASSERT_TRUE(connection().getQueue(none, zs("OUT"), ZynVxQHandle::put, true, nullptr).open());
  connection().freeQueue(none, zs("OUT"), ZynVxQHandle::put, false, none);
  // This gap lets one later step of 299 s carry OUT past the time-out while IN, given back two
  // seconds later, stays within it.
  ZynClock::advance(2 * kSecond);
  auto requestIn = [&] {
    return resultOf(connection().getQueue(zs("QM1"), zs("IN"), ZynVxQHandle::get, true, nullptr));
  };
  const Result in = requestIn();
  ASSERT_TRUE(in.open);
  connection().freeQueue(zs("QM1"), zs("IN"), ZynVxQHandle::get, false, none);

  ZynClock::advance(299 * kSecond);  // OUT idle 301 s, IN 299 s
  admin::clearCalls();
  EXPECT_EQ(requestIn().handle, in.handle);
  EXPECT_EQ(admin::callCount("VXOPEN"), 0);
  // One close in all and one close of OUT together mean that nothing but OUT was closed.
  EXPECT_EQ(admin::callCount("VXCLOSE"), 1);
  EXPECT_EQ(admin::callCount("VXCLOSE", "OUT"), 1);
  EXPECT_EQ(admin::openHandleCount("QM1", "OUT"), 0);
  EXPECT_EQ(admin::openHandleCount("QM1", "IN"), 1);

  connection().freeQueue(zs("QM1"), zs("IN"), ZynVxQHandle::get, false, none);
  ZynClock::advance(301 * kSecond);
  admin::clearCalls();
  EXPECT_TRUE(requestIn().open);
  const auto made = admin::calls();
  // Only the first two calls are fixed, the close and then the open; others may follow, so the
  // size is checked as a minimum.
  ASSERT_GE(made.size(), 2u);
  EXPECT_EQ(made[0].call, "VXCLOSE");
  // The closed handle is the one the request could have been served with. Expired entries have to
  // go before the lookup, or the request would be handed a handle that is about to be closed.
  EXPECT_EQ(made[0].hobj, in.handle);
  EXPECT_EQ(made[1].call, "VXOPEN");
  EXPECT_EQ(admin::openHandleCount("QM1", "IN"), 1);
  // OUT lost its entry when it was closed, and the reopened IN has taken the place of its old one.
  EXPECT_EQ(liveEntries().size(), 1u);
}

TEST_F(ZynVxConnectionReuse, CreateFromModelOpensTheBrokersModelNamingTheDynamicQueue) {
  admin::defineQueue("QM1", {kModel, admin::QueueKind::model});
  const Result r = resultOf(connection().getQueue(zs("QM1"), zs("MY.REPLY"), ZynVxQHandle::get,
                                                  true, nullptr, true, false, nullptr, false));
  ASSERT_TRUE(r.open) << r.rc;
  const auto opens = callsOf("VXOPEN");
  ASSERT_EQ(opens.size(), 1u);
  // Refers into the copied records, so opens has to outlive it.
  const VXOD& od = *opens[0].od;
  // The model goes in as the object to open, while the requested name travels as the dynamic
  // queue's name. The queue manager creates MY.REPLY in the course of the open.
  EXPECT_EQ(raw(od.ObjectName, 48), nulPadded(kModel, 48));
  EXPECT_EQ(raw(od.DynamicQName, 48), nulPadded("MY.REPLY", 48));
  EXPECT_EQ(raw(od.ObjectQMgrName, 48), nulPadded("QM1", 48));
  EXPECT_TRUE(admin::queueExists("QM1", "MY.REPLY"));
  EXPECT_EQ(admin::openHandleCount("QM1", "MY.REPLY"), 1);

  // Kept under the requested name: the next request does not try to make the queue again.
  connection().freeQueue(zs("QM1"), zs("MY.REPLY"), ZynVxQHandle::get, false, ZynString(u""));
  admin::clearCalls();
  EXPECT_EQ(resultOf(connection().getQueue(zs("QM1"), zs("MY.REPLY"), ZynVxQHandle::get, true,
                                           nullptr, true, false, nullptr, false))
                .handle,
            r.handle);
  EXPECT_TRUE(admin::calls().empty());
}

// ---------------------------------------------------------------------------------------------
// Open options and descriptor, by purpose and destination

struct OptionCase {
  // Also serves as the test's name, so it has to be unique and made of letters and digits.
  const char* label;
  Type type;
  const char* queueManager;
  const char* queue;
  bool checkTemporaryDynamic;
  // Only a put acts on it. The get and browse rows that set it show that it changes nothing there.
  bool alternateUser;
  std::int32_t options;
  std::int32_t queueType;  // of the cache entry; 0 when the open fails
  std::int32_t reason;     // of the open
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.label;
}

class ZynVxConnectionOpenOptions : public ConnectionTest,
                                   public ::testing::WithParamInterface<OptionCase> {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    // Gives the rows that address QM2 a queue manager to reach from QM1.
    admin::addRemoteQueueManager("QM1", "QM2");
  }
};

TEST_P(ZynVxConnectionOpenOptions, OpensWithTheOptionsAndDescriptorOfItsPurpose) {
  const OptionCase& c = GetParam();
  VXMD md = message("m1", "alice");
  // The request passes a descriptor and no report flag, so a refused open puts the message on the
  // input node's error list. The scope takes it off before the next row runs.
  ErrorListScope clean{&md};
  const Result r =
      resultOf(connection().getQueue(zs(c.queueManager), zs(c.queue), c.type, false, &md, false,
                                     c.checkTemporaryDynamic, nullptr, c.alternateUser));
  const auto opens = callsOf("VXOPEN");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].options, c.options);
  EXPECT_EQ(opens[0].hconn, hconn());

  const VXOD& od = *opens[0].od;
  EXPECT_EQ(raw(od.StrucId, 4), "OD  ");
  EXPECT_EQ(od.Version, 1);
  EXPECT_EQ(od.ObjectType, VXOT_Q);
  EXPECT_EQ(raw(od.ObjectName, 48), nulPadded(c.queue, 48));
  EXPECT_EQ(raw(od.ObjectQMgrName, 48), nulPadded(c.queueManager, 48));
  // No row creates from a model, so this field keeps its standard pattern and must not pick up the
  // requested name.
  EXPECT_EQ(raw(od.DynamicQName, 48), nulPadded("AVX.*", 48));
  // For a get or browse the flag must leave the descriptor's user field all NULs and the cache key
  // plain, so that such a handle is shared whatever user the message has.
  const bool alternate = c.alternateUser && c.type == ZynVxQHandle::put;
  EXPECT_EQ(raw(od.AlternateUserId, 12),
            alternate ? raw(md.UserIdentifier, 12) : std::string(12, '\0'));

  EXPECT_EQ(r.rc, c.reason);
  const auto entries = liveEntries();
  // The open was made, with the options and descriptor checked above, and was then refused.
  // Nothing may be cached for it, so there is no entry left to compare.
  if (c.reason != 0) {
    EXPECT_FALSE(r.open);
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_TRUE(r.open);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].objectHandle, r.handle);
  EXPECT_EQ(entries[0].queueType, c.queueType);
  // The key's kind is the type plus one. A put therefore has kind 2 and a get kind 1, the numbers
  // that appear where this file looks at kinds or builds keys by hand.
  EXPECT_EQ(entries[0].key.kind(), static_cast<int>(c.type) + 1);
  EXPECT_EQ(entries[0].key.alternateUser(), alternate);
}

constexpr std::int32_t kRemoteType = 6;
constexpr std::int32_t kLocalType = 1;

// A put to QM2 opens with 0x2810. The own queue manager, whether named as empty, blanks or QM1,
// adds 0x20 and gives 0x2830, and so does the temporary-dynamic check. An alternate user adds
// 0x1000, which turns these into 0x3810 and 0x3830.
INSTANTIATE_TEST_SUITE_P(
    , ZynVxConnectionOpenOptions,
    ::testing::Values(
        OptionCase{"Get", ZynVxQHandle::get, "QM1", "IN", false, false, 0x20A1, kLocalType, 0},
        OptionCase{"GetIgnoresAlternateUser", ZynVxQHandle::get, "QM1", "IN", false, true, 0x20A1,
                   kLocalType, 0},
        OptionCase{"PutOwnEmptyName", ZynVxQHandle::put, "", "OUT", false, false, 0x2830,
                   kLocalType, 0},
        OptionCase{"PutOwnBlankName", ZynVxQHandle::put, "    ", "OUT", false, false, 0x2830,
                   kLocalType, 0},
        OptionCase{"PutOwnConnectionsName", ZynVxQHandle::put, "QM1", "OUT", false, false, 0x2830,
                   kLocalType, 0},
        OptionCase{"PutElsewhere", ZynVxQHandle::put, "QM2", "FAR", false, false, 0x2810,
                   kRemoteType, 0},
        // The check needs inquire even on another queue manager, which then refuses the open.
        OptionCase{"PutElsewhereCheckingTemporaryDynamic", ZynVxQHandle::put, "QM2", "FAR", true,
                   false, 0x2830, 0, VXRC_OPTION_NOT_VALID_FOR_TYPE},
        OptionCase{"PutOwnCheckingTemporaryDynamic", ZynVxQHandle::put, "QM1", "OUT", true, false,
                   0x2830, kLocalType, 0},
        OptionCase{"AlternateUserPutOwn", ZynVxQHandle::put, "", "OUT", false, true, 0x3830,
                   kLocalType, 0},
        OptionCase{"AlternateUserPutElsewhere", ZynVxQHandle::put, "QM2", "FAR", false, true,
                   0x3810, kRemoteType, 0},
        // Browse asks no inquire, so the queue's type is not known.
        OptionCase{"Browse", ZynVxQHandle::browse, "QM1", "IN", false, false, 0x2008, -1, 0},
        OptionCase{"BrowseIgnoresAlternateUser", ZynVxQHandle::browse, "QM1", "IN", false, true,
                   0x2008, -1, 0}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return info.param.label; });

// The user given travels to the queue manager: with checking on, a granted user may put and
// another may not.
TEST_F(ZynVxConnectionReuse, TheAlternateUserIsTheOneTheQueueManagerChecks) {
  admin::setAuthorityChecking("QM1", true);
  admin::grant("QM1", "alice", "OUT");
  VXMD alice = message("m1", "alice");
  VXMD mallory = message("m2", "mallory");
  ErrorListScope clean{&alice, &mallory};
  EXPECT_TRUE(resultOf(connection().getQueue(ZynString(u""), zs("OUT"), ZynVxQHandle::put, false,
                                             &alice, false, false, nullptr, true))
                  .open);
  // The first user's handle is still open on the same queue. As the key holds the user, this
  // request is not served from it and reaches the queue manager's check.
  const Result refused = resultOf(connection().getQueue(
      ZynString(u""), zs("OUT"), ZynVxQHandle::put, false, &mallory, false, false, nullptr, true));
  EXPECT_FALSE(refused.open);
  EXPECT_EQ(refused.rc, VXRC_NOT_AUTHORIZED);
}

// ---------------------------------------------------------------------------------------------
// The temporary-dynamic check

enum class Expected { same, earlierInstance, empty, none };

class ZynVxConnectionTemporaryDynamic : public ConnectionTest,
                                        public ::testing::WithParamInterface<Expected> {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    // makeReplyQueue creates its queue from this model.
    admin::defineQueue("QM1", {kModel, admin::QueueKind::model});
  }
  // The reply queue as a requester makes it: a temporary dynamic queue that lives while the
  // handle that made it is open.
  void makeReplyQueue() {
    ASSERT_TRUE(connection()
                    .getQueue(zs("QM1"), zs("REPLY"), ZynVxQHandle::get, true, nullptr, true, false,
                              nullptr, false)
                    .open());
    ASSERT_TRUE(admin::queueExists("QM1", "REPLY"));
  }
  void dropReplyQueue() {
    // Closing is needed here, not freeing. A freed handle stays open on the idle list, and the
    // temporary dynamic queue would live on with it.
    connection().closeQueue(zs("QM1"), zs("REPLY"), ZynVxQHandle::get, false, ZynString(u""));
    ASSERT_FALSE(admin::queueExists("QM1", "REPLY"));
  }
  bool putEntryCached() const {
    // The requester's own get of REPLY is in the cache too, so the entries are told apart by kind;
    // 2 is a put.
    for (const Entry& entry : liveEntries())
      if (entry.key.kind() == 2) return true;
    return false;
  }
};

TEST_P(ZynVxConnectionTemporaryDynamic, OnlyTheInstanceCreatedAtTheExpectedTimeIsCached) {
  makeReplyQueue();
  ZynString expected(u"");
  switch (GetParam()) {
    case Expected::same:
      expected = zs(admin::creationStamp("QM1", "REPLY"));
      break;
    case Expected::earlierInstance:
      // The requester's queue went and another of the same name was made an hour later.
      expected = zs(admin::creationStamp("QM1", "REPLY"));
      // The stamp has been saved by now. Dropping the queue first is what makes the next call
      // create a new instance instead of being served the cached handle.
      dropReplyQueue();
      ZynClock::advance(3600LL * 1000000);
      makeReplyQueue();
      // If both instances had the same stamp, this case would silently repeat the one before it.
      ASSERT_NE(zs(admin::creationStamp("QM1", "REPLY")), expected);
      break;
    // An empty stamp and a null pointer both mean that there is nothing to compare with, and any
    // instance is accepted.
    case Expected::empty:
    case Expected::none:
      break;
  }
  // A creation stamp has 20 characters. A lookup that came back empty would turn the first two
  // cases into the empty one, and this stops them.
  ASSERT_EQ(expected.length(),
            GetParam() == Expected::same || GetParam() == Expected::earlierInstance ? 20 : 0);

  // Includes the requester's handle, which is open throughout, so the checks below are relative to
  // it.
  const std::int32_t before = admin::openHandleCount("QM1", "REPLY");
  admin::clearCalls();
  ZynLog::clear();
  const Result r = resultOf(
      connection().getQueue(zs("QM1"), zs("REPLY"), ZynVxQHandle::put, true, nullptr, false, true,
                            GetParam() == Expected::none ? nullptr : &expected, false));

  bool creationAsked = false;
  for (const auto& inq : callsOf("VXINQ"))
    for (std::int32_t selector : inq.selectors)
      if (selector == VXCA_CREATION_DATE || selector == VXCA_CREATION_TIME) creationAsked = true;
  // The creation date and time are asked for only when there is a stamp to hold them against;
  // otherwise the inquiry is spared.
  EXPECT_EQ(creationAsked, GetParam() == Expected::same || GetParam() == Expected::earlierInstance);

  // The open itself succeeds and the difference is found only afterwards, so the new handle has to
  // be closed again: one close, and the count is back at its earlier value. The caller is told
  // that the queue was deleted, and nothing is logged although the report flag is set.
  if (GetParam() == Expected::earlierInstance) {
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.cc, 2);
    EXPECT_EQ(r.rc, VXRC_Q_DELETED);
    EXPECT_EQ(admin::openHandleCount("QM1", "REPLY"), before);
    EXPECT_EQ(admin::callCount("VXCLOSE"), 1);
    EXPECT_FALSE(putEntryCached());
    EXPECT_EQ(ZynLog::count(ZynVxMessages::QueueOpenFailed), 0u);
  } else {
    ASSERT_TRUE(r.open);
    EXPECT_EQ(r.cc, 0);
    // The put opened a handle of its own beside the requester's get.
    EXPECT_EQ(admin::openHandleCount("QM1", "REPLY"), before + 1);
    EXPECT_TRUE(putEntryCached());
  }
}

INSTANTIATE_TEST_SUITE_P(, ZynVxConnectionTemporaryDynamic,
                         ::testing::Values(Expected::same, Expected::earlierInstance,
                                           Expected::empty, Expected::none),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                           switch (info.param) {
                             case Expected::same:
                               return "Same";
                             case Expected::earlierInstance:
                               return "EarlierInstance";
                             case Expected::empty:
                               return "Empty";
                             case Expected::none:
                               return "None";
                           }
                           // The switch returns for all four values; this line only gives the
                           // function a result on every path.
                           return "Unknown";
                         });

// ---------------------------------------------------------------------------------------------
// Failures of getQueue

class ZynVxConnectionFailures : public ConnectionTest {};

TEST_F(ZynVxConnectionFailures, AFailedOpenIsLoggedAsTheReportFlagAndTheCheckDecide) {
  struct Case {
    const char* label;
    bool report;
    bool descriptor;
    bool checkTemporaryDynamic;
    std::int32_t reason;  // planted on the open; 2085 is the queue manager's own answer
    std::size_t written;
  };
  // Without the check, a failure is logged when report is set, or when a message is given and this
  // is its first failure. With the check, an unknown or deleted queue is an expected answer and
  // stays silent even with report set, while any other reason is logged as usual.
  const Case cases[] = {
      {"report", true, false, false, VXRC_UNKNOWN_OBJECT_NAME, 1},
      {"report with descriptor", true, true, false, VXRC_UNKNOWN_OBJECT_NAME, 1},
      {"no report, no descriptor", false, false, false, VXRC_UNKNOWN_OBJECT_NAME, 0},
      {"no report, first failure of the message", false, true, false, VXRC_UNKNOWN_OBJECT_NAME, 1},
      {"checking, unknown queue", true, false, true, VXRC_UNKNOWN_OBJECT_NAME, 0},
      {"checking, deleted queue", true, false, true, VXRC_Q_DELETED, 0},
      {"checking, deleted queue, no report", false, true, true, VXRC_Q_DELETED, 0},
      {"checking, another reason", true, false, true, VXRC_NOT_AUTHORIZED, 1},
  };
  VXMD md = message("m1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each row, so that what one row leaves on the error list cannot silence the
    // first failure in a later one.
    ErrorListScope clean{&md};
    ZynLog::clear();
    // Drops the fault that the row before may have planted on OUT.
    admin::clearFaults();
    std::string queue = "NOPE";
    if (c.reason != VXRC_UNKNOWN_OBJECT_NAME) {
      // The planted faults go on a queue that exists, so the reason that comes back can only be
      // the planted one.
      queue = "OUT";
      admin::FaultRule fault;
      fault.call = "VXOPEN";
      fault.queue = queue;
      fault.reason = c.reason;
      admin::addFault(fault);
    }
    const Result r = resultOf(connection().getQueue(zs("QM1"), zs(queue), ZynVxQHandle::put,
                                                    c.report, c.descriptor ? &md : nullptr, false,
                                                    c.checkTemporaryDynamic, nullptr, false));
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.cc, 2);
    EXPECT_EQ(r.rc, c.reason);
    EXPECT_TRUE(liveEntries().empty());
    const auto written = test::recordsOf(ZynVxMessages::QueueOpenFailed);
    ASSERT_EQ(written.size(), c.written);
    if (c.written == 0) continue;
    EXPECT_EQ(written[0].kind, ZynLogKind::EventError);
    // The inserts are the queue manager, the queue, the completion code and the reason, in that
    // order.
    ASSERT_EQ(written[0].inserts.size(), 4u);
    EXPECT_EQ(written[0].insertText(0), "QM1");
    EXPECT_EQ(written[0].insertText(1), queue);
    EXPECT_EQ(written[0].insertText(2), "2");
    EXPECT_EQ(written[0].insertText(3), std::to_string(c.reason));
  }
  admin::clearFaults();
}

// Without report, a message that keeps failing the open is logged once, not on every retry.
TEST_F(ZynVxConnectionFailures, WithoutReportAFailedOpenIsLoggedOncePerMessage) {
  VXMD first = message("m1");
  VXMD second = message("m2");
  ErrorListScope clean{&first, &second};
  auto attempt = [&](VXMD* md) {
    return resultOf(connection().getQueue(zs("QM1"), zs("NOPE"), ZynVxQHandle::get, false, md));
  };
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(attempt(&first).open);
  EXPECT_EQ(ZynLog::count(ZynVxMessages::QueueOpenFailed), 1u);
  EXPECT_EQ(admin::callCount("VXOPEN"), 4);  // retried every time, only not logged
  // The list remembers each message by itself. Three failures of the second message add one
  // record, whatever the first has already caused.
  for (int i = 0; i < 3; ++i) attempt(&second);
  EXPECT_EQ(ZynLog::count(ZynVxMessages::QueueOpenFailed), 2u);

  // Once the message is off the list, its next failure is news again.
  ZynVxInputNode::removeMessageEntry(&first);
  attempt(&first);
  EXPECT_EQ(ZynLog::count(ZynVxMessages::QueueOpenFailed), 3u);
}

TEST_F(ZynVxConnectionFailures, ATypeOutsideGetPutAndBrowseIsLoggedAndOpensNothing) {
  // The values just beyond either end of the three types.
  for (int value : {3, -1}) {
    SCOPED_TRACE(value);
    ZynLog::clear();
    VXMD md = message("m1");
    const Result r = resultOf(connection().getQueue(zs("QM1"), zs("IN"), static_cast<Type>(value),
                                                    true, &md, false, false, nullptr, false));
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.cc, 2);
    const auto written = test::recordsOf(ZynVxMessages::UnreachableSwitchDefault);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].kind, ZynLogKind::EventError);
    ASSERT_EQ(written[0].inserts.size(), 1u);
    EXPECT_EQ(written[0].insertText(0), "Invalid queue type");
  }
  // The type is refused before anything reaches the queue manager.
  EXPECT_TRUE(admin::calls().empty());
  EXPECT_TRUE(liveEntries().empty());
}

// A name that does not fit its field must not be cut into the name of another object, neither
// at the field's width nor at a NUL inside, where the queue manager would end it.
TEST_F(ZynVxConnectionFailures, ANameThatDoesNotFitItsFieldIsRefusedWholeAndNothingIsOpened) {
  const std::string fits(48, 'Q');
  // One letter more than the 48-byte field holds. Cut to the field's width it would be exactly the
  // queue defined below, and the open would wrongly succeed.
  const std::string tooLong(49, 'Q');
  // Built by count, because a string made from a literal NUL would end before it and be empty.
  const std::string nul(1, '\0');
  admin::defineQueue("QM1", {fits});  // what a cut name would open
  admin::defineQueue("QM1", {kModel, admin::QueueKind::model});
  struct Case {
    const char* label;
    std::string queueManager;
    std::string queue;
    Type type;
    bool createFromModel;
    std::int32_t reason;  // 0: opens
  };
  // The names with a NUL begin with those of queues that exist or of the connected queue manager.
  // Cut at the NUL, OUT followed by NUL and X would open OUT, and IN followed by NUL would open
  // IN.
  const Case cases[] = {
      {"queue name at the width", "QM1", fits, ZynVxQHandle::get, false, 0},
      {"queue name", "QM1", tooLong, ZynVxQHandle::get, false, VXRC_OBJECT_NAME_ERROR},
      {"put queue name", "", tooLong, ZynVxQHandle::put, false, VXRC_OBJECT_NAME_ERROR},
      {"dynamic queue name", "QM1", tooLong, ZynVxQHandle::get, true, VXRC_OBJECT_NAME_ERROR},
      {"queue-manager name", std::string(49, 'M'), "OUT", ZynVxQHandle::put, false,
       VXRC_Q_MGR_NAME_ERROR},
      {"put queue name with a NUL", "QM1", "OUT" + nul + "X", ZynVxQHandle::put, false,
       VXRC_OBJECT_NAME_ERROR},
      {"browse queue name with a NUL", "QM1", "OUT" + nul + "X", ZynVxQHandle::browse, false,
       VXRC_OBJECT_NAME_ERROR},
      {"get queue name ending in a NUL", "QM1", "IN" + nul, ZynVxQHandle::get, false,
       VXRC_OBJECT_NAME_ERROR},
      {"dynamic queue name with a NUL", "QM1", "DYN" + nul + "X", ZynVxQHandle::get, true,
       VXRC_OBJECT_NAME_ERROR},
      {"queue-manager name with a NUL", "QM1" + nul + "X", "OUT", ZynVxQHandle::put, false,
       VXRC_Q_MGR_NAME_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    const Result r =
        resultOf(connection().getQueue(zs(c.queueManager), zs(c.queue), c.type, false, nullptr,
                                       c.createFromModel, false, nullptr, false));
    if (c.reason == 0) {
      EXPECT_TRUE(r.open);
      EXPECT_EQ(admin::callCount("VXOPEN"), 1);
      // Closed and not merely freed, so that the final checks can ask for no open handle and no
      // live entry.
      connection().closeQueue(zs(c.queueManager), zs(c.queue), c.type, false, ZynString(u""));
      continue;
    }
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.cc, 2);
    EXPECT_EQ(r.rc, c.reason);
    // The refusal comes before the open, and the reason tells which of the two names was at fault.
    EXPECT_TRUE(admin::calls().empty());
  }
  EXPECT_EQ(admin::openHandleCount("QM1", fits), 0);
  EXPECT_TRUE(liveEntries().empty());
}

TEST_F(ZynVxConnectionFailures, AConnectionOfAFailedConnectOpensNothingAndSaysWhy) {
  // Stands for a connect that ended with completion code 2 and reason 2059. Each request on it has
  // to return these codes without trying an open.
  ZynVxConnection failed(new ZynVxQmgrHandle(2, 2059), nullptr);
  EXPECT_EQ(static_cast<std::int32_t>(failed), -1);
  VXMD md = message("m1");
  ErrorListScope clean{&md};
  admin::defineQueue("QM1", {kModel, admin::QueueKind::model});
  struct Case {
    Type type;
    bool createFromModel, checkTemporaryDynamic, alternateUser;
  };
  const Case cases[] = {
      {ZynVxQHandle::get, false, false, false}, {ZynVxQHandle::get, true, false, false},
      {ZynVxQHandle::put, false, false, false}, {ZynVxQHandle::put, false, true, false},
      {ZynVxQHandle::put, false, false, true},  {ZynVxQHandle::browse, false, false, false},
  };
  ZynString expected(u"2026-12-18  11.00.00");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The report flag makes no difference: the same codes come back, and the count at the end
    // shows that no failed open was logged either way.
    for (bool report : {true, false}) {
      const Result r =
          resultOf(failed.getQueue(zs("QM1"), zs("OUT"), c.type, report, &md, c.createFromModel,
                                   c.checkTemporaryDynamic, &expected, c.alternateUser));
      EXPECT_FALSE(r.open);
      EXPECT_EQ(r.handle, -1);
      EXPECT_EQ(r.cc, 2);
      EXPECT_EQ(r.rc, 2059);
    }
  }
  // A lock on it holds nothing either.
  ZynVxHandleLock lock(&failed);
  lock.acquireForPut(ZynString(u""), zs("OUT"), true, &md, false, false, nullptr, false);
  // The lock counts as released, so it will give nothing back, yet its handle still carries the
  // codes of the failed connect for the caller to read.
  EXPECT_TRUE(lock.released());
  EXPECT_EQ(resultOf(lock.handle()).rc, 2059);

  EXPECT_TRUE(admin::calls().empty());
  EXPECT_EQ(ZynLog::count(ZynVxMessages::QueueOpenFailed), 0u);
  EXPECT_EQ(failed.cache().currentSize(), 0);
}

// ---------------------------------------------------------------------------------------------
// Begin, commit, back out and disconnect

struct TransactionCase {
  const char* label;
  const char* call;
  // A member pointer lets one test body drive all four operations. The argument is the report
  // flag.
  bool (ZynVxConnection::*operation)(bool);
  std::uint32_t number;
  ZynLogKind kind;
};

void PrintTo(const TransactionCase& c, std::ostream* os) {
  *os << c.label;
}

class ZynVxConnectionTransactions : public ConnectionTest,
                                    public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(ZynVxConnectionTransactions, AFailureIsLoggedOnlyWithReportAndTheResultSaysIt) {
  const TransactionCase& c = GetParam();
  ZynVxConnection& conn = connection();
  // Read before any call, because a successful disconnect sets the connection's own number to -1
  // while the records must show the number that was passed.
  const std::int32_t handle = hconn();
  admin::FaultRule fault;
  fault.call = c.call;
  fault.reason = VXRC_CONNECTION_BROKEN;
  // Two failures are planted: the first is used up by the call with report, the second by the call
  // without, and the third call goes through.
  fault.times = 2;
  admin::addFault(fault);

  EXPECT_FALSE((conn.*c.operation)(true));
  auto written = test::recordsOf(c.number);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].kind, c.kind);
  ASSERT_EQ(written[0].inserts.size(), 3u);
  EXPECT_EQ(written[0].insertText(0), "QM1");
  EXPECT_EQ(written[0].insertText(1), "2");
  EXPECT_EQ(written[0].insertText(2), "2009");

  EXPECT_FALSE((conn.*c.operation)(false));
  // The count is still that of the first call, so the failure without report added nothing and is
  // known from the result alone.
  EXPECT_EQ(ZynLog::count(c.number), 1u);

  // Now the call goes through.
  EXPECT_TRUE((conn.*c.operation)(true));
  EXPECT_EQ(ZynLog::count(c.number), 1u);
  const auto made = callsOf(c.call);
  ASSERT_EQ(made.size(), 3u);
  for (const auto& record : made) EXPECT_EQ(record.hconn, handle);
  // Made into a string so that the texts are compared and not the two pointers.
  if (std::string(c.call) == "VXBEGIN") {
    ASSERT_TRUE(made[2].bo.has_value());
    EXPECT_EQ(raw(made[2].bo->StrucId, 4), "BO  ");
    EXPECT_EQ(made[2].bo->Version, 1);
    EXPECT_EQ(made[2].bo->Options, 0);
  }
  if (std::string(c.call) == "VXDISC") {
    // The queue manager marked the connection's own handle unusable.
    EXPECT_EQ(static_cast<std::int32_t>(conn), -1);
    EXPECT_EQ(admin::connectionCount("QM1"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , ZynVxConnectionTransactions,
    ::testing::Values(TransactionCase{"Begin", "VXBEGIN", &ZynVxConnection::vxBegin,
                                      ZynVxMessages::BeginFailed, ZynLogKind::EventError},
                      TransactionCase{"Commit", "VXCMIT", &ZynVxConnection::vxCmit,
                                      ZynVxMessages::CommitFailed, ZynLogKind::EventError},
                      TransactionCase{"Backout", "VXBACK", &ZynVxConnection::vxBack,
                                      ZynVxMessages::BackoutFailed, ZynLogKind::EventError},
                      TransactionCase{"Disconnect", "VXDISC", &ZynVxConnection::vxDisc,
                                      ZynVxMessages::DisconnectFailed, ZynLogKind::EventWarning}),
    [](const ::testing::TestParamInfo<TransactionCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------------------------
// The handle lock

class ZynVxHandleLockTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    admin::addRemoteQueueManager("QM1", "QM2");
  }
};

using Acquire = void (*)(ZynVxHandleLock&);

struct AcquireCase {
  const char* label;
  Acquire acquire;
};

// The functions capture nothing, so they convert to the plain pointer type. Later tests pick
// entries by position: index 0 must stay the get and index 1 the put.
const AcquireCase kAcquires[] = {
    {"get", [](ZynVxHandleLock& l) { l.acquireForGet(zs("IN"), true, nullptr, false); }},
    {"put",
     [](ZynVxHandleLock& l) {
       l.acquireForPut(ZynString(u""), zs("OUT"), true, nullptr, false, false, nullptr, false);
     }},
    {"browse", [](ZynVxHandleLock& l) { l.acquireForBrowse(zs("IN"), nullptr); }},
};

TEST_F(ZynVxHandleLockTest, ALockGivesItsHandleBackWhenItGoes) {
  for (const AcquireCase& c : kAcquires) {
    SCOPED_TRACE(c.label);
    std::int32_t held = -1;
    {
      // The inner block ends the life of the lock; its destructor is what gives the handle back.
      ZynVxHandleLock lock(&connection());
      c.acquire(lock);
      ASSERT_TRUE(lock.handle().open());
      EXPECT_FALSE(lock.released());
      held = lock.handle();
      EXPECT_EQ(idleCount(), 0u);
    }
    EXPECT_EQ(idleCount(), 1u);
    admin::clearCalls();
    {
      ZynVxHandleLock lock(&connection());
      c.acquire(lock);
      // The same number and an empty record together show that the handle came back under the key
      // it was acquired with.
      EXPECT_EQ(static_cast<std::int32_t>(lock.handle()), held);
    }
    EXPECT_TRUE(admin::calls().empty());
    connection().cache().removeEntriesForThread();  // the next kind starts from an empty cache
  }
}

// The lock gives an alternate-user handle back under the user it was opened for.
TEST_F(ZynVxHandleLockTest, AnAlternateUserPutIsGivenBackUnderItsUser) {
  VXMD alice = message("m1", "alice");
  auto acquire = [&](ZynVxHandleLock& lock) {
    lock.acquireForPut(ZynString(u""), zs("OUT"), true, &alice, false, false, nullptr, true);
  };
  std::int32_t held = -1;
  {
    ZynVxHandleLock lock(&connection());
    acquire(lock);
    ASSERT_TRUE(lock.handle().open());
    held = lock.handle();
  }
  EXPECT_EQ(idleCount(), 1u);
  admin::clearCalls();
  ZynVxHandleLock lock(&connection());
  // Had the first lock given the handle back as a plain put, this request would miss the cache and
  // leave an open in the record.
  acquire(lock);
  EXPECT_EQ(static_cast<std::int32_t>(lock.handle()), held);
  EXPECT_TRUE(admin::calls().empty());
}

TEST_F(ZynVxHandleLockTest, AFailedAcquireHoldsNothingAndGivesNothingBack) {
  // Turns on the entry records of the connection's methods. They show a give-back directly, even
  // one that would cause no queue manager call.
  test::ScopedLogLevel level(3);
  {
    ZynVxHandleLock lock(&connection());
    // NOPE is not defined, so the open fails and the lock keeps the codes but no handle.
    lock.acquireForGet(zs("NOPE"), false, nullptr, false);
    EXPECT_TRUE(lock.released());
    const Result r = resultOf(lock.handle());
    EXPECT_EQ(r.handle, -1);
    EXPECT_EQ(r.cc, 2);
    EXPECT_EQ(r.rc, VXRC_UNKNOWN_OBJECT_NAME);
  }
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxConnection::freeQueue"), 0u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxConnection::closeQueue"), 0u);
  // The same count sees a give-back when there is one.
  {
    ZynVxHandleLock lock(&connection());
    kAcquires[0].acquire(lock);
  }
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxConnection::freeQueue"), 1u);
}

// A put that meets a deleted queue: the cached handle is no good, so the lock closes it and
// the next acquire opens the queue afresh.
TEST_F(ZynVxHandleLockTest, CloseDropsTheHandleSoTheNextAcquireOpensAgain) {
  std::int32_t stale = -1;
  {
    ZynVxHandleLock lock(&connection());
    lock.acquireForPut(ZynString(u""), zs("OUT"), true, nullptr, false, false, nullptr, false);
    ASSERT_TRUE(lock.handle().open());
    stale = lock.handle();
    ASSERT_TRUE(admin::deleteQueue("QM1", "OUT"));
    // The connection still has the handle, but the queue behind it is gone, and only using the
    // handle brings that out.
    EXPECT_EQ(put(hconn(), stale, "lost").rc, VXRC_Q_DELETED);
    // Giving the handle back normally would put it on the idle list, and the next put would be
    // served the dead handle again. Closing drops the entry as well.
    lock.close();
    EXPECT_TRUE(lock.released());
  }
  EXPECT_TRUE(liveEntries().empty());
  EXPECT_EQ(callsOf("VXCLOSE").size(), 1u);

  // A new queue with the old name. Since the stale entry has gone, the acquire below must open it
  // and can then put to it.
  admin::defineQueue("QM1", {"OUT"});
  admin::clearCalls();
  ZynVxHandleLock lock(&connection());
  lock.acquireForPut(ZynString(u""), zs("OUT"), true, nullptr, false, false, nullptr, false);
  ASSERT_TRUE(lock.handle().open());
  EXPECT_EQ(admin::callCount("VXOPEN"), 1);
  EXPECT_TRUE(vxtest::ok(put(hconn(), lock.handle(), "kept")));
  EXPECT_EQ(admin::depth("QM1", "OUT"), 1);
}

// A handle of -1 in the cache is refused with WOX2111. The acquire that meets it changes
// nothing in the lock: it holds what it held before and gives that back under the names, type
// and alternate user it was acquired with.
TEST_F(ZynVxHandleLockTest, AnAcquireRefusedByTheCacheLeavesTheLockAsItWas) {
  // What a get of IN asks the cache for.
  connection().cache().insert(ZynVxQueueKey(zs("QM1"), zs("IN"), 1, false, ZynString(u"")), -1,
                              VXQT_LOCAL);
  VXMD alice = message("m1", "alice");
  for (bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding an alternate-user put" : "holding nothing");
    ZynVxHandleLock lock(&connection());
    if (holding)
      lock.acquireForPut(ZynString(u""), zs("OUT"), true, &alice, false, false, nullptr, true);
    ASSERT_EQ(lock.released(), !holding);
    // Number and codes are copied before the attempt, as the lock's handle is what a failed
    // acquire might overwrite.
    const Result before = resultOf(lock.handle());
    try {
      lock.acquireForGet(zs("IN"), true, nullptr, false);
      // Reached only if the acquire did not throw; the test then fails but still runs the checks
      // that follow.
      ADD_FAILURE() << "no exception";
    } catch (const ZynRecoverableException& e) {
      EXPECT_EQ(e.number(), ZynVxMessages::BadHandleInCache);
    }
    EXPECT_EQ(lock.released(), !holding);
    const Result after = resultOf(lock.handle());
    EXPECT_EQ(after.handle, before.handle);
    EXPECT_EQ(after.cc, before.cc);
    EXPECT_EQ(after.rc, before.rc);
    EXPECT_EQ(lock.getQMC(), &connection());

    // Shows which names the lock kept. Had the refused get left its own names behind, the put
    // would now be given back under the wrong key and would not turn up as idle.
    lock.freeHandle();
    std::vector<ZynVxQueueKey> idle;
    // The idle list holds positions in the table of entries, so each key is looked up through its
    // index.
    for (auto i : connection().cache().idleList())
      idle.push_back(connection().cache().entries()[static_cast<std::size_t>(i)].key);
    if (!holding) {
      EXPECT_TRUE(idle.empty());
      continue;
    }
    ASSERT_EQ(idle.size(), 1u);
    // Empty queue manager name, OUT, kind 2 for a put, and the alternate user: the request made
    // before the refused one.
    EXPECT_EQ(idle[0], ZynVxQueueKey(ZynString(u""), zs("OUT"), 2, true,
                                     ZynVxConnection::alternateUserIdOf(alice)));
  }
}

// An acquire traces a key made for the request, then the request, which builds the key of the
// names asked for; without a connection only the first. So it is on a lock that holds a
// handle too.
TEST_F(ZynVxHandleLockTest, AnAcquireTracesTheKeyItIsMadeWith) {
  struct Case {
    const char* label;
    bool connected;
    bool holding;
    std::vector<std::string> expected;  // kind, label and insert count of each record
  };
  // The default key is made and done first. Then getQueue is entered with its nine arguments,
  // builds the key from the three it needs, and leaves with one insert.
  const std::vector<std::string> request = {
      "debug-entry ZynVxQueueKey::ZynVxQueueKey 0", "debug-exit ZynVxQueueKey::ZynVxQueueKey 0",
      "entry ZynVxConnection::getQueue 9",          "debug-entry ZynVxQueueKey::ZynVxQueueKey 3",
      "debug-exit ZynVxQueueKey::ZynVxQueueKey 0",  "exit ZynVxConnection::getQueue 1"};
  const Case cases[] = {
      {"connected", true, false, request},
      {"connected, holding", true, true, request},
      {"no connection",
       false,
       false,
       {"debug-entry ZynVxQueueKey::ZynVxQueueKey 0", "debug-exit ZynVxQueueKey::ZynVxQueueKey 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An explicit null leaves the lock without a connection. That differs from a lock built with
    // no argument, which takes the calling thread's connection.
    ZynVxHandleLock lock(c.connected ? &connection() : static_cast<ZynVxConnection*>(nullptr));
    // Done before tracing starts, so that only the second acquire is recorded; it must trace the
    // same lines as one on an empty lock.
    if (c.holding) kAcquires[1].acquire(lock);
    std::vector<std::string> traced;
    {
      // Lives only inside this block, so the next row's own first acquire runs at the normal level
      // again.
      test::ScopedLogLevel debug(ZynLog::DebugTraceLevel);
      ZynLog::clear();
      kAcquires[1].acquire(lock);
      for (const ZynLogRecord& r : ZynLog::records())
        if (r.label == "ZynVxQueueKey::ZynVxQueueKey" || r.label == "ZynVxConnection::getQueue")
          traced.push_back(std::string(zynLogKindName(r.kind)) + " " + r.label + " " +
                           std::to_string(r.inserts.size()));
    }
    EXPECT_EQ(traced, c.expected);
    EXPECT_EQ(lock.released(), !c.connected);
  }
}

TEST_F(ZynVxHandleLockTest, GetAndBrowseAddressTheStartParametersQueueManagerPutTheOneGiven) {
  // Read at each acquire: a name that differs from the connection's only by its padding.
  ZynStartParameters::startParameters().setQueueManagerName(zs("QM1 "));
  struct Case {
    const char* label;
    Acquire acquire;
    const char* queueManager;
  };
  // The trailing blank tells the two sources of the name apart: a get that used the connection's
  // name would send QM1 without it.
  const Case cases[] = {
      {"get", [](ZynVxHandleLock& l) { l.acquireForGet(zs("IN"), true, nullptr, false); }, "QM1 "},
      {"browse", [](ZynVxHandleLock& l) { l.acquireForBrowse(zs("IN"), nullptr); }, "QM1 "},
      {"put elsewhere",
       [](ZynVxHandleLock& l) {
         l.acquireForPut(zs("QM2"), zs("FAR"), true, nullptr, false, false, nullptr, false);
       },
       "QM2"},
      {"put own",
       [](ZynVxHandleLock& l) {
         l.acquireForPut(ZynString(u""), zs("OUT"), true, nullptr, false, false, nullptr, false);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    {
      ZynVxHandleLock lock(&connection());
      c.acquire(lock);
      ASSERT_TRUE(lock.handle().open());
    }
    const auto opens = callsOf("VXOPEN");
    // The keys differ from row to row in queue manager, queue or type, so each row has to open for
    // itself.
    ASSERT_EQ(opens.size(), 1u);
    // The name must arrive as it was given: for the get that is QM1, one blank and 44 NULs.
    EXPECT_EQ(raw(opens[0].od->ObjectQMgrName, 48), nulPadded(c.queueManager, 48));
    // Given back under the same name: the entry is idle, not left in use.
    bool idle = false;
    // Entries of earlier rows are idle too, so the list is searched by queue manager name and not
    // just counted.
    for (auto i : connection().cache().idleList())
      if (connection().cache().entries()[static_cast<std::size_t>(i)].key.queueManagerName() ==
          zs(c.queueManager))
        idle = true;
    EXPECT_TRUE(idle);
  }
}

TEST_F(ZynVxHandleLockTest, TwoLocksOnOneQueueHoldOneHandleAndLeaveOneIdleEntry) {
  for (const AcquireCase& c : kAcquires) {
    SCOPED_TRACE(c.label);
    admin::clearCalls();
    {
      ZynVxHandleLock first(&connection());
      ZynVxHandleLock second(&connection());
      c.acquire(first);
      c.acquire(second);
      ASSERT_TRUE(first.handle().open());
      // The second acquire asks for a key that is already in use, and it shares the handle instead
      // of opening another.
      EXPECT_EQ(static_cast<std::int32_t>(second.handle()),
                static_cast<std::int32_t>(first.handle()));
      EXPECT_FALSE(second.released());
    }
    EXPECT_EQ(admin::callCount("VXOPEN"), 1);
    EXPECT_EQ(connection().cache().currentSize(), 1);
    // Both locks have given back by now, yet the shared entry must be on the idle list once only.
    EXPECT_EQ(idleCount(), 1u);
    // Empties the cache, so that the size of one checked above holds for the next kind as well.
    connection().cache().removeEntriesForThread();
  }
}

TEST_F(ZynVxHandleLockTest, AMovedFromLockGivesNothingBack) {
  // Declared outside the blocks below so that it outlives the other locks, and given a handle of
  // its own, which the move assignment has to deal with.
  ZynVxHandleLock target(&connection());
  target.acquireForBrowse(zs("OUT"), nullptr);
  ASSERT_TRUE(target.handle().open());
  {
    ZynVxHandleLock source(&connection());
    source.acquireForGet(zs("IN"), true, nullptr, false);
    const std::int32_t held = source.handle();
    {
      // Moving hands over the duty to give back along with the handle. Exactly one lock may have
      // it, or the entry would be freed twice.
      ZynVxHandleLock moved(std::move(source));
      EXPECT_TRUE(source.released());
      EXPECT_FALSE(moved.released());
      EXPECT_EQ(static_cast<std::int32_t>(moved.handle()), held);
      source.freeHandle();  // nothing it holds: the handle stays with the new owner
      EXPECT_EQ(idleCount(), 0u);

      // The target gives back what it held before it takes the moved handle.
      target = std::move(moved);
      EXPECT_TRUE(moved.released());
      EXPECT_EQ(static_cast<std::int32_t>(target.handle()), held);
      EXPECT_EQ(idleCount(), 1u);  // the browse handle
    }
    // The emptied lock has just been destroyed and added nothing. The get is still in use by the
    // target.
    EXPECT_EQ(idleCount(), 1u);
  }
  EXPECT_EQ(idleCount(), 1u);
  target.freeHandle();
  // The browse of OUT from before the assignment and the get of IN just given back.
  EXPECT_EQ(idleCount(), 2u);
}

TEST_F(ZynVxHandleLockTest, ALockWithoutAConnectionUsesTheCallingThreadsOne) {
  EXPECT_EQ(ZynVxHandleLock().getQMC(), &connection());
  // Giving a name in place of a connection leads to the same one.
  EXPECT_EQ(ZynVxHandleLock(zs("ignored")).getQMC(), &connection());

  std::int32_t key = 0;
  ZynVxConnection* used = nullptr;
  ZynVxConnection* ownOfThread = nullptr;
  bool opened = false;
  // The results are written through references and read only after the join, so no further locking
  // is needed.
  std::thread other([&] {
    key = ZynOsQuery::getThreadId();
    ZynVxHandleLock lock;
    used = lock.getQMC();
    lock.acquireForGet(zs("IN"), true, nullptr, false);
    opened = lock.handle().open();
    // Asked for with the same thread's key while the lock is still alive, to compare with the
    // connection the lock found by itself.
    ownOfThread = manager().getQueueManager(key, false, ZynString(u""));
  });
  other.join();
  EXPECT_NE(used, &connection());
  EXPECT_EQ(used, ownOfThread);
  EXPECT_TRUE(opened);
  ASSERT_NE(used, nullptr);
  // The lock ended with the thread's function, so its handle is idle on that thread's connection
  // and can still be inspected here.
  EXPECT_EQ(used->cache().idleList().size(), 1u);
  EXPECT_TRUE(liveEntries().empty());  // nothing on this thread's connection
  // Comes after the last use of the pointer, since this cleans up what the manager holds for the
  // finished thread.
  manager().threadCleanupInner(key);
}

}  // namespace
