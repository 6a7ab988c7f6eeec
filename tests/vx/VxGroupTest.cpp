// Groups and segments under logical order, complete-message and all-messages-available gets;
// expiry counted down; exclusive input; a library file without the internal entry points.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "VxFixture.hpp"
#include "VxLpi.hpp"

namespace vxtest {
namespace {

// One message as put: its body, group, sequence number, offset and flags.
struct Sent {
  std::string body;
  std::string group;  // "" for none
  // Segments of one message share its group and sequence number and differ in offset: "hel" at 0
  // is followed by "lo" at 3.
  std::int32_t seq = 1;
  std::int32_t offset = 0;
  std::int32_t flags = VXMF_NONE;
};

// One get as expected: the body, or "" for 2033, the statuses the VXGMO reports and the
// message's BackoutCount.
struct Expected {
  // Because empty text stands for no message, a message with an empty body cannot be expected
  // through this type.
  std::string body;
  char groupStatus = VXGS_NOT_IN_GROUP;
  char segmentStatus = VXSS_NOT_A_SEGMENT;
  std::int32_t backoutCount = 0;
};

// Puts and gets on queue IN through two handles of one connection. The position in logical order
// belongs to the input handle, which is why a test that starts afresh has to reopen it and not
// just empty the queue.
class GroupTest : public VxTest {
 protected:
  void SetUp() override {
    // The base class defines QM1 and its queues, which the connect and opens below need.
    VxTest::SetUp();
    hconn = connect();
    out = open(hconn, "IN", VXOO_OUTPUT);
    in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  }

  // Puts outside sync point, so the message can be got at once and a later back-out does not
  // remove it. A failed ASSERT leaves only this helper; the calling test carries on.
  void send(const Sent& p) {
    VXMD d = md();
    id(d.GroupId, p.group);
    d.MsgSeqNumber = p.seq;
    d.Offset = p.offset;
    d.MsgFlags = p.flags;
    ASSERT_TRUE(ok(put(hconn, out, p.body, VXPMO_NO_SYNCPOINT, &d)));
  }

  // A get that also hands back the VXGMO as the call left it.
  Got getWith(std::int32_t options, VXGMO& o, std::int32_t bufferLength = 1024) {
    return getFrom(in, options, o, bufferLength);
  }

  // Overwrites o with a fresh structure before the call, so the statuses read from it afterwards
  // cannot come from an earlier get. The descriptor is fresh too, with no match options in use.
  Got getFrom(std::int32_t hobj, std::int32_t options, VXGMO& o, std::int32_t bufferLength = 1024) {
    Got g;
    g.md = md();
    o = gmo(options);
    std::vector<char> buffer(static_cast<std::size_t>(bufferLength) + 1);
    VXGET(hconn, hobj, &g.md, &o, bufferLength, buffer.data(), &g.dataLength, &g.codes.cc,
          &g.codes.rc);
    if (g.dataLength > 0) g.body.assign(buffer.data(), std::min(g.dataLength, bufferLength));
    return g;
  }

  void expectGets(std::int32_t options, const std::vector<Expected>& expected) {
    expectGetsFrom(in, options, expected);
  }

  // The gets really consume messages, so the expectations are in arrival order and a wrong one
  // usually upsets those after it. The trace gives the index of the get that failed.
  void expectGetsFrom(std::int32_t hobj, std::int32_t options,
                      const std::vector<Expected>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("get " + std::to_string(i));
      VXGMO o{};
      Got g = getFrom(hobj, options, o);
      const Expected& e = expected[i];
      // On 2033 there is no message to compare, so the body, statuses and backout count are
      // skipped.
      if (e.body.empty()) {
        EXPECT_CODES(g.codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
        continue;
      }
      EXPECT_TRUE(ok(g.codes));
      EXPECT_EQ(g.body, e.body);
      EXPECT_EQ(o.GroupStatus, e.groupStatus);
      EXPECT_EQ(o.SegmentStatus, e.segmentStatus);
      EXPECT_EQ(g.md.BackoutCount, e.backoutCount);
    }
  }

  // Empties the queue and reopens the input handle, which forgets any group it was in.
  void drain() {
    // Leaves out logical order, so messages of incomplete groups are taken as well. Stops at the
    // first get that is not fully ok.
    while (ok(get(hconn, in, VXGMO_NO_SYNCPOINT).codes)) {
    }
    Codes c;
    VXCLOSE(hconn, &in, VXCO_NONE, &c.cc, &c.rc);
    in = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  }

