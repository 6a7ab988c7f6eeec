// Messages: dynamic queues, order and matching, waits, browse and truncation, identity and
// context, conversion.
#include <algorithm>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "VxFixture.hpp"

namespace vxtest {
namespace {

// Fixture for queues made from models. SetUp defines a temporary and a permanent model on QM1 and
// opens the one connection that the helpers and tests share. Only tests that need a queue made
// from a model call fromModel with such a name.
class DynamicQueueTest : public VxTest {
 protected:
  void SetUp() override {
    // The base set-up runs first: the definitions below need QM1, and the tests rely on IN, OUT
    // and QM1.DLQ, which this fixture does not define itself.
    VxTest::SetUp();
    admin::defineQueue("QM1", {VX_BROKER_MODEL_QUEUE, admin::QueueKind::model});
    admin::QueueDefinition permanent{"PDQ.MODEL", admin::QueueKind::model};
    // This is the kind given to queues made from the model. The other model leaves it at its
    // default, which the tests expect to yield a temporary dynamic queue.
    permanent.modelDefinitionType = VXQDT_PERMANENT_DYNAMIC;
    admin::defineQueue("QM1", permanent);
    hconn = connect();
  }

  // Opens an object with DynamicQName set and hands back the handle. The open writes the resulting
  // name into the descriptor's ObjectName, which is why created is read from d after the call. It
  // also serves for plain queues and aliases, where the name must stay as given.
  std::int32_t fromModel(const std::string& model, const std::string& dynamicName,
                         Codes* codes = nullptr, std::string* created = nullptr) {
    VXOD d = od(model);
    name48(d.DynamicQName, dynamicName);
    std::int32_t h =
        open(hconn, model, VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE | VXOO_OUTPUT, codes, &d);
    if (created) *created = admin::fieldText(d.ObjectName, 48);
    return h;
  }

  // Reads the creation stamp of the instance behind a handle. The date takes 12 characters, padded
  // with blanks, and the time 8, so both fill the 20 bytes without a terminator. The string is
  // therefore built with an explicit length.
  std::string creation(std::int32_t hobj) {
    std::int32_t selectors[] = {VXCA_CREATION_DATE, VXCA_CREATION_TIME};
    char chars[20];
    Codes c;
    VXINQ(hconn, hobj, 2, selectors, 0, nullptr, 20, chars, &c.cc, &c.rc);
    EXPECT_TRUE(ok(c));
    return std::string(chars, 20);
  }

