// The connection manager's reports: the entity names it answers for, every connection's cached
// queue handles and every cache's hash-table statistics, written into the host's report tree.
#include <ctime>

#include "ZynLog.hpp"
#include "ZynTime.hpp"
#include "ZynValue.hpp"
#include "ZynVxManager.hpp"

namespace {

// A request is matched against the three names that begin with All; the fourth only labels the
// elements of the answer to the first, which lists the other two.
constexpr ZynConstText kAllReportableEntityNames{u"AllReportableEntityNames"};
constexpr ZynConstText kAllVXConnections{u"AllVXConnections"};
constexpr ZynConstText kAllVXStatistics{u"AllVXStatistics"};
constexpr ZynConstText kReportableEntityName{u"ReportableEntityName"};

// The last-used time (seconds since 1970) as a time stamp of its Greenwich time.
ZynValue lastUsedValue(std::int32_t lastUsed) {
  // Zero stands for no recorded use, so this field carries either a character value or a time
  // stamp.
  if (lastUsed == 0) return ZynValue(ZynString(u"unknown"));
  const std::time_t seconds = lastUsed;
  std::tm gmt{};
  gmtime_r(&seconds, &gmt);
  // tm counts years from 1900 and months from 0, and the stamp takes its seconds in microseconds:
  // 86400 gives tm_year 70, tm_mon 0 and tm_mday 2, hence 1970, 1, 2.
  return ZynValue(ZynTimeStamp(gmt.tm_year + 1900, gmt.tm_mon + 1, gmt.tm_mday, gmt.tm_hour,
                               gmt.tm_min, std::int64_t{gmt.tm_sec} * 1000000));
}

}  // namespace

// A whole report is the base class's report with the caches' added beneath it. Otherwise a bare
// name picks one of the three answers made here, and other requests go to the base class
// unchanged.
ZynResource& ZynVxManager::reportResource(ZynMessage::ReadCursor& request,
                                          ZynMessage::WriteCursor& output, bool details,
                                          bool whole) {
  ZynTraceScope trace("ZynVxManager::reportResource", request.name(), details, whole);
  using Report = void (ZynOpenQueueCache::*)(ZynMessage::WriteCursor&) const;
  // Under the manager's mutex, so that no connection is deleted under the walk; each cache
  // takes its own mutex inside.
  auto eachCache = [this](ZynMessage::WriteCursor& at, std::initializer_list<Report> reports) {
    // The lock order is manager first, then cache. Code that took this mutex while holding a
    // cache's could deadlock with a running report.
    ZynMutex::Guard guard(iMutex);
    // Connections are the outer loop, so with two reports a connection's handles and statistics
    // stand together before the next connection's.
    for (const auto& entry : iConnections)
      for (Report report : reports) (entry.second->cache().*report)(at);
  };

  if (whole) {
    ZynResource::reportResource(request, output, details, true);
    ZynMessage::WriteCursor under(output);
    // The base report must come first: the caches' elements go under the last child it leaves. The
    // move is made on a copy, so the caller's cursor keeps its place.
    under.moveToLastChild();
    if (details)
      eachCache(under,
                {&ZynOpenQueueCache::reportConnections, &ZynOpenQueueCache::reportStatistics});
    return *this;
  }
  if (!request.isName() || request.isValue())
    return ZynResource::reportResource(request, output, details, whole);

  const ZynString& name = request.name();
  if (name == ZynString(kAllReportableEntityNames)) {
    ZynMessage::WriteCursor entity(output);
    entity.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(kReportableEntityName));
    entity.createLastChild(ZynSyntaxElement::ValueType, ZynString(u""),
                           ZynValue(kAllVXConnections));
    ZynMessage::WriteCursor second(output);
    second.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(kReportableEntityName));
    second.createLastChild(ZynValue(kAllVXStatistics));
  } else if (name == ZynString(kAllVXConnections)) {
    eachCache(output, {&ZynOpenQueueCache::reportConnections});
  } else if (name == ZynString(kAllVXStatistics)) {
    eachCache(output, {&ZynOpenQueueCache::reportStatistics});
  } else {
    return ZynResource::reportResource(request, output, details, whole);
  }
  return *this;
}

