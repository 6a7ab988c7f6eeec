// The input node's records of give-backs and failures per queue and message identity, and what
// each get shows of them.
#include "ZynVxGiveBacks.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// Tells how many of a message's backouts were real failures, by keeping a record per queue and
// message identity of give-backs and failures. A backout writes records through record(),
// backOnQueue stamps them with a logical clock once the messages are back, and the next got()
// corrects the host's count from them. Gets also show which recorded messages have left the queue:
// such records are dropped at once, or kept as gone while another reader's get is still running.
// List, index, gone queue and registered gets share one mutex, which the private helpers expect to
// be held already.
std::int32_t field(const ZynVxGiveBacks::Identity& identity, std::size_t offset) {
  std::int32_t value = 0;
  std::memcpy(&value, identity.bytes + offset, sizeof value);
  return value;
}

}  // namespace

// Tells whether a get with this selection and these options could have returned the message, so
// that its absence proves something. A message outside groups and segments needs only the
// selection. For the others the answer leans to no: under VXGMO_LOGICAL_ORDER only sequence number
// 1 at offset 0 counts, so flags 8 with sequence number 2 gives false. VXGMO_ALL_MSGS_AVAILABLE
// rules them out altogether, since the message may be held back until its group is whole.
bool ZynVxGiveBacks::Reach::reaches(const Identity& identity) const {
  if (!selection.selects(identity)) return false;
  const std::int32_t flags = field(identity, offsetof(VXMD, MsgFlags));
  const bool segment = (flags & (VXMF_SEGMENT | VXMF_LAST_SEGMENT)) != 0;
  if ((flags & (VXMF_MSG_IN_GROUP | VXMF_LAST_MSG_IN_GROUP)) == 0 && !segment) return true;
  const bool later = field(identity, offsetof(VXMD, Offset)) != 0;
  return (options & VXGMO_ALL_MSGS_AVAILABLE) == 0 &&
         !((options & VXGMO_LOGICAL_ORDER) &&
           (later || field(identity, offsetof(VXMD, MsgSeqNumber)) != 1)) &&
         !((options & VXGMO_COMPLETE_MSG) && segment && later);
}

ZynVxGiveBacks::Gets::Gets(ZynVxGiveBacks& records) : iRecords(records) {
  std::lock_guard<std::mutex> lock(records.iMutex);
  records.iGets.push_back(this);
}

// Leaving the list may remove the oldest running get, so gone records that waited for it are
// cleared here too.
ZynVxGiveBacks::Gets::~Gets() {
  std::lock_guard<std::mutex> lock(iRecords.iMutex);
  iRecords.iGets.erase(std::find(iRecords.iGets.begin(), iRecords.iGets.end(), this));
  iRecords.endGone();
}

// Orders by queue, then by raw identity bytes. The byte order carries no meaning; it only has to
// be consistent for the index.
bool ZynVxGiveBacks::Key::operator<(const Key& other) const {
  if (queue < other.queue) return true;
  if (other.queue < queue) return false;
  return std::memcmp(identity.bytes, other.identity.bytes, sizeof identity.bytes) < 0;
}

// The index entry goes first because its key is read from the list node that the next line
// destroys.
void ZynVxGiveBacks::erase(Records::iterator at) {
  iIndex.erase(at->key);
  iRecords.erase(at);
  resize();
}

// Finds or creates the record for a message on its way back; the caller holds the mutex and must
// use the reference before letting it go. At the bound, records already shown gone make room
// first, then the one at the front of the list.
ZynVxGiveBacks::Record& ZynVxGiveBacks::record(const ZynString& queue, const Identity& identity,
                                               const Reach& reach) {
  Key key{queue, identity};
  auto found = iIndex.find(key);
  if (found == iIndex.end()) {
    while (iRecords.size() >= iBound && !iGone.empty()) {
      auto gone = iIndex.find(iGone.front().second);
      // An entry of iGone can be stale: the record may have been erased, or used again with goneAt
      // reset. Only a matching stamp proves it is the same departure.
      if (gone != iIndex.end() && gone->second->goneAt == iGone.front().first) erase(gone->second);
      iGone.pop_front();
    }
    if (iRecords.size() >= iBound && !iRecords.empty()) erase(iRecords.begin());
    iRecords.push_back(Record{key});
    found = iIndex.emplace(std::move(key), std::prev(iRecords.end())).first;
    resize();
  }
  // In its reader's hand, whatever a get showed of it, and about to go back.
  Record& r = *found->second;
  r.reach = reach;
  // With backAt at 0 and goingBack set, no get can show the record gone before backOnQueue
  // confirms that the message is on the queue again.
  r.backAt = r.goneAt = 0;
  r.goingBack = true;
  return r;
}

