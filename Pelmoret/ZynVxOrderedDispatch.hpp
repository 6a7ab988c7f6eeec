// ZynVxOrderedDispatch: the order in which the input node's readers run and commit the messages
// of one dispatch key ("byUserId", "byCorrelId"), as one state machine. It holds every piece of
// per-key state and nothing else: no thread, no semaphore, no queue-manager call. The readers tell
// it what happened and it answers what to do; the caller serialises the calls (the input node
// holds a mutex of its own around it, taken after the dispatch-list semaphore).
//
// The order kept. Per key, messages run and commit in the order one reader alone would have got
// them from their queue: queue order, with priorities, a backed-out message back at its place.
//
// The model. Per key, one list, in that order, of
//   - entries: a message in a reader's hand, with the reader, and whether it is processed (the
//     reader has finished with it and its unit of work is still open);
//   - places: a message that went back to its queue (its unit of work backed out), with its
//     queue, identity, priority and the BackoutCount it had when it was got.
// Rules:
//   1. A got message that matches a place (same queue, same identity, a BackoutCount above the
//      one recorded) takes the place where it stands. One that matches another reader's entry the
//      same way claims that entry: it waits, listed as a new message, until that reader's unit
//      ends. If the unit went back (the reader says so, or ends), the claim takes the place its
//      entry became; if the unit commits, the two were twins and the claim is a message of its
//      own. So a message still in the flow is never taken from its reader. A claim stands apart
//      from the order: it moves nothing, stops nothing and holds nothing back (rules 3 and 5).
//   2. A got message that continues a message group in logical order goes right after its
//      reader's last entry of the key, if it has one, and stands in the order as that entry does
//      (its rank and priority); with none left (the group's first was requeued, say), it stands
//      in the order as the group's first did; one that takes its place stands no further back
//      than that. The queue manager hands a group whole, ahead of the next group of its key,
//      whatever the queue order. Such a get neither takes nor ends a place otherwise, and no
//      get but the group's next ends its place (rule 4), unless none can come: a get in logical
//      order starts a group at its first message only, so the places of a group's rest end with
//      a place of its first, and when the handle inside the group goes (its reader ends, its
//      connection breaks) where its unit began inside the group. While a reader is inside a
//      group (it got a group's message that is not the last, committed or not, and
//      has not gone back to before the group), its key is held for the continuation: when the
//      group's last message got leaves, a hold of the reader stays where it stood, let run,
//      holding back what is behind it as that entry did; a continuation with no entry of its
//      reader's in the key goes right before the hold. The hold ends with the group's last
//      message got, a get without a key that ends the group, a back-out to before the group,
//      or when the reader ends or its node is deleted, or when the group halts: the reader's get
//      for its next message finds nothing (its last is late or never comes, a message of it
//      expired). Then a place of that message ends, and the processed entries of the reader's
//      unit hold nothing back until the unit ends: order across a halted group is by gets.
//   3. Any other got message goes at the end. In each key, no message of a queue not yet let run
//      (a place or a waiting entry) stands behind a place of that queue at a lower priority, or
//      at its own priority listed after it: that place's message is behind it in queue order. So a
//      message of a higher priority goes before a place of a lower one, with what waits behind the
//      place, and a place made at a back-out goes behind the waiting messages of its queue of a
//      higher priority (one that a claim takes, behind those whose gets began before the claim's:
//      that get found its message on the queue, ahead of what later gets returned). Nothing moves
//      ahead of a message let run or one of another queue (across queues, messages are ordered by
//      their gets), nor past an entry that no place it goes before holds back (the queue does not
//      order their messages): where that stops it, the places ahead that it goes before go behind
//      it instead, with the entries of their queue that wait behind them and that they hold back,
//      in their order.
//   4. A get from a queue ends, in any key, as presumed gone (expired, or removed by another
//      application) the places of that queue that it shows gone: had their messages been on the
//      queue, and had its match options selected them, the get would have returned them first. A
//      get that finds the queue empty shows all it selects gone; one that returns a keyed message
//      matching no place or entry, those above its priority, and those at its priority whose
//      message's last get selected the returned one (that message stood ahead of it) unless the
//      returned one is a group's later message (then hidden behind its group's first); one that
//      takes a place, those above its priority, and those of its key at its priority ahead of it
//      whose last get selected the taken one; one that claims an entry, those above its
//      priority. Only places made before the get began are ended, since a place is made after
//      its message is back on the queue.
//   5. An entry runs when it claims nothing and nothing ahead of it in its key holds it back but
//      its own reader's entries: an entry of another reader holds it back whatever its queue (one
//      that took a place, what was got before its get, but a group's continuation, only as the
//      place did), a place only if it is of its own queue and its get selects the place's message
//      (a group's continuation's get returns its group's next alone, whatever is ahead: no place
//      holds it back; across queues, only messages in readers' hands are ordered, by their gets;
//      a reader that never sees a message is not ordered behind it). Processed entries stay at
//      the front of their key until their unit of work ends: at a commit they leave; at a
//      back-out each entry got under syncpoint becomes a place where it stands (rule 3), ahead of
//      the entries behind it, including readers already waiting there, which keep their
//      messages. An entry got without syncpoint leaves when it is processed, and a claim leaves
//      with its unit.
//   6. A reader whose unit holds processed entries commits before a keyed get while any reader
//      waits or is to give back, or any place is kept (mustCommitFirst), so that no reader waits
//      for another that waits for it. Where a circle of waits forms all the same (no commit inside
//      an open message group, or a wait begun while nobody waited), a unit of the circle goes
//      back (GiveBack): the youngest that holds processed entries, else the youngest, of those
//      whose back-out ends the circle (not one that another of it waits behind by its hold, which
//      a back-out leaves: it would come back to the same place); a unit's age is that of its
//      first get. Where no unit's back-out ends it, a message of the circle that cannot go back
//      waits for no waiting reader (rule 7).
//   7. A message got without syncpoint is off its queue and never goes back: it waits only for
//      what is to end (a reader's entry, a place that a free reader can get), and where every
//      message of a circle was got so, the youngest waits for no waiting reader.
//      A waiting reader gives its message back rather than wait when a place ahead of it that
//      holds it back is blocked (its message cannot be routed, so it is backed out on every
//      attempt) or when no reader left free could get that place's message again (a reader of its
//      queue whose get selects it, not waiting, its node letting readers in): the youngest unit of
//      the waiting readers that could get it gives back, of those that hold processed entries if
//      any do (the others may wait for those entries). So at least one reader able to get each
//      place that holds a reader back stays free, and never do all readers wait. A hold is no
//      place: only its own reader takes the continuation, which it gets next, and that reader is
//      free (its group's continuation is never held back), so no give-back waits for it.
//   8. A reader whose node stops letting readers in while it waits gives back (one whose message
//      cannot go back waits, rule 7); a reader that
//      ends has its unit backed out (the caller has done so). Places belong to the key and their
//      queue, not to a reader: they survive stop and start, and end by rules 1 and 4, or when the
//      last node that reads their queue (one whose readers got from it last, with gets that
//      could return them) is deleted; a node's delete hands its places to another such node.
// A queue is named as the queue manager resolves it (the base queue behind an alias), so that
// nodes reading one queue under two names share its places.
// Invariants, after every call: no entry waits behind nothing but its own reader's entries; no
// circle of waiting readers; a waiting reader behind a place has a free reader able to get it;
// never are all readers waiting.
//
// Limits. Order holds within one process: a second process reading the queue is outside it, and
// so is a back-out by another application. A put under syncpoint committed after a get had
// passed its place in the queue is not seen, and a later get may end a place whose message is
// such a one (rule 4). A message got without syncpoint is ordered only by its get, and runs past
// a place that nothing could take. A requeued,
// dead-lettered or expired message leaves its key's order. The descriptor's Expiry is not used:
// the queue manager's clock may differ from ours, so a place ends by what a get shows, late but
// never early. Where on one queue one node's gets select a part of what another's select, a
// message the wider get returns first may stand behind a place that the narrower made, and run
// after it. A group's messages of one priority keep their group's place; across priorities, a
// message that goes before a lower place may go between a group's first and the place of its
// continuation. A handle that goes inside a group after a commit in it (its reader ends, its
// connection breaks) leaves the group's rest on the queue, which no get in logical order starts
// at. Twins (two messages on one queue whose
// descriptors agree in every field but BackoutCount and Expiry: exact copies) may take each other's
// places. Two nodes reading one queue with different conversion settings see different identities
// of one message, and order it by their gets only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "VxApi.hpp"
#include "ZynString.hpp"

