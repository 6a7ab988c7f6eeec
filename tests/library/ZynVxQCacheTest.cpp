// The open-queue cache and its key. Most tests run the cache of a real connection to the
// stand-in queue manager, so that the handles it closes show in the call record and in the
// open-handle counts; where only the bookkeeping matters, made-up handles stand in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "VxAdmin.hpp"
#include "VxApi.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxQCache.hpp"

namespace {

namespace admin = vx::admin;
using Index = ZynOpenQueueCache::Index;
// Marks the end of a list or chain, and in indexOf the absence of an entry. Links are positions in
// the entry table, so an index stays good when the table grows.
constexpr Index kNull = ZynOpenQueueCache::nullIndex;
// ZynClock::advance counts in millionths of a second, while the cache's timeout() of 300 is in
// seconds, so every step of the clock below is multiplied by this.
constexpr std::int64_t kSecond = 1000000;

// Takes the queue name first, whereas the ZynVxQueueKey constructor takes the queue manager first;
// swapping the two would compile and still give the same hash. The defaults make a key of kind 1
// on QM1 without an alternate user.
ZynVxQueueKey key(const std::string& queue, int kind = 1, const std::string& qm = "QM1",
                  bool alternateUser = false, const std::string& user = "") {
  return ZynVxQueueKey(ZynString::fromUtf8(qm), ZynString::fromUtf8(queue), kind, alternateUser,
                       ZynString::fromUtf8(user));
}

std::string queueName(int n) {
  return "Q" + std::to_string(n);
}

// Works out the bucket apart from the cache, so that chainLengths() can be checked against it. The
// hash is made unsigned first because a negative one would leave a negative remainder. For queue
// "AB" of kind 1 on QM1 the hash is 207 + 131 + 1 = 339, which is also its bucket out of 500.
std::int32_t bucketOf(const ZynVxQueueKey& k) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(k.hash()) %
                                   ZynOpenQueueCache::bucketCount);
}

