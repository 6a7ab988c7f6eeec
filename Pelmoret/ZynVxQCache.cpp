/*
 * Moves each table entry between three states: unused, in use and idle. insert takes an entry off
 * the unused list and chains it under its key's hash, freed appends it to the idle list, and
 * findHeld takes it off again when the key is requested. remove is the way back to unused: it
 * unchains the entry, closes the handle and pushes the entry on the unused list. Entries in use or
 * idle sit in a hash chain and are counted in iCurrentSize. The idle and unused lists share
 * listNext, so an entry may be on only one of them.
 */
#include "ZynVxQCache.hpp"

#include "VxApi.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynTime.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessages.hpp"

namespace {

// Empty text without a body of its own: keys and locks are made on every request.
constexpr ZynConstText kEmpty{u""};

// A plain sum ignores the order of the characters, so different names can give the same hash; the
// full key compare in hashTableFind tells them apart. "QM1" gives 81 + 77 + 49 = 207.
std::int32_t unitSum(const ZynString& text) {
  std::int32_t sum = 0;
  const char16_t* data = text.data();
  for (std::int32_t i = 0; i < text.length(); ++i) sum += data[i];
  return sum;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZynVxQueueKey

ZynVxQueueKey::ZynVxQueueKey()
    : iQueueName(kEmpty), iQueueManagerName(kEmpty), iAlternateUserId(kEmpty) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxQueueKey::ZynVxQueueKey");
}

ZynVxQueueKey::ZynVxQueueKey(const ZynString& queueManagerName, const ZynString& queueName,
                             int kind, bool alternateUser, const ZynString& alternateUserId)
    : iKind(kind),
      iAlternateUser(alternateUser),
      iHash(unitSum(queueName) + unitSum(queueManagerName) + kind),
      iQueueName(queueName),
      iQueueManagerName(queueManagerName),
      iAlternateUserId(alternateUser ? alternateUserId : ZynString(kEmpty)) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxQueueKey::ZynVxQueueKey", queueManagerName,
                      queueName, kind);
}

// The hash is recomputed here because it is stored, not derived on demand. Queue manager "QM1"
// (207), queue "ORDERS" (463) and kind 1 give 671, which is bucket 171 of 500. The alternate user
// is left out of the sum, so keys differing only in it share a bucket. A key that is already in a
// hash chain must not be reassigned: hashTableRemove finds the bucket from the key.
void ZynVxQueueKey::assign(const ZynString& queueManagerName, const ZynString& queueName, int kind,
                           bool alternateUser, const ZynString& alternateUserId) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxQueueKey::ZynVxQueueKey", queueManagerName,
                      queueName, kind);
  iQueueManagerName = queueManagerName;
  iQueueName = queueName;
  iKind = kind;
  iAlternateUser = alternateUser;
  iAlternateUserId = alternateUser ? alternateUserId : ZynString(kEmpty);
  iHash = unitSum(queueName) + unitSum(queueManagerName) + kind;
}

ZynVxQueueKey::ZynVxQueueKey(const ZynVxQueueKey& other) = default;
ZynVxQueueKey& ZynVxQueueKey::operator=(const ZynVxQueueKey& other) = default;
ZynVxQueueKey::ZynVxQueueKey(ZynVxQueueKey&& other) = default;
ZynVxQueueKey& ZynVxQueueKey::operator=(ZynVxQueueKey&& other) = default;
ZynVxQueueKey::~ZynVxQueueKey() = default;

std::int32_t ZynVxQueueKey::tracedHash() const {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxQueueKey::hash");
  trace.setResult(iHash);
  return iHash;
}

// Calls equals rather than the operator, which would come straight back here while the debug trace
// is active.
bool ZynVxQueueKey::tracedEquals(const ZynVxQueueKey& other) const {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxQueueKey::operator==");
  const bool equal = equals(other);
  trace.setResult(equal);
  return equal;
}

void ZynVxQueueKey::clear() {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxQueueKey::clear");
  iQueueManagerName = ZynString(kEmpty);
  iQueueName = ZynString(kEmpty);
  // Two empty names sum to 0, so the kind alone is the hash that matches the cleared key.
  iHash = iKind;
}

void ZynVxQueueKey::addLogInserts(ZynInserts& inserts) const {
  zynAppendInsert(inserts, iQueueManagerName);
  zynAppendInsert(inserts, iQueueName);
  zynAppendInsert(inserts, iKind);
}

