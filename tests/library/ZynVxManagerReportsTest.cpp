// The connection manager's reports: the entity names, every thread's cached queue handles and
// every cache's hash-table statistics, as the host's trees, checked element by element.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ManagerSupport.hpp"
#include "TestSupport.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynTime.hpp"
#include "ZynVxManager.hpp"

namespace {

using Element = ZynSyntaxElement;

// A report request: one element of a type and name on a message of its own.
struct Request {
  // The element is created at the end of the request's own message through a temporary write
  // cursor, and what that call returns becomes the read cursor that reportResource() takes.
  Request(std::uint32_t type, const char16_t* name)
      : cursor(ZynMessage::WriteCursor(message).createLastChild(type, ZynString(name))) {}
  // Declaration order matters: members are initialised in this order, so the group exists before
  // the message that points to it, and the message before the constructor writes into it for the
  // cursor.
  ZynMessageGroup group;
  ZynMessage message{&group};
  ZynMessage::ReadCursor cursor;
};

// Where a report goes.
struct Output {
  std::string dump() const { return test::dumpTree(message.rootElement()); }
  ZynMessageGroup group;
  ZynMessage message{&group};
  // Starts at the root element. report() checks that it still stands there after the call, so a
  // report appends below the cursor without moving it.
  ZynMessage::WriteCursor cursor{message};
};

// Runs one request against a fresh output tree and returns the dump. The two flags at the end are
// "with details" and "whole resource"; both are off here, so the request's type and name alone
// decide what is written.
std::string report(ZynVxManager& manager, const char16_t* name,
                   std::uint32_t type = Element::NameType) {
  Request request(type, name);
  Output output;
  EXPECT_EQ(&manager.reportResource(request.cursor, output.cursor, false, false), &manager);
  EXPECT_EQ(output.cursor.element(), output.message.rootElement());
  return output.dump();
}

// The bucket of a cache key, from the key's parts: the units of both names and the kind.
int bucketOf(const std::u16string& queueManager, const std::u16string& queue, int kind) {
  int sum = kind;
  for (char16_t unit : queueManager + queue) sum += unit;
  return sum % ZynOpenQueueCache::bucketCount;
}

// One cached handle a thread leaves behind: opened, then given back `givenBack` times (0:
// still in use).
struct Use {
  const char16_t* queueManager;
  const char16_t* queue;
  ZynVxQHandle::Type type;
  int givenBack;
  // Filled in by fill() with the handle the cache gave out, so that folder() can expect the same
  // number in the report.
  std::int32_t handle = -1;
};

// What one finished thread left in the manager, kept so that the expected report can be built from
// it and its key cleaned up afterwards.
struct ThreadCache {
  std::int32_t key = 0;
  std::int32_t givenBackAt = 0;  // seconds since 1970 on the host clock
  std::vector<Use> uses;
};

// Fills the manager with the caches of threads that have already ended, then compares its reports
// with text built from the same plans. iThreads links the two halves: fill() writes it, folder()
// formats its entries and TearDown() releases its keys.
class ZynVxManagerReports : public managertest::ManagerTest {
 protected:
  // The threads of fill() end without a clean-up of their keys, so their connections are still
  // held by the manager and have to be released by key before the base fixture tears down.
  void TearDown() override {
    for (const ThreadCache& thread : iThreads) manager().threadCleanupInner(thread.key);
    ManagerTest::TearDown();
  }