  std::int32_t hconn = -1;
};

TEST_F(DynamicQueueTest, AModelCreatesAQueueOfItsKindThatTheHandleRefersTo) {
  struct Case {
    const char* model;
    const char* dynamicName;
    std::int32_t definitionType;
    // True where the dynamic name ends in an asterisk, so that the queue manager completes it. A
    // name without one is used exactly as given.
    bool generated;
  };
  const Case cases[] = {
      {VX_BROKER_MODEL_QUEUE, "AVX.*", VXQDT_TEMPORARY_DYNAMIC, true},
      {"PDQ.MODEL", "AVX.*", VXQDT_PERMANENT_DYNAMIC, true},
      {"PDQ.MODEL", "MY.PDQ", VXQDT_PERMANENT_DYNAMIC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.dynamicName);
    Codes codes;
    std::string name;
    std::int32_t h = fromModel(c.model, c.dynamicName, &codes, &name);
    ASSERT_TRUE(ok(codes));
    if (c.generated) {
      // The part before the asterisk is kept as a prefix. AVX. has four characters, so a longer
      // name shows that something was added in place of the asterisk.
      EXPECT_EQ(name.rfind("AVX.", 0), 0u) << name;
      EXPECT_GT(name.size(), 4u);
    } else {
      EXPECT_EQ(name, c.dynamicName);
    }
    EXPECT_EQ(admin::definitionType("QM1", name), c.definitionType);
    // Asking through the handle shows that it refers to the new queue: the answer is the dynamic
    // kind, not that of a model.
    std::int32_t selector = VXIA_DEFINITION_TYPE, type = -1;
    VXINQ(hconn, h, 1, &selector, 1, &type, 0, nullptr, &codes.cc, &codes.rc);
    EXPECT_EQ(type, c.definitionType);
    // The message stays on the queue through the close, so the temporary queue is seen to go even
    // when it is not empty.
    ASSERT_TRUE(ok(put(hconn, h, "m")));
    EXPECT_EQ(admin::depth("QM1", name), 1);
    VXCLOSE(hconn, &h, VXCO_NONE, &codes.cc, &codes.rc);
    EXPECT_TRUE(ok(codes));
    // A close keeps a permanent dynamic queue; a temporary one goes with the handle.
    EXPECT_EQ(admin::queueExists("QM1", name), c.definitionType == VXQDT_PERMANENT_DYNAMIC);
  }
}

// Only the open of a model makes a queue and names it in ObjectName; any other open leaves the
// name as it was given, whatever DynamicQName holds.
TEST_F(DynamicQueueTest, OnlyAModelsOpenMakesAQueueAndWritesItsName) {
  admin::QueueDefinition alias{"ALIAS.IN", admin::QueueKind::alias};
  alias.baseName = "IN";
  admin::defineQueue("QM1", alias);
  const std::vector<std::string> before = admin::queueNames("QM1");
  // The names come back in ascending order. The insertion further down depends on that order.
  EXPECT_EQ(before, (std::vector<std::string>{"ALIAS.IN", "IN", "OUT", "PDQ.MODEL", "QM1.DLQ",
                                              VX_BROKER_MODEL_QUEUE}));
  for (const char* object : {"IN", "ALIAS.IN"}) {
    for (const char* dynamicName : {"MY.PDQ", "AVX.*"}) {
      SCOPED_TRACE(std::string(object) + " " + dynamicName);
      Codes codes;
      std::string name;
      std::int32_t h = fromModel(object, dynamicName, &codes, &name);
      ASSERT_TRUE(ok(codes));
      // For the alias too the name stays ALIAS.IN; it is not replaced by the name of its base, IN.
      EXPECT_EQ(name, object);
      VXCLOSE(hconn, &h, VXCO_NONE, &codes.cc, &codes.rc);
    }
  }
  EXPECT_EQ(admin::queueNames("QM1"), before);

  Codes codes;
  std::string made;
  std::int32_t h = fromModel("PDQ.MODEL", "AVX.*", &codes, &made);
  ASSERT_TRUE(ok(codes));
  std::vector<std::string> after = before;
  // Puts the new name at its sorted place so that the whole lists can be compared. A name starting
  // with AVX. falls between ALIAS.IN and IN.
  after.insert(std::upper_bound(after.begin(), after.end(), made), made);
  EXPECT_EQ(admin::queueNames("QM1"), after);
  // A permanent dynamic queue would outlive a plain close, so the delete option is what brings the
  // list back to its first state.
  VXCLOSE(hconn, &h, VXCO_DELETE_PURGE, &codes.cc, &codes.rc);
  EXPECT_TRUE(ok(codes));
  EXPECT_EQ(admin::queueNames("QM1"), before);
}

TEST_F(DynamicQueueTest, ExistingNamesDeletionAndCreationTimesPerInstance) {
  Codes codes;
  std::int32_t first = fromModel("PDQ.MODEL", "MY.PDQ", &codes);
  ASSERT_TRUE(ok(codes));
  std::string firstStamp = creation(first);
  // The test clock stands at 11:00:00 until it is moved. The two blanks pad the ten-character date
  // to 12.
  EXPECT_EQ(firstStamp, "2026-12-18  11.00.00");
  // MY.PDQ has no asterisk, so no other name can be generated and the second open of the model
  // collides with the queue already there.
  fromModel("PDQ.MODEL", "MY.PDQ", &codes);
  EXPECT_CODES(codes, VXCC_FAILED, VXRC_OBJECT_ALREADY_EXISTS);

  // Predefined queues are not deleted through a handle.
  std::int32_t predefined = open(hconn, "IN", VXOO_OUTPUT);
  VXCLOSE(hconn, &predefined, VXCO_DELETE_PURGE, &codes.cc, &codes.rc);
  EXPECT_CODES(codes, VXCC_FAILED, VXRC_OPTION_NOT_VALID_FOR_TYPE);

  ASSERT_TRUE(ok(put(hconn, first, "m")));
  // Opened before the deletion, so this handle is bound to the first instance. It is used again
  // once a second queue has the same name.
  std::int32_t other = open(hconn, "MY.PDQ", VXOO_OUTPUT);
  // A plain delete is refused while a message is on the queue. The refused close leaves the handle
  // open, so the next call can close the same handle with a purge.
  VXCLOSE(hconn, &first, VXCO_DELETE, &codes.cc, &codes.rc);
  EXPECT_CODES(codes, VXCC_FAILED, VXRC_Q_NOT_EMPTY);
  VXCLOSE(hconn, &first, VXCO_DELETE_PURGE, &codes.cc, &codes.rc);
  EXPECT_TRUE(ok(codes));
  EXPECT_FALSE(admin::queueExists("QM1", "MY.PDQ"));
  // A handle to the deleted instance answers 2052, even after the name is back.
  ZynClock::advance(61 * 1000000LL);
  std::int32_t second = fromModel("PDQ.MODEL", "MY.PDQ", &codes);
  ASSERT_TRUE(ok(codes));
  EXPECT_CODES(put(hconn, other, "m"), VXCC_FAILED, VXRC_Q_DELETED);
  EXPECT_EQ(creation(second), "2026-12-18  11.01.01");
  EXPECT_NE(creation(second), firstStamp);

  std::int32_t reopened = open(hconn, "MY.PDQ", VXOO_OUTPUT);
  // The administrative delete succeeds although handles to the queue are still open. Those handles
  // then report a deleted queue, while a new open by name reports an unknown object.
  EXPECT_TRUE(admin::deleteQueue("QM1", "MY.PDQ"));
  EXPECT_CODES(put(hconn, reopened, "m"), VXCC_FAILED, VXRC_Q_DELETED);
  open(hconn, "MY.PDQ", VXOO_OUTPUT, &codes);
  EXPECT_CODES(codes, VXCC_FAILED, VXRC_UNKNOWN_OBJECT_NAME);
}

// The put goes in through the alias, but the depth is counted on IN and the message is read back
// through a handle opened on IN directly.
TEST_F(DynamicQueueTest, AnAliasReadsItsBase) {
  admin::QueueDefinition alias{"ALIAS.IN", admin::QueueKind::alias};
  alias.baseName = "IN";
  admin::defineQueue("QM1", alias);
  std::int32_t viaAlias = open(hconn, "ALIAS.IN", VXOO_OUTPUT | VXOO_INPUT_AS_Q_DEF);
  ASSERT_TRUE(ok(put(hconn, viaAlias, "through the alias")));
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  std::int32_t base = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  EXPECT_EQ(get(hconn, base, 0).body, "through the alias");
}

using OrderTest = VxTest;

TEST_F(OrderTest, HighestPriorityFirstAndPutOrderWithinAPriority) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  // Priority -1 asks for the queue's default, which is 0 here. The order is thus e at 9, then b
  // and d at 5, then a, c and f at 0, each group in the order it was put.
  const std::pair<const char*, std::int32_t> puts[] = {{"a", 0}, {"b", 5}, {"c", 0},
                                                       {"d", 5}, {"e", 9}, {"f", -1}};
  for (auto& [body, priority] : puts) {
    VXMD d = md();
    d.Priority = priority;
    ASSERT_TRUE(ok(put(hconn, out, body, VXPMO_NO_SYNCPOINT, &d)));
  }
  std::string order;
  for (int i = 0; i < 6; ++i) order += get(hconn, in, VXGMO_NO_SYNCPOINT).body;
  EXPECT_EQ(order, "ebdacf");
  EXPECT_CODES(get(hconn, in, 0).codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
}

TEST_F(OrderTest, MatchByMsgIdAndCorrelIdWhereZeroMatchesAny) {
  // The reading handle only browses, so the three messages stay in place and each case searches
  // the same queue.
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_BROWSE);
  const char* correl[] = {"A", "B", "A"};
  std::vector<std::string> msgIds;
  for (int i = 0; i < 3; ++i) {
    VXMD d = md();
    id(d.CorrelId, correl[i]);
    ASSERT_TRUE(ok(put(hconn, out, std::to_string(i), VXPMO_NO_SYNCPOINT, &d)));
    // The put writes the generated MsgId back into the descriptor, which is how the test learns
    // the ids to match on.
    msgIds.push_back(idText(d.MsgId));
  }
  struct Case {
    std::int32_t match;
    std::string msgId, correlId;
    std::string expected;  // the body, or "" for none
  };
  // Messages 0 and 2 carry correlation id A and message 1 carries B. A therefore finds 0, the
  // first of the two, and the id of message 2 together with B finds none, since both ids must
  // match the same message.
  const Case cases[] = {
      {VXMO_MATCH_CORREL_ID, "", "B", "1"},
      {VXMO_MATCH_CORREL_ID, "", "A", "0"},
      {VXMO_MATCH_CORREL_ID, "", "", "0"},
      {VXMO_MATCH_CORREL_ID, "", "C", ""},
      {VXMO_MATCH_MSG_ID, msgIds[2], "", "2"},
      {VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID, msgIds[2], "B", ""},
      {VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID, msgIds[1], "B", "1"},
      {VXMO_NONE, msgIds[2], "B", "0"},  // no matching whatever the ids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.match) + " " + c.correlId);
    VXMD d = md();
    // The id is binary, so at most 24 bytes are copied by length. Where the case gives no id,
    // nothing is copied and the field stays as md() made it.
    std::memcpy(d.MsgId, c.msgId.data(), std::min<std::size_t>(24, c.msgId.size()));
    id(d.CorrelId, c.correlId);
    // Browse-first starts from the head of the queue each time, so no case depends on where the
    // one before left the cursor.
    Got g = get(hconn, in, VXGMO_BROWSE_FIRST, 1024, 0, c.match, &d);
    if (c.expected.empty()) {
      EXPECT_CODES(g.codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
    } else {
      EXPECT_TRUE(ok(g.codes));
      EXPECT_EQ(g.body, c.expected);
    }
  }
}

using WaitTest = VxTest;

// A waiting get wakes for its own queue: a put outside a unit of work, the commit of one made
// inside, the back-out of a get that returns the message; another queue's traffic comes first.
TEST_F(WaitTest, AWaitEndsWhenAMessageComesToItsQueue) {
  using Step = std::function<void(std::int32_t hconn)>;
  struct Case {
    const char* name;
    Step before;   // on the other connection, before the get waits
    Step deliver;  // on the other connection, while it waits
  };
  auto commit = [](std::int32_t h) {
    std::int32_t cc = 0, rc = 0;
    VXCMIT(h, &cc, &rc);
  };
  const std::vector<Case> cases = {
      {"put", [](std::int32_t) {},
       [](std::int32_t h) { put(h, open(h, "IN", VXOO_OUTPUT), "wake up"); }},
      {"committed put",
       [](std::int32_t h) { put(h, open(h, "IN", VXOO_OUTPUT), "wake up", VXPMO_SYNCPOINT); },
       commit},
      {"backed-out get",
       [](std::int32_t h) {
         put(h, open(h, "IN", VXOO_OUTPUT), "wake up");
         // The get must take the message into the unit of work before the main thread starts its
         // own get. Otherwise that get would find the message at once and would never wait for the
         // back-out.
         if (!ok(get(h, open(h, "IN", VXOO_INPUT_SHARED), VXGMO_SYNCPOINT).codes)) std::abort();
       },
       [](std::int32_t h) {
         std::int32_t cc = 0, rc = 0;
         VXBACK(h, &cc, &rc);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two signals fix the order: prepared says that the first step is done, and waiting says that
    // the getter is blocked. Only then may the other thread deliver.
    std::promise<void> prepared, waiting;
    std::thread other([&] {
      // The thread makes its own connection, because the commit and the back-out must act on the
      // unit of work of the same connection that did the first step.
      std::int32_t mine = connect();
      c.before(mine);
      prepared.set_value();
      waiting.get_future().wait();
      // A put to OUT while the getter waits on IN must not end the wait. Were the getter to answer
      // here, its body would not be the expected one.
      put(mine, open(mine, "OUT", VXOO_OUTPUT), "elsewhere");
      c.deliver(mine);
    });
    prepared.get_future().wait();
    std::int32_t hconn = connect();
    std::int32_t in = open(hconn, "IN", VXOO_INPUT_SHARED);
    Got got;
    std::thread getter([&] { got = get(hconn, in, VXGMO_WAIT, 1024, 30000); });
    // An expectation rather than an assertion: leaving the test here would destroy threads that
    // are still joinable, which ends the process, and the other thread would still be blocked on
    // waiting.
    EXPECT_TRUE(admin::waitForWaitingGets(1, std::chrono::seconds(10)));
    waiting.set_value();
    other.join();
    getter.join();
    EXPECT_TRUE(ok(got.codes));
    EXPECT_EQ(got.body, "wake up");
  }
}

// Arrivals count the messages that became new on the queue: a put outside a unit of work, a
// committed put and an administrative put, never a put backed out or a get backed out.
TEST_F(WaitTest, ArrivalsCountEachMessageThatCameOnce) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_SHARED);
  std::int32_t cc = 0, rc = 0;
  EXPECT_EQ(admin::arrivals("QM1", "IN"), 0u);
  put(hconn, out, "one");
  EXPECT_EQ(admin::arrivals("QM1", "IN"), 1u);
  put(hconn, out, "two", VXPMO_SYNCPOINT);
  put(hconn, out, "three", VXPMO_SYNCPOINT);
  // The two puts inside the unit of work do not count yet. The commit then adds both at once, from
  // 1 to 3.
  EXPECT_EQ(admin::arrivals("QM1", "IN"), 1u);
  VXCMIT(hconn, &cc, &rc);
  EXPECT_EQ(admin::arrivals("QM1", "IN"), 3u);
  // First a put is backed out, then a get. The first message never became visible and the second
  // only returns to its place, so the count stays at 3.
  put(hconn, out, "gone", VXPMO_SYNCPOINT);
  VXBACK(hconn, &cc, &rc);
  ASSERT_TRUE(ok(get(hconn, in, VXGMO_SYNCPOINT).codes));
  VXBACK(hconn, &cc, &rc);
  EXPECT_EQ(admin::arrivals("QM1", "IN"), 3u);
  admin::putMessage("QM1", "IN", md(), {'x'});
  EXPECT_EQ(admin::arrivals("QM1", "IN"), 4u);
  EXPECT_EQ(admin::arrivals("QM1", "OUT"), 0u);
  // A queue that does not exist answers zero instead of failing.
  EXPECT_EQ(admin::arrivals("QM1", "NO.SUCH.QUEUE"), 0u);
}

// A wait for a count of arrivals ends when the committed puts of another thread reach it; it
// ends false when its limit passes first or its queue is deleted.
TEST_F(WaitTest, AWaitForArrivalsEndsWhenTheCountIsReached) {
  // The count is taken before the putter starts, so the target of five more holds however fast
  // that thread runs.
  const std::uint64_t before = admin::arrivals("QM1", "IN");
  std::thread putter([] {
    std::int32_t h = connect();
    std::int32_t out = open(h, "IN", VXOO_OUTPUT);
    for (int i = 0; i < 5; ++i) {
      std::int32_t cc = 0, rc = 0;
      put(h, out, std::to_string(i), VXPMO_SYNCPOINT);
      VXCMIT(h, &cc, &rc);
    }
  });
  EXPECT_TRUE(admin::waitForArrivals("QM1", "IN", before + 5, std::chrono::seconds(30)));
  EXPECT_GE(admin::arrivals("QM1", "IN"), before + 5);
  putter.join();
  // With the putter joined, no sixth message can come, so the wait runs to its 20 millisecond
  // limit and answers false.
  EXPECT_FALSE(admin::waitForArrivals("QM1", "IN", before + 6, std::chrono::milliseconds(20)));

  // Starts as true so that the false seen after the join can only have come from the wait itself.
  bool ended = true;
  std::thread waiter(
      [&] { ended = admin::waitForArrivals("QM1", "OUT", 1, std::chrono::seconds(30)); });
  // The waiter may not have begun to wait yet: a deleted queue ends the wait either way.
  ASSERT_TRUE(admin::deleteQueue("QM1", "OUT"));
  waiter.join();
  EXPECT_FALSE(ended);
}

TEST_F(WaitTest, AWaitEndsWhenTheClockPassesItsDeadline) {
  std::int32_t hconn = connect();
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  Got got;
  std::thread getter([&] { got = get(hconn, in, VXGMO_WAIT, 1024, 60000); });
  // The clock may move only once the get is waiting. A get that began after the move would count
  // its 60 seconds from the later time and would outlast both moves.
  ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::seconds(10)));
  ZynClock::advance(59 * 1000000LL);
  vxClockMoved();
  // Not yet: the getter keeps waiting through the move.
  ASSERT_TRUE(admin::waitForWaitingGets(1, std::chrono::seconds(10)));
  // 59 and 2 seconds make 61, which is past the 60 second interval.
  ZynClock::advance(2 * 1000000LL);
  vxClockMoved();
  getter.join();
  EXPECT_CODES(got.codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
  // The whole wait takes place inside a single call; the get is not repeated while the clock
  // moves.
  EXPECT_EQ(admin::callCount("VXGET"), 1);
}

TEST_F(WaitTest, NoWaitOrAZeroIntervalAnswersAtOnce) {
  std::int32_t hconn = connect();
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  // With nothing on the queue, the wait option without an interval ends at once, and so does an
  // interval without the option.
  EXPECT_CODES(get(hconn, in, VXGMO_WAIT, 1024, 0).codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
  EXPECT_CODES(get(hconn, in, 0, 1024, 60000).codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
  // A fixed clock nobody moves still ends a short wait, on real time.
  EXPECT_CODES(get(hconn, in, VXGMO_WAIT, 1024, 20).codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
}

TEST_F(WaitTest, ExpiredMessagesAreNotGot) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  VXMD d = md();
  d.Expiry = 50;  // five seconds
  put(hconn, out, "short-lived", VXPMO_NO_SYNCPOINT, &d);
  put(hconn, out, "lasting");
  // Expiry is in tenths of a second, so 50 is used up after exactly five seconds: a message is
  // already gone at its limit, not just after it. It no longer counts in the depth either.
  ZynClock::advance(5 * 1000000LL);
  EXPECT_EQ(get(hconn, in, 0).body, "lasting");
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);
}

// A message that outlives one expiry sweep is still swept when its own time comes.
TEST_F(WaitTest, EachMessageExpiresInItsTimeWhateverSweptBefore) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF | VXOO_BROWSE);
  VXMD d = md();
  d.Expiry = 10;  // one second
  put(hconn, out, "first", VXPMO_NO_SYNCPOINT, &d);
  d.Expiry = 100;  // ten seconds
  put(hconn, out, "second", VXPMO_NO_SYNCPOINT, &d);
  // After two seconds only the first message, with its one second, has expired. The browse leaves
  // the second in place, and the next move brings the total to 12 seconds, past its ten.
  ZynClock::advance(2 * 1000000LL);
  EXPECT_EQ(get(hconn, in, VXGMO_BROWSE_FIRST).body, "second");
  ZynClock::advance(10 * 1000000LL);
  EXPECT_EQ(get(hconn, in, 0).codes.rc, VXRC_NO_MSG_AVAILABLE);
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);
}