// ---------------------------------------------------------------------------------------------
// ZynOpenQueueCache

ZynOpenQueueCache::ZynOpenQueueCache(ZynVxConnection* connection)
    : iConnection(connection),
      iThreadId(ZynOsQuery::getThreadId()),
      iMutex(ZynString(u"ZynOpenQueueCache")),
      iBuckets(bucketCount, nullIndex),
      iEntries(initialSize) {
  ZynTraceScope trace("ZynOpenQueueCache::ZynOpenQueueCache");
  // Pushed 0 first, so the first entry handed out is the last one.
  for (Index i = 0; i < initialSize; ++i) unusedListAdd(i);
}

ZynOpenQueueCache::~ZynOpenQueueCache() = default;

std::int32_t ZynOpenQueueCache::now() {
  // Seconds since 1970 on the host clock, which tests can move; whole seconds are all an idle
  // age needs, and they cost less to read than the microseconds.
  return static_cast<std::int32_t>(ZynClock::nowSeconds());
}

// Reached from indexValid for an index that is neither inside the table nor nullIndex; the inserts
// are that index and the table's size.
void ZynOpenQueueCache::damaged(Index i) const {
  const auto count = static_cast<Index>(iEntries.size());
  zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynOpenQueueCache::indexValid",
                         ZynVxMessages::CacheInternalError, "internal error")
           << i << count);
}

// The steps of a request and of a give-back, each taken once or twice under the mutex on every
// message: inlined, what is left of them below the trace level is their tests of it.
[[gnu::always_inline]] inline ZynOpenQueueCache::Index ZynOpenQueueCache::hashTableFind(
    const ZynVxQueueKey& key) const {
  ZynTraceScope trace("ZynOpenQueueCache::hashTableFind", key.queueManagerName(), key.queueName());
  // Unsigned, so that a hash that wrapped still picks a bucket.
  const auto bucket = static_cast<std::uint32_t>(key.hash()) % bucketCount;
  // The walk compares whole keys, as unlike keys can share a bucket. It ends either on the match
  // or on nullIndex, which is then the answer for a key that is not cached.
  Index i = iBuckets[bucket];
  while (indexValid(i) && at(i).key != key) i = at(i).hashNext;
  trace.setResult(i);
  return i;
}

// Appends at the end of the chain and relies on the entry's two hash links being nullIndex
// already, as a new entry has them and hashTableRemove leaves them.
void ZynOpenQueueCache::hashTableAdd(Index i) {
  ZynTraceScope trace("ZynOpenQueueCache::hashTableAdd", i);
  const auto bucket = static_cast<std::uint32_t>(at(i).key.hash()) % bucketCount;
  Index last = iBuckets[bucket];
  if (!indexValid(last)) {
    iBuckets[bucket] = i;
    // The first entry of a chain keeps hashPrevious at nullIndex, which is how hashTableRemove
    // recognises the head.
    return;
  }
  while (indexValid(at(last).hashNext)) last = at(last).hashNext;
  at(last).hashNext = i;
  at(i).hashPrevious = last;
}

// Without a predecessor the entry heads its chain, so the bucket itself must be moved on. The
// bucket comes from the key's hash, so this has to run before the key is cleared.
void ZynOpenQueueCache::hashTableRemove(Index i) {
  ZynTraceScope trace("ZynOpenQueueCache::hashTableRemove", i);
  Entry& entry = at(i);
  if (!indexValid(entry.hashPrevious)) {
    const auto bucket = static_cast<std::uint32_t>(entry.key.hash()) % bucketCount;
    iBuckets[bucket] = entry.hashNext;
  } else {
    at(entry.hashPrevious).hashNext = entry.hashNext;
  }
  if (indexValid(entry.hashNext)) at(entry.hashNext).hashPrevious = entry.hashPrevious;
  // Reset for the next hashTableAdd, which does not set hashNext; a stale link would join the
  // entry to its old chain.
  entry.hashNext = entry.hashPrevious = nullIndex;
}