class ZynVxOrderedDispatch {
 public:
  using ReaderId = const void*;  // a reader (the input node uses its thread)
  using NodeId = const void*;    // the node a reader reads for

  // A message's identity as the queue manager keeps it across back-outs: its whole descriptor
  // but BackoutCount and Expiry (which the queue manager changes), so that only exact copies
  // compare equal.
  struct Identity {
    std::uint8_t bytes[sizeof(VXMD)] = {};
    static Identity of(const VXMD& md);
    bool operator==(const Identity& other) const;
    bool operator!=(const Identity& other) const { return !(*this == other); }
  };

  // What a get's match options select: every message, or those of a MsgId, a CorrelId or both.
  struct Selection {
    std::int32_t matchOptions = 0;  // VXMO_MATCH_MSG_ID, VXMO_MATCH_CORREL_ID
    std::uint8_t msgId[24] = {};
    std::uint8_t correlId[24] = {};
    // From the descriptor and match options a get is given.
    static Selection of(const VXMD& md, std::int32_t matchOptions);
    bool selects(const Identity& identity) const;
  };

  struct Message {
    ZynString queue{ZynConstText(u"")};  // the queue it was got from
    Identity identity;
    bool identified = false;  // false: it matches nothing (a turn taken without a message)
    std::int32_t priority = 0;
    std::int32_t backoutCount = 0;
    bool syncpoint = false;  // got under syncpoint: it can go back to its queue
  };