using BrowseTest = VxTest;

TEST_F(BrowseTest, ATruncatedBrowseLeavesTheCursorAndTheMessage) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t browse = open(hconn, "IN", 0x2008);
  // Larger than the 4056-byte buffer used below, while its two neighbours fit, so only the middle
  // message is truncated.
  const std::string big(5000, 'x');
  for (const std::string& body : {std::string("one"), big, std::string("three")})
    put(hconn, out, body);

  EXPECT_EQ(get(hconn, browse, 0x2010, 4056).body, "one");
  // The failed browse still gives the full length, the first 4056 bytes and the descriptor. The
  // cursor stays before the message, so the caller can size a new buffer and ask for the next one
  // again.
  Got truncated = get(hconn, browse, 0x2020, 4056);
  EXPECT_CODES(truncated.codes, VXCC_FAILED, VXRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(truncated.dataLength, 5000);
  EXPECT_EQ(truncated.body, std::string(4056, 'x'));
  EXPECT_EQ(admin::fieldText(truncated.md.PutApplName, 28), "vxapp");  // descriptor filled
  // The same browse-next into a buffer of DataLength + 364 bytes gets the same message.
  Got again = get(hconn, browse, 0x2020, truncated.dataLength + 364);
  EXPECT_TRUE(ok(again.codes));
  EXPECT_EQ(again.body, big);
  // The successful browse did move the cursor, so the following one reaches the third message.
  EXPECT_EQ(get(hconn, browse, 0x2020).body, "three");
  EXPECT_CODES(get(hconn, browse, 0x2020).codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
  // Browse-first restarts; browsing took nothing.
  EXPECT_EQ(get(hconn, browse, 0x2010).body, "one");
  EXPECT_EQ(admin::depth("QM1", "IN"), 3);
}

TEST_F(BrowseTest, ATruncatedGetStaysUnlessTruncationIsAccepted) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  put(hconn, out, std::string(2000, 'y'));
  // Waiting does not help here: a message is present, so the get fails for its size at once and
  // leaves it on the queue.
  Got failed = get(hconn, in, 0x2001, 1024, 5000);
  EXPECT_CODES(failed.codes, VXCC_FAILED, VXRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(failed.dataLength, 2000);
  EXPECT_EQ(admin::depth("QM1", "IN"), 1);
  // The second get, as the reader makes it: WAIT dropped, exactly DataLength bytes.
  Got second = get(hconn, in, 0x2000, failed.dataLength);
  EXPECT_TRUE(ok(second.codes));
  EXPECT_EQ(second.body.size(), 2000u);

  put(hconn, out, std::string(2000, 'z'));
  // Accepting truncation takes the message off the queue with only ten bytes delivered; the
  // remaining 1990 are lost. The length returned is still the full 2000.
  Got accepted = get(hconn, in, VXGMO_ACCEPT_TRUNCATED_MSG, 10);
  EXPECT_CODES(accepted.codes, VXCC_WARNING, VXRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(accepted.body, std::string(10, 'z'));
  EXPECT_EQ(accepted.dataLength, 2000);
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);
}

TEST_F(BrowseTest, BadLengthsAndStructuresAreRefused) {
  std::int32_t hconn = connect();
  std::int32_t h = open(hconn, "IN", VXOO_OUTPUT | VXOO_INPUT_AS_Q_DEF);
  // The message is there so that a refusal comes from the bad argument and not from an empty
  // queue. None of the refused gets takes it, as the last get still finds it.
  put(hconn, h, "m");
  VXMD d = md();
  VXGMO o = gmo(0);
  std::int32_t length = -1;
  Codes c;
  char buffer[8];
  VXGET(hconn, h, &d, &o, -1, buffer, &length, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_BUFFER_LENGTH_ERROR);
  VXGET(hconn, h, &d, &o, 8, nullptr, &length, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_BUFFER_ERROR);
  VXGET(hconn, h, &d, &o, 8, buffer, nullptr, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_DATA_LENGTH_ERROR);
  VXGET(hconn, h, nullptr, &o, 8, buffer, &length, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_MD_ERROR);
  o.StrucId[0] = 'X';
  VXGET(hconn, h, &d, &o, 8, buffer, &length, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_GMO_ERROR);
  // The options are built anew because the structure id was spoiled above. Asking for a get both
  // inside and outside a unit of work is a contradiction and is refused.
  o = gmo(VXGMO_SYNCPOINT | VXGMO_NO_SYNCPOINT);
  VXGET(hconn, h, &d, &o, 8, buffer, &length, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_OPTIONS_ERROR);
  VXPMO p = pmo(0);
  VXPUT(hconn, h, &d, &p, -5, buffer, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_BUFFER_LENGTH_ERROR);
  VXPUT(hconn, h, &d, &p, 5, nullptr, &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_BUFFER_ERROR);
  // A version-1 descriptor is written no further than its own fields.
  VXMD v1 = md();
  v1.Version = 1;
  // GroupId lies beyond the fields of a version-1 descriptor. The pattern would be overwritten if
  // the get filled in the longer layout.
  std::memset(v1.GroupId, 0xAB, 24);
  o = gmo(0);
  VXGET(hconn, h, &v1, &o, 8, buffer, &length, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  EXPECT_EQ(v1.GroupId[0], 0xAB);
  EXPECT_EQ(v1.Version, 1);
}

using IdentityTest = VxTest;

TEST_F(IdentityTest, GeneratedIdsAndSuppliedContextGoBackToTheCaller) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    // Each put starts from a fresh descriptor. Reusing one would hand in the id returned by the
    // previous put, and the set would not reach 50.
    VXMD d = md();
    ASSERT_TRUE(ok(put(hconn, out, "m", VXPMO_NO_SYNCPOINT, &d)));
    EXPECT_FALSE(std::all_of(d.MsgId, d.MsgId + 24, [](std::uint8_t b) { return b == 0; }));
    ids.insert(idText(d.MsgId));
    // The date and time fields fill their eight characters with no terminator. The time ends in
    // hundredths of a second, so 11:00:00 reads 11000000.
    EXPECT_EQ(std::string(d.PutDate, 8), "20261218");
    EXPECT_EQ(std::string(d.PutTime, 8), "11000000");
    EXPECT_EQ(admin::fieldText(d.PutApplName, 28), "vxapp");
    EXPECT_EQ(admin::fieldText(d.UserIdentifier, 12), "vxuser");
  }
  EXPECT_EQ(ids.size(), 50u);

  VXMD chosen = md();
  id(chosen.MsgId, "MINE");
  // The two ids are treated apart: the MsgId supplied is kept, while the option has a new CorrelId
  // generated. The caller and the stored message must show the same one.
  ASSERT_TRUE(ok(put(hconn, out, "m", VXPMO_NEW_CORREL_ID, &chosen)));
  EXPECT_EQ(idText(chosen.MsgId).substr(0, 4), "MINE");
  EXPECT_FALSE(
      std::all_of(chosen.CorrelId, chosen.CorrelId + 24, [](std::uint8_t b) { return b == 0; }));
  auto stored = admin::messages("QM1", "IN");
  EXPECT_EQ(idText(stored.back().descriptor.CorrelId), idText(chosen.CorrelId));
}