// Appending at the tail while stamping the time keeps the list in order of lastUsed, which lets
// cleanOldEntriesHeld stop at the first young entry. The entry must not be on the list already.
[[gnu::always_inline]] inline void ZynOpenQueueCache::freedListAdd(Index i) {
  ZynTraceScope trace("ZynOpenQueueCache::freedListAdd", i);
  Entry& entry = at(i);
  entry.listPrevious = iIdleTail;
  entry.listNext = nullIndex;
  if (indexValid(iIdleTail))
    at(iIdleTail).listNext = i;
  else
    iIdleHead = i;
  iIdleTail = i;
  entry.lastUsed = now();
  // Starts at -1, so the first give-back makes it 0 and the second 1: it counts uses after the
  // first.
  ++entry.reuseCount;
}

// Only for an idle entry. One in use has both links at nullIndex, and the two else branches would
// then set head and tail to nullIndex and lose the whole idle list.
[[gnu::always_inline]] inline void ZynOpenQueueCache::freedListRemove(Index i) {
  ZynTraceScope trace("ZynOpenQueueCache::freedListRemove", i);
  Entry& entry = at(i);
  if (indexValid(entry.listNext))
    at(entry.listNext).listPrevious = entry.listPrevious;
  else
    iIdleTail = entry.listPrevious;
  if (indexValid(entry.listPrevious))
    at(entry.listPrevious).listNext = entry.listNext;
  else
    iIdleHead = entry.listNext;
  entry.listNext = entry.listPrevious = nullIndex;
  entry.lastUsed = 0;
}

[[gnu::always_inline]] inline bool ZynOpenQueueCache::inFreedList(Index i) const {
  ZynTraceScope trace("ZynOpenQueueCache::inFreedList", i);
  // Only an entry in a hash chain is asked about, so it is idle exactly when it has a
  // predecessor on the idle list or heads it; no walk of the list is needed.
  const bool idle = i == iIdleHead || indexValid(at(i).listPrevious);
  trace.setResult(idle);
  return idle;
}

ZynOpenQueueCache::Index ZynOpenQueueCache::unusedListGet() {
  ZynTraceScope trace("ZynOpenQueueCache::unusedListGet");
  Index i;
  if (!indexValid(iUnusedHead)) {
    // Growth may move the whole table, so a reference to an entry taken before this call is no
    // longer valid afterwards; indices stay good.
    iEntries.emplace_back();
    i = static_cast<Index>(iEntries.size() - 1);
    at(i).reuseCount = -1;
  } else {
    i = iUnusedHead;
    iUnusedHead = at(i).listNext;
  }
  at(i).listNext = nullIndex;
  trace.setResult(i);
  return i;
}

// A stack linked through listNext alone; listPrevious stays nullIndex, so the entry freed last is
// the first to be used again.
void ZynOpenQueueCache::unusedListAdd(Index i) {
  ZynTraceScope trace("ZynOpenQueueCache::unusedListAdd", i);
  at(i).listNext = iUnusedHead;
  at(i).reuseCount = -1;
  iUnusedHead = i;
}

// Takes an entry that is both in a hash chain and on the idle list. The order matters: unchaining
// needs the key before clear empties it, and freedListRemove must read listNext before
// unusedListAdd overwrites it.
void ZynOpenQueueCache::remove(Index i) {
  ZynTraceScope trace("ZynOpenQueueCache::remove", i);
  ZynMutex::Guard guard(iMutex);
  hashTableRemove(i);
  Entry& entry = at(i);
  // A cache made without a connection passes -1 as the connection handle.
  const std::int32_t hconn = iConnection ? static_cast<std::int32_t>(*iConnection) : -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXCLOSE(hconn, &entry.objectHandle, VXCO_NONE, &completionCode, &reasonCode);
  // A failed close frees the entry all the same; the codes go to the debug trace only.
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXCLOSE()") << completionCode << reasonCode << VXCO_NONE;
  entry.key.clear();
  freedListRemove(i);
  unusedListAdd(i);
  --iCurrentSize;
}

// Closes from the oldest idle entry until one place is free below the ideal size. With 240 entries
// and an ideal of 240, one close is enough; after a resize to 100 it takes 141, ending at 99.
void ZynOpenQueueCache::removeLeastRecentlyUsed() {
  ZynTraceScope trace("ZynOpenQueueCache::removeLeastRecentlyUsed");
  ZynMutex::Guard guard(iMutex);
  // In-use entries are not on the list, so when all are in use nothing is closed.
  Index i = iIdleHead;
  while (iCurrentSize >= iIdealSize && indexValid(i)) {
    // Read before remove, which puts the entry on the unused list and so makes its listNext lead
    // there.
    const Index next = at(i).listNext;
    if (at(i).queueType != neverClosedType) remove(i);
    i = next;
  }
}

