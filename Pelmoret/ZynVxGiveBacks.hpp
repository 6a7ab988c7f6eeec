// ZynVxGiveBacks: how often each message went back to its queue without a failure of its own (G,
// its give-backs) and how often it failed (F), per queue and message identity, kept while the
// message can come back. The backout threshold sees min(BackoutCount, max(BackoutCount - G, F)).
//
// Rules:
//   1. Which back-outs are give-backs is said in one place, unitBackedOut: only those the
//      dispatch asked for (a reader sent back to keep a key's order, or at a stop), where every
//      message of the unit is given back, and, in any other back-out, those of the unit's
//      messages other than the one in hand. Every other back-out of the message in hand is a
//      failure of it: its flow failed, the backout handling could not route it, or an exception
//      ended its reader. A back-out with no message in hand (a failed get, a broken connection, a
//      reader ending between its messages) gives the whole unit back.
//   2. The count seen is the queue manager's less the give-backs, never less than the failures
//      seen, and never more than the BackoutCount itself: a message cannot have failed more
//      often than it went back (a twin's failures do not count against a message that never
//      went back).
//   3. A unit's records are written before its back-out, so that a reader that gets a message
//      once it is back finds its record; they stand for messages in hand until the back-out is
//      told done (backOnQueue), and from then on for messages back on their queue, but for one
//      that a get took again in between, which stays in hand.
//   4. A get that returns a record's message takes the record: its message is in hand again, or,
//      got without syncpoint, has left the queue and the record ends. A commit ends the records
//      of its unit.
//   5. A get shows gone (expired, or removed by another application) the records of its queue
//      whose messages were back on it before the get began and that the get could have returned
//      (Reach): a get that finds the queue empty shows all of them gone; one that returns a
//      message, those above its priority and, if the message's BackoutCount is 0 (it has stood
//      on the queue since its put), those at its priority whose message's last get could have
//      returned the returned one (they stood ahead of it). A get that continues a message group
//      in logical order, or that fails, shows nothing.
//   6. A record shown gone ends once no get begun before it was shown can still tell of its
//      message: gets are not serialised in every order mode, and one may have taken the message
//      and not told yet; it takes the record when it tells. A get begun after never takes it.
//   7. The records are thus those of messages in hand or on the queues read. The bound (kBound
//      records) is for those that no get of the process reaches any more (limits): at it, a
//      record shown gone goes first, else the one whose message was seen longest ago (got, or
//      back on its queue), which then counts its BackoutCount (a give-back counts as a
//      failure).
// Invariants, after every call: a record is in hand, back on its queue or shown gone; none in
// hand is shown gone; no more records than the bound; size() counts them all.
//
// Limits. Identities repeat (an application that sets its own MsgId, copies made with all
// context): twins share a record, and a twin's give-backs, failures and ending count for the
// other, within rule 2; a message that keeps failing reaches its threshold within its threshold
// of failures whatever the identities. Gets of another process, and a back-out by another
// application, are not seen. A message put under syncpoint ahead of a record's message and
// committed after that message's last get may be taken for one behind it, and its get show the
// record gone. A broken connection puts its unit's messages back before their records are
// written: a reader that gets one meanwhile counts its earlier give-backs only. A record no get
// reaches again (its node deleted or changed, a group's later
// message left on the queue behind an expired first) stays until the bound. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ZynString.hpp"
#include "ZynVxOrderedDispatch.hpp"

class ZynVxGiveBacks {
 public:
  using Identity = ZynVxOrderedDispatch::Identity;
  using Selection = ZynVxOrderedDispatch::Selection;
  static constexpr std::size_t kBound = 4096;

  // What a get could return from its queue: the messages its match options select, but a
  // later message of a group or a later segment under logical order, a later segment under
  // complete message, and any message of a group or segment under all messages available
  // (its group may not be whole).
  struct Reach {
    Selection selection{};
    std::int32_t options = 0;  // the get's VXGMO options
    bool reaches(const Identity& identity) const;
  };
  // A message got under syncpoint, and what its get could return.
  struct Got {
    Identity identity;
    Reach reach{};
  };