TEST_F(IdentityTest, ContextOptionsOnPut) {
  std::int32_t hconn = connect();
  // Setting the whole context on a put also has to be asked for when the queue is opened.
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT | VXOO_SET_ALL_CONTEXT);
  std::int32_t in = open(hconn, "IN", 0x20A1);
  std::int32_t requeue = open(hconn, "OUT", VXOO_OUTPUT | VXOO_SET_ALL_CONTEXT);
  VXMD given = md();
  given.PutApplType = VUZA_BROKER;
  admin::setField(given.PutApplName, 28, "BROKER");
  std::memcpy(given.PutDate, "19991231", 8);
  std::memcpy(given.PutTime, "23595900", 8);
  admin::setField(given.UserIdentifier, 12, "carol");
  ASSERT_TRUE(ok(put(hconn, out, "m", VXPMO_SET_ALL_CONTEXT, &given)));
  Got got = get(hconn, in, VXGMO_NO_SYNCPOINT);
  EXPECT_EQ(got.md.PutApplType, VUZA_BROKER);
  EXPECT_EQ(std::string(got.md.PutDate, 8), "19991231");
  EXPECT_EQ(admin::fieldText(got.md.UserIdentifier, 12), "carol");

  // Pass-all carries the context of the message last got on the input handle.
  VXMD passed = md();
  VXPMO p = pmo(VXPMO_PASS_ALL_CONTEXT | VXPMO_SYNCPOINT, in);
  Codes c;
  VXPUT(hconn, requeue, &passed, &p, 1, "m", &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  // The time is that of the message got before, not the 11:00:00 of the test clock, so the context
  // was carried over and also written back to the caller.
  EXPECT_EQ(std::string(passed.PutTime, 8), "23595900");
  p.Context = out;  // nothing was got on it
  VXPUT(hconn, requeue, &passed, &p, 1, "m", &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_CONTEXT_NOT_AVAILABLE);
  // A number that is no open handle gives another reason than an open handle with no message got
  // on it.
  p.Context = 9999;
  VXPUT(hconn, requeue, &passed, &p, 1, "m", &c.cc, &c.rc);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_CONTEXT_HANDLE_ERROR);

  // Set-identity keeps the identity given and supplies the origin.
  VXMD identity = given;
  // The copy still holds the id returned by the first put. Clearing it lets this message have one
  // of its own.
  std::memset(identity.MsgId, 0, 24);
  ASSERT_TRUE(ok(put(hconn, out, "m", VXPMO_SET_IDENTITY_CONTEXT, &identity)));
  EXPECT_EQ(admin::fieldText(identity.UserIdentifier, 12), "carol");
  EXPECT_EQ(std::string(identity.PutDate, 8), "20261218");
}