  std::int32_t hconn = -1, out = -1, in = -1;
};

// Gets with these options are final at once, so a later back-out does not return their messages.
constexpr std::int32_t kLogical = VXGMO_LOGICAL_ORDER | VXGMO_NO_SYNCPOINT;
constexpr std::int32_t kInGroup = VXMF_MSG_IN_GROUP;
// Used alone, without kInGroup: the message still belongs to its group and is reported with status
// 'L'.
constexpr std::int32_t kLastInGroup = VXMF_LAST_MSG_IN_GROUP;

TEST_F(GroupTest, LogicalOrderTakesAGroupInSequenceAndReportsItsStatus) {
  // Put out of order, with an ungrouped message between.
  const std::vector<Sent> puts = {{"b", "G1", 2, 0, kInGroup},
                                  Sent{"p", "", 1, 0, VXMF_NONE},
                                  {"a", "G1", 1, 0, kInGroup},
                                  {"c", "G1", 3, 0, kLastInGroup}};
  struct Case {
    const char* name;
    std::int32_t options;
    std::vector<Expected> gets;
  };
  // In logical order "b" cannot open G1 because its sequence number is 2, so "p" is the first
  // message that will do; "a", "b" and "c" follow by number. In queue order the messages come as
  // they were put, and only the reported statuses show the group.
  const Case cases[] = {
      {"logical order", kLogical, {{"p"}, {"a", 'G'}, {"b", 'G'}, {"c", 'L'}, {""}}},
      {"queue order", VXGMO_NO_SYNCPOINT, {{"b", 'G'}, {"p"}, {"a", 'G'}, {"c", 'L'}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Sent& p : puts) send(p);
    expectGets(c.options, c.gets);
    drain();
  }
}

// After "a" the handle waits for sequence number 2, so neither "c" nor the ungrouped message is
// given out although both are on the queue. Once "b" arrives, the group runs to its end and
// "other" becomes available.
TEST_F(GroupTest, InsideAGroupOnlyItsNextMessageWillDo) {
  send({"a", "G1", 1, 0, kInGroup});
  send({"c", "G1", 3, 0, kLastInGroup});
  send({"other", "", 1, 0, VXMF_NONE});
  expectGets(kLogical, {{"a", 'G'}, {""}});
  send({"b", "G1", 2, 0, kInGroup});
  expectGets(kLogical, {{"b", 'G'}, {"c", 'L'}, {"other"}});
}

TEST_F(GroupTest, AllMessagesAvailableWaitsForTheLastMessageOfAGroup) {
  struct Case {
    const char* name;
    std::vector<Sent> puts;
    std::string expected;  // the first message got, or "" for 2033
  };
  // "a gap" has sequence numbers 1 and 3, so having the last message is not enough. In "a segment
  // missing", "a" covers byte 0 and "z" starts at offset 2: byte 1 is absent, and message 1 keeps
  // the whole group back.
  const Case cases[] = {
      {"first only", {{"a", "G1", 1, 0, kInGroup}}, ""},
      {"no last", {{"a", "G1", 1, 0, kInGroup}, {"b", "G1", 2, 0, kInGroup}}, ""},
      {"a gap", {{"a", "G1", 1, 0, kInGroup}, {"c", "G1", 3, 0, kLastInGroup}}, ""},
      {"complete",
       {{"a", "G1", 1, 0, kInGroup}, {"c", "G1", 3, 0, kLastInGroup}, {"b", "G1", 2, 0, kInGroup}},
       "a"},
      {"incomplete group skipped",
       {{"a", "G1", 1, 0, kInGroup}, {"plain", "", 1, 0, VXMF_NONE}},
       "plain"},
      {"a segment missing",
       {{"a", "G1", 1, 0, kInGroup | VXMF_SEGMENT},
        {"z", "G1", 1, 2, kInGroup | VXMF_LAST_SEGMENT},
        {"b", "G1", 2, 0, kLastInGroup}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Sent& p : c.puts) send(p);
    // Availability is judged the same way with and without logical order, so one expected answer
    // serves both option sets.
    for (std::int32_t options :
         {kLogical | VXGMO_ALL_MSGS_AVAILABLE, VXGMO_NO_SYNCPOINT | VXGMO_ALL_MSGS_AVAILABLE}) {
      SCOPED_TRACE(options);
      for (const Sent& p : c.puts) send(p);
      VXGMO o{};
      Got g = getWith(options, o);
      if (c.expected.empty()) {
        EXPECT_CODES(g.codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
      } else {
        EXPECT_TRUE(ok(g.codes));
        EXPECT_EQ(g.body, c.expected);
      }
      // What is left of an incomplete group must go, or the next round could complete it by
      // accident.
      drain();
    }
  }
}

TEST_F(GroupTest, SegmentsComeOneByOneOrJoinedAsOneMessage) {
  // The second offset equals the length of the first body: "hel" fills bytes 0 to 2 and "lo"
  // starts at 3. A gap there would make the message incomplete.
  const std::vector<Sent> segments = {{"hel", "S1", 1, 0, VXMF_SEGMENT},
                                      {"lo", "S1", 1, 3, VXMF_LAST_SEGMENT}};
  struct Case {
    const char* name;
    std::int32_t options;
    std::vector<Expected> gets;
  };
  const Case cases[] = {
      {"logical order", kLogical, {{"hel", ' ', 'S'}, {"lo", ' ', 'L'}, {""}}},
      {"complete message", kLogical | VXGMO_COMPLETE_MSG, {{"hello"}, {""}}},
      {"complete message in queue order", VXGMO_COMPLETE_MSG, {{"hello"}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Sent& p : segments) send(p);
    expectGets(c.options, c.gets);
    // Joining hands over one message but has to remove both segments from the queue.
    EXPECT_EQ(admin::depth("QM1", "IN"), 0);
    drain();
  }

  // The joined descriptor is that of a whole message.
  for (const Sent& p : segments) send(p);
  VXGMO o{};
  Got joined = getWith(VXGMO_COMPLETE_MSG, o);
  EXPECT_EQ(joined.body, "hello");
  // The segments' own offsets and segment flags must not show through, or a reader would take the
  // joined message for a part.
  EXPECT_EQ(joined.md.Offset, 0);
  EXPECT_EQ(joined.md.MsgFlags & (VXMF_SEGMENT | VXMF_LAST_SEGMENT), 0);

  // Not all segments there: nothing; too small a buffer: 2080 and every segment stays.
  send(segments[0]);
  // With just the first segment there, a complete-message get finds nothing and leaves that
  // segment in place for the step that follows.
  EXPECT_CODES(getWith(VXGMO_COMPLETE_MSG, o).codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
  send(segments[1]);
  Got truncated = getWith(VXGMO_COMPLETE_MSG, o, 3);
  EXPECT_CODES(truncated.codes, VXCC_FAILED, VXRC_TRUNCATED_MSG_FAILED);
  // The length reported is that of the joined message, 3 + 2 = 5, not the 3 bytes that fit, so a
  // caller can retry with a large enough buffer.
  EXPECT_EQ(truncated.dataLength, 5);
  EXPECT_EQ(admin::depth("QM1", "IN"), 2);
}

TEST_F(GroupTest, ASegmentedMessageInsideAGroup) {
  // Message 2 of the group is split into "yy" at offset 0 and "z" at offset 2, and its end is put
  // first, so a get has to order by sequence number and then by offset.
  const std::vector<Sent> puts = {
      {"z", "G2", 2, 2, kLastInGroup | VXMF_LAST_SEGMENT},
      {"x", "G2", 1, 0, kInGroup},
      {"yy", "G2", 2, 0, kLastInGroup | VXMF_SEGMENT},
  };
  struct Case {
    const char* name;
    std::int32_t options;
    std::vector<Expected> gets;
  };
  // Both segments carry the last-in-group flag, so each reports group status 'L' while the segment
  // status goes from 'S' to 'L'. Joined, they are one message "yyz" with no segment status.
  const Case cases[] = {
      {"by segment", kLogical, {{"x", 'G'}, {"yy", 'L', 'S'}, {"z", 'L', 'L'}, {""}}},
      {"joined", kLogical | VXGMO_COMPLETE_MSG, {{"x", 'G'}, {"yyz", 'L'}, {""}}},
      {"joined once complete",
       kLogical | VXGMO_COMPLETE_MSG | VXGMO_ALL_MSGS_AVAILABLE,
       {{"x", 'G'}, {"yyz", 'L'}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Sent& p : puts) send(p);
    expectGets(c.options, c.gets);
    drain();
  }
}

// Under sync point a back-out returns a handle's logical order to where it stood when the unit
// of work began: a group committed in part continues with the message backed out.
TEST_F(GroupTest, ABackOutReturnsLogicalOrderToWhereTheUnitBegan) {
  constexpr std::int32_t kUnderSyncPoint = VXGMO_LOGICAL_ORDER | VXGMO_SYNCPOINT;
  // Each step a get under sync point ('s') or without ('n'), a commit ('C') or a back-out ('B').
  struct Case {
    const char* name;
    std::vector<Sent> puts;
    std::string steps;
    std::vector<Expected> then;  // the logical gets after the steps
  };
  const std::vector<Sent> g1 = {
      {"a", "G1", 1, 0, kInGroup}, {"b", "G1", 2, 0, kInGroup}, {"c", "G1", 3, 0, kLastInGroup}};
  std::vector<Sent> twoGroups = g1;
  twoGroups.push_back({"x", "G2", 1, 0, kInGroup});
  twoGroups.push_back({"y", "G2", 2, 0, kLastInGroup});
  // In "sCsssB", "a" is committed, then "b", "c" and "x" are got and backed out. The handle
  // returns from G2 to its place after "a", so those three come again with a backout count of 1,
  // while "y", never got before, has 0. In "nsB", "a" was taken outside the unit and stays gone.
  const Case cases[] = {
      {"unit began before the group", g1, "ssB", {{"a", 'G', ' ', 1}, {"b", 'G', ' ', 1}}},
      {"first committed, second backed out", g1, "sCsB", {{"b", 'G', ' ', 1}, {"c", 'L'}, {""}}},
      {"first got without sync point", g1, "nsB", {{"b", 'G', ' ', 1}, {"c", 'L'}}},
      {"unit ran into the next group",
       twoGroups,
       "sCsssB",
       {{"b", 'G', ' ', 1}, {"c", 'L', ' ', 1}, {"x", 'G', ' ', 1}, {"y", 'L'}, {""}}},
      {"a commit after a back-out is the new start", g1, "sCsBsCsB", {{"c", 'L', ' ', 1}, {""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Sent& p : c.puts) send(p);
    for (char step : c.steps) {
      SCOPED_TRACE(std::string("step ") + step);
      Codes codes;
      if (step == 'C') {
        VXCMIT(hconn, &codes.cc, &codes.rc);
      } else if (step == 'B') {
        VXBACK(hconn, &codes.cc, &codes.rc);
      } else {
        VXGMO o{};
        codes = getWith(step == 's' ? kUnderSyncPoint : kLogical, o).codes;
      }
      // This ASSERT stands in the test body itself, so a failing step ends the test with its
      // remaining cases.
      ASSERT_TRUE(ok(codes));
    }
    // These gets continue on the same handle without a reopen, because the position left by the
    // steps is what is being checked.
    expectGets(kUnderSyncPoint, c.then);
    Codes codes;
    // Ends the unit that the gets above opened. Left open, it would be carried into the next case,
    // whose back-out would then return these messages too.
    VXCMIT(hconn, &codes.cc, &codes.rc);
    drain();
  }
}

// Each handle keeps its own position across a back-out: one that took nothing in the unit keeps
// where it is, one that did goes back to where it began.
TEST_F(GroupTest, EachHandleOfAConnectionKeepsItsOwnPositionAcrossABackOut) {
  std::int32_t second = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  std::int32_t third = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF);
  for (const char* group : {"G1", "G2", "G3"}) {
    send({std::string(group) + "a", group, 1, 0, kInGroup});
    send({std::string(group) + "b", group, 2, 0, kLastInGroup});
  }
  constexpr std::int32_t kUnderSyncPoint = VXGMO_LOGICAL_ORDER | VXGMO_SYNCPOINT;
  // Each handle opens a different group: once G1a is taken, G1b cannot start a group, so the next
  // handle gets G2a and the third G3a. The third reads outside sync point and so has no part in
  // the unit.
  expectGetsFrom(in, kUnderSyncPoint, {{"G1a", 'G'}});
  expectGetsFrom(second, kUnderSyncPoint, {{"G2a", 'G'}});
  expectGetsFrom(third, kLogical, {{"G3a", 'G'}});
  Codes c;
  // Commits the first messages of G1 and G2, which makes "after the first message" the place that
  // the later back-out returns to.
  VXCMIT(hconn, &c.cc, &c.rc);
  ASSERT_TRUE(ok(c));
  expectGetsFrom(in, kUnderSyncPoint, {{"G1b", 'L'}});
  expectGetsFrom(second, kUnderSyncPoint, {{"G2b", 'L'}});
  VXBACK(hconn, &c.cc, &c.rc);
  ASSERT_TRUE(ok(c));
  // G1b and G2b are back on the queue ahead of G3b, yet this handle takes its own group's message.
  // Afterwards it gets 2033, because neither of the two can start a group for it.
  expectGetsFrom(third, kUnderSyncPoint, {{"G3b", 'L'}, {""}});
  // The backout count of 1 shows that this message was returned, unlike G3b, which was never part
  // of the unit and has 0.
  expectGetsFrom(second, kUnderSyncPoint, {{"G2b", 'L', ' ', 1}, {""}});
  expectGetsFrom(in, kUnderSyncPoint, {{"G1b", 'L', ' ', 1}, {""}});
  VXCMIT(hconn, &c.cc, &c.rc);
  EXPECT_EQ(admin::depth("QM1", "IN"), 0);
}

TEST_F(GroupTest, StatusIsWrittenOnlyIntoAVersion2Gmo) {
  struct Case {
    std::int32_t version;
    char groupStatus, segmentStatus, segmentation;
  };
  // The '?' in the version 1 row is the marker set before the call, expected back untouched. The
  // version 2 row mirrors the flags put: in a group, a segment, segmentation allowed.
  const Case cases[] = {{VXGMO_VERSION_1, '?', '?', '?'}, {VXGMO_VERSION_2, 'G', 'S', 'A'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    send({"a", "G1", 1, 0, kInGroup | VXMF_SEGMENT | VXMF_SEGMENTATION_ALLOWED});
    VXMD d = md();
    VXGMO o = gmo(VXGMO_NO_SYNCPOINT);
    o.Version = c.version;
    // A marker is needed because blanks are a real answer: with the blanks that gmo() sets, an
    // unwritten status would look like "not in a group".
    o.GroupStatus = o.SegmentStatus = o.Segmentation = '?';
    char buffer[8];
    std::int32_t length = -1;
    Codes codes;
    VXGET(hconn, in, &d, &o, 8, buffer, &length, &codes.cc, &codes.rc);
    EXPECT_TRUE(ok(codes));
    EXPECT_EQ(o.GroupStatus, c.groupStatus);
    EXPECT_EQ(o.SegmentStatus, c.segmentStatus);
    EXPECT_EQ(o.Segmentation, c.segmentation);
  }
}

TEST_F(GroupTest, MatchOptionsChooseTheGroupNotItsLaterMessages) {
  for (const char* group : {"G1", "G2"}) {
    send({std::string(group) + "a", group, 1, 0, kInGroup});
    send({std::string(group) + "b", group, 2, 0, kLastInGroup});
  }
  VXMD d = md();
  std::int32_t options = kLogical;
  // get copies the descriptor it is given and does not write back, so d keeps the CorrelId set
  // here rather than one from a got message.
  Got first = get(hconn, in, options, 1024, 0, VXMO_MATCH_CORREL_ID, &d);
  EXPECT_EQ(first.body, "G1a");
  // Inside G1 a CorrelId that matches nothing does not stop its next message.
  id(d.CorrelId, "nothing has this");
  EXPECT_EQ(get(hconn, in, options, 1024, 0, VXMO_MATCH_CORREL_ID, &d).body, "G1b");
  // G1 is finished, so the CorrelId counts again for choosing the next group, and none matches
  // although G2 is complete. The get below, without match options, finds it.
  EXPECT_CODES(get(hconn, in, options, 1024, 0, VXMO_MATCH_CORREL_ID, &d).codes, VXCC_FAILED,
               VXRC_NO_MSG_AVAILABLE);
  EXPECT_EQ(get(hconn, in, options).body, "G2a");
}

using ExpiryTest = GroupTest;

TEST_F(ExpiryTest, TheExpiryAGetReturnsIsWhatIsLeft) {
  struct Case {
    std::int32_t expiry;
    std::int64_t elapsedMs;
    std::int32_t left;  // 0: expired, not got
  };
  // One unit of expiry is 100 ms. After 2350 ms, 26.5 of 50 units are left and 27 is reported, so
  // a started unit counts whole; after 4990 ms the answer is 1, and at exactly 5000 ms the message
  // has expired. An expiry of -1 does not count down.
  const Case cases[] = {
      {50, 0, 50},   {50, 1000, 40}, {50, 2350, 27}, {50, 4990, 1},
      {50, 5000, 0}, {50, 9000, 0},  {-1, 9000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.expiry) + " after " + std::to_string(c.elapsedMs) + " ms");
    VXMD d = md();
    d.Expiry = c.expiry;
    ASSERT_TRUE(ok(put(hconn, out, "m", VXPMO_NO_SYNCPOINT, &d)));
    EXPECT_EQ(d.Expiry, c.expiry);  // a put leaves it as given
    // advance takes microseconds, hence the factor of 1000. The clock is not set back between
    // cases; each message counts from its own put.
    ZynClock::advance(c.elapsedMs * 1000);
    std::int32_t browse = open(hconn, "IN", VXOO_BROWSE);
    // Browsing comes before the get because it leaves the message on the queue, so both calls see
    // the same message at the same clock time.
    Got browsed = get(hconn, browse, VXGMO_BROWSE_FIRST);
    Got got = get(hconn, in, VXGMO_NO_SYNCPOINT);
    if (c.left == 0) {
      EXPECT_CODES(browsed.codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
      EXPECT_CODES(got.codes, VXCC_FAILED, VXRC_NO_MSG_AVAILABLE);
      EXPECT_TRUE(admin::messages("QM1", "IN").empty());  // discarded
    } else {
      EXPECT_TRUE(ok(got.codes));
      EXPECT_EQ(browsed.md.Expiry, c.left);
      EXPECT_EQ(got.md.Expiry, c.left);
    }
    Codes codes;
    VXCLOSE(hconn, &browse, VXCO_NONE, &codes.cc, &codes.rc);
  }
}

// 100 units are 10 seconds: 3 seconds leave 70, and 2 more after the back-out leave 50. Had the
// back-out restarted the count, the last get would report 80.
TEST_F(ExpiryTest, ABackedOutMessageKeepsCountingDown) {
  VXMD d = md();
  d.Expiry = 100;
  put(hconn, out, "m", VXPMO_NO_SYNCPOINT, &d);
  ZynClock::advance(3 * 1000000LL);
  EXPECT_EQ(get(hconn, in, VXGMO_SYNCPOINT).md.Expiry, 70);
  Codes c;
  VXBACK(hconn, &c.cc, &c.rc);
  ZynClock::advance(2 * 1000000LL);
  EXPECT_EQ(get(hconn, in, VXGMO_NO_SYNCPOINT).md.Expiry, 50);
}

using ExclusiveTest = VxTest;

TEST_F(ExclusiveTest, AnExclusiveReaderExcludesEveryOtherReader) {
  // The alias leads to IN, so opening it for input has to meet the same conflict as opening IN by
  // its own name.
  admin::QueueDefinition alias{"ALIAS.IN", admin::QueueKind::alias};
  alias.baseName = "IN";
  admin::defineQueue("QM1", alias);
  struct Case {
    std::int32_t first;
    std::int32_t second;
    std::string secondName;
    std::int32_t reason;
  };
  // The refusal works in both directions: an exclusive open fails behind a shared reader just as a
  // shared one fails behind an exclusive reader. Output, browse and inquire handles do not
  // conflict, nor does an exclusive reader of another queue.
  const Case cases[] = {
      {VXOO_INPUT_EXCLUSIVE, VXOO_INPUT_SHARED, "IN", VXRC_OBJECT_IN_USE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_INPUT_AS_Q_DEF, "IN", VXRC_OBJECT_IN_USE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_INPUT_EXCLUSIVE, "IN", VXRC_OBJECT_IN_USE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_INPUT_SHARED, "ALIAS.IN", VXRC_OBJECT_IN_USE},
      {VXOO_INPUT_SHARED, VXOO_INPUT_EXCLUSIVE, "IN", VXRC_OBJECT_IN_USE},
      {VXOO_INPUT_AS_Q_DEF, VXOO_INPUT_EXCLUSIVE, "IN", VXRC_OBJECT_IN_USE},
      {VXOO_INPUT_SHARED, VXOO_INPUT_SHARED, "IN", VXRC_NONE},
      {VXOO_INPUT_AS_Q_DEF, VXOO_INPUT_SHARED, "IN", VXRC_NONE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_OUTPUT, "IN", VXRC_NONE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_BROWSE, "IN", VXRC_NONE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_INQUIRE, "IN", VXRC_NONE},
      {VXOO_OUTPUT, VXOO_INPUT_EXCLUSIVE, "IN", VXRC_NONE},
      {VXOO_INPUT_EXCLUSIVE, VXOO_INPUT_EXCLUSIVE, "OUT", VXRC_NONE},
  };
  // Both opens use this one connection, so the cases also show that handles of the same connection
  // exclude each other.
  std::int32_t hconn = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second) + " " +
                 c.secondName);
    Codes codes;
    std::int32_t first = open(hconn, "IN", c.first, &codes);
    ASSERT_TRUE(ok(codes));
    std::int32_t second = open(hconn, c.secondName, c.second, &codes);
    if (c.reason == VXRC_NONE) {
      EXPECT_TRUE(ok(codes));
      // Closed here because the variable is reused below; a leaked exclusive handle would make
      // that later open fail.
      VXCLOSE(hconn, &second, VXCO_NONE, &codes.cc, &codes.rc);
    } else {
      EXPECT_CODES(codes, VXCC_FAILED, c.reason);
      EXPECT_EQ(second, -1);
    }
    VXCLOSE(hconn, &first, VXCO_NONE, &codes.cc, &codes.rc);
    EXPECT_TRUE(ok(codes));
    // Once the first is closed the second open succeeds.
    second = open(hconn, c.secondName, c.second, &codes);
    EXPECT_TRUE(ok(codes));
    VXCLOSE(hconn, &second, VXCO_NONE, &codes.cc, &codes.rc);
  }
}

TEST_F(ExclusiveTest, ADisconnectFreesTheQueueForOtherReaders) {
  std::int32_t other = -1;
  // The thread ends without disconnecting, so its exclusive handle stays in force and the first
  // open after the join is still refused. The join also guarantees that "other" is set before it
  // is read.
  std::thread([&] {
    std::int32_t mine = connect();
    open(mine, "IN", VXOO_INPUT_EXCLUSIVE);
    Codes c;
    std::int32_t again = open(connect(), "IN", VXOO_INPUT_SHARED, &c);
    EXPECT_CODES(c, VXCC_FAILED, VXRC_OBJECT_IN_USE);
    EXPECT_EQ(again, -1);
    other = mine;
  }).join();
  Codes c;
  std::int32_t hconn = connect();
  open(hconn, "IN", VXOO_INPUT_SHARED, &c);
  EXPECT_CODES(c, VXCC_FAILED, VXRC_OBJECT_IN_USE);
  // The exclusive handle is never closed on its own; disconnecting its connection, here from a
  // different thread than the one that made it, is enough to free the queue.
  VXDISC(&other, &c.cc, &c.rc);
  EXPECT_TRUE(ok(c));
  open(hconn, "IN", VXOO_INPUT_SHARED, &c);
  EXPECT_TRUE(ok(c));
}

// A caller looks the internal entry points up by name in a library file it is configured with.
TEST(LpiLibraryTest, TheEntryPointsArePresentOnlyInTheLibraryThatHasThem) {
  struct Case {
    const char* file;
    bool present;
  };
  const Case cases[] = {{VX_LPI_LIBRARY, true}, {VX_LPI_NONE_LIBRARY, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // RTLD_NOW resolves the library's undefined functions while loading, so an unresolved one
    // fails here and not at a later call. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded afterwards.
    void* library = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"lpiSPIGet", "lpiSPISyncPoint", "lpiSPIPut"}) {
      SCOPED_TRACE(name);
      // The library without the entry points must still load, so their absence shows up as a null
      // from dlsym and not as a failed dlopen.
      EXPECT_EQ(dlsym(library, name) != nullptr, c.present);
    }
    dlclose(library);
  }
}

}  // namespace
}  // namespace vxtest