  // Each thread, one after the other, connects under its own id and leaves its uses in its
  // cache; the host clock moves seven seconds between threads.
  void fill(std::vector<std::vector<Use>> plans) {
    ZynVxManager& manager = this->manager();
    for (std::vector<Use>& plan : plans) {
      ThreadCache thread;
      // Read before the thread starts. folder() expects exactly this second as the last use of the
      // handles the thread gives back, which is why the clock is advanced after the join and not
      // before it.
      thread.givenBackAt = static_cast<std::int32_t>(ZynClock::nowMicroseconds() / 1000000);
      // Joined at once, so the threads run one at a time and the locals captured by reference
      // outlive the lambda.
      std::thread([&] {
        thread.key = ZynOsQuery::getThreadId();
        ZynVxConnection* connection = manager.getQueueManager(thread.key, false, ZynString(u""));
        for (Use& use : plan) {
          const ZynString queueManager(use.queueManager), queue(use.queue);
          // The first pass runs whatever givenBack is. With 0 the handle is taken once and kept;
          // with 3 there are three get and free pairs on the same key, the last two of which reuse
          // the cached handle.
          for (int i = 0; i == 0 || i < use.givenBack; ++i) {
            use.handle = connection->getQueue(queueManager, queue, use.type, false, nullptr);
            if (use.givenBack > 0)
              connection->freeQueue(queueManager, queue, use.type, false, ZynString(u""));
          }
        }
      }).join();
      thread.uses = plan;
      iThreads.push_back(thread);
      ZynClock::advance(7 * 1000000);
    }
    // The report goes by ascending key, and thread ids need not rise in the order the threads were
    // started, so the expected order comes from a sort.
    std::sort(iThreads.begin(), iThreads.end(),
              [](const ThreadCache& a, const ThreadCache& b) { return a.key < b.key; });
  }

  // Builds the text expected for one cached handle. The reuse count is one less than the times it
  // was given back: 2 for a handle returned three times, and -1 for one that is still out. A
  // handle that has not been given back has the text "unknown" in place of a time stamp.
  static std::string folder(const ThreadCache& thread, const Use& use) {
    std::string lastUsed = "CHARACTER=unknown";
    if (use.givenBack > 0) {
      // Widened to 64 bits before the multiplication, because present-day seconds times 1000000 do
      // not fit in 32 bits.
      const ZynTimeStamp at =
          ZynTimeStamp::fromMicrosecondsSinceEpoch(std::int64_t{thread.givenBackAt} * 1000000);
      lastUsed = "TIMESTAMP=" + at.asText().toUtf8();
    }
    return "  VXConnection [01000000]\n"
           "    queueManagerName [03000000] CHARACTER=" +
           ZynString(use.queueManager).toUtf8() +
           "\n"
           "    queueName [03000000] CHARACTER=" +
           ZynString(use.queue).toUtf8() +
           "\n"
           "    threadNumber [03000000] INTEGER=" +
           std::to_string(thread.key) +
           "\n"
           "    queueHandle [03000000] INTEGER=" +
           std::to_string(use.handle) +
           "\n"
           "    reusedCount [03000000] INTEGER=" +
           std::to_string(use.givenBack - 1) +
           "\n"
           "    lastUsed [03000000] " +
           lastUsed + "\n";
  }