// Counts a failure only for the last message of the unit, and only when it was in hand and the
// cause is Cause::Other. A unit of three then adds one give-back to each of the first two and one
// failure to the third; otherwise all three are give-backs.
void ZynVxGiveBacks::unitBackedOut(const ZynString& queue, const std::vector<Got>& unit,
                                   bool lastInHand, Cause cause) {
  const bool inHandFailed = cause == Cause::Other && lastInHand && !unit.empty();
  std::lock_guard<std::mutex> lock(iMutex);
  for (std::size_t i = 0; i < unit.size(); ++i) {
    Record& r = record(queue, unit[i].identity, unit[i].reach);
    if (inHandFailed && i + 1 == unit.size())
      ++r.failures;
    else
      ++r.giveBacks;
  }
}

// One clock value stamps the whole unit, so a get counts as later than the return only if its own
// start is at or past that value. Splicing moves a record to the young end of the list and leaves
// the index's iterators valid.
void ZynVxGiveBacks::backOnQueue(const ZynString& queue, const std::vector<Got>& unit) {
  if (iSize == 0) return;
  std::lock_guard<std::mutex> lock(iMutex);
  const std::uint64_t at = iClock.fetch_add(1) + 1;
  for (const Got& message : unit) {
    auto found = iIndex.find(Key{queue, message.identity});
    // Got again since it was written, it is in another reader's hand.
    if (found == iIndex.end() || !found->second->goingBack) continue;
    found->second->goingBack = false;
    found->second->backAt = at;
    iRecords.splice(iRecords.end(), iRecords, found->second);
  }
}

void ZynVxGiveBacks::gaveBack(const ZynString& queue, const Identity& identity) {
  std::lock_guard<std::mutex> lock(iMutex);
  ++record(queue, identity, Reach()).giveBacks;
}

void ZynVxGiveBacks::failed(const ZynString& queue, const Identity& identity) {
  std::lock_guard<std::mutex> lock(iMutex);
  ++record(queue, identity, Reach()).failures;
}

// Takes the give-backs off the host's count, but never goes below the recorded failures or above
// the host's count. With a count of 5, 3 give-backs and 1 failure the result is 2; with a count of
// 2, 4 give-backs and 1 failure it is 1.
static std::int32_t countOf(std::int32_t giveBacks, std::int32_t failures,
                            std::int32_t backoutCount) {
  return std::min(backoutCount, std::max(backoutCount - giveBacks, failures));
}

// Returns the corrected backout count of a message just got. What the get shows of other records
// is worked out first, while it still counts as running, and its start is read before ends() for
// the same reason.
std::int32_t ZynVxGiveBacks::got(Gets& gets, const ZynString& queue, const Reach& reach,
                                 bool continuesGroup, const Identity& identity,
                                 std::int32_t backoutCount, bool syncpoint) {
  std::lock_guard<std::mutex> lock(iMutex);
  if (!continuesGroup) showGone(gets, queue, reach, &identity, backoutCount);
  const std::uint64_t since = gets.iSince.load(std::memory_order_relaxed);
  gets.ends();
  std::int32_t count = backoutCount;
  auto found = iIndex.find(Key{queue, identity});
  if (found != iIndex.end()) {
    const auto at = found->second;
    // With goneAt 8, a get begun at 9 has met another message with the same identity and keeps the
    // host's count. One begun at 7 may have taken the recorded message before it was shown gone,
    // so the record still applies.
    if (at->goneAt != 0 && since >= at->goneAt) {
      // Shown gone before this get began: it is not this message's.
      erase(at);
    } else {
      count = countOf(at->giveBacks, at->failures, backoutCount);
      // Outside syncpoint the message can't be backed out, so its record has no further use. Under
      // syncpoint it stays, with its stamps cleared, in case the unit goes back.
      if (!syncpoint) {
        erase(at);
      } else {
        at->goneAt = at->backAt = 0;
        at->goingBack = false;
        iRecords.splice(iRecords.end(), iRecords, at);
      }
    }
  }
  endGone();
  return count;
}

// With no message returned, every record this get could have reached, and whose message was back
// before it began, is taken as gone. A get that continues a group proves nothing about the rest of
// the queue.
void ZynVxGiveBacks::gotNothing(Gets& gets, const ZynString& queue, const Reach& reach,
                                bool continuesGroup) {
  std::lock_guard<std::mutex> lock(iMutex);
  if (!continuesGroup) showGone(gets, queue, reach, nullptr, 0);
  gets.ends();
  endGone();
}