using ConversionTest = VxTest;

TEST_F(ConversionTest, StringMessagesAreConvertedOnGet) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  // The same word takes four bytes in 819 and five in 1208. The case with a four-byte buffer
  // depends on that difference.
  const std::string latin1 = "caf\xE9";  // 819
  const std::string utf8 = "caf\xC3\xA9";
  // Puts the 819 bytes under the given format. The character set in the descriptor only labels the
  // data on a put. Format is a field of eight characters without a terminator, so exactly eight
  // are copied.
  auto putString = [&](const std::string& format) {
    VXMD d = md();
    d.CodedCharSetId = 819;
    std::memcpy(d.Format, format.data(), 8);
    put(hconn, out, latin1, VXPMO_NO_SYNCPOINT, &d);
  };
  struct Case {
    const char* format;
    std::int32_t target;
    std::int32_t bufferLength;
    std::int32_t cc, rc;
    std::string body;
    std::int32_t ccsid;
  };
  const Case cases[] = {
      {VXFMT_STRING, 1208, 100, VXCC_OK, VXRC_NONE, utf8, 1208},
      {VXFMT_STRING, 0, 100, VXCC_OK, VXRC_NONE, latin1, 819},  // 0: the queue manager's
      {VXFMT_STRING, 1208, 4, VXCC_WARNING, VXRC_CONVERTED_MSG_TOO_BIG, latin1, 819},
      {VXFMT_STRING, 99999, 100, VXCC_WARNING, VXRC_NOT_CONVERTED, latin1, 819},
      {VXFMT_NONE, 1208, 100, VXCC_OK, VXRC_NONE, latin1, 819},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + std::to_string(c.target));
    putString(c.format);
    VXMD d = md();
    // On the way in this field names the character set wanted; on the way out it tells which one
    // the body is really in.
    d.CodedCharSetId = c.target;
    Got g = get(hconn, in, VXGMO_CONVERT, c.bufferLength, 0, 0, &d);
    EXPECT_CODES(g.codes, c.cc, c.rc);
    EXPECT_EQ(g.body, c.body);
    EXPECT_EQ(g.md.CodedCharSetId, c.ccsid);
    EXPECT_EQ(admin::depth("QM1", "IN"), 0);  // taken in every case
  }
}