  // What a reader is to do with its got message.
  enum class Decision {
    None,     // it has no message under a key
    Run,      // process it
    Wait,     // wait: another reader is told when this changes
    GiveBack  // back its unit of work out and say so (backedOut), without a failure of its own
  };

  // Readers whose decision changed from Wait by a call, to be woken.
  using Wakes = std::vector<ReaderId>;

  ZynVxOrderedDispatch() = default;
  ZynVxOrderedDispatch(const ZynVxOrderedDispatch&) = delete;
  ZynVxOrderedDispatch& operator=(const ZynVxOrderedDispatch&) = delete;

  // A reader begins to read for a node. A reader not started is started by its first call, for
  // no node (one that always lets readers in).
  void readerStarts(ReaderId reader, NodeId node);
  // A reader ends; whatever of its unit of work it still held went back (the caller has backed
  // it out, or its connection did).
  void readerEnds(ReaderId reader, Wakes& wakes);
  // Whether a node lets its readers in; a reader of a node that does not is not free to get.
  void nodeAdmits(NodeId node, bool admits, Wakes& wakes);
  // A node is deleted: the places that its readers made end.
  void nodeGone(NodeId node, Wakes& wakes);

  // Before each get from the queue, under the same guard as the get and what it tells of it:
  // the queue as the queue manager resolves it, and what the get's match options select.
  void getStarts(ReaderId reader, const ZynString& queue, const Selection& selection);
  void getStarts(ReaderId reader, const ZynString& queue) {  // a get that selects every message
    getStarts(reader, queue, Selection());
  }
  // The get returned a message with a key. staysInGroup: after it the reader is inside a message
  // group that it gets in logical order (the message is a group's, not its last).
  Decision got(ReaderId reader, const ZynString& key, const Message& message, bool continuesGroup,
               Wakes& wakes, bool staysInGroup = false);
  // The reader is no longer inside a message group (a get without a key ended it): the key
  // held for the group's continuation is free.
  void leftGroup(ReaderId reader, Wakes& wakes);
  // The get found the queue empty. continuesGroup: it was the get of a message group's next
  // message, which is not there: the group halts. A place of that message ends, the key held
  // for the group is free, and the processed entries of the reader's unit hold nothing back
  // until the unit ends (at a back-out they become places as others do).
  void gotNothing(ReaderId reader, bool continuesGroup, Wakes& wakes);
  // The reader's unit of work holds processed entries and a reader waits or a place is kept: it
  // is to commit before its next keyed get.
  bool mustCommitFirst(ReaderId reader) const;

