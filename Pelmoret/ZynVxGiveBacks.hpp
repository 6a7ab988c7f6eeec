// ZynVxGiveBacks: how often each message went back to its queue without a failure of its own (G,
// its give-backs) and how often it failed (F), per queue and message identity. The backout
// threshold sees min(BackoutCount, max(BackoutCount - G, F)): the queue manager's count less the
// give-backs, never less than the failures seen, and never more than the count itself: a message
// cannot have failed more often than it went back (a twin's failures do not count against a
// message that never went back).
//
// Which back-outs are give-backs is said in one place, unitBackedOut: only those the dispatch asked
// for (a reader sent back to keep a key's order, or at a stop), where every message of the unit
// is given back, and, in any other back-out, those of the unit's messages other than the one in
// hand. Every other back-out of the message in hand is a failure of it: its flow failed, the
// backout handling could not route it, or an exception ended its reader. A back-out with no
// message in hand (a failed get, a broken connection, a reader ending between its messages, or
// one got without syncpoint, which has left the queue) gives the whole unit back.
//
// Identities repeat (an application that sets its own MsgId, copies made with all context): a
// twin's records, a record dropped to keep the list bounded (the oldest first) or one lost can
// only raise that count, and every failure raises it, so a message that keeps failing reaches its
// threshold within its threshold of failures whatever the identities. Records go when their
// message ends by any route. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "ZynString.hpp"
#include "ZynVxOrderedDispatch.hpp"

class ZynVxGiveBacks {
 public:
  using Identity = ZynVxOrderedDispatch::Identity;
  static constexpr std::size_t kBound = 4096;

  explicit ZynVxGiveBacks(std::size_t bound = kBound) : iBound(bound) {}
  ZynVxGiveBacks(const ZynVxGiveBacks&) = delete;
  ZynVxGiveBacks& operator=(const ZynVxGiveBacks&) = delete;

  // Why a unit of work went back to its queue.
  enum class Cause {
    Dispatch,  // the dispatch asked for it, to keep a key's order or at a stop
    Other,     // anything else
  };
  // A unit of work went back: its messages got under syncpoint, in get order; lastInHand: the
  // last of them is the message in hand.
  void unitBackedOut(const ZynString& queue, const std::vector<Identity>& unit, bool lastInHand,
                     Cause cause);
  // One record at a time, as unitBackedOut decides.
  void gaveBack(const ZynString& queue, const Identity& identity);
  void failed(const ZynString& queue, const Identity& identity);
  // What the threshold compares: min(backoutCount, max(backoutCount - G, F)).
  std::int32_t failures(const ZynString& queue, const Identity& identity,
                        std::int32_t backoutCount) const;
  // The message has left its queue.
  void ended(const ZynString& queue, const Identity& identity);
  void clear();
  std::size_t size() const { return iSize; }

  // The process's, shared by every input node: two nodes reading one queue share its records.
  static ZynVxGiveBacks& process();

 private:
  struct Key {
    ZynString queue;
    Identity identity;
    bool operator<(const Key& other) const;
  };
  struct Record {
    Key key;
    std::int32_t giveBacks = 0;
    std::int32_t failures = 0;
  };
  Record& record(const ZynString& queue, const Identity& identity);

  mutable std::mutex iMutex;
  std::list<Record> iRecords;  // oldest first
  std::map<Key, std::list<Record>::iterator> iIndex;
  std::atomic<std::size_t> iSize{0};  // read without the mutex: most gets find no record
  std::size_t iBound;
};