void ZynOpenQueueCache::cleanOldEntries() {
  ZynTraceScope trace("ZynOpenQueueCache::cleanOldEntries");
  ZynMutex::Guard guard(iMutex);
  cleanOldEntriesHeld();
}

[[gnu::always_inline]] inline void ZynOpenQueueCache::cleanOldEntriesHeld() {
  // Nothing idle has an age to look at: no clock to read.
  if (!indexValid(iIdleHead)) return;
  // An entry goes only when it is older than the timeout: at 300 seconds, an age of 300 stays and
  // 301 is closed. The subtraction is done in 64 bits so that it cannot overflow. Entries of
  // neverClosedType are stepped over and do not end the walk.
  const std::int32_t current = now();
  // The list is in the order of giving back: the first entry young enough ends the walk.
  Index i = iIdleHead;
  while (indexValid(i) &&
         std::int64_t{current} - std::int64_t{at(i).lastUsed} > std::int64_t{iTimeout}) {
    const Index next = at(i).listNext;
    if (at(i).queueType != neverClosedType) remove(i);
    i = next;
  }
}

// The caller holds the mutex. Taking the entry off the idle list is what marks it in use and keeps
// the clean-up walks from closing its handle.
[[gnu::always_inline]] inline std::int32_t ZynOpenQueueCache::findHeld(const ZynVxQueueKey& key) {
  const Index i = hashTableFind(key);
  if (!indexValid(i)) return -1;
  // An entry in use already is handed out again as it is.
  if (inFreedList(i)) freedListRemove(i);
  const std::int32_t handle = at(i).objectHandle;
  if (handle == -1) {
    // The key's inserts: queue-manager name, queue name, kind.
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "ZynOpenQueueCache::find",
                           ZynVxMessages::BadHandleInCache, "bad handle in cache")
             << static_cast<const ZynLogSource&>(key));
  }
  return handle;
}

std::int32_t ZynOpenQueueCache::find(const ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynOpenQueueCache::find", key.queueManagerName(), key.queueName(),
                      key.kind());
  ZynMutex::Guard guard(iMutex);
  const std::int32_t handle = findHeld(key);
  trace.setResult(handle);
  return handle;
}

std::int32_t ZynOpenQueueCache::cleanAndFind(const ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynOpenQueueCache::cleanAndFind", key.queueManagerName(), key.queueName(),
                      key.kind());
  ZynMutex::Guard guard(iMutex);
  // Cleaning comes first, so a handle for this very key that has been idle too long is closed and
  // the answer is -1 rather than the old handle.
  cleanOldEntriesHeld();
  const std::int32_t handle = findHeld(key);
  trace.setResult(handle);
  return handle;
}

void ZynOpenQueueCache::freed(const ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynOpenQueueCache::freed", key.queueManagerName(), key.queueName(),
                      key.kind());
  ZynMutex::Guard guard(iMutex);
  const Index i = hashTableFind(key);
  // Appending an entry that is idle already would overwrite its links and break the list, so a
  // repeated give-back stops here.
  if (!indexValid(i) || inFreedList(i)) return;
  freedListAdd(i);
}

// Closes the handle whatever its queue type; neverClosedType is tested only in the two clean-up
// walks.
void ZynOpenQueueCache::close(const ZynVxQueueKey& key) {
  ZynTraceScope trace("ZynOpenQueueCache::close", key.queueManagerName(), key.queueName(),
                      key.kind());
  ZynMutex::Guard guard(iMutex);
  const Index i = hashTableFind(key);
  if (!indexValid(i)) return;
  // remove takes idle entries only.
  if (!inFreedList(i)) freedListAdd(i);
  remove(i);
}

