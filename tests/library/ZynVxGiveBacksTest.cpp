// The records of give-backs and failures that the backout threshold reads: what a unit's back-out
// records for each of its messages, the count the threshold sees, the bound on the records and
// which goes at it, and records of several queues told apart whatever their identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "VxSupport.hpp"
#include "ZynString.hpp"
#include "ZynVxGiveBacks.hpp"

namespace {

using Identity = ZynVxGiveBacks::Identity;
using Cause = ZynVxGiveBacks::Cause;

Identity identity(const std::string& msgId) {
  VXMD md = vxtest::md();
  vxtest::id(md.MsgId, msgId);
  return Identity::of(md);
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
    const std::vector<Identity> unit = {identity("m1"), identity("m2"), identity("m3")};
    for (int i = 0; i < 3; ++i) records.unitBackedOut(kQueue, unit, row.lastInHand, row.cause);
    std::vector<std::int32_t> seen;
    for (const Identity& message : unit) seen.push_back(records.failures(kQueue, message, 3));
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

}  // namespace