  std::vector<ThreadCache> iThreads;
};

// Both names are values without a name of their own, so their lines show four spaces of
// indentation, an empty name and then the blank before the type.
constexpr const char* kEntityNames =
    "Root [01000000]\n"
    "  ReportableEntityName [01000000]\n"
    "     [02000000] CHARACTER=AllVXConnections\n"
    "  ReportableEntityName [01000000]\n"
    "     [02000000] CHARACTER=AllVXStatistics\n";

TEST_F(ZynVxManagerReports, WithoutConnectionsTheReportsAreEmptyButTheEntityNamesAreNot) {
  ZynVxManager& manager = this->manager();
  ASSERT_EQ(manager.connectionCount(), 0u);
  EXPECT_EQ(report(manager, u"AllVXConnections"), "Root [01000000]\n");
  EXPECT_EQ(report(manager, u"AllVXStatistics"), "Root [01000000]\n");
  EXPECT_EQ(report(manager, u"AllReportableEntityNames"), kEntityNames);
  // The list of entity names is fixed: one cached handle changes the other two reports but not
  // this one.
  fill({{{u"QM1", u"OUT", ZynVxQHandle::put, 1}}});
  EXPECT_EQ(report(manager, u"AllReportableEntityNames"), kEntityNames);
}

// Three threads' caches: connections in ascending key order, each cache's entries in entry
// order (the first handed out is the last entry), in use and idle alike, and an entry without
// a queue-manager name among them.
TEST_F(ZynVxManagerReports, EveryThreadsCachedHandlesInKeyAndEntryOrder) {
  fill({
      {{u"QM1", u"OUT", ZynVxQHandle::put, 1}, {u"QM1", u"IN", ZynVxQHandle::browse, 0}},
      {{u"QM1", u"IN", ZynVxQHandle::get, 3}, {u"", u"OUT", ZynVxQHandle::put, 1}},
      {{u"QM1", u"QM1.DLQ", ZynVxQHandle::put, 0}},
  });
  ASSERT_EQ(manager().connectionCount(), 3u);
  std::string expected = "Root [01000000]\n";
  // For the first plan this puts the browse handle of IN, with count -1 and no time, ahead of the
  // put handle of OUT, with count 0 and a time stamp.
  for (const ThreadCache& thread : iThreads)
    for (auto use = thread.uses.rbegin(); use != thread.uses.rend(); ++use)
      expected += folder(thread, *use);
  EXPECT_EQ(report(manager(), u"AllVXConnections"), expected);
}

TEST_F(ZynVxManagerReports, EveryCachesNonEmptyBucketsInOrderThenItsStatistics) {
  fill({
      {{u"QM1", u"OUT", ZynVxQHandle::put, 1}, {u"QM1", u"IN", ZynVxQHandle::browse, 0}},
      {{u"QM1", u"IN", ZynVxQHandle::get, 1}},
  });
  // The list length is fixed at 1, so this fits buckets that hold a single entry.
  auto entry = [](int bucket) {
    return "  HashTableEntry [01000000]\n"
           "    hash [03000000] INTEGER=" +
           std::to_string(bucket) +
           "\n"
           "    listLength [03000000] INTEGER=1\n";
  };
  // The mean is taken over all buckets, empty ones included: one entry gives 0.002 and two give
  // 0.004, even when both sit in buckets of length 1.
  auto statistics = [](int longest, const char* mean) {
    return std::string(
               "  Statistics [01000000]\n"
               "    idealMaximimSize [03000000] INTEGER=240\n"
               "    currentSize [03000000] INTEGER=240\n"
               "    maxHashListLength [03000000] INTEGER=") +
           std::to_string(longest) + "\n    avgHashListLength [03000000] FLOAT=" + mean + "\n";
  };
  // The last arguments are the kinds as they enter the key: 2 for put, 3 for browse and, further
  // down, 1 for get. The sums are 457 and 361.
  const int put = bucketOf(u"QM1", u"OUT", 2), browse = bucketOf(u"QM1", u"IN", 3);
  // If both keys fell into one bucket there would be a single entry of length 2, and the expected
  // text below would not apply.
  ASSERT_NE(put, browse);
  const std::string expected = "Root [01000000]\n" + entry(std::min(put, browse)) +
                               entry(std::max(put, browse)) + statistics(1, "0.004") +
                               entry(bucketOf(u"QM1", u"IN", 1)) + statistics(1, "0.002");
  EXPECT_EQ(report(manager(), u"AllVXStatistics"), expected);
}

// The cache's own report on made-up handles: colliding keys share a bucket, and a table grown
// past its ideal size says so; closed entries are not listed.
TEST(ZynOpenQueueCacheReports, OneBucketForCollidingKeysAndTheSizeOfAGrownTable) {
  ZynOpenQueueCache cache;
  const ZynString qm(u"QM1");
  // AB and BA add up to the same 131, so both keys reach the sum 207 + 131 + 2 = 340 and land in
  // one bucket, which is then two long.
  cache.insert(ZynVxQueueKey(qm, ZynString(u"AB"), 2, false, ZynString(u"")), 501, 1);
  cache.insert(ZynVxQueueKey(qm, ZynString(u"BA"), 2, false, ZynString(u"")), 502, 1);
  ZynMessageGroup group;
  ZynMessage statistics(&group);
  ZynMessage::WriteCursor at(statistics);
  cache.reportStatistics(at);
  EXPECT_EQ(test::dumpTree(statistics.rootElement()),
            "Root [01000000]\n"
            "  HashTableEntry [01000000]\n"
            "    hash [03000000] INTEGER=" +
                std::to_string(bucketOf(u"QM1", u"AB", 2)) +
                "\n"
                "    listLength [03000000] INTEGER=2\n"
                "  Statistics [01000000]\n"
                "    idealMaximimSize [03000000] INTEGER=240\n"
                "    currentSize [03000000] INTEGER=240\n"
                "    maxHashListLength [03000000] INTEGER=2\n"
                "    avgHashListLength [03000000] FLOAT=0.004\n");

  // Closing AB leaves one live entry. The 240 inserts that follow use its slot again, so the table
  // ends with 1 + 240 = 241 slots, one above the ideal size.
  cache.close(ZynVxQueueKey(qm, ZynString(u"AB"), 2, false, ZynString(u"")));
  for (int i = 0; i < 240; ++i)
    cache.insert(
        ZynVxQueueKey(qm, ZynString::fromAscii("Q" + std::to_string(i)), 2, false, ZynString(u"")),
        1000 + i, 1);
  ZynMessage grown(&group);
  ZynMessage::WriteCursor into(grown);
  cache.reportStatistics(into);
  ZynMessage::ReadCursor read(grown);
  // The statistics come after the bucket entries, so they are the last child however many buckets
  // are in use.
  ASSERT_TRUE(read.moveToLastChild() && read.isName(ZynString(u"Statistics")));
  EXPECT_EQ(read.element()->value(ZynPath(u"idealMaximimSize")).integerValue(), 240);
  EXPECT_EQ(read.element()->value(ZynPath(u"currentSize")).integerValue(), 241);

  ZynMessage connections(&group);
  ZynMessage::WriteCursor list(connections);
  cache.reportConnections(list);
  std::vector<std::int64_t> handles;
  for (Element* e = connections.rootElement()->firstChild(); e; e = e->nextSibling())
    handles.push_back(e->value(ZynPath(u"queueHandle")).integerValue());
  // BA's handle 502 and the 240 new ones. The closed 501 must be missing although its slot has
  // been taken over.
  ASSERT_EQ(handles.size(), 241u);
  EXPECT_EQ(std::count(handles.begin(), handles.end(), 501), 0);
  EXPECT_EQ(std::count(handles.begin(), handles.end(), 502), 1);
}

// A request the manager does not own is the host base's, which writes nothing for it.
TEST_F(ZynVxManagerReports, RequestsOfOtherKindsOrNamesAreTheBasesAnswer) {
  // Gives the manager something to report, so that an empty answer below comes from the request
  // not matching and not from an empty cache.
  fill({{{u"QM1", u"OUT", ZynVxQHandle::put, 1}}});
  ZynVxManager& manager = this->manager();
  EXPECT_EQ(report(manager, u"AllVXConnections", Element::NameValueType), "Root [01000000]\n");
  EXPECT_EQ(report(manager, u"AllVXConnections", Element::ValueType), "Root [01000000]\n");
  // Names are compared with regard to case.
  EXPECT_EQ(report(manager, u"allvxconnections"), "Root [01000000]\n");
  EXPECT_EQ(report(manager, u"Other"), "Root [01000000]\n");
  ZynMessageGroup group;
  ZynMessage empty(&group, nullptr, ZynMessageOptions(), ZynBuffer(), ZynString(u"None"));
  ZynMessage::ReadCursor nowhere(empty);
  Output output;
  EXPECT_EQ(&manager.reportResource(nowhere, output.cursor, true, false), &manager);
  EXPECT_EQ(output.dump(), "Root [01000000]\n");
}

// Asked for the whole resource, the base writes the manager's folder and, with details, both
// reports of every connection go inside it.
TEST_F(ZynVxManagerReports, TheWholeResourceHoldsBothReportsWhenDetailsAreAsked) {
  fill({{{u"QM1", u"OUT", ZynVxQHandle::put, 0}}});
  ZynVxManager& manager = this->manager();
  const std::string folder =
      "  ComKovVXConnectionManager [01000000]\n"
      "    queueCacheMaxSize [03000000] CHARACTER=10\n"
      "    queueCacheTimeout [03000000] CHARACTER=300\n";
  for (bool details : {false, true}) {
    SCOPED_TRACE(details);
    // Neither report goes by this name: when the whole resource is asked for, the request's
    // element does not decide the output.
    Request request(Element::NameType, u"Other");
    Output output;
    // Content already under the root has to stay, with the folder appended after it.
    output.cursor.createLastChild(Element::NameType, ZynString(u"Earlier"));
    EXPECT_EQ(&manager.reportResource(request.cursor, output.cursor, details, true), &manager);
    std::string expected = "Root [01000000]\n  Earlier [01000000]\n" + folder;
    if (details) {
      // Cuts off the first line, "Root [01000000]" and its newline, which is 16 characters long.
      std::string reports = report(manager, u"AllVXConnections").substr(16) +
                            report(manager, u"AllVXStatistics").substr(16);
      // One level deeper, inside the folder.
      for (std::size_t at = 0; at < reports.size(); at = reports.find('\n', at) + 1)
        reports.insert(at, "  ");
      expected += reports;
    }
    EXPECT_EQ(output.dump(), expected);
  }
}

// Reports taken while the owning threads keep using their caches see each cache whole.
TEST_F(ZynVxManagerReports, ReportsBesideThreadsThatUseTheirCaches) {
  ZynVxManager& manager = this->manager();
  constexpr int kThreads = 3, kRounds = 200;
  std::atomic<int> ready{0};
  std::atomic<bool> stop{false};
  std::vector<std::int32_t> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes a slot of its own, and the slots are read after the join, so the vector
      // needs no lock.
      keys[static_cast<std::size_t>(t)] = ZynOsQuery::getThreadId();
      ZynVxConnection* connection =
          manager.getQueueManager(ZynOsQuery::getThreadId(), false, ZynString(u""));
      // Counted after the connect, so the reports below start when all three connections exist.
      ++ready;
      for (int i = 0; i < kRounds && !stop; ++i) {
        // Two queues in turn keep a cache at two entries or fewer, which gives the limit of 2 *
        // kThreads folders checked below.
        const ZynString queue(i % 2 ? u"IN" : u"OUT");
        connection->getQueue(ZynString(u"QM1"), queue, ZynVxQHandle::put, false, nullptr);
        connection->freeQueue(ZynString(u"QM1"), queue, ZynVxQHandle::put, false, ZynString(u""));
      }
    });
  while (ready < kThreads) std::this_thread::yield();
  for (int i = 0; i < 50; ++i) {
    Request request(Element::NameType, u"AllVXConnections");
    Output output;
    manager.reportResource(request.cursor, output.cursor, false, false);
    int folders = 0;
    for (Element* e = output.message.rootElement()->firstChild(); e; e = e->nextSibling()) {
      ++folders;
      // An entry caught halfway through a change could show up as a folder with children missing
      // or out of order.
      EXPECT_EQ(test::childNames(e),
                (std::vector<std::string>{"queueManagerName", "queueName", "threadNumber",
                                          "queueHandle", "reusedCount", "lastUsed"}));
    }
    EXPECT_LE(folders, 2 * kThreads);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  // Cleaned up after the join, because a thread still in its loop would be using the connection
  // that the clean-up takes away.
  for (std::int32_t key : keys) manager.threadCleanupInner(key);
}

}  // namespace