// Checks every link of the cache against every other, from copies taken in one hold of the
// cache's mutex (it is re-entrant, so the accessors take it again inside).
::testing::AssertionResult linksConsistent(const ZynOpenQueueCache& cache) {
  ZynMutex::Guard guard(cache.mutex());
  const std::vector<ZynOpenQueueCache::Entry> entries = cache.entries();
  const std::vector<Index> idle = cache.idleList();
  const std::vector<Index> unused = cache.unusedList();
  const std::vector<std::int32_t> chains = cache.chainLengths();
  const std::int32_t size = cache.currentSize();
  const auto count = static_cast<std::int32_t>(entries.size());
  auto fail = [] { return ::testing::AssertionFailure(); };

  if (cache.entryCount() != count) return fail() << "entryCount " << cache.entryCount();
  if (static_cast<std::int32_t>(chains.size()) != ZynOpenQueueCache::bucketCount)
    return fail() << chains.size() << " buckets";
  // Idle and in-use entries both stay in a hash chain and unused ones are in none, so the chain
  // lengths must add up to the current size. With two keys inserted in a new cache that is 2
  // chained, and 238 unused make up the 240 entries.
  const std::int32_t chained = std::accumulate(chains.begin(), chains.end(), 0);
  if (chained != size) return fail() << chained << " chained, current size " << size;
  if (static_cast<std::int32_t>(unused.size()) + size != count)
    return fail() << unused.size() << " unused + " << size << " in the cache != " << count;

  enum State { inUse, idleState, unusedState };
  // No list holds the entries in use, so every entry starts out as that and the two lists then
  // claim theirs. An index met twice, or on both lists, is found no longer inUse and fails the
  // check.
  std::vector<State> state(static_cast<std::size_t>(count), inUse);
  for (Index i : unused) {
    if (i < 0 || i >= count || state[i] != inUse) return fail() << "unused " << i << " twice";
    state[i] = unusedState;
  }
  for (std::size_t k = 0; k < idle.size(); ++k) {
    const Index i = idle[k];
    if (i < 0 || i >= count || state[i] != inUse) return fail() << "idle " << i << " twice";
    state[i] = idleState;
    const auto& e = entries[i];
    // The neighbours an entry should name follow from its place in the walk: the first has no
    // previous one, the last no next one.
    const Index previous = k == 0 ? kNull : idle[k - 1];
    const Index next = k + 1 == idle.size() ? kNull : idle[k + 1];
    if (e.listPrevious != previous || e.listNext != next)
      return fail() << "idle " << i << " linked " << e.listPrevious << "/" << e.listNext;
    // A time of 0 means "in use", so an idle entry must carry a real one. Its count is at least 0
    // because the first giving back raises it from -1.
    if (e.lastUsed == 0 || e.reuseCount < 0)
      return fail() << "idle " << i << " lastUsed " << e.lastUsed << " reuse " << e.reuseCount;
  }
  std::vector<std::int32_t> perBucket(chains.size(), 0);
  for (Index i = 0; i < count; ++i) {
    const auto& e = entries[i];
    if (state[i] == unusedState) {
      // Freeing an entry must take it out of its chain and set the count back to -1. It is then
      // left out of the bucket count, since a cleared key still hashes, to its kind, and would be
      // counted in a bucket that does not hold it.
      if (e.hashNext != kNull || e.hashPrevious != kNull || e.reuseCount != -1)
        return fail() << "unused " << i << " still chained or counted";
      continue;
    }
    ++perBucket[bucketOf(e.key)];
    // Chains are linked both ways, and an unlink that mends just one side would leave a neighbour
    // pointing at an entry that has gone. Each link is therefore followed and must lead back here.
    if (e.hashNext != kNull && entries[e.hashNext].hashPrevious != i)
      return fail() << "chain " << i << " -> " << e.hashNext << " not linked back";
    if (e.hashPrevious != kNull && entries[e.hashPrevious].hashNext != i)
      return fail() << "chain " << e.hashPrevious << " <- " << i << " not linked forward";
    // An entry in use is on neither list, so its list links must be null and its time 0; find
    // clears both when it takes an idle entry.
    if (state[i] == inUse && (e.lastUsed != 0 || e.listNext != kNull || e.listPrevious != kNull))
      return fail() << "in-use " << i << " on a list or dated";
  }
  // The total compared earlier would still agree if an entry sat in the wrong chain. Counting by
  // bucket shows it, as one bucket is then one short and another one over.
  if (perBucket != chains) return fail() << "chain lengths disagree with the entries' buckets";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// The key

TEST(ZynVxQueueKey, HashIsTheUnitSumOfBothNamesPlusTheKind) {
  struct Case {
    ZynVxQueueKey key;
    std::int32_t hash;
  };
  // The sums are written out so that a wrong hash shows which part went missing. "OUT" is 79 + 85
  // + 84 = 248, and the lower-case row gives 487 where the upper-case one gives 359, so case
  // counts in the hash.
  const Case cases[] = {
      {ZynVxQueueKey(), 0},
      {ZynVxQueueKey(u"", u"", 0, false, u""), 0},
      // "QM1" 81+77+49, "IN" 73+78.
      {ZynVxQueueKey(u"QM1", u"IN", 1, false, u""), 207 + 151 + 1},
      {ZynVxQueueKey(u"QM1", u"IN", 3, false, u""), 207 + 151 + 3},
      {ZynVxQueueKey(u"qm1", u"in", 1, false, u""), 271 + 215 + 1},
      // Units beyond ASCII count at their full value.
      {ZynVxQueueKey(u"QM\u00e9", u"\u20ac", 2, false, u""), 81 + 77 + 233 + 8364 + 2},
      // The alternate user takes no part in the hash.
      {ZynVxQueueKey(u"QM1", u"OUT", 2, true, u"USER1"), 207 + 248 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.queueManagerName().toUtf8() + "/" + c.key.queueName().toUtf8());
    EXPECT_EQ(c.key.hash(), c.hash);
    // A copy hashes alike, and a cleared key as one of empty names.
    ZynVxQueueKey copy(c.key);
    EXPECT_EQ(copy.hash(), c.hash);
    copy.clear();
    // Clearing empties the names but leaves the kind, so the hash falls back to the kind alone:
    // QM1/IN of kind 3 goes from 361 to 3.
    EXPECT_EQ(copy.hash(), copy.kind());
  }
}

// Equality has to settle what the hash cannot. The row with the names swapped adds up to 207 + 151
// + 2 = 360 just as the base does, and so do the rows that change only the alternate user. Both
// orders and both operators are checked so that they cannot drift apart.
TEST(ZynVxQueueKey, EqualOnlyWhenKindNamesAndAlternateUserAllMatch) {
  struct Case {
    const char* what;
    ZynVxQueueKey other;
    bool equal;
  };
  const ZynVxQueueKey base = key("IN", 2, "QM1", true, "USER1");
  const Case cases[] = {
      {"same", key("IN", 2, "QM1", true, "USER1"), true},
      {"kind", key("IN", 1, "QM1", true, "USER1"), false},
      {"queue manager", key("IN", 2, "QM2", true, "USER1"), false},
      {"queue", key("OUT", 2, "QM1", true, "USER1"), false},
      {"queue case", key("in", 2, "QM1", true, "USER1"), false},
      {"queue manager case", key("IN", 2, "qm1", true, "USER1"), false},
      {"trailing blank", key("IN ", 2, "QM1", true, "USER1"), false},
      {"identifier", key("IN", 2, "QM1", true, "USER2"), false},
      {"identifier case", key("IN", 2, "QM1", true, "user1"), false},
      {"no alternate user", key("IN", 2, "QM1", false, ""), false},
      {"names swapped", key("QM1", 2, "IN", true, "USER1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.equal);
    EXPECT_EQ(c.other == base, c.equal);
    EXPECT_EQ(base != c.other, !c.equal);
  }
  // The flag alone tells keys apart, even with the same (empty) identifier.
  EXPECT_NE(key("IN", 2, "QM1", true, ""), key("IN", 2, "QM1", false, ""));

  const ZynVxQueueKey copy(base);
  EXPECT_EQ(copy, base);
  ZynVxQueueKey assigned;
  assigned = base;
  EXPECT_EQ(assigned, base);
  // With the flag set the identifier is kept through assignment; without it the identifier would
  // be empty, as the next test shows.
  EXPECT_EQ(assigned.alternateUserId(), ZynString(u"USER1"));
}

// Without an alternate user a key drops the identifier it is given, so keys that differ only
// in it are one key, made or assigned, and compare equal without reading it.
TEST(ZynVxQueueKey, WithoutAnAlternateUserTheIdentifierIsDroppedAndTakesNoPart) {
  struct Case {
    const char* what;
    const char* user;
  };
  const Case cases[] = {{"none", ""}, {"one", "USER1"}, {"another", "USER2"}};
  // The base is itself given an identifier that it must drop; otherwise the rows with "" and
  // "USER2" would differ from it.
  const ZynVxQueueKey base = key("IN", 2, "QM1", false, "USER1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZynVxQueueKey made = key("IN", 2, "QM1", false, c.user);
    // Starts with the flag set and a user of its own, so assign has to get rid of the identifier
    // the key held as well as ignore the one passed in.
    ZynVxQueueKey assigned = key("OUT", 1, "QM2", true, "USER3");
    assigned.assign(ZynString(u"QM1"), ZynString(u"IN"), 2, false, ZynString::fromUtf8(c.user));
    // The cast gives both pointers the same type, which the braced list needs for its element type
    // to be deduced.
    for (const ZynVxQueueKey* k : {&made, static_cast<const ZynVxQueueKey*>(&assigned)}) {
      EXPECT_TRUE(k->alternateUserId().isEmpty());
      EXPECT_EQ(*k, base);
      EXPECT_EQ(base, *k);
    }
  }
}

// A key assigned in place is the key its constructor makes, whatever the key held before: each
// part, the hash and equality both ways.
TEST(ZynVxQueueKey, AssignedInPlaceIsTheKeyTheConstructorMakes) {
  struct Case {
    const char* qm;
    const char* queue;
    int kind;
    bool alternateUser;
    const char* user;
  };
  const Case cases[] = {
      {"QM1", "IN", 1, false, ""},
      {"", "OUT", 2, false, ""},
      {"QM2", "OUT", 2, true, "USER1"},
      // Without the flag the identifier is not kept.
      {"QM2", "OUT", 2, false, "USER1"},
      {"QM1", "BROWSED", 3, false, ""},
      {"", "", 0, false, ""},
  };
  // One earlier key is empty and the other has every part filled. Anything assign leaves behind,
  // such as OLDUSER under a row without the flag, shows against the second.
  const ZynVxQueueKey before[] = {ZynVxQueueKey(), key("OLD", 3, "QMX", true, "OLDUSER")};
  for (const ZynVxQueueKey& earlier : before) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.qm) + "/" + c.queue + " over " + earlier.queueName().toUtf8());
      const ZynVxQueueKey made = key(c.queue, c.kind, c.qm, c.alternateUser, c.user);
      ZynVxQueueKey assigned(earlier);
      assigned.assign(ZynString::fromUtf8(c.qm), ZynString::fromUtf8(c.queue), c.kind,
                      c.alternateUser, ZynString::fromUtf8(c.user));
      EXPECT_EQ(assigned.queueManagerName(), made.queueManagerName());
      EXPECT_EQ(assigned.queueName(), made.queueName());
      EXPECT_EQ(assigned.kind(), made.kind());
      EXPECT_EQ(assigned.alternateUser(), made.alternateUser());
      EXPECT_EQ(assigned.alternateUserId(), made.alternateUserId());
      // A hash left over from the earlier key would send a lookup to the wrong bucket even though
      // all the parts compare equal.
      EXPECT_EQ(assigned.hash(), made.hash());
      EXPECT_TRUE(assigned == made);
      EXPECT_TRUE(made == assigned);
    }
  }
}

