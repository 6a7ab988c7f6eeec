// The open-queue cache of one thread's connection: the queue handles the connection has opened,
// kept open for reuse while idle and closed when room is needed or when they have been idle too
// long. A hash table of 500 buckets over a growable table of entries; the hash chains, the idle
// list (oldest first) and the unused list are linked by indices, so the links survive the
// table's growth and the steady state allocates nothing.
//
// Every operation that reads or changes the tables holds the cache's mutex; the mutex is
// re-entrant because remove takes it again under insert, close and the two clean-up walks.
// Under it the cache calls only VXCLOSE and its own connection's getQMH, never the connection
// manager, so the manager's mutex is always taken before a cache's.
#pragma once

#include <cstdint>
#include <vector>

#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynResource.hpp"
#include "ZynString.hpp"
#include "ZynThreads.hpp"

class ZynVxConnection;

// What a cached handle was opened for: queue manager, queue, kind (1 get, 2 put, 3 browse) and
// the alternate user it was opened for, if any.
class ZynVxQueueKey : public ZynOwnedLogSource {
 public:
  ZynVxQueueKey();
  ZynVxQueueKey(const ZynString& queueManagerName, const ZynString& queueName, int kind,
                bool alternateUser, const ZynString& alternateUserId);
  ZynVxQueueKey(const ZynVxQueueKey& other);
  ZynVxQueueKey& operator=(const ZynVxQueueKey& other);
  // A move hands the names over without touching their counts.
  ZynVxQueueKey(ZynVxQueueKey&& other);
  ZynVxQueueKey& operator=(ZynVxQueueKey&& other);
  ~ZynVxQueueKey() override;
  // Makes this key what the constructor of the same arguments makes, traced as it is, without
  // a key made and moved: a request builds its key into the one it hands back. The owner stays.
  void assign(const ZynString& queueManagerName, const ZynString& queueName, int kind,
              bool alternateUser, const ZynString& alternateUserId);

  // Sum of the UTF-16 units of both names, plus the kind; summed once, when the key is made.
  // Both are traced at the debug level; below it they are answered inline.
  std::int32_t hash() const { return ZynLog::isDebugTraceActive() ? tracedHash() : iHash; }
  bool operator==(const ZynVxQueueKey& other) const {
    return ZynLog::isDebugTraceActive() ? tracedEquals(other) : equals(other);
  }
  bool operator!=(const ZynVxQueueKey& other) const { return !(*this == other); }
  // Both names become empty.
  void clear();
  // Queue-manager name, queue name, kind.
  void addLogInserts(ZynInserts& inserts) const override;

  const ZynString& queueManagerName() const { return iQueueManagerName; }
  const ZynString& queueName() const { return iQueueName; }
  std::int32_t kind() const { return iKind; }
  bool alternateUser() const { return iAlternateUser; }
  const ZynString& alternateUserId() const { return iAlternateUserId; }

 private:
  std::int32_t tracedHash() const;
  bool tracedEquals(const ZynVxQueueKey& other) const;
  // Equal texts; a copy of the same text, as a key mostly holds, is told by its body at once.
  static bool sameText(const ZynString& a, const ZynString& b) {
    return a.length() == b.length() && (a.data() == b.data() || a == b);
  }
  // A key without an alternate user holds an empty user id (every maker and assign sees to
  // it), so two such keys have the same one: its line of the key is not read for them.
  bool equals(const ZynVxQueueKey& other) const {
    return iKind == other.iKind && iAlternateUser == other.iAlternateUser &&
           sameText(iQueueName, other.iQueueName) &&
           sameText(iQueueManagerName, other.iQueueManagerName) &&
           (!iAlternateUser || sameText(iAlternateUserId, other.iAlternateUserId));
  }

  // What a compare reads first, then the two names, then the user id, which a compare reads
  // only for an alternate user: in a cache entry the first two lie in its first two lines.
  std::int32_t iKind = 0;
  bool iAlternateUser = false;
  std::int32_t iHash = 0;
  ZynString iQueueName;
  ZynString iQueueManagerName;
  ZynString iAlternateUserId;
};

class ZynOpenQueueCache : public ZynOwnedLogSource {
 public:
  using Index = std::int32_t;
  static constexpr Index nullIndex = 0x7FFFFFFF;
  static constexpr std::int32_t bucketCount = 500;
  static constexpr std::int32_t initialSize = 240;
  static constexpr std::int32_t initialTimeout = 300;  // seconds
  // A queue of this type (cluster) is never closed to make room or for age.
  static constexpr std::int32_t neverClosedType = 7;