  // The decision for the reader's current message.
  Decision decision(ReaderId reader) const;
  // The reader has finished with its current message: one got under syncpoint stays, processed,
  // until the unit of work ends; any other leaves.
  void finished(ReaderId reader, Wakes& wakes);
  // The reader's unit of work has committed: its entries leave.
  void committed(ReaderId reader, Wakes& wakes);
  // The reader's unit of work went back: its entries got under syncpoint become places where
  // they stand, the others leave. Blocked: the current message cannot be routed, and will be
  // backed out on every attempt; its place blocks its key. True when the key was not blocked
  // before. outsideGroup: after it the reader's handle is inside no message group (its unit
  // began outside one, or its connection went, and the handle with it).
  bool backedOut(ReaderId reader, bool blocked, Wakes& wakes, bool outsideGroup = false);

  // What the input node's consistency checks and the tests look at.
  bool listed(const ZynString& key) const { return iKeys.count(key) != 0; }
  // The reader's current message is under the key and has been let run.
  bool runs(ReaderId reader, const ZynString& key) const;
  // The reader's current message claims another reader's entry (rule 1).
  bool claims(ReaderId reader) const;
  // The reader's unit of work holds processed entries.
  bool holds(ReaderId reader) const;
  std::size_t entries(const ZynString& key) const;  // entries and places listed under the key
  std::size_t held(const ZynString& key) const;     // entries alone
  std::size_t entries() const;                      // under every key
  std::size_t keys() const { return iKeys.size(); }
  std::size_t places() const { return iPlaces; }
  std::size_t waiting() const { return iWaiting; }
  std::size_t readers() const { return iReaders.size(); }
  std::string dump() const;
  // Forgets everything (tests).
  void clear();

 private:
  struct Reader;
  struct Entry {
    Entry() = default;
    Entry(ReaderId of, const Message& got) : reader(of), message(got) {}
    ReaderId reader = nullptr;  // null: a place
    Message message;
    // When its message was first listed: at one priority, a queue's messages not yet let run
    // stand in that order, whatever moved between them while one was let run.
    std::uint64_t rank = 0;
    bool running = false;  // let run
    bool processed = false;
    // Processed in a message group that halted: it holds nothing back until its unit ends.
    bool released = false;
    // An entry: what its get selected. A claim: the entry of another reader that it claims.
    Selection selection{};
    bool claims = false;
    std::list<Entry>::iterator claimed{};
    // Got as a group's continuation: on the queue again, only the group's next get returns it.
    bool continues = false;
    // A reader's hold of its key for its group's continuation: it stands where the group's last
    // message got stood, and holds back what is behind it as that entry did.
    bool hold = false;
    // The group's last message its reader got while the reader stays inside the group.
    bool groupLast = false;
    // A place: when it was made, the node whose reader made it, and whether it blocks its key.
    std::uint64_t madeAt = 0;
    NodeId node = nullptr;
    bool blocked = false;
    // A place made while a claim waits for its entry: when the claim's get began.
    std::uint64_t claimedAt = 0;
    // An entry that took a place: when the get that took it began.
    std::uint64_t tookAt = 0;
  };
  using KeyList = std::list<Entry>;
  struct Position {
    std::map<ZynString, KeyList>::iterator key;
    KeyList::iterator entry;
  };
  struct Reader {
    NodeId node = nullptr;
    ZynString queue{ZynConstText(u"")};
    Selection selection{};
    std::uint64_t getStartedAt = 0;
    Decision decision = Decision::None;
    bool current = false;  // unit.back() is the message in hand
    std::uint64_t unitAge = 0;
    // Where its last message that was no group's continuation stands: its group's place.
    std::uint64_t groupRank = 0;
    std::int32_t groupPriority = 0;
    std::vector<Position> unit;  // its entries, in get order
    // Inside a message group in logical order: groupAt is its last message got (an entry while
    // listed, then the hold it became when it left).
    bool groupOpen = false;
    bool holding = false;
    Position groupAt{};
    // Its handle is inside the group groupId, flowing or halted; and where it was at its
    // unit's first get, to which a back-out returns it.
    bool inGroup = false;
    bool inGroupAtUnitStart = false;
    std::uint8_t groupId[24] = {};
    std::uint8_t groupIdAtUnitStart[24] = {};
    // Its message cannot go back and waits in a circle of readers whose messages cannot
    // either: it waits for no waiting reader.
    bool pastWaiting = false;
  };