  // One reader's gets as the records see them, for the reader's life.
  class Gets {
   public:
    explicit Gets(ZynVxGiveBacks& records);
    ~Gets();
    Gets(const Gets&) = delete;
    Gets& operator=(const Gets&) = delete;
    // A get begins, before its call to the queue manager. Takes no lock.
    void starts() {
      iSince.store(iRecords.iClock.load(std::memory_order_acquire), std::memory_order_release);
    }
    // The get is told (or there was nothing to tell: no records).
    void ends() { iSince.store(0, std::memory_order_release); }
    ZynVxGiveBacks& records() const { return iRecords; }

   private:
    friend class ZynVxGiveBacks;
    ZynVxGiveBacks& iRecords;
    std::atomic<std::uint64_t> iSince{0};  // the clock when its get in progress began; 0: none
  };

  explicit ZynVxGiveBacks(std::size_t bound = kBound) : iBound(bound) {}
  ZynVxGiveBacks(const ZynVxGiveBacks&) = delete;
  ZynVxGiveBacks& operator=(const ZynVxGiveBacks&) = delete;

  // Why a unit of work went back to its queue.
  enum class Cause {
    Dispatch,  // the dispatch asked for it, to keep a key's order or at a stop
    Other,     // anything else
  };
  // A unit of work is to go back: its messages got under syncpoint, in get order; lastInHand:
  // the last of them is the message in hand (rule 1).
  void unitBackedOut(const ZynString& queue, const std::vector<Got>& unit, bool lastInHand,
                     Cause cause);
  // The unit's back-out is done: its messages are back on the queue (rule 3).
  void backOnQueue(const ZynString& queue, const std::vector<Got>& unit);
  // One record at a time, as unitBackedOut decides, of a message got by a get that reaches
  // every message.
  void gaveBack(const ZynString& queue, const Identity& identity);
  void failed(const ZynString& queue, const Identity& identity);

  // A get of the reader, begun with gets.starts(), returned a message (rules 4 to 6):
  // continuesGroup, it continued a message group in logical order. Answers the count the
  // threshold compares.
  std::int32_t got(Gets& gets, const ZynString& queue, const Reach& reach, bool continuesGroup,
                   const Identity& identity, std::int32_t backoutCount, bool syncpoint);
  // A get found the queue empty. One that fails is told by gets.ends().
  void gotNothing(Gets& gets, const ZynString& queue, const Reach& reach, bool continuesGroup);

  // What the threshold compares (rule 2), asking nothing of gets.
  std::int32_t failures(const ZynString& queue, const Identity& identity,
                        std::int32_t backoutCount) const;
  // The message has left its queue.
  void ended(const ZynString& queue, const Identity& identity);
  void clear();
  // Read without the mutex: most gets find no record, and need not ask.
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
    Reach reach{};             // of the get that got its message last
    std::uint64_t backAt = 0;  // the clock when its message was back on its queue; 0: in hand
    std::uint64_t goneAt = 0;  // the clock when a get showed it gone; 0: not shown
    bool goingBack = false;    // written for a back-out not yet told done
  };
  using Records = std::list<Record>;  // the one whose message was seen longest ago first

  // The record of a message in hand written for a back-out, made if need be.
  Record& record(const ZynString& queue, const Identity& identity, const Reach& reach);
  void erase(Records::iterator at);
  // Ends or marks as gone what the get shows gone, returned its message or null (rule 5).
  void showGone(const Gets& gets, const ZynString& queue, const Reach& reach,
                const Identity* returned, std::int32_t backoutCount);
  // Ends the records shown gone that no get in progress can take any more (rule 6).
  void endGone();
  std::uint64_t oldestGet() const;
  void resize() { iSize = iRecords.size(); }

  mutable std::mutex iMutex;
  Records iRecords;
  std::map<Key, Records::iterator> iIndex;
  std::deque<std::pair<std::uint64_t, Key>> iGone;  // shown gone, in the order shown
  std::vector<const Gets*> iGets;
  std::atomic<std::uint64_t> iClock{1};
  std::atomic<std::size_t> iSize{0};
  std::size_t iBound;
};