  // Each entry starts a cache line, and what a hit and its give-back read (links, handle,
  // age, the key's kind and names) lies in its first two: the key last, its user id behind.
  struct alignas(64) Entry {
    Index hashNext = nullIndex;
    Index hashPrevious = nullIndex;
    Index listNext = nullIndex;
    Index listPrevious = nullIndex;
    std::int32_t objectHandle = -1;
    std::int32_t queueType = 0;
    std::int32_t lastUsed = 0;  // seconds since 1970 when last given back; 0 while not idle
    std::int32_t reuseCount = -1;
    ZynVxQueueKey key;
  };

  // The connection that embeds the cache; it never changes.
  explicit ZynOpenQueueCache(ZynVxConnection* connection = nullptr);
  ZynOpenQueueCache(const ZynOpenQueueCache&) = delete;
  ZynOpenQueueCache& operator=(const ZynOpenQueueCache&) = delete;
  // Closes no handle: the connection's disconnect ends them.
  ~ZynOpenQueueCache() override;

  // Closes idle handles given back more than the timeout ago (cluster queues stay).
  void cleanOldEntries();
  // The key's handle, now in use; -1 when the key is not cached. A cached handle of -1 throws
  // a recoverable WOX2111.
  std::int32_t find(const ZynVxQueueKey& key);
  // cleanOldEntries then find, under one taking of the mutex: a connection's request.
  std::int32_t cleanAndFind(const ZynVxQueueKey& key);
  // Gives the key's handle back to the idle list; an unknown or idle key changes nothing.
  void freed(const ZynVxQueueKey& key);
  // Closes the key's handle and frees its entry; an unknown key changes nothing.
  void close(const ZynVxQueueKey& key);
  // Stores a newly opened handle, in use. Makes room first by closing the oldest idle
  // handles; when every entry is in use the table grows instead.
  void insert(const ZynVxQueueKey& key, std::int32_t objectHandle, std::int32_t queueType);

  // Set the ideal maximum size and the timeout; nothing in the library calls them.
  void resize(std::int32_t size);
  std::int32_t size() const;
  void setTimeout(std::int32_t seconds);
  std::int32_t timeout() const;
  // Closes every idle handle.
  void removeEntriesForThread();

  // The cache's part of the manager's reports, written under the cursor's element while the
  // cache's mutex is held: a "VXConnection" folder per entry that holds a handle (in use or
  // idle, in entry order), and a "HashTableEntry" folder per bucket with a chain, in bucket
  // order, followed by the "Statistics" folder.
  void reportConnections(ZynMessage::WriteCursor& output) const;
  void reportStatistics(ZynMessage::WriteCursor& output) const;

  // For reports and tests: a consistent copy of the state, taken under the mutex.
  std::int32_t threadId() const { return iThreadId; }
  std::int32_t currentSize() const;
  std::int32_t entryCount() const;
  std::vector<Entry> entries() const;
  // Indices of the idle list, oldest first; of the unused list, head first.
  std::vector<Index> idleList() const;
  std::vector<Index> unusedList() const;
  // Length of each hash chain, bucket by bucket.
  std::vector<std::int32_t> chainLengths() const;
  ZynMutex& mutex() const { return iMutex; }
  ZynVxConnection* connection() const { return iConnection; }

  // The name padded with blanks to 48 characters; a last-used time as a host time-stamp text,
  // "unknown            " for none.
  static ZynString paddedName(const ZynString& name);
  static ZynString lastUsedText(std::int32_t lastUsed);

 private:
  void remove(Index i);
  void removeLeastRecentlyUsed();
  void freedListAdd(Index i);
  void freedListRemove(Index i);
  bool inFreedList(Index i) const;
  Index unusedListGet();
  void unusedListAdd(Index i);
  void hashTableAdd(Index i);
  void hashTableRemove(Index i);
  Index hashTableFind(const ZynVxQueueKey& key) const;
  // find and cleanOldEntries without taking the mutex, which the caller holds.
  std::int32_t findHeld(const ZynVxQueueKey& key);
  void cleanOldEntriesHeld();
  // True for an entry's index, false for nullIndex; any other index is a damaged table
  // (a recoverable WOX2111 exception).
  bool indexValid(Index i) const {
    if (static_cast<std::uint32_t>(i) < iEntries.size()) return true;
    if (i == nullIndex) return false;
    damaged(i);
  }
  [[noreturn]] void damaged(Index i) const;
  Entry& at(Index i) { return iEntries[static_cast<std::size_t>(i)]; }
  const Entry& at(Index i) const { return iEntries[static_cast<std::size_t>(i)]; }
  static std::int32_t now();

  ZynVxConnection* const iConnection;
  std::int32_t iThreadId;
  mutable ZynMutex iMutex;
  std::vector<Index> iBuckets;
  std::vector<Entry> iEntries;
  std::int32_t iIdealSize = initialSize;
  std::int32_t iCurrentSize = 0;
  Index iIdleTail = nullIndex;
  Index iIdleHead = nullIndex;
  Index iUnusedHead = nullIndex;
  std::int32_t iTimeout = initialTimeout;
};