  Reader& reader(ReaderId id);
  const Reader* find(ReaderId id) const;
  void endCurrent(Reader& reader, ReaderId id);
  // The reader's entries after a back-out; true when its current message newly blocks its key.
  bool unitBack(Reader& reader, ReaderId id, bool blocked, Wakes& wakes);
  void erase(Position position);
  // The reader's entry leaves its unit: the group's last message got becomes its hold while the
  // reader stays inside the group, any other is erased.
  void leave(Reader& reader, Position position);
  void releaseHold(Reader& reader);
  // Its handle leaves its group short of the last message: the places of the group's rest end.
  void handleLeaves(Reader& reader);
  // The hold ends, and the unit's processed entries hold nothing back.
  void letGo(Reader& reader);
  // The reader's current message can go back to its queue: it was got under syncpoint.
  static bool goesBack(const Reader& reader);
  // A reader free to get the place's message: of its queue, its get selecting it, not waiting,
  // its node letting readers in.
  bool freeToGet(const Entry& place) const;
  // The place or entry becomes the reader's entry where it stands.
  void take(Reader& reader, ReaderId id, Position position, const Message& message,
            bool continuesGroup);
  // Ends the places of the queue made before the time that the get selects: all of them after
  // an empty get; else those above the returned message's priority and, if asked, those at its
  // priority whose own gets would have returned it (so their messages stood ahead of it).
  void endPlaces(const ZynString& queue, std::uint64_t before, const Selection& selection,
                 const Message* returned, bool atItsPriority);
  // Ends the places for which gone answers true, and with a group's first those of its
  // continuation (kRests).
  template <bool kRests = true, typename Gone>
  void erasePlaces(Gone gone);
  // The entry or place ahead holds back the message behind it: an entry whatever its queue (one
  // that took a place, what was got before it but a group's continuation only as the place did),
  // a place only a message of its own queue whose get selects it.
  bool holdsBack(const Entry& ahead, const Entry& behind) const;
  // Claims on the entry end: a claim on an entry that became a place takes it, others stand as
  // messages of their own.
  void endClaims(Position position, bool becamePlace);
  // When the get began that holds the message as the entry, or as the claim of the place; else
  // when the place was made.
  std::uint64_t gotAt(const Entry& entry) const;
  void normalize(KeyList& list, const ZynString& queue);
  bool admits(NodeId node) const;
  // Decides again for every waiting reader, and notes who is to be woken.
  void settle(Wakes& wakes);
  bool freeReaderGiveBack(Wakes& wakes);
  bool cycleGiveBack(Wakes& wakes);
  // The youngest unit of those that hold processed entries, else the youngest; null for none.
  ReaderId youngestOf(const std::vector<ReaderId>& readers) const;
  void setDecision(Reader& reader, ReaderId id, Decision decision, Wakes& wakes);

  std::map<ZynString, KeyList> iKeys;
  std::map<ReaderId, Reader> iReaders;
  std::map<NodeId, bool> iAdmits;
  // What each node's readers last got from: the nodes that read a queue and could get a place's
  // message again.
  struct Reads {
    ZynString queue{ZynConstText(u"")};
    Selection selection{};
  };
  std::map<NodeId, Reads> iReads;
  std::uint64_t iClock = 0;
  std::size_t iPlaces = 0;
  std::size_t iWaiting = 0;
  std::size_t iClaims = 0;
};