// No search for an equal key is made: a second entry would be chained behind the first, and
// lookups would go on finding the first.
void ZynOpenQueueCache::insert(const ZynVxQueueKey& key, std::int32_t objectHandle,
                               std::int32_t queueType) {
  ZynTraceScope trace("ZynOpenQueueCache::insert", key.queueManagerName(), key.queueName(),
                      key.kind(), objectHandle, queueType);
  ZynMutex::Guard guard(iMutex);
  if (iCurrentSize >= iIdealSize) removeLeastRecentlyUsed();
  const Index i = unusedListGet();
  ++iCurrentSize;
  // The reference is taken after unusedListGet, which may have moved the table.
  Entry& entry = at(i);
  entry.key = key;
  entry.objectHandle = objectHandle;
  entry.queueType = queueType;
  hashTableAdd(i);
}

void ZynOpenQueueCache::resize(std::int32_t size) {
  ZynTraceScope trace("ZynOpenQueueCache::resize", size);
  ZynMutex::Guard guard(iMutex);
  // Closes nothing now; the new size is applied by the next insert.
  iIdealSize = size;
}

std::int32_t ZynOpenQueueCache::size() const {
  ZynMutex::Guard guard(iMutex);
  return iIdealSize;
}

void ZynOpenQueueCache::setTimeout(std::int32_t seconds) {
  ZynTraceScope trace("ZynOpenQueueCache::setTimeout", seconds);
  ZynMutex::Guard guard(iMutex);
  iTimeout = seconds;
}

std::int32_t ZynOpenQueueCache::timeout() const {
  ZynMutex::Guard guard(iMutex);
  return iTimeout;
}

// Each remove takes the head off the list, so the loop ends. Idle entries of neverClosedType are
// closed too, while handles in use stay open.
void ZynOpenQueueCache::removeEntriesForThread() {
  ZynTraceScope trace("ZynOpenQueueCache::removeEntriesForThread");
  ZynMutex::Guard guard(iMutex);
  while (indexValid(iIdleHead)) remove(iIdleHead);
}

std::int32_t ZynOpenQueueCache::currentSize() const {
  ZynMutex::Guard guard(iMutex);
  return iCurrentSize;
}

// Counts table places, unused ones included, so it starts at 240 while currentSize starts at 0.
std::int32_t ZynOpenQueueCache::entryCount() const {
  ZynMutex::Guard guard(iMutex);
  return static_cast<std::int32_t>(iEntries.size());
}

std::vector<ZynOpenQueueCache::Entry> ZynOpenQueueCache::entries() const {
  ZynMutex::Guard guard(iMutex);
  // The copy is made before the guard releases the mutex, and it includes unused entries.
  return iEntries;
}

std::vector<ZynOpenQueueCache::Index> ZynOpenQueueCache::idleList() const {
  ZynMutex::Guard guard(iMutex);
  std::vector<Index> list;
  for (Index i = iIdleHead; indexValid(i); i = at(i).listNext) list.push_back(i);
  return list;
}

std::vector<ZynOpenQueueCache::Index> ZynOpenQueueCache::unusedList() const {
  ZynMutex::Guard guard(iMutex);
  std::vector<Index> list;
  for (Index i = iUnusedHead; indexValid(i); i = at(i).listNext) list.push_back(i);
  return list;
}

// Gives one number per bucket, 500 in all, with 0 for an empty one; their sum is the current size.
std::vector<std::int32_t> ZynOpenQueueCache::chainLengths() const {
  ZynMutex::Guard guard(iMutex);
  std::vector<std::int32_t> lengths;
  lengths.reserve(iBuckets.size());
  for (Index head : iBuckets) {
    std::int32_t length = 0;
    for (Index i = head; indexValid(i); i = at(i).hashNext) ++length;
    lengths.push_back(length);
  }
  return lengths;
}

// A name of 48 characters or more comes back at its full length, not cut.
ZynString ZynOpenQueueCache::paddedName(const ZynString& name) {
  std::u16string text(name.data(), static_cast<std::size_t>(name.length()));
  if (text.size() < 48) text.append(48 - text.size(), u' ');
  return ZynString(text);
}

// Zero stands for an entry that is not idle. The seconds are widened before the multiplication,
// since a present-day time in microseconds does not fit in 32 bits.
ZynString ZynOpenQueueCache::lastUsedText(std::int32_t lastUsed) {
  if (lastUsed == 0) return ZynString(u"unknown            ");
  // "YYYY-MM-DD HH:MM:SS", the same width as the text for none.
  const ZynString text =
      ZynTimeStamp::fromMicrosecondsSinceEpoch(std::int64_t{lastUsed} * 1000000).asText();
  return text.substring(0, 19);
}
