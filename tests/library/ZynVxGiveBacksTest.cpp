// The records of give-backs and failures that the backout threshold reads: what a unit's back-out
// records for each of its messages, the count the threshold sees, what a get shows gone and when
// a record shown gone ends, the bound on the records and which goes at it, and records of several
// queues told apart whatever their identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VxSupport.hpp"
#include "ZynString.hpp"
#include "ZynVxGiveBacks.hpp"

namespace {

using Identity = ZynVxGiveBacks::Identity;
using Cause = ZynVxGiveBacks::Cause;
using Got = ZynVxGiveBacks::Got;
using Reach = ZynVxGiveBacks::Reach;
using Gets = ZynVxGiveBacks::Gets;
using Selection = ZynVxOrderedDispatch::Selection;

VXMD described(const std::string& msgId, std::int32_t priority = 5) {
  VXMD md = vxtest::md();
  vxtest::id(md.MsgId, msgId);
  vxtest::id(md.CorrelId, "c1");
  md.Priority = priority;
  return md;
}

Identity identity(const std::string& msgId) {
  return Identity::of(described(msgId));
}

// A get that reaches every message, with the get options.
Reach every(std::int32_t options = 0) {
  return Reach{Selection(), options};
}
// One whose match options select the CorrelId.
Reach byCorrelId(const std::string& correlId) {
  VXMD md = vxtest::md();
  vxtest::id(md.CorrelId, correlId);
  return Reach{Selection::of(md, VXMO_MATCH_CORREL_ID), 0};
}

const ZynString kQueue(u"IN");

// A unit of m1, m2, m3 goes back, three times over. Its count as the threshold sees it, for
// each message, with a BackoutCount of 3: the dispatch asked for it, so none failed; or any other
// back-out, where only the message in hand failed, if the unit holds it.
TEST(GiveBacks, AUnitsBackOutFailsOnlyTheMessageInHandOfOneTheDispatchDidNotAskFor) {
  struct Row {
    const char* what;
    Cause cause;
    bool lastInHand;
    std::vector<std::int32_t> seen;  // m1, m2, m3
  };
  const std::vector<Row> rows = {
      {"asked for by the dispatch, the last in hand", Cause::Dispatch, true, {0, 0, 0}},
      {"asked for by the dispatch, none in hand", Cause::Dispatch, false, {0, 0, 0}},
      {"any other, the last in hand", Cause::Other, true, {0, 0, 3}},
      {"any other, none in hand", Cause::Other, false, {0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZynVxGiveBacks records;
    const std::vector<Got> unit = {{identity("m1")}, {identity("m2")}, {identity("m3")}};
    for (int i = 0; i < 3; ++i) records.unitBackedOut(kQueue, unit, row.lastInHand, row.cause);
    std::vector<std::int32_t> seen;
    for (const Got& message : unit) seen.push_back(records.failures(kQueue, message.identity, 3));
    EXPECT_EQ(seen, row.seen);
    EXPECT_EQ(records.size(), 3u);
  }
}

// min(BackoutCount, max(BackoutCount - give-backs, failures)): a message given back and failing
// counts its failures even where another application's back-outs are not known, but never more
// than its BackoutCount (the failures seen may be a twin's); one without a record counts its
// BackoutCount.
TEST(GiveBacks, TheThresholdSeesTheCountLessItsGiveBacksNeverBelowItsFailuresNorAboveTheCount) {
  ZynVxGiveBacks records;
  const Identity m1 = identity("m1");
  records.gaveBack(kQueue, m1);
  records.gaveBack(kQueue, m1);
  records.failed(kQueue, m1);
  EXPECT_EQ(records.failures(kQueue, m1, 3), 1);
  EXPECT_EQ(records.failures(kQueue, m1, 5), 3);
  EXPECT_EQ(records.failures(kQueue, m1, 1), 1);
  EXPECT_EQ(records.failures(kQueue, m1, 0), 0);
  EXPECT_EQ(records.failures(kQueue, identity("m2"), 4), 4);
  const Identity m3 = identity("m3");
  records.failed(kQueue, m3);
  records.failed(kQueue, m3);
  EXPECT_EQ(records.failures(kQueue, m3, 1), 1);
}

// The bound is the number of records kept, exactly; a new record at the bound drops the oldest,
// whose message then counts its BackoutCount again. A record that ends lowers the count, and one
// that is not there changes nothing.
TEST(GiveBacks, TheBoundHoldsExactlyTheOldestGoesAtItAndAnEndedRecordLowersTheCount) {
  ZynVxGiveBacks records(3);
  for (const char* id : {"m1", "m2", "m3"}) records.gaveBack(kQueue, identity(id));
  EXPECT_EQ(records.size(), 3u);
  records.gaveBack(kQueue, identity("m2"));  // a record there: nothing is dropped
  EXPECT_EQ(records.size(), 3u);
  records.gaveBack(kQueue, identity("m4"));
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(records.failures(kQueue, identity("m1"), 2), 2);  // dropped
  EXPECT_EQ(records.failures(kQueue, identity("m2"), 2), 0);
  EXPECT_EQ(records.failures(kQueue, identity("m3"), 2), 1);
  EXPECT_EQ(records.failures(kQueue, identity("m4"), 2), 1);

  records.ended(kQueue, identity("m3"));
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(records.failures(kQueue, identity("m3"), 2), 2);
  records.ended(kQueue, identity("m3"));
  records.ended(ZynString(u"OTHER"), identity("m2"));
  EXPECT_EQ(records.size(), 2u);
  // Below the bound again, a new record drops none.
  records.failed(kQueue, identity("m5"));
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(records.failures(kQueue, identity("m2"), 2), 0);
}

// Records of two queues, made in every order, with the identities in either order between the
// queues: each is found under its own queue and ends there alone.
TEST(GiveBacks, RecordsOfTwoQueuesAreFoundAndEndedWhateverTheOrderOfTheirIdentities) {
  const ZynString a(u"A"), b(u"B");
  const Identity low = identity("a-low"), high = identity("z-high");
  struct Made {
    const ZynString* queue;
    const Identity* identity;
    int giveBacks;
  };
  std::vector<Made> made = {{&a, &high, 1}, {&b, &low, 2}, {&a, &low, 3}, {&b, &high, 4}};
  std::sort(made.begin(), made.end(),
            [](const Made& x, const Made& y) { return x.giveBacks < y.giveBacks; });
  do {
    ZynVxGiveBacks records;
    for (const Made& m : made)
      for (int i = 0; i < m.giveBacks; ++i) records.gaveBack(*m.queue, *m.identity);
    for (const Made& m : made)
      EXPECT_EQ(records.failures(*m.queue, *m.identity, 4), 4 - m.giveBacks);
    for (std::size_t i = 0; i < made.size(); ++i) {
      records.ended(*made[i].queue, *made[i].identity);
      EXPECT_EQ(records.size(), made.size() - i - 1);
      EXPECT_EQ(records.failures(*made[i].queue, *made[i].identity, 4), 4);
      for (std::size_t j = i + 1; j < made.size(); ++j)
        EXPECT_EQ(records.failures(*made[j].queue, *made[j].identity, 4), 4 - made[j].giveBacks);
    }
  } while (std::next_permutation(made.begin(), made.end(), [](const Made& x, const Made& y) {
    return x.giveBacks < y.giveBacks;
  }));
}

// m (priority 5, CorrelId c1) was given back and is back on "IN"; then one get of another reader
// tells what it found. Whether that ends m's record, as the get shows m gone or not.
TEST(GiveBacks, AGetShowsGoneTheRecordsOfMessagesItWouldHaveReturnedFirst) {
  struct Returned {
    std::int32_t priority;
    std::int32_t backoutCount;
    const char* correlId;
    bool m;  // the get returned m itself
  };
  struct Row {
    const char* what;
    std::int32_t seq;     // m's place in a group; 0: none
    std::int32_t offset;  // m a segment at this offset; -1: none
    Reach mGot;           // what m's own last get could return
    bool beganBefore;     // the get began before m was back
    bool inHand;          // m's back-out is not done
    bool gotAgain;        // another reader got m before its back-out was told done
    const char16_t* queue;
    Reach get;
    bool continuesGroup;
    std::optional<Returned> returned;  // none: the get found the queue empty
    bool ends;
  };
  const Reach all = every();
  const std::vector<Row> rows = {
      {"an empty get", 0, -1, all, false, false, false, u"IN", all, false, {}, true},
      {"an empty get begun before m was back",
       0,
       -1,
       all,
       true,
       false,
       false,
       u"IN",
       all,
       false,
       {},
       false},
      {"an empty get while m is in hand",
       0,
       -1,
       all,
       false,
       true,
       false,
       u"IN",
       all,
       false,
       {},
       false},
      {"an empty get after another reader got m again before its back-out was told done",
       0,
       -1,
       all,
       false,
       false,
       true,
       u"IN",
       all,
       false,
       {},
       false},
      {"an empty get from another queue",
       0,
       -1,
       all,
       false,
       false,
       false,
       u"OTHER",
       all,
       false,
       {},
       false},
      {"an empty get that does not select m",
       0,
       -1,
       all,
       false,
       false,
       false,
       u"IN",
       byCorrelId("c2"),
       false,
       {},
       false},
      {"an empty get inside a group", 0, -1, all, false, false, false, u"IN", all, true, {}, false},
      {"an empty get in logical order, m a group's second",
       2,
       -1,
       all,
       false,
       false,
       false,
       u"IN",
       every(VXGMO_LOGICAL_ORDER),
       false,
       {},
       false},
      {"an empty get without logical order, m a group's second",
       2,
       -1,
       all,
       false,
       false,
       false,
       u"IN",
       all,
       false,
       {},
       true},
      {"an empty get of whole groups, m a group's first",
       1,
       -1,
       all,
       false,
       false,
       false,
       u"IN",
       every(VXGMO_ALL_MSGS_AVAILABLE),
       false,
       {},
       false},
      {"an empty get of complete messages, m a later segment",
       0,
       100,
       all,
       false,
       false,
       false,
       u"IN",
       every(VXGMO_COMPLETE_MSG),
       false,
       {},
       false},
      {"a get that returns a lower priority", 0, -1, all, false, false, false, u"IN", all, false,
       Returned{4, 0, "c2", false}, true},
      {"a get that returns a higher priority", 0, -1, all, false, false, false, u"IN", all, false,
       Returned{6, 0, "c2", false}, false},
      {"a get inside a group that returns a lower priority", 0, -1, all, false, false, false, u"IN",
       all, true, Returned{4, 0, "c2", false}, false},
      {"its priority, never backed out, m's get would have returned it", 0, -1, all, false, false,
       false, u"IN", all, false, Returned{5, 0, "c2", false}, true},
      {"its priority, never backed out, m's get would not have returned it", 0, -1,
       byCorrelId("c1"), false, false, false, u"IN", all, false, Returned{5, 0, "c2", false},
       false},
      {"its priority, backed out before", 0, -1, all, false, false, false, u"IN", all, false,
       Returned{5, 1, "c2", false}, false},
      {"m itself", 0, -1, all, false, false, false, u"IN", all, false, Returned{5, 1, "c1", true},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZynVxGiveBacks records;
    Gets reader(records);
    VXMD md = described("m");
    if (row.seq > 0) {
      md.MsgFlags = VXMF_MSG_IN_GROUP;
      md.MsgSeqNumber = row.seq;
    }
    if (row.offset >= 0) {
      md.MsgFlags = VXMF_SEGMENT;
      md.Offset = row.offset;
    }
    const std::vector<Got> unit = {{Identity::of(md), row.mGot}};
    records.unitBackedOut(kQueue, unit, true, Cause::Dispatch);
    Gets other(records);
    if (row.gotAgain) {
      other.starts();
      records.got(other, kQueue, all, false, unit[0].identity, 1, true);
    }
    if (row.beganBefore) reader.starts();
    if (!row.inHand) records.backOnQueue(kQueue, unit);
    if (!row.beganBefore) reader.starts();
    const ZynString queue(row.queue);
    if (!row.returned) {
      records.gotNothing(reader, queue, row.get, row.continuesGroup);
    } else {
      VXMD x = row.returned->m ? md : described("x", row.returned->priority);
      vxtest::id(x.CorrelId, row.returned->correlId);
      records.got(reader, queue, row.get, row.continuesGroup, Identity::of(x),
                  row.returned->backoutCount, true);
    }
    EXPECT_EQ(records.size(), row.ends ? 0u : 1u);
    EXPECT_EQ(records.failures(kQueue, unit[0].identity, 1), row.ends ? 1 : 0);
  }
}

// m was given back and is back on "IN". Reader B's get is in progress when reader A's empty get
// shows m gone: B may have taken m and not told yet, so m's record stays, shown gone. What comes
// next: B tells it got m (it takes the record, and m's give-back counts); B tells of another
// queue (then no get begun before m was shown gone is left, and the record ends); or C, whose
// get began after, tells it got a message of m's identity (never m's record: it ends, and the
// message counts its BackoutCount).
TEST(GiveBacks, ARecordShownGoneEndsOnceNoGetBegunBeforeCanTellOfItsMessage) {
  enum class Next { BGotM, BFoundNothingElsewhere, CBegunAfterGotM };
  struct Row {
    const char* what;
    Next next;
    std::int32_t count;  // m's, as the threshold sees it with a BackoutCount of 1
    std::size_t left;
  };
  const std::vector<Row> rows = {
      {"B got m", Next::BGotM, 0, 1},
      {"B found nothing elsewhere", Next::BFoundNothingElsewhere, 1, 0},
      {"C, begun after, got m", Next::CBegunAfterGotM, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZynVxGiveBacks records;
    Gets a(records), b(records), c(records);
    const std::vector<Got> unit = {{identity("m")}};
    records.unitBackedOut(kQueue, unit, true, Cause::Dispatch);
    records.backOnQueue(kQueue, unit);
    b.starts();
    a.starts();
    records.gotNothing(a, kQueue, every(), false);
    EXPECT_EQ(records.size(), 1u);
    std::int32_t count = records.failures(kQueue, unit[0].identity, 1);
    switch (row.next) {
      case Next::BGotM:
        count = records.got(b, kQueue, every(), false, unit[0].identity, 1, true);
        break;
      case Next::BFoundNothingElsewhere:
        records.gotNothing(b, ZynString(u"OTHER"), every(), false);
        count = records.failures(kQueue, unit[0].identity, 1);
        break;
      case Next::CBegunAfterGotM:
        c.starts();
        count = records.got(c, kQueue, every(), false, unit[0].identity, 1, true);
        break;
    }
    EXPECT_EQ(count, row.count);
    EXPECT_EQ(records.size(), row.left);
  }
}

// A bound of 2. At it, a record shown gone goes before any other, though another was seen longer
// ago; with none shown gone, the one whose message was seen longest ago goes: got again, or back
// on its queue, a record is seen anew.
TEST(GiveBacks, AtTheBoundARecordShownGoneGoesFirstElseTheOneSeenLongestAgo) {
  const std::vector<Got> m1 = {{identity("m1")}}, m2 = {{identity("m2")}};
  {
    SCOPED_TRACE("shown gone");
    ZynVxGiveBacks records(2);
    Gets a(records), b(records);
    records.unitBackedOut(kQueue, m1, true, Cause::Dispatch);  // in hand
    records.unitBackedOut(kQueue, m2, true, Cause::Dispatch);
    records.backOnQueue(kQueue, m2);
    b.starts();
    a.starts();
    records.gotNothing(a, kQueue, every(), false);  // m2 shown gone, B's get in progress
    records.gaveBack(kQueue, identity("m3"));
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(records.failures(kQueue, m1[0].identity, 1), 0);
    EXPECT_EQ(records.failures(kQueue, m2[0].identity, 1), 1);
  }
  {
    SCOPED_TRACE("seen longest ago");
    ZynVxGiveBacks records(2);
    Gets a(records);
    const std::vector<Got> m3 = {{identity("m3")}}, m4 = {{identity("m4")}};
    records.unitBackedOut(kQueue, m1, true, Cause::Dispatch);
    records.unitBackedOut(kQueue, m2, true, Cause::Dispatch);
    records.backOnQueue(kQueue, m1);
    records.unitBackedOut(kQueue, m3, true, Cause::Dispatch);  // m2 goes
    a.starts();
    records.got(a, kQueue, every(), false, m1[0].identity, 1, true);  // m1 in hand again
    records.unitBackedOut(kQueue, m4, true, Cause::Dispatch);         // m3 goes
    std::vector<std::int32_t> seen;
    for (const auto* m : {&m1, &m2, &m3, &m4})
      seen.push_back(records.failures(kQueue, (*m)[0].identity, 1));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 1, 0}));
  }
}

}  // namespace