// The three inserts and their order matter to whoever formats a message from them: the exception
// that find throws for a bad handle carries the same three. The alternate user is not among them,
// even for a key that has one.
TEST(ZynVxQueueKey, LogInsertsAreQueueManagerQueueAndKindAndClearEmptiesTheNames) {
  ZynVxQueueKey k = key("IN", 3, "QM1", true, "USER1");
  ZynInserts inserts;
  k.addLogInserts(inserts);
  ASSERT_EQ(inserts.size(), 3u);
  EXPECT_EQ(inserts[0].text, "QM1");
  EXPECT_EQ(inserts[1].text, "IN");
  EXPECT_EQ(inserts[2].text, "3");

  k.clear();
  EXPECT_TRUE(k.queueManagerName().isEmpty());
  EXPECT_TRUE(k.queueName().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The cache of a connection to QM1

class ZynOpenQueueCacheTest : public managertest::ManagerTest {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so no test works on a connection
  // built over the handle -1.
  void SetUp() override {
    ManagerTest::SetUp();
    iHconn = connect();
    ASSERT_NE(iHconn, -1);
    iConnection = std::make_unique<ZynVxConnection>(
        new ZynVxQmgrHandle(iHconn, ZynString(u"QM1"), 0, 0), nullptr, ZynString(u"QM1"), false);
  }

  // The connection goes first, while what the base class set up is still there for anything its
  // destruction has to do with the queue manager.
  void TearDown() override {
    iConnection.reset();
    ManagerTest::TearDown();
  }

  // The cache belongs to the connection, so the reference lasts only until TearDown resets
  // iConnection.
  ZynOpenQueueCache& cache() { return iConnection->cache(); }

  // A real handle to a queue of QM1, defined first when it is not there.
  std::int32_t openQueue(const std::string& queue) {
    // Defining the queue only when it is missing lets a test open the same one again, as the loop
    // over idle and in-use entries does with "IN". The check below is an EXPECT because the fatal
    // macros return without a value and cannot be used in a function that returns one.
    if (!admin::queueExists("QM1", queue)) admin::defineQueue("QM1", {queue});
    vxtest::Codes codes;
    const std::int32_t h = open(iHconn, queue, VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE, &codes);
    EXPECT_TRUE(vxtest::ok(codes)) << queue << " " << codes.rc;
    return h;
  }

  // Counts recorded calls, whether they succeeded or not. The tests call admin::clearCalls() right
  // before the step they measure so that earlier closes do not count.
  static std::int32_t closes(const std::string& queue = {}) {
    return admin::callCount("VXCLOSE", queue);
  }
  // Tells what the queue manager still holds open, which differs from the call count when a
  // VXCLOSE fails: the call is recorded and the handle stays.
  static std::int32_t openHandles(const std::string& queue) {
    return admin::openHandleCount("QM1", queue);
  }

  // The entry that holds the key (not one of the unused), or null.
  Index indexOf(const ZynVxQueueKey& k) {
    // Searches copies of the tables instead of calling find, because find would take an idle entry
    // off its list and so change what the test is about to look at.
    const auto entries = cache().entries();
    const auto unused = cache().unusedList();
    for (Index i = 0; i < static_cast<Index>(entries.size()); ++i)
      if (entries[i].key == k && std::find(unused.begin(), unused.end(), i) == unused.end())
        return i;
    return kNull;
  }

  // Returns a copy, so a value kept from before a call can be compared with a fresh one after it.
  // at() throws for an index outside the table.
  ZynOpenQueueCache::Entry entry(Index i) { return cache().entries().at(i); }

  std::int32_t iHconn = -1;
  std::unique_ptr<ZynVxConnection> iConnection;
};

TEST_F(ZynOpenQueueCacheTest, StartsEmptyWith240UnusedEntriesAndHands239OutFirst) {
  ZynOpenQueueCache& c = cache();
  EXPECT_EQ(c.connection(), iConnection.get());
  EXPECT_EQ(c.threadId(), ZynOsQuery::getThreadId());
  // Three numbers to keep apart: size() is the ideal size that making room aims at, currentSize()
  // counts the entries that hold a key, and entryCount() is the length of the table, which can
  // grow beyond 240.
  EXPECT_EQ(c.size(), 240);
  EXPECT_EQ(c.timeout(), 300);
  EXPECT_EQ(c.currentSize(), 0);
  EXPECT_EQ(c.entryCount(), 240);
  EXPECT_TRUE(c.idleList().empty());
  const std::vector<std::int32_t> chains = c.chainLengths();
  EXPECT_EQ(chains, std::vector<std::int32_t>(500, 0));

  std::vector<Index> descending(240);
  // Filling through reverse iterators puts 0 in the last place and 239 in the first, so the
  // expected list runs 239, 238 and so on down to 0.
  std::iota(descending.rbegin(), descending.rend(), 0);
  EXPECT_EQ(c.unusedList(), descending);
  for (const auto& e : c.entries()) {
    EXPECT_EQ(e.objectHandle, -1);
    EXPECT_EQ(e.reuseCount, -1);
    EXPECT_EQ(e.lastUsed, 0);
  }

  c.insert(key("IN"), 1001, VXQT_LOCAL);
  EXPECT_EQ(indexOf(key("IN")), 239);
  EXPECT_EQ(entry(239).objectHandle, 1001);
  EXPECT_EQ(entry(239).queueType, VXQT_LOCAL);
  EXPECT_EQ(c.unusedList().front(), 238);
  EXPECT_TRUE(linksConsistent(c));
}

TEST_F(ZynOpenQueueCacheTest, AFreedEntryGoesToTheUnusedHeadAndIsHandedOutNext) {
  ZynOpenQueueCache& c = cache();
  for (const char* q : {"A", "B", "C"}) c.insert(key(q), 1, VXQT_LOCAL);  // 239, 238, 237
  c.close(key("B"));
  EXPECT_EQ(c.unusedList().front(), 238);
  EXPECT_EQ(entry(238).reuseCount, -1);
  EXPECT_TRUE(entry(238).key.queueName().isEmpty());

  c.insert(key("D"), 2, VXQT_LOCAL);
  EXPECT_EQ(indexOf(key("D")), 238);

  // Last freed, first handed out.
  c.close(key("A"));
  c.close(key("C"));
  // The unused list works as a stack. A's entry 239 was put on it first and C's 237 after that,
  // above 236, the next one not handed out so far; 238 is missing because D holds it.
  const std::vector<Index> unused = c.unusedList();
  ASSERT_GE(unused.size(), 3u);
  EXPECT_EQ(unused[0], 237);
  EXPECT_EQ(unused[1], 239);
  EXPECT_EQ(unused[2], 236);
  c.insert(key("E"), 3, VXQT_LOCAL);
  EXPECT_EQ(indexOf(key("E")), 237);
  EXPECT_TRUE(linksConsistent(c));
}

// The two pairs that differ only in the alternate user have the same hash, 207 + 248 + 2 = 457, so
// they share a chain. Finding, giving back and closing one of them must go by the whole key, or
// the other would be hit.
TEST_F(ZynOpenQueueCacheTest, KeysThatDifferInAnyPartTakeEntriesOfTheirOwn) {
  struct Case {
    const char* what;
    ZynVxQueueKey a, b;
  };
  const Case cases[] = {
      {"kind", key("IN", 1), key("IN", 2)},
      {"alternate user", key("OUT", 2), key("OUT", 2, "QM1", true, "USER1")},
      {"user identifier", key("OUT", 2, "QM1", true, "USER1"), key("OUT", 2, "QM1", true, "USER2")},
      {"queue case", key("IN"), key("in")},
      {"queue manager", key("IN", 1, "QM1"), key("IN", 1, "QM2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynOpenQueueCache own;  // no connection: only the bookkeeping is looked at
    own.insert(c.a, 11, VXQT_LOCAL);
    own.insert(c.b, 22, VXQT_LOCAL);
    EXPECT_EQ(own.currentSize(), 2);
    EXPECT_EQ(own.find(c.a), 11);
    EXPECT_EQ(own.find(c.b), 22);
    own.freed(c.b);
    // The second key inserted sits in entry 238, so this list shows that the right one of the two
    // was given back while the first stays in use in 239.
    EXPECT_EQ(own.idleList(), std::vector<Index>{238});
    own.close(c.b);
    EXPECT_EQ(own.find(c.b), -1);
    EXPECT_EQ(own.find(c.a), 11);
    EXPECT_TRUE(linksConsistent(own));
  }
}

TEST_F(ZynOpenQueueCacheTest, CollidingHashesShareABucketAndAreFoundByComparison) {
  struct Group {
    const char* what;
    std::vector<ZynVxQueueKey> keys;
  };
  // On QM1 the first group hashes to 207 + 131 + 1 = 339 twice and to 207 + 130 + 2 = 339 for
  // "AA". In the second group the hashes are 208 and 708, as the one unit of the queue name counts
  // 500, and both leave 208 modulo 500.
  const Group groups[] = {
      // "AB" and "BA" both sum to 131; "AA" of kind 2 makes it up with the kind.
      {"equal hashes", {key("AB", 1), key("BA", 1), key("AA", 2)}},
      // Sums 500 apart land in one bucket.
      {"one bucket apart", {key("", 1), ZynVxQueueKey(u"QM1", u"\u01F4", 1, false, u"")}},
  };
  for (const Group& g : groups) {
    SCOPED_TRACE(g.what);
    ZynOpenQueueCache own;
    const std::int32_t bucket = bucketOf(g.keys[0]);
    for (std::size_t n = 0; n < g.keys.size(); ++n) {
      // Guards the premise of the test: if the keys did not collide, the rest would pass without
      // showing anything about chains.
      ASSERT_EQ(bucketOf(g.keys[n]), bucket);
      own.insert(g.keys[n], static_cast<std::int32_t>(100 + n), VXQT_LOCAL);
    }
    std::vector<std::int32_t> expected(500, 0);
    expected[bucket] = static_cast<std::int32_t>(g.keys.size());
    EXPECT_EQ(own.chainLengths(), expected);
    for (std::size_t n = 0; n < g.keys.size(); ++n)
      EXPECT_EQ(own.find(g.keys[n]), static_cast<std::int32_t>(100 + n));

    // Unlink from the end, then from the head, and the rest stay reachable.
    std::vector<std::size_t> left(g.keys.size());
    std::iota(left.begin(), left.end(), 0);
    // Taking turns between the ends removes "AA", then "AB", then "BA" from the group of three, so
    // the last round unlinks an entry that is alone in its chain and leaves the bucket empty.
    for (bool fromEnd = true; !left.empty(); fromEnd = !fromEnd) {
      const std::size_t gone = fromEnd ? left.back() : left.front();
      own.close(g.keys[gone]);
      left.erase(fromEnd ? left.end() - 1 : left.begin());
      EXPECT_EQ(own.find(g.keys[gone]), -1);
      for (std::size_t n : left) EXPECT_EQ(own.find(g.keys[n]), static_cast<std::int32_t>(100 + n));
      EXPECT_EQ(own.chainLengths()[bucket], static_cast<std::int32_t>(left.size()));
      EXPECT_TRUE(linksConsistent(own));
    }
  }
  {
    // A middle link goes as well.
    ZynOpenQueueCache own;
    // "BA" goes in between the other two, so it is the middle link whichever end of the chain new
    // entries join. Removing it must join its two neighbours to each other.
    own.insert(key("AB"), 1, VXQT_LOCAL);
    own.insert(key("BA"), 2, VXQT_LOCAL);
    own.insert(key("AA", 2), 3, VXQT_LOCAL);
    own.close(key("BA"));
    EXPECT_EQ(own.find(key("AB")), 1);
    EXPECT_EQ(own.find(key("AA", 2)), 3);
    EXPECT_TRUE(linksConsistent(own));
  }
}

TEST_F(ZynOpenQueueCacheTest, FindOfAnEntryInUseHandsOutTheSameHandleAndLeavesTheIdleList) {
  ZynOpenQueueCache& c = cache();
  c.insert(key("A"), 7, VXQT_LOCAL);
  c.insert(key("B"), 8, VXQT_LOCAL);
  c.freed(key("B"));
  const auto idleBefore = c.idleList();
  const auto b = entry(indexOf(key("B")));
  // Moves the clock so that a find which stamped a new time on any entry would be seen in the
  // comparisons below.
  ZynClock::advance(5 * kSecond);
  EXPECT_EQ(c.find(key("A")), 7);
  EXPECT_EQ(c.find(key("A")), 7);
  EXPECT_EQ(c.idleList(), idleBefore);
  EXPECT_EQ(entry(indexOf(key("B"))).lastUsed, b.lastUsed);
  // Finding does not count as reuse; the count moves when the handle is given back, so an entry
  // that never was still has -1.
  EXPECT_EQ(entry(indexOf(key("A"))).reuseCount, -1);

  // An idle one is taken off the list and is in use again.
  EXPECT_EQ(c.find(key("B")), 8);
  EXPECT_TRUE(c.idleList().empty());
  EXPECT_EQ(entry(indexOf(key("B"))).lastUsed, 0);
  EXPECT_TRUE(linksConsistent(c));
}

TEST_F(ZynOpenQueueCacheTest, ASecondFreedChangesNothing) {
  ZynOpenQueueCache& c = cache();
  c.insert(key("A"), 7, VXQT_LOCAL);
  c.insert(key("B"), 8, VXQT_LOCAL);
  c.freed(key("A"));
  // The clock moves between the calls so that A and B get different times. If the second freed of
  // A stamped it again or moved it behind B, the list would lose its order by age, which the age
  // walk relies on.
  ZynClock::advance(10 * kSecond);
  c.freed(key("B"));
  const auto idle = c.idleList();
  const auto a = entry(indexOf(key("A")));
  ZynClock::advance(10 * kSecond);
  c.freed(key("A"));
  EXPECT_EQ(c.idleList(), idle);
  const auto again = entry(indexOf(key("A")));
  EXPECT_EQ(again.lastUsed, a.lastUsed);
  EXPECT_EQ(again.reuseCount, a.reuseCount);
  EXPECT_EQ(again.reuseCount, 0);
  EXPECT_TRUE(linksConsistent(c));
}

TEST_F(ZynOpenQueueCacheTest, FreedAndCloseOfAnUnknownKeyDoNothing) {
  ZynOpenQueueCache& c = cache();
  c.insert(key("A"), 7, VXQT_LOCAL);
  c.insert(key("B"), 8, VXQT_LOCAL);
  c.freed(key("B"));
  admin::clearCalls();
  const auto idle = c.idleList();
  const auto unused = c.unusedList();
  // Key "A" of kind 2 hashes to 207 + 65 + 2 = 274, the same as "B" of kind 1 with 207 + 66 + 1.
  // It is therefore looked for in B's chain and must be turned down by comparison, not by an empty
  // bucket.
  for (const ZynVxQueueKey& unknown : {key("C"), key("A", 2), key("a"), key("B", 1, "QM2")}) {
    c.freed(unknown);
    c.close(unknown);
    EXPECT_EQ(c.find(unknown), -1);
  }
  EXPECT_EQ(c.idleList(), idle);
  EXPECT_EQ(c.unusedList(), unused);
  EXPECT_EQ(c.currentSize(), 2);
  EXPECT_EQ(closes(), 0);
}

TEST_F(ZynOpenQueueCacheTest, CloseClosesTheHandleWithTheConnectionAndFreesTheEntry) {
  // Both rounds use the one cache, so the second also shows that an entry freed by close can be
  // filled and closed again.
  for (bool idleFirst : {false, true}) {
    SCOPED_TRACE(idleFirst ? "idle" : "in use");
    ZynOpenQueueCache& c = cache();
    const std::int32_t h = openQueue("IN");
    c.insert(key("IN"), h, VXQT_LOCAL);
    // Must be read before the close, which clears the key and makes the entry impossible to look
    // up.
    const Index i = indexOf(key("IN"));
    if (idleFirst) c.freed(key("IN"));
    admin::clearCalls();
    c.close(key("IN"));

    ASSERT_EQ(closes(), 1);
    const auto records = admin::calls();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].call, "VXCLOSE");
    EXPECT_EQ(records[0].hconn, iHconn);
    EXPECT_EQ(records[0].hobj, h);
    EXPECT_EQ(records[0].queue, "IN");
    EXPECT_EQ(records[0].options, VXCO_NONE);
    EXPECT_EQ(records[0].compCode, VXCC_OK);
    EXPECT_EQ(openHandles("IN"), 0);

    EXPECT_EQ(c.find(key("IN")), -1);
    EXPECT_EQ(c.currentSize(), 0);
    EXPECT_TRUE(c.idleList().empty());
    EXPECT_EQ(c.unusedList().front(), i);
    EXPECT_TRUE(linksConsistent(c));
  }
}

TEST_F(ZynOpenQueueCacheTest, AFailedCloseFreesTheEntryAllTheSame) {
  ZynOpenQueueCache& c = cache();
  const std::int32_t h = openQueue("IN");
  c.insert(key("IN"), h, VXQT_LOCAL);
  c.insert(key("MADE.UP"), 4242, VXQT_LOCAL);
  // Two ways for a close to fail: the rule refuses the real handle of "IN", while 4242 is a number
  // that the queue manager did not hand out and refuses by itself.
  admin::FaultRule rule;
  rule.call = "VXCLOSE";
  rule.queue = "IN";
  rule.reason = VXRC_HOBJ_ERROR;
  admin::addFault(rule);
  admin::clearCalls();

  std::vector<ZynLogRecord> logged;
  {
    test::ScopedLogLevel debug(ZynLog::DebugTraceLevel);
    c.close(key("IN"));
    c.close(key("MADE.UP"));
    // The records are copied while the raised log level still applies, since the guard ends with
    // this block.
    logged = ZynLog::records();
  }
  const auto records = admin::calls();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.call, "VXCLOSE");
    EXPECT_EQ(r.compCode, VXCC_FAILED);
  }
  EXPECT_EQ(openHandles("IN"), 1);  // the queue manager kept it; the cache let it go
  // The codes go to the debug trace and nowhere else.
  std::vector<ZynLogRecord> traced;
  for (const ZynLogRecord& r : logged) {
    EXPECT_GE(ZynLog::levelOf(r.kind), ZynLog::ServiceTraceLevel) << r.label;
    if (r.kind == ZynLogKind::DebugTrace && r.label == "VXCLOSE()") traced.push_back(r);
  }
  ASSERT_EQ(traced.size(), 2u);
  // The inserts of the trace record are the completion code, the reason and the close options, in
  // that order, and the records follow the order of the two close calls.
  EXPECT_EQ(traced[0].insertText(0), std::to_string(VXCC_FAILED));
  EXPECT_EQ(traced[0].insertText(1), std::to_string(VXRC_HOBJ_ERROR));
  EXPECT_EQ(traced[0].insertText(2), std::to_string(VXCO_NONE));
  EXPECT_EQ(traced[1].insertText(1), std::to_string(VXRC_HOBJ_ERROR));
  EXPECT_EQ(c.find(key("IN")), -1);
  EXPECT_EQ(c.find(key("MADE.UP")), -1);
  EXPECT_EQ(c.currentSize(), 0);
  EXPECT_TRUE(linksConsistent(c));
}