TEST_F(ConversionTest, ConvertCharactersCall) {
  std::int32_t hconn = connect();
  const std::string utf8 = "caf\xC3\xA9";
  struct Case {
    std::int32_t source, target, targetLength;
    std::int32_t cc, rc;
    std::int32_t dataLength;
    std::string out;
  };
  const Case cases[] = {
      {1208, 500, 10, VXCC_OK, VXRC_NONE, 4, "\x83\x81\x86\x51"},
      {1208, 819, 10, VXCC_OK, VXRC_NONE, 4, "caf\xE9"},
      {1208, 1208, 5, VXCC_OK, VXRC_NONE, 5, utf8},
      {1208, 1200, 4, VXCC_FAILED, VXRC_CONVERTED_STRING_TOO_BIG, 8, ""},
      {99999, 819, 10, VXCC_FAILED, VXRC_SOURCE_CCSID_ERROR, -1, ""},
      {1208, 99999, 10, VXCC_FAILED, VXRC_TARGET_CCSID_ERROR, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + "->" + std::to_string(c.target));
    std::vector<char> target(static_cast<std::size_t>(c.targetLength));
    // Still -1 after the two calls with an unknown character set, which shows that they leave the
    // length untouched.
    std::int32_t length = -1;
    Codes codes;
    VXXCNVC(hconn, 0x220, c.source, static_cast<std::int32_t>(utf8.size()), utf8.data(), c.target,
            c.targetLength, target.data(), &length, &codes.cc, &codes.rc);
    EXPECT_CODES(codes, c.cc, c.rc);
    EXPECT_EQ(length, c.dataLength);
    // The target is compared only after a success, and only for the length returned, since the
    // buffer may be longer than the result.
    if (c.cc == VXCC_OK) {
      EXPECT_EQ(std::string(target.data(), static_cast<std::size_t>(length)), c.out);
    }
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The reader's path after a too-big conversion: the get leaves the string as it was put and the
// caller converts it itself.
TEST_F(ConversionTest, AForcedTooBigConversionLeavesTheStringForTheCaller) {
  std::int32_t hconn = connect();
  std::int32_t out = open(hconn, "IN", VXOO_OUTPUT);
  std::int32_t in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  for (std::int32_t reason : {VXRC_CONVERTED_MSG_TOO_BIG, VXRC_CONVERTED_STRING_TOO_BIG}) {
    SCOPED_TRACE(reason);
    VXMD d = md();
    d.CodedCharSetId = 819;
    std::memcpy(d.Format, VXFMT_STRING, 8);
    put(hconn, out, "caf\xE9", VXPMO_NO_SYNCPOINT, &d);
    admin::FaultRule rule;
    rule.call = "VXGET";
    rule.compCode = VXCC_WARNING;
    rule.reason = reason;
    // The call is really made, so the message is taken, but it is left unconverted and the forced
    // reason is returned. The 100-byte buffer would have held the five converted bytes, so the
    // warning comes from the rule alone.
    rule.performCall = true;
    rule.unconverted = true;
    admin::addFault(rule);
    VXMD target = md();
    target.CodedCharSetId = 1208;
    Got g = get(hconn, in, VXGMO_CONVERT, 100, 0, 0, &target);
    EXPECT_CODES(g.codes, VXCC_WARNING, reason);
    EXPECT_EQ(g.body, "caf\xE9");
    EXPECT_EQ(g.md.CodedCharSetId, 819);
    // A character from 819 takes at most two bytes in 1208, so twice the length is always enough:
    // 8 bytes here, of which 5 are used.
    std::vector<char> converted(2 * g.body.size());
    std::int32_t length = -1;
    Codes c;
    // The source character set is the one the get returned, which describes the unconverted body,
    // not the 1208 that was asked for.
    VXXCNVC(hconn, 0x220, g.md.CodedCharSetId, static_cast<std::int32_t>(g.body.size()),
            g.body.data(), 1208, static_cast<std::int32_t>(converted.size()), converted.data(),
            &length, &c.cc, &c.rc);
    EXPECT_TRUE(ok(c));
    EXPECT_EQ(std::string(converted.data(), static_cast<std::size_t>(length)), "caf\xC3\xA9");
  }
}

}  // namespace
}  // namespace vxtest