void ZynVxGiveBacks::showGone(const Gets& gets, const ZynString& queue, const Reach& reach,
                              const Identity* returned, std::int32_t backoutCount) {
  const std::uint64_t since = gets.iSince.load(std::memory_order_relaxed);
  if (since == 0) return;
  const std::int32_t priority = returned ? field(*returned, offsetof(VXMD, Priority)) : 0;
  std::uint64_t shownAt = 0;
  bool othersGet = false;
  for (auto at = iRecords.begin(); at != iRecords.end();) {
    const Record& r = *at;
    const auto next = std::next(at);
    bool gone = r.backAt != 0 && r.backAt <= since && r.goneAt == 0 && r.key.queue == queue &&
                reach.reaches(r.key.identity);
    // A returned message proves only that those ahead of it are gone. If it has priority 4, a
    // recorded message of priority 5 would have come first. At equal priority it must never have
    // been backed out, and must be one that the recorded message's reader could have taken as
    // well.
    if (gone && returned) {
      const std::int32_t own = field(r.key.identity, offsetof(VXMD, Priority));
      gone =
          r.key.identity != *returned &&
          (own > priority || (own == priority && backoutCount == 0 && r.reach.reaches(*returned)));
    }
    if (gone) {
      if (shownAt == 0) {
        // The clock moves before the other gets are looked at, and once per scan, so all records
        // shown gone together carry one stamp. Stamps rise under the mutex, which keeps iGone in
        // ascending order.
        shownAt = iClock.fetch_add(1) + 1;
        // Another reader's get in progress may have taken it, and not told yet.
        for (const Gets* other : iGets)
          othersGet = othersGet || (other != &gets && other->iSince.load() != 0);
      }
      // Gets of other readers count here whatever their queue. While one runs, the record is only
      // marked, so that its got() can still find the counts.
      if (othersGet) {
        at->goneAt = shownAt;
        iGone.emplace_back(shownAt, r.key);
      } else {
        erase(at);
      }
    }
    at = next;
  }
}

// A start of 0 means no get is running and is skipped: starts of 12, 0 and 9 give 9. With none
// running the result is the largest value, which lets endGone clear everything.
std::uint64_t ZynVxGiveBacks::oldestGet() const {
  std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
  for (const Gets* gets : iGets) {
    const std::uint64_t since = gets->iSince.load(std::memory_order_acquire);
    if (since != 0) oldest = std::min(oldest, since);
  }
  return oldest;
}

// Drops gone records that no running get can still claim. With a front stamp of 10 and an oldest
// get begun at 9, it stops, since that get may have taken the message; ascending stamps mean the
// rest must wait as well.
void ZynVxGiveBacks::endGone() {
  if (iGone.empty()) return;
  const std::uint64_t oldest = oldestGet();
  while (!iGone.empty() && iGone.front().first <= oldest) {
    auto found = iIndex.find(iGone.front().second);
    if (found != iIndex.end() && found->second->goneAt == iGone.front().first) erase(found->second);
    iGone.pop_front();
  }
}

// Gives the same corrected count as got(), but changes no record. Without a record the host's
// count comes back unchanged, so backouts not recorded here count as failures.
std::int32_t ZynVxGiveBacks::failures(const ZynString& queue, const Identity& identity,
                                      std::int32_t backoutCount) const {
  if (iSize == 0) return backoutCount;
  std::lock_guard<std::mutex> lock(iMutex);
  auto found = iIndex.find(Key{queue, identity});
  if (found == iIndex.end()) return backoutCount;
  return countOf(found->second->giveBacks, found->second->failures, backoutCount);
}

// Forgets a message that is finished with. An entry left in iGone does no harm, because it is
// checked against the index and the stamp before use.
void ZynVxGiveBacks::ended(const ZynString& queue, const Identity& identity) {
  if (iSize == 0) return;
  std::lock_guard<std::mutex> lock(iMutex);
  auto found = iIndex.find(Key{queue, identity});
  if (found != iIndex.end()) erase(found->second);
}

// Empties the three containers together under the lock, since the index holds iterators into the
// list. The clock and the registered gets stay, so the start of a running get can still be
// compared with later stamps.
void ZynVxGiveBacks::clear() {
  std::lock_guard<std::mutex> lock(iMutex);
  iRecords.clear();
  iIndex.clear();
  iGone.clear();
  resize();
}

// Built on first use, so that it is there for any static object that needs it at load.
ZynVxGiveBacks& ZynVxGiveBacks::process() {
  // The language lets one thread construct this while others calling for the first time wait, so
  // no lock is needed here.
  static ZynVxGiveBacks records;
  return records;
}