// Works in two passes: the hash chains mark the slots in use, then the slots are walked in index
// order. With four slots and one chain 2, 0, the marks are true, false, true, false, and folders
// follow for slots 0 and 2.
void ZynOpenQueueCache::reportConnections(ZynMessage::WriteCursor& output) const {
  ZynTraceScope trace("ZynOpenQueueCache::reportConnections");
  ZynMutex::Guard guard(iMutex);
  // An entry holds a handle exactly while it is in a hash chain; this lists those whose key
  // names no queue manager (a put to the default one) as well.
  std::vector<bool> held(iEntries.size(), false);
  for (Index head : iBuckets)
    for (Index i = head; indexValid(i); i = at(i).hashNext)
      held[static_cast<std::size_t>(i)] = true;
  for (std::size_t i = 0; i < iEntries.size(); ++i) {
    if (!held[i]) continue;
    const Entry& entry = iEntries[i];
    // A new cursor from output for each entry makes the folders siblings; moving one cursor on
    // would nest them.
    ZynMessage::WriteCursor folder(output);
    folder.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(u"VXConnection"));
    folder.createLastChild(ZynSyntaxElement::NameValueType, ZynString(u"queueManagerName"),
                           ZynValue(entry.key.queueManagerName()));
    folder.createLastChild(ZynSyntaxElement::NameValueType, ZynString(u"queueName"),
                           ZynValue(entry.key.queueName()));
    // The thread belongs to the cache, not the entry, so it is the same in each folder of one
    // cache.
    folder.createLastChild(ZynString(u"threadNumber"), iThreadId);
    folder.createLastChild(ZynString(u"queueHandle"), std::int64_t{entry.objectHandle});
    folder.createLastChild(ZynString(u"reusedCount"), entry.reuseCount);
    folder.createLastChild(ZynString(u"lastUsed"), lastUsedValue(entry.lastUsed));
  }
}

// One walk over the buckets both writes the chain lengths and gathers the totals for the closing
// Statistics folder. The mutex is held throughout, so the figures agree with each other.
void ZynOpenQueueCache::reportStatistics(ZynMessage::WriteCursor& output) const {
  ZynTraceScope trace("ZynOpenQueueCache::reportStatistics");
  ZynMutex::Guard guard(iMutex);
  std::int64_t longest = 0;
  std::int64_t total = 0;
  for (std::size_t bucket = 0; bucket < iBuckets.size(); ++bucket) {
    std::int64_t length = 0;
    for (Index i = iBuckets[bucket]; indexValid(i); i = at(i).hashNext) ++length;
    if (length > longest) longest = length;
    total += length;
    // Empty buckets are left out, so a hash number absent from the report means a chain of length
    // zero.
    if (length == 0) continue;
    ZynMessage::WriteCursor entry(output);
    entry.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(u"HashTableEntry"));
    entry.createLastChild(ZynSyntaxElement::NameValueType, ZynString(u"hash"),
                          ZynValue(static_cast<long long>(bucket)));
    entry.createLastChild(ZynSyntaxElement::NameValueType, ZynString(u"listLength"),
                          ZynValue(static_cast<long long>(length)));
  }
  ZynMessage::WriteCursor statistics(output);
  statistics.moveToNewLastChild(ZynSyntaxElement::NameType, ZynString(u"Statistics"));
  // "Maximim": the name the report's readers know.
  statistics.createLastChild(ZynString(u"idealMaximimSize"), std::int64_t{iIdealSize});
  // Counts slots, including those in no chain, so it can exceed the sum of the listLength values.
  statistics.createLastChild(ZynString(u"currentSize"), static_cast<std::int64_t>(iEntries.size()));
  statistics.createLastChild(ZynString(u"maxHashListLength"), longest);
  // The average is taken over bucketCount, not just the buckets listed, and the cast keeps its
  // fraction: 3 chained entries over 4 buckets would give 0.75, where integer division would give
  // 0.
  statistics.createLastChild(ZynString(u"avgHashListLength"),
                             ZynValue(static_cast<double>(total) / bucketCount));
}