TEST_F(ZynOpenQueueCacheTest, ReuseCountOfAHandleOpenedOnceAndGivenBackThreeTimesIsTwo) {
  ZynOpenQueueCache& c = cache();
  c.insert(key("IN"), 5, VXQT_LOCAL);
  const Index i = indexOf(key("IN"));
  EXPECT_EQ(entry(i).reuseCount, -1);
  // Trace: the insert leaves -1, the first freed makes it 0, and each find and freed after that
  // adds one, giving 1 and then 2. The count is thus the number of times the handle was used again
  // after its opening.
  for (int givenBack = 1; givenBack <= 3; ++givenBack) {
    if (givenBack > 1) {
      ASSERT_EQ(c.find(key("IN")), 5);
    }
    c.freed(key("IN"));
    EXPECT_EQ(entry(i).reuseCount, givenBack - 1);
  }
  EXPECT_EQ(entry(i).reuseCount, 2);
}

TEST_F(ZynOpenQueueCacheTest, FindOfABadHandleThrowsWOX2111AndLeavesTheEntryInUse) {
  for (bool idleFirst : {false, true}) {
    SCOPED_TRACE(idleFirst ? "idle" : "in use");
    ZynOpenQueueCache own;
    const ZynVxQueueKey bad = key("IN", 2);
    // -1 is also what find returns for a key it does not have, so a stored -1 cannot be handed
    // out; the caller would take the entry for missing and insert the key a second time.
    own.insert(bad, -1, VXQT_LOCAL);
    if (idleFirst) own.freed(bad);
    // The first attempt on an idle entry takes it off the idle list before it throws. The second
    // then meets an entry in use and must throw alike, with the entry still chained and counted.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        own.find(bad);
        ADD_FAILURE() << "no exception";
      } catch (const ZynRecoverableException& e) {
        // The low 16 bits, 0x083F, are 2111 in decimal, the number that the message id shows.
        EXPECT_EQ(e.number(), 0xC000083Fu);
        EXPECT_EQ(e.number(), ZynVxMessages::BadHandleInCache);
        EXPECT_EQ(e.messageId(), "WOX2111");
        EXPECT_EQ(e.text(), "bad handle in cache");
        EXPECT_EQ(e.sourceName(), "");
        ASSERT_EQ(e.inserts().size(), 3u);
        EXPECT_EQ(e.inserts()[0].text, "QM1");
        EXPECT_EQ(e.inserts()[1].text, "IN");
        EXPECT_EQ(e.inserts()[2].text, "2");
      }
      EXPECT_TRUE(own.idleList().empty());
      EXPECT_EQ(own.currentSize(), 1);
      EXPECT_EQ(own.chainLengths()[bucketOf(bad)], 1);
      EXPECT_TRUE(linksConsistent(own));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Making room: 240 handles given back, the first few of them on cluster queues, then one more.

class ZynOpenQueueCacheRoom : public ZynOpenQueueCacheTest,
                              public ::testing::WithParamInterface<int> {};

// With 5 cluster queues the walk passes Q0 to Q4, closes Q5 and hands its entry, 239 - 5 = 234, to
// the new key. With 240 of them no idle handle may be closed, so the table grows by one entry
// instead of the insert failing.
TEST_P(ZynOpenQueueCacheRoom, TheOldestIdleHandleNotOfAClusterQueueMakesRoom) {
  const int clusters = GetParam();
  ZynOpenQueueCache& c = cache();
  std::vector<std::int32_t> handles;
  for (int n = 0; n < 240; ++n) {
    handles.push_back(openQueue(queueName(n)));
    c.insert(key(queueName(n)), handles.back(), n < clusters ? VXQT_CLUSTER : VXQT_LOCAL);
    // Giving each handle back at once puts Q0 at the old end of the idle list and Q239 at the
    // young end, which decides who makes room.
    c.freed(key(queueName(n)));
  }
  const std::int32_t extra = openQueue("EXTRA");
  admin::clearCalls();
  c.insert(key("EXTRA"), extra, VXQT_LOCAL);

  if (clusters < 240) {
    const std::string victim = queueName(clusters);
    EXPECT_EQ(closes(), 1);
    EXPECT_EQ(closes(victim), 1);
    EXPECT_EQ(openHandles(victim), 0);
    EXPECT_EQ(c.find(key(victim)), -1);
    EXPECT_EQ(c.currentSize(), 240);
    EXPECT_EQ(c.entryCount(), 240);
    EXPECT_EQ(indexOf(key("EXTRA")), 239 - clusters);  // the victim's entry
  } else {
    EXPECT_EQ(closes(), 0);
    EXPECT_EQ(c.currentSize(), 241);
    EXPECT_EQ(c.entryCount(), 241);
    EXPECT_EQ(indexOf(key("EXTRA")), 240);
  }
  // Comes before the finds below, which take the entries off the idle list one after another.
  EXPECT_TRUE(linksConsistent(c));
  for (int n = 0; n < 240; ++n) {
    if (n == clusters) continue;
    EXPECT_EQ(openHandles(queueName(n)), 1) << n;
    EXPECT_EQ(c.find(key(queueName(n))), handles[n]) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(, ZynOpenQueueCacheRoom, ::testing::Values(0, 1, 5, 240));

// Only idle handles can make room. The ideal size is no hard limit: with every handle in use an
// insert appends entry 240 and leaves the others open.
TEST_F(ZynOpenQueueCacheTest, WithEveryEntryInUseTheTableGrowsAndNothingIsClosed) {
  ZynOpenQueueCache& c = cache();
  for (int n = 0; n < 241; ++n) c.insert(key(queueName(n)), 1000 + n, VXQT_LOCAL);
  EXPECT_EQ(closes(), 0);
  EXPECT_EQ(c.entryCount(), 241);
  EXPECT_EQ(c.currentSize(), 241);
  EXPECT_TRUE(c.unusedList().empty());
  EXPECT_EQ(indexOf(key(queueName(240))), 240);
  for (int n = 0; n < 241; ++n) EXPECT_EQ(c.find(key(queueName(n))), 1000 + n);
  EXPECT_TRUE(linksConsistent(c));
}

// Indices, not addresses, link the entries: after the table grows, giving back, finding,
// closing and making room work across the old entries and the new ones alike.
TEST_F(ZynOpenQueueCacheTest, TheLinksSurviveTheTableGrowing) {
  ZynOpenQueueCache& c = cache();
  std::vector<std::int32_t> h;
  for (int n = 0; n < 250; ++n) {
    h.push_back(openQueue(queueName(n)));
    c.insert(key(queueName(n)), h.back(), VXQT_LOCAL);
  }
  // The first 240 inserts take the unused entries from the top down, so Q12 is in 227; later ones
  // are appended, so Q245 is in 245.
  auto at = [](int n) { return n < 240 ? 239 - n : n; };  // where Qn went
  ASSERT_EQ(c.entryCount(), 250);
  ASSERT_EQ(indexOf(key("Q12")), at(12));
  ASSERT_EQ(indexOf(key("Q245")), at(245));
  // Q12 and Q21 share a chain that now spans the old entries.
  ASSERT_EQ(bucketOf(key("Q12")), bucketOf(key("Q21")));
  EXPECT_TRUE(linksConsistent(c));

  // Old and appended entries are mixed on purpose, so that the idle list has links running both
  // ways across the place where the table grew.
  const int order[] = {245, 3, 240, 21, 12, 249, 0};
  std::vector<Index> idle;
  for (int n : order) {
    c.freed(key(queueName(n)));
    idle.push_back(at(n));
  }
  EXPECT_EQ(c.idleList(), idle);

  EXPECT_EQ(c.find(key("Q21")), h[21]);    // from the middle of the list
  EXPECT_EQ(c.find(key("Q245")), h[245]);  // from its head
  EXPECT_EQ(c.idleList(), (std::vector<Index>{at(3), at(240), at(12), at(249), at(0)}));
  EXPECT_TRUE(linksConsistent(c));

  admin::clearCalls();
  c.close(key("Q12"));   // idle, old
  c.close(key("Q247"));  // in use, new
  EXPECT_EQ(closes("Q12"), 1);
  EXPECT_EQ(closes("Q247"), 1);
  EXPECT_EQ(c.find(key("Q21")), h[21]);
  // No entry was unused before these two closes, so the list holds just the two freed ones, the
  // latest first.
  EXPECT_EQ(c.unusedList(), (std::vector<Index>{at(247), at(12)}));
  EXPECT_EQ(c.currentSize(), 248);
  EXPECT_TRUE(linksConsistent(c));

  // Over the ideal size, making room closes the oldest idle handles until the size is below
  // it again; here that is every idle one, and the last freed entry is handed out.
  admin::clearCalls();
  const std::int32_t extra = openQueue("EXTRA");
  c.insert(key("EXTRA"), extra, VXQT_LOCAL);
  // The size starts at 248, and closing the four idle handles brings it to 244, still not below
  // 240, but nothing idle is left and the insert goes on to 245. Q21 and Q245 were found again
  // above and Q12 is closed already, so none of them counts here.
  EXPECT_EQ(closes(), 4);
  for (int n : {3, 240, 249, 0}) {
    EXPECT_EQ(closes(queueName(n)), 1) << n;
    EXPECT_EQ(openHandles(queueName(n)), 0) << n;
  }
  EXPECT_TRUE(c.idleList().empty());
  // Handles are closed oldest first, so Q0, given back last, is the last one freed and its entry
  // 239 is on top of the unused list.
  EXPECT_EQ(indexOf(key("EXTRA")), at(0));
  EXPECT_EQ(c.currentSize(), 245);
  EXPECT_EQ(c.entryCount(), 250);
  EXPECT_TRUE(linksConsistent(c));
  for (int n : {1, 100, 239, 241, 248}) EXPECT_EQ(c.find(key(queueName(n))), h[n]) << n;
}

TEST_F(ZynOpenQueueCacheTest, MakingRoomAfterGrowthStopsOnceBelowTheIdealSize) {
  ZynOpenQueueCache& c = cache();
  for (int n = 0; n < 250; ++n) c.insert(key(queueName(n)), 1000 + n, VXQT_LOCAL);
  // Q0 to Q11 go idle in that order and are closed from Q0 on, so the one that stays is Q11 in
  // entry 239 - 11 = 228.
  for (int n = 0; n < 12; ++n) c.freed(key(queueName(n)));
  admin::clearCalls();
  c.insert(key("EXTRA"), 1, VXQT_LOCAL);
  // 250 - 11 = 239 is below 240: the twelfth stays idle.
  EXPECT_EQ(closes(), 11);
  EXPECT_EQ(c.idleList(), std::vector<Index>{239 - 11});
  EXPECT_EQ(c.currentSize(), 240);
  EXPECT_EQ(c.entryCount(), 250);
  EXPECT_TRUE(linksConsistent(c));
}

// ---------------------------------------------------------------------------------------------
// Age

class ZynOpenQueueCacheAge : public ZynOpenQueueCacheTest,
                             public ::testing::WithParamInterface<int> {};

// The limit is exclusive: idle for exactly 300 seconds is kept, 301 is closed. A find afterwards
// gives -1 for the closed handle and the same handle for a kept one.
TEST_P(ZynOpenQueueCacheAge, AHandleIdleLongerThanTheTimeoutIsClosed) {
  const int age = GetParam();
  ZynOpenQueueCache& c = cache();
  const std::int32_t h = openQueue("IN");
  c.insert(key("IN"), h, VXQT_LOCAL);
  c.freed(key("IN"));
  ZynClock::advance(age * kSecond);
  admin::clearCalls();
  c.cleanOldEntries();
  const bool old = age > 300;
  EXPECT_EQ(closes("IN"), old ? 1 : 0);
  EXPECT_EQ(openHandles("IN"), old ? 0 : 1);
  EXPECT_EQ(c.currentSize(), old ? 0 : 1);
  EXPECT_EQ(c.find(key("IN")), old ? -1 : h);
}

// 299, 300 and 301 pin down the limit from both sides; the others cover a handle just given back
// and one left for a whole day.
INSTANTIATE_TEST_SUITE_P(, ZynOpenQueueCacheAge, ::testing::Values(0, 1, 299, 300, 301, 86400));

TEST_F(ZynOpenQueueCacheTest, TheAgeWalkClosesTheOldAndKeepsEveryoneGivenBackLater) {
  ZynOpenQueueCache& c = cache();
  // Ages when the clean runs, oldest first, as the list holds them.
  const int ages[] = {400, 301, 300, 120, 0};
  std::vector<std::int32_t> h;
  for (std::size_t n = 0; n < std::size(ages); ++n) {
    h.push_back(openQueue(queueName(static_cast<int>(n))));
    c.insert(key(queueName(static_cast<int>(n))), h.back(), VXQT_LOCAL);
  }
  for (std::size_t n = 0; n < std::size(ages); ++n) {
    // Each step is the difference to the previous age: 99, 1, 180 and 120 seconds. They add up to
    // 400, so when the last handle is given back the first has been idle for exactly 400.
    if (n > 0) ZynClock::advance((ages[n - 1] - ages[n]) * kSecond);
    c.freed(key(queueName(static_cast<int>(n))));
  }
  admin::clearCalls();
  c.cleanOldEntries();
  for (std::size_t n = 0; n < std::size(ages); ++n) {
    const std::string q = queueName(static_cast<int>(n));
    const bool old = ages[n] > 300;
    EXPECT_EQ(closes(q), old ? 1 : 0) << q;
    EXPECT_EQ(openHandles(q), old ? 0 : 1) << q;
  }
  EXPECT_EQ(c.idleList().size(), 3u);
  EXPECT_TRUE(linksConsistent(c));
}

TEST_F(ZynOpenQueueCacheTest, TheAgeWalkStopsAtTheFirstYoungEntry) {
  // The list is in the order of giving back; an entry behind a young one is not looked at
  // even when its time says it is old (the clock was stepped back in between).
  ZynOpenQueueCache& c = cache();
  for (const char* q : {"A", "B", "C"}) c.insert(key(q), openQueue(q), VXQT_LOCAL);
  c.freed(key("A"));
  ZynClock::advance(1 * kSecond);
  c.freed(key("B"));
  // Counted from A's time, B is given back at 1 s and C at 1 - 1000 = -999 s. The last step brings
  // the clock to 301 s, which makes A old and B just within the limit, while C is older than both
  // but stands behind B.
  ZynClock::advance(-1000 * kSecond);
  c.freed(key("C"));
  ZynClock::advance((1000 + 300) * kSecond);  // A 301 s, B 300 s, C 1300 s
  admin::clearCalls();
  c.cleanOldEntries();
  EXPECT_EQ(closes(), 1);
  EXPECT_EQ(closes("A"), 1);
  EXPECT_EQ(openHandles("B"), 1);
  EXPECT_EQ(openHandles("C"), 1);
  EXPECT_EQ(c.idleList().size(), 2u);
}

// A cluster queue is skipped, whereas a young entry ends the walk. Were it to end the walk too,
// one cluster handle at the old end would keep every handle behind it open for good.
TEST_F(ZynOpenQueueCacheTest, AnOldClusterQueueIsPassedOverByTheAgeWalk) {
  ZynOpenQueueCache& c = cache();
  const std::int32_t cluster = openQueue("CLUSTER");
  c.insert(key("CLUSTER"), cluster, VXQT_CLUSTER);
  c.insert(key("LOCAL"), openQueue("LOCAL"), VXQT_LOCAL);
  c.freed(key("CLUSTER"));
  ZynClock::advance(1 * kSecond);
  c.freed(key("LOCAL"));
  ZynClock::advance(1000 * kSecond);
  admin::clearCalls();
  c.cleanOldEntries();
  EXPECT_EQ(closes("CLUSTER"), 0);
  EXPECT_EQ(closes("LOCAL"), 1);  // the walk went on past the cluster queue
  EXPECT_EQ(openHandles("CLUSTER"), 1);
  EXPECT_EQ(c.idleList(), std::vector<Index>{indexOf(key("CLUSTER"))});
  EXPECT_EQ(c.find(key("CLUSTER")), cluster);
}

// ---------------------------------------------------------------------------------------------
// A report reads the tables on another thread while the owner works; both hold the mutex.

TEST_F(ZynOpenQueueCacheTest, AReaderUnderTheMutexAlwaysSeesConsistentTables) {
  using namespace std::chrono_literals;
  ZynOpenQueueCache& c = cache();
  // The owner ticks as it goes; the reader takes one look per tick it sees, so that it does
  // not keep the owner off the mutex, and still reads while the owner works.
  std::mutex m;
  // Serves both directions: the owner announces ticks and the stop, the reader announces its
  // looks. With one variable for both, every change is sent with notify_all.
  std::condition_variable changed;
  // These counters and flags, and the failure text, are guarded by m and not by the cache's mutex.
  // Neither thread holds both at once, so the two cannot block each other by taking them in
  // opposite order.
  int ticks = 0, reads = 0;
  bool stop = false, readerTimedOut = false;
  std::string firstFailure;

  std::thread reader([&] {
    for (int seen = 0;;) {
      {
        std::unique_lock<std::mutex> lock(m);
        // The wait ends at a new tick or at the stop. The ten seconds keep the reader from waiting
        // for ever, and the flag lets the owner report that it gave up.
        if (!changed.wait_for(lock, 10s, [&] { return stop || ticks > seen; })) {
          readerTimedOut = true;
          return;
        }
        if (stop) return;
        // Taking over the current count folds all the ticks missed during a look into one, so the
        // reader does not fall behind a fast owner.
        seen = ticks;
      }
      ::testing::AssertionResult result = ::testing::AssertionSuccess();
      {
        // Held across all the reads, so that the link check and the size comparison see the same
        // state; with a lock for each, the owner could insert in between.
        ZynMutex::Guard guard(c.mutex());
        result = linksConsistent(c);
        const auto entries = c.entries();
        if (result && c.currentSize() > static_cast<std::int32_t>(entries.size()))
          result = ::testing::AssertionFailure() << "current size beyond the table";
      }
      {
        std::lock_guard<std::mutex> lock(m);
        ++reads;
        // Only the first failure is kept, as later ones may just follow from it. The owner turns
        // it into a test failure at the end.
        if (!result && firstFailure.empty()) firstFailure = result.message();
      }
      changed.notify_all();
    }
  });
  // Ends the reader on every way out, including the return inside a failed ASSERT_TRUE, since
  // destroying a thread that is still joinable terminates the program. It is declared after the
  // thread, the mutex and the condition variable and so is destroyed before them.
  struct Joiner {
    std::function<void()> end;
    ~Joiner() { end(); }
  } joiner{[&] {
    {
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    changed.notify_all();
    reader.join();
  }};
  auto tick = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      ++ticks;
    }
    changed.notify_all();
  };
  // Ticks and waits until the reader has looked once more.
  auto letTheReaderIn = [&] {
    std::unique_lock<std::mutex> lock(m);
    // Read under the same lock as the tick, so a look finished earlier cannot satisfy the wait.
    // The count is raised here directly because tick() would lock m again, and a std::mutex cannot
    // be taken twice by one thread.
    const int target = reads + 1;
    ++ticks;
    changed.notify_all();
    return changed.wait_for(lock, 10s, [&] { return reads >= target; });
  };

  // Makes sure that the reader is running before the work starts; otherwise a short run could be
  // over before it looked at all.
  ASSERT_TRUE(letTheReaderIn());
  // The fixed seed gives the same sequence of operations in each run, so a failure in the tables
  // can be repeated, apart from when the reader looks.
  std::mt19937 random(20261218);
  constexpr int kKeys = 600;  // more than fit, so room is made
  std::int32_t largest = 0;
  for (int round = 0; round < 6000; ++round) {
    const int n = static_cast<int>(random() % kKeys);
    // The kind follows from the number, so each n stands for exactly one key and there are 600 in
    // all against room for 240.
    const ZynVxQueueKey k = key(queueName(n), 1 + n % 3);
    switch (random() % 4) {
      case 0:
        // Inserts only a key that find does not have, so none gets two entries. The made-up
        // handles start at 1000, so -1 can only mean that the key is absent.
        if (c.find(k) == -1) c.insert(k, 1000 + n, n % 17 == 0 ? VXQT_CLUSTER : VXQT_LOCAL);
        break;
      case 1:
        c.freed(k);
        break;
      case 2:
        // Closes in about one round in sixteen, seldom enough for the cache to fill up and have to
        // make room.
        if (random() % 4 == 0) c.close(k);
        break;
      default:
        if (c.find(k) != -1) c.freed(k);
        break;
    }
    largest = std::max(largest, c.currentSize());
    if (round % 20 == 19) tick();
    if (round % 500 == 499) {
      // The timeout is 300 seconds, so an idle entry left alone is still kept after three of these
      // steps and is closed at the fourth.
      ZynClock::advance(100 * kSecond);
      c.cleanOldEntries();
      ASSERT_TRUE(letTheReaderIn());
    }
  }
  ASSERT_TRUE(letTheReaderIn());
  {
    // The reader is still waiting for a tick at this point, so what it writes has to be read under
    // m.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_FALSE(readerTimedOut);
    EXPECT_EQ(firstFailure, "");
  }
  EXPECT_EQ(largest, 240);  // the cache filled up and made room on the way
  EXPECT_TRUE(linksConsistent(c));
}

}  // namespace
