// The readers' order per dispatch key: one list per key of entries and places, decided again
// after every change while any reader waits.
#include "ZynVxOrderedDispatch.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ZynConverter.hpp"

ZynVxOrderedDispatch::Identity ZynVxOrderedDispatch::Identity::of(const VXMD& md) {
  Identity identity;
  std::memcpy(identity.bytes, &md, sizeof md);
  std::memset(identity.bytes + offsetof(VXMD, BackoutCount), 0, sizeof md.BackoutCount);
  std::memset(identity.bytes + offsetof(VXMD, Expiry), 0, sizeof md.Expiry);
  return identity;
}

bool ZynVxOrderedDispatch::Identity::operator==(const Identity& other) const {
  return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

ZynVxOrderedDispatch::Selection ZynVxOrderedDispatch::Selection::of(const VXMD& md,
                                                                    std::int32_t matchOptions) {
  Selection selection;
  selection.matchOptions = matchOptions & (VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID);
  std::memcpy(selection.msgId, md.MsgId, sizeof md.MsgId);
  std::memcpy(selection.correlId, md.CorrelId, sizeof md.CorrelId);
  return selection;
}

bool ZynVxOrderedDispatch::Selection::selects(const Identity& identity) const {
  if (matchOptions == 0) return true;
  return ((matchOptions & VXMO_MATCH_MSG_ID) == 0 ||
          std::memcmp(identity.bytes + offsetof(VXMD, MsgId), msgId, sizeof msgId) == 0) &&
         ((matchOptions & VXMO_MATCH_CORREL_ID) == 0 ||
          std::memcmp(identity.bytes + offsetof(VXMD, CorrelId), correlId, sizeof correlId) == 0);
}

static bool sameGroup(const ZynVxOrderedDispatch::Identity& identity, const std::uint8_t* groupId) {
  return std::memcmp(identity.bytes + offsetof(VXMD, GroupId), groupId, sizeof VXMD::GroupId) == 0;
}

// Its place in its message group, from 1; 0 for a message of no group.
static std::int32_t groupSequence(const ZynVxOrderedDispatch::Identity& identity) {
  std::int32_t flags = 0, sequence = 0;
  std::memcpy(&flags, identity.bytes + offsetof(VXMD, MsgFlags), sizeof flags);
  std::memcpy(&sequence, identity.bytes + offsetof(VXMD, MsgSeqNumber), sizeof sequence);
  return (flags & (VXMF_MSG_IN_GROUP | VXMF_LAST_MSG_IN_GROUP)) != 0 ? sequence : 0;
}

ZynVxOrderedDispatch::Reader& ZynVxOrderedDispatch::reader(ReaderId id) {
  return iReaders[id];
}

const ZynVxOrderedDispatch::Reader* ZynVxOrderedDispatch::find(ReaderId id) const {
  auto found = iReaders.find(id);
  return found == iReaders.end() ? nullptr : &found->second;
}

bool ZynVxOrderedDispatch::admits(NodeId node) const {
  auto found = iAdmits.find(node);
  return found == iAdmits.end() || found->second;
}

void ZynVxOrderedDispatch::setDecision(Reader& reader, ReaderId id, Decision decision,
                                       Wakes& wakes) {
  if (reader.decision == Decision::Wait && decision != Decision::Wait) {
    --iWaiting;
    wakes.push_back(id);
  } else if (reader.decision != Decision::Wait && decision == Decision::Wait) {
    ++iWaiting;
  }
  reader.decision = decision;
}

bool ZynVxOrderedDispatch::goesBack(const Reader& r) {
  return r.current && r.unit.back().entry->message.syncpoint;
}

bool ZynVxOrderedDispatch::freeToGet(const Entry& place) const {
  return std::any_of(iReaders.begin(), iReaders.end(), [&](const auto& other) {
    return other.second.decision != Decision::Wait && other.second.queue == place.message.queue &&
           admits(other.second.node) && other.second.selection.selects(place.message.identity);
  });
}

void ZynVxOrderedDispatch::erase(Position position) {
  if (position.entry->claims) --iClaims;
  if (iClaims > 0) endClaims(position, false);
  if (!position.entry->reader) --iPlaces;
  position.key->second.erase(position.entry);
  if (position.key->second.empty()) iKeys.erase(position.key);
}

void ZynVxOrderedDispatch::leave(Reader& r, Position position) {
  Entry& entry = *position.entry;
  if (!r.groupOpen || r.holding || !entry.groupLast || entry.claims) {
    erase(position);
    return;
  }
  // Its claims are messages of their own: the message they claimed has left.
  if (iClaims > 0) endClaims(position, false);
  entry.hold = true;
  entry.groupLast = false;
  entry.running = true;  // it stands as the entry let run did: nothing moves past it
  entry.processed = false;
  entry.message.identified = false;  // no message takes it but the group's next get
  r.holding = true;
  r.groupAt = position;
}

void ZynVxOrderedDispatch::releaseHold(Reader& r) {
  r.groupOpen = false;
  if (!r.holding) return;
  r.holding = false;
  erase(r.groupAt);
}

// Its handle leaves the group it is inside short of the group's last message (its connection
// breaks, the reader ends): no get can return the group's rest now, since a get in logical
// order starts a group only at its first message. Where the handle was inside the group at its
// unit's start, nothing of the group before that is on the queue: the places of the rest end.
void ZynVxOrderedDispatch::handleLeaves(Reader& r) {
  releaseHold(r);
  if (!r.inGroup) return;
  r.inGroup = false;
  erasePlaces([&](const Entry& place) {
    return place.continues && place.message.queue == r.queue &&
           sameGroup(place.message.identity, r.groupId);
  });
}

void ZynVxOrderedDispatch::readerStarts(ReaderId id, NodeId node) {
  reader(id).node = node;
}

void ZynVxOrderedDispatch::readerEnds(ReaderId id, Wakes& wakes) {
  auto found = iReaders.find(id);
  if (found == iReaders.end()) return;
  unitBack(found->second, id, false, wakes);
  handleLeaves(found->second);
  // Gone before the others decide again: it is no reader free to get a place's message.
  iReaders.erase(found);
  settle(wakes);
}

void ZynVxOrderedDispatch::nodeAdmits(NodeId node, bool admits, Wakes& wakes) {
  iAdmits[node] = admits;
  settle(wakes);
}

// A place outlives its node while another node reads its queue and could get it again: that
// node's readers are the ones its message waits for now.
void ZynVxOrderedDispatch::nodeGone(NodeId node, Wakes& wakes) {
  // Its readers end: none of them continues its group.
  for (auto& [id, r] : iReaders)
    if (r.node == node) releaseHold(r);
  for (auto key = iKeys.begin(); key != iKeys.end();) {
    KeyList& list = key->second;
    for (auto entry = list.begin(); entry != list.end();) {
      if (entry->reader || entry->node != node) {
        ++entry;
        continue;
      }
      const auto heir = std::find_if(iReads.begin(), iReads.end(), [&](const auto& other) {
        return other.first != node && other.second.queue == entry->message.queue &&
               other.second.selection.selects(entry->message.identity);
      });
      if (heir != iReads.end()) {
        entry->node = heir->first;
        ++entry;
      } else {
        entry = list.erase(entry);
        --iPlaces;
      }
    }
    key = list.empty() ? iKeys.erase(key) : std::next(key);
  }
  iAdmits.erase(node);
  iReads.erase(node);
  settle(wakes);
}

void ZynVxOrderedDispatch::getStarts(ReaderId id, const ZynString& queue,
                                     const Selection& selection) {
  Reader& r = reader(id);
  r.queue = queue;
  r.selection = selection;
  Reads& reads = iReads[r.node];
  reads.queue = queue;
  reads.selection = selection;
  r.getStartedAt = ++iClock;
}

// A message in hand that its reader never said it finished is finished by its next get.
void ZynVxOrderedDispatch::endCurrent(Reader& r, ReaderId) {
  if (!r.current) return;
  r.current = false;
  if (r.decision == Decision::Wait) --iWaiting;
  r.decision = Decision::None;
  Position position = r.unit.back();
  if (position.entry->message.syncpoint && !position.entry->claims) {
    position.entry->processed = true;
  } else {
    r.unit.pop_back();
    leave(r, position);
  }
}

void ZynVxOrderedDispatch::take(Reader& r, ReaderId id, Position position, const Message& message,
                                bool continuesGroup) {
  Entry& entry = *position.entry;
  if (!entry.reader) {
    --iPlaces;
  } else {
    // Its own entry: its unit of work went back without its saying so.
    auto held = std::find_if(r.unit.begin(), r.unit.end(),
                             [&](const Position& p) { return p.entry == position.entry; });
    if (held != r.unit.end()) r.unit.erase(held);
  }
  // A blocked place taken stays marked, so that its key is reported blocked once.
  const bool blocked = entry.blocked;
  const std::uint64_t rank = entry.rank;
  const std::int32_t priority = entry.message.priority;
  const bool place = !entry.reader;
  entry = Entry{id, message};
  if (place) entry.tookAt = r.getStartedAt;
  entry.blocked = blocked;
  entry.rank = rank;
  entry.message.priority = priority;  // a group's continuation stands as its group's first
  entry.selection = r.selection;
  entry.continues = continuesGroup;
  r.unit.push_back(position);
}

// An entry that became a place is taken by its first claim, and the claims behind that one claim
// the entry it makes (the message, in another reader's hand again); an entry that leaves ends
// its claims, which are messages of their own.
void ZynVxOrderedDispatch::endClaims(Position position, bool becamePlace) {
  KeyList& list = position.key->second;
  for (auto claim = list.begin(); claim != list.end(); ++claim) {
    if (!claim->claims || claim->claimed != position.entry) continue;
    if (!becamePlace) {
      claim->claims = false;
      --iClaims;
      continue;
    }
    --iClaims;
    Reader& claimant = iReaders[claim->reader];
    Entry& place = *position.entry;
    const std::uint64_t rank = place.rank;
    const bool blocked = place.blocked;
    const std::int32_t priority = place.message.priority;
    place = *claim;
    place.claims = false;
    place.tookAt = claimant.getStartedAt;
    place.rank = rank;
    place.blocked = blocked;
    place.message.priority = priority;
    --iPlaces;
    for (Position& held : claimant.unit)
      if (held.entry == claim) held.entry = position.entry;
    // A group begun by the claim stands where the place does, as its continuation will.
    if (claimant.groupRank == claim->rank) {
      claimant.groupRank = rank;
      claimant.groupPriority = priority;
    }
    list.erase(claim);
    return;
  }
}

// A group's later message, returned as the first of its group left on the queue, may have been
// behind its group's first when the places were made: it shows only higher places gone.
static bool laterInGroup(const ZynVxOrderedDispatch::Identity& identity) {
  return groupSequence(identity) > 1;
}

// A group's first message in logical order: the one a get outside the group starts it at.
static bool firstOfGroup(const ZynVxOrderedDispatch::Identity& identity) {
  return groupSequence(identity) == 1;
}

// A place of a group's first message that ends takes with it the places of the group's
// continuation: gone from the queue, the first leaves the rest where no get in logical order
// reaches (one starts a group at its first message only).
template <bool kRests, typename Gone>
void ZynVxOrderedDispatch::erasePlaces(Gone gone) {
  if (iPlaces == 0) return;
  std::vector<Message> firsts;
  for (auto key = iKeys.begin(); key != iKeys.end();) {
    KeyList& list = key->second;
    for (auto entry = list.begin(); entry != list.end();) {
      if (!entry->reader && gone(*entry)) {
        if (kRests && !entry->continues && firstOfGroup(entry->message.identity))
          firsts.push_back(entry->message);
        entry = list.erase(entry);
        --iPlaces;
      } else {
        ++entry;
      }
    }
    key = list.empty() ? iKeys.erase(key) : std::next(key);
  }
  if constexpr (kRests) {
    if (firsts.empty()) return;
    erasePlaces<false>([&](const Entry& place) {
      return place.continues &&
             std::any_of(firsts.begin(), firsts.end(), [&](const Message& first) {
               return first.queue == place.message.queue &&
                      sameGroup(place.message.identity,
                                first.identity.bytes + offsetof(VXMD, GroupId));
             });
    });
  }
}

void ZynVxOrderedDispatch::endPlaces(const ZynString& queue, std::uint64_t before,
                                     const Selection& selection, const Message* returned,
                                     bool atItsPriority) {
  if (iPlaces == 0) return;
  atItsPriority = atItsPriority && returned && !laterInGroup(returned->identity);
  erasePlaces([&](const Entry& place) {
    return !place.continues && place.madeAt < before && place.message.queue == queue &&
           selection.selects(place.message.identity) &&
           (!returned || place.message.priority > returned->priority ||
            (atItsPriority && place.message.priority == returned->priority &&
             place.selection.selects(returned->identity)));
  });
}

ZynVxOrderedDispatch::Decision ZynVxOrderedDispatch::got(ReaderId id, const ZynString& key,
                                                         const Message& message,
                                                         bool continuesGroup, Wakes& wakes,
                                                         bool staysInGroup) {
  Reader& r = reader(id);
  endCurrent(r, id);
  r.pastWaiting = false;
  if (r.unit.empty()) {
    r.unitAge = ++iClock;
    r.inGroupAtUnitStart = r.inGroup;
    std::memcpy(r.groupIdAtUnitStart, r.groupId, sizeof r.groupId);
  }
  auto keyed = iKeys.find(key);
  // A place of the message (or its own entry) is taken; another reader's entry only claimed.
  enum class Match { None, Take, Claim } match = Match::None;
  bool normalizes = true;
  KeyList::iterator matched;
  if (keyed != iKeys.end() && message.identified) {
    KeyList& list = keyed->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
      const Message& listed = entry->message;
      if (entry->claims || !listed.identified || listed.queue != message.queue ||
          listed.identity != message.identity || message.backoutCount <= listed.backoutCount)
        continue;
      if (!entry->reader || entry->reader == id) {
        match = Match::Take;
        matched = entry;
        break;
      }
      if (match == Match::None) {
        match = Match::Claim;
        matched = entry;
      }
    }
  }
  if (match == Match::Take) {
    normalizes = !continuesGroup;
    take(r, id, Position{keyed, matched}, message, continuesGroup);
    // A continuation stands no further back than where its group stands, place or not: right
    // after its reader's last entry of the key, else right before its hold. What moved between
    // them since waits for that entry or hold, and would close a circle with it.
    if (continuesGroup) {
      KeyList& list = keyed->second;
      auto anchor = list.end();
      for (auto own = r.unit.rbegin(); own != r.unit.rend(); ++own)
        if (own->key == keyed && own->entry != matched) {
          anchor = std::next(own->entry);
          break;
        }
      if (anchor == list.end() && r.holding && r.groupAt.key == keyed) anchor = r.groupAt.entry;
      const auto isMatched = [&](const Entry& entry) { return &entry == &*matched; };
      if (anchor != list.end() && anchor != matched &&
          std::find_if(anchor, list.end(), isMatched) != list.end())
        list.splice(anchor, list, matched);
    }
    if (!continuesGroup) {
      // Had they been on the queue, the get would have returned them first: the places of its
      // queue at a higher priority, and those of its key at its own priority ahead of it.
      endPlaces(message.queue, r.getStartedAt, r.selection, &message, false);
      std::vector<const Entry*> ahead;
      for (auto entry = laterInGroup(message.identity) ? matched : keyed->second.begin();
           entry != matched; ++entry)
        if (!entry->reader && !entry->continues && entry->madeAt < r.getStartedAt &&
            entry->message.queue == message.queue && entry->message.priority == message.priority &&
            r.selection.selects(entry->message.identity) &&
            entry->selection.selects(message.identity))
          ahead.push_back(&*entry);
      if (!ahead.empty())
        erasePlaces([&](const Entry& place) {
          return std::find(ahead.begin(), ahead.end(), &place) != ahead.end();
        });
    }
  } else {
    // A get that shows a place's message gone ends the place; a group continuation shows
    // nothing of the queue's order, nor does a claim of its own priority (its message stood
    // where the entry it claims stands).
    if (!continuesGroup && message.identified)
      endPlaces(message.queue, r.getStartedAt, r.selection, &message, match != Match::Claim);
    keyed = iKeys.try_emplace(key).first;
    KeyList& list = keyed->second;
    auto at = list.end();
    std::uint64_t rank = ++iClock;
    std::int32_t priority = message.priority;
    if (continuesGroup) {
      // It stands where its group stands: right after its reader's last entry of the key, else
      // where the key is held for it (the hold stays behind it), else (that entry left,
      // requeued say) in the order as the group's first.
      rank = r.groupRank;
      priority = r.groupPriority;
      auto own = r.unit.rbegin();
      while (own != r.unit.rend() && own->key != keyed) ++own;
      const Entry* beside = nullptr;  // what it stands as
      if (own != r.unit.rend()) {
        at = std::next(own->entry);
        beside = &*own->entry;
      } else if (r.holding && r.groupAt.key == keyed) {
        at = r.groupAt.entry;
        beside = &*at;
      }
      if (beside) {
        rank = beside->rank;
        priority = beside->message.priority;
        normalizes = false;
      }
    }
    // Built where it stands: an entry is too large to copy in for each get.
    const auto inserted = list.emplace(at, id, message);
    Entry& entry = *inserted;
    entry.selection = r.selection;
    entry.continues = continuesGroup;
    entry.rank = rank;
    entry.message.priority = priority;
    if (match == Match::Claim) {
      entry.claims = true;
      entry.claimed = matched;
      ++iClaims;
    }
    r.unit.push_back(Position{keyed, inserted});
  }
  if (!continuesGroup) {
    r.groupRank = r.unit.back().entry->rank;
    r.groupPriority = r.unit.back().entry->message.priority;
  }
  // Inside a group, the key is held for its continuation once the group's last message got
  // leaves (rule 2): a hold of the key stays where it is, any other ends.
  if (!staysInGroup || !continuesGroup || !r.holding || r.groupAt.key != keyed) {
    releaseHold(r);
    if (staysInGroup) {
      r.groupOpen = true;
      for (const Position& own : r.unit) own.entry->groupLast = false;
      r.unit.back().entry->groupLast = true;
    }
  }
  r.inGroup = staysInGroup;
  if (staysInGroup)
    std::memcpy(r.groupId, message.identity.bytes + offsetof(VXMD, GroupId), sizeof r.groupId);
  if (normalizes) normalize(keyed->second, message.queue);
  r.current = true;
  setDecision(r, id, Decision::Wait, wakes);
  settle(wakes);
  wakes.erase(std::remove(wakes.begin(), wakes.end(), id), wakes.end());
  return r.decision;
}

void ZynVxOrderedDispatch::leftGroup(ReaderId id, Wakes& wakes) {
  auto found = iReaders.find(id);
  if (found == iReaders.end()) return;
  handleLeaves(found->second);
  settle(wakes);
}

void ZynVxOrderedDispatch::gotNothing(ReaderId id, bool continuesGroup, Wakes& wakes) {
  Reader& r = reader(id);
  if (!continuesGroup) {
    if (iPlaces == 0) return;
    endPlaces(r.queue, r.getStartedAt, r.selection, nullptr, false);
    settle(wakes);
    return;
  }
  // The group's next message is not on the queue: a place of it is shown gone (it expired, or
  // was removed), and the group holds its key no longer.
  erasePlaces([&](const Entry& place) {
    return place.continues && place.madeAt < r.getStartedAt && place.message.queue == r.queue &&
           sameGroup(place.message.identity, r.groupId);
  });
  letGo(r);
  settle(wakes);
}

void ZynVxOrderedDispatch::letGo(Reader& r) {
  releaseHold(r);
  for (const Position& position : r.unit)
    if (position.entry->processed) position.entry->released = true;
}

bool ZynVxOrderedDispatch::mustCommitFirst(ReaderId id) const {
  if (!holds(id)) return false;
  if (iWaiting > 0 || iPlaces > 0) return true;
  // A reader told to give back makes a place soon.
  return std::any_of(iReaders.begin(), iReaders.end(),
                     [](const auto& other) { return other.second.decision == Decision::GiveBack; });
}

ZynVxOrderedDispatch::Decision ZynVxOrderedDispatch::decision(ReaderId id) const {
  const Reader* r = find(id);
  return r ? r->decision : Decision::None;
}

void ZynVxOrderedDispatch::finished(ReaderId id, Wakes& wakes) {
  auto found = iReaders.find(id);
  if (found == iReaders.end() || !found->second.current) return;
  endCurrent(found->second, id);
  settle(wakes);
}

void ZynVxOrderedDispatch::committed(ReaderId id, Wakes& wakes) {
  auto found = iReaders.find(id);
  if (found == iReaders.end()) return;
  Reader& r = found->second;
  for (const Position& position : r.unit) leave(r, position);
  r.unit.clear();
  r.current = false;
  setDecision(r, id, Decision::None, wakes);
  wakes.erase(std::remove(wakes.begin(), wakes.end(), id), wakes.end());
  settle(wakes);
}

bool ZynVxOrderedDispatch::backedOut(ReaderId id, bool blocked, Wakes& wakes, bool outsideGroup) {
  auto found = iReaders.find(id);
  if (found == iReaders.end()) return false;
  const bool newlyBlocked = unitBack(found->second, id, blocked, wakes);
  // Decided once the handle is where the back-out leaves it.
  if (outsideGroup) handleLeaves(found->second);
  settle(wakes);
  return newlyBlocked;
}

bool ZynVxOrderedDispatch::unitBack(Reader& r, ReaderId id, bool blocked, Wakes& wakes) {
  bool newlyBlocked = false;
  if (blocked && r.current) {
    const KeyList& list = r.unit.back().key->second;
    newlyBlocked =
        std::none_of(list.begin(), list.end(), [](const Entry& entry) { return entry.blocked; });
  }
  std::vector<Position> places;
  bool syncpointGets = false;  // whether the unit got anything under syncpoint
  for (std::size_t i = 0; i < r.unit.size(); ++i) {
    Entry& entry = *r.unit[i].entry;
    syncpointGets = syncpointGets || (entry.message.syncpoint && entry.message.identified);
    // A claim's message goes back to stand where the entry it claims stands.
    if (!entry.message.syncpoint || !entry.message.identified || entry.claims) {
      erase(r.unit[i]);
      continue;
    }
    entry.reader = nullptr;
    entry.processed = entry.running = entry.groupLast = entry.released = false;
    entry.madeAt = ++iClock;
    entry.node = r.node;
    entry.blocked = blocked && r.current && i + 1 == r.unit.size();
    ++iPlaces;
    places.push_back(r.unit[i]);
  }
  // Back on the queue, each stands in its queue's order again, behind what is got before it;
  // one that a claim takes, only behind what is got before the claim: the claim's get found it
  // on the queue ahead of what later gets returned.
  if (iClaims > 0)
    for (const Position& place : places)
      for (const Entry& claim : place.key->second)
        if (claim.claims && claim.claimed == place.entry) {
          place.entry->claimedAt = iReaders[claim.reader].getStartedAt;
          break;
        }
  for (const Position& place : places) normalize(place.key->second, place.entry->message.queue);
  if (iClaims > 0)
    for (const Position& place : places) endClaims(place, true);
  r.unit.clear();
  r.current = false;
  // The queue manager returns the handle's logical order to where the unit's first get under
  // syncpoint found it: inside the group where a hold was made at a commit, before the group
  // otherwise.
  if (!r.holding) r.groupOpen = false;
  if (syncpointGets) {
    r.inGroup = r.inGroupAtUnitStart;
    std::memcpy(r.groupId, r.groupIdAtUnitStart, sizeof r.groupId);
  }
  setDecision(r, id, Decision::None, wakes);
  wakes.erase(std::remove(wakes.begin(), wakes.end(), id), wakes.end());
  return newlyBlocked;
}

// A group's continuation is held back by no place: its get returns its group's next message
// alone, whatever stands ahead of the group on the queue.
bool ZynVxOrderedDispatch::holdsBack(const Entry& ahead, const Entry& behind) const {
  if (ahead.claims || ahead.released) return false;
  const bool asPlace = !behind.continues && ahead.message.queue == behind.message.queue &&
                       behind.selection.selects(ahead.message.identity);
  // A continuation stands where its group does, whenever its own get.
  return asPlace ||
         (ahead.reader && (ahead.tookAt == 0 || behind.continues || gotAt(behind) > ahead.tookAt));
}

std::uint64_t ZynVxOrderedDispatch::gotAt(const Entry& entry) const {
  if (entry.reader) return find(entry.reader)->getStartedAt;
  return entry.claimedAt != 0 ? entry.claimedAt : entry.madeAt;
}

// No message of the queue not yet let run stands behind a place of the queue at a lower
// priority, or at its own listed after it: that place's message is behind it on the queue. It moves
// ahead past the places (and the entries they hold back), but not past a message let run, one of
// another queue (across queues, messages are ordered by their gets) or an entry that no place it
// goes before holds back; where that stops it, the places ahead that it goes before go behind it
// instead, with the entries of their queue that they hold back, in their order.
void ZynVxOrderedDispatch::normalize(KeyList& list, const ZynString& queue) {
  const auto waiting = [&queue](const Entry& entry) {
    return entry.message.queue == queue && !entry.running && !entry.processed;
  };
  for (bool again = true; again;) {
    again = false;
    for (auto entry = list.begin(); entry != list.end();) {
      const auto next = std::next(entry);
      // A claim moves nothing and stops nothing: its message stands where the entry it claims
      // does.
      if (!waiting(*entry) || entry->claims) {
        entry = next;
        continue;
      }
      // What of the queue, not yet let run, it goes before: a lower priority, or its own listed
      // after it.
      const auto after = [&](const Entry& other) {
        if (other.claimedAt != 0 && gotAt(*entry) > other.claimedAt) return false;
        return other.message.priority < entry->message.priority ||
               (other.message.priority == entry->message.priority && other.rank > entry->rank);
      };
      // What it goes before, if it moves: a message of its queue not yet let run, below it.
      const auto below = [&](const Entry& other) {
        return !other.claims && waiting(other) && after(other);
      };
      // A place ahead of it that it goes before.
      const auto passed = [&](const Entry& other) { return !other.reader && below(other); };
      // An entry that such a place holds back: its message may be behind the place's in queue
      // order, so it keeps behind the place. Any other entry's message is not ordered with the
      // place's by the queue, and a reader passed needlessly may close a circle of waits.
      const auto tied = [&](KeyList::iterator other) {
        for (auto place = list.begin(); place != other; ++place)
          if (passed(*place) && holdsBack(*place, *other)) return true;
        return false;
      };
      auto to = entry;
      auto stop = list.end();  // what it cannot pass
      for (auto back = entry; back != list.begin();) {
        --back;
        if (back->claims) continue;
        if (!waiting(*back) || (back->reader && !tied(back))) {
          stop = back;
          break;
        }
        if (!after(*back)) break;
        if (!back->reader) to = back;
      }
      // Where something stops it, the places ahead that it goes before go behind it, with the
      // entries of their queue that wait behind them and are tied to them, in their order; the
      // next pass sorts them among what it passed.
      std::vector<KeyList::iterator> behindIt;
      if (stop != list.end()) {
        for (auto ahead = list.begin(); ahead != stop; ++ahead)
          if (passed(*ahead) ||
              (!behindIt.empty() && ahead->reader && below(*ahead) && tied(ahead)))
            behindIt.push_back(ahead);
        if (!behindIt.empty()) to = std::next(stop);
      }
      if (to != entry) list.splice(to, list, entry);
      const auto behind = std::next(entry);
      for (const auto moved : behindIt) list.splice(behind, list, moved);
      again = !behindIt.empty();
      if (again) break;
      entry = next;
    }
  }
}

void ZynVxOrderedDispatch::settle(Wakes& wakes) {
  while (iWaiting > 0) {
    bool changed = false;
    // Each waiting reader: let run when nothing but its own is ahead; back when it cannot wait.
    for (auto& [id, r] : iReaders) {
      if (r.decision != Decision::Wait) continue;
      const Position current = r.unit.back();
      // A claim waits for the unit of the entry it claims, wherever that stands.
      bool ahead = current.entry->claims, blocked = false;
      const bool back = goesBack(r);
      for (auto entry = current.key->second.begin(); entry != current.entry; ++entry) {
        if (entry->reader == id || !holdsBack(*entry, *current.entry)) continue;
        // A message got without syncpoint cannot go back: it waits only for what is to end, a
        // reader's entry or a place that a free reader can get, and past a circle, for no
        // waiting reader.
        if (!back && (entry->reader ? r.pastWaiting && decision(entry->reader) == Decision::Wait
                                    : entry->blocked || !freeToGet(*entry)))
          continue;
        ahead = true;
        blocked = blocked || (!entry->reader && entry->blocked);
      }
      if (!ahead) {
        current.entry->running = true;
        setDecision(r, id, Decision::Run, wakes);
        changed = true;
      } else if (back && (blocked || !admits(r.node))) {
        setDecision(r, id, Decision::GiveBack, wakes);
        changed = true;
      }
    }
    if (changed) continue;
    if (freeReaderGiveBack(wakes) || cycleGiveBack(wakes)) continue;
    break;
  }
}

// A place is got again only by a reader of its queue, and holds back readers of that queue
// alone: while one waits behind it, a reader of the queue stays free. The youngest unit of the
// queue's waiting readers that holds processed entries gives back, else the youngest: one that
// holds none may come back to the same wait, while the entries of one that holds some may be
// what the others wait for.
bool ZynVxOrderedDispatch::freeReaderGiveBack(Wakes& wakes) {
  if (iPlaces == 0) return false;
  for (auto& [id, r] : iReaders) {
    // One that cannot go back waits behind no such place.
    if (r.decision != Decision::Wait || !goesBack(r)) continue;
    const Position current = r.unit.back();
    for (auto entry = current.key->second.begin(); entry != current.entry; ++entry) {
      if (entry->reader || !holdsBack(*entry, *current.entry)) continue;
      const ZynString& queue = entry->message.queue;
      bool free = false;
      std::vector<ReaderId> waiters;
      for (auto& [otherId, other] : iReaders) {
        if (other.queue != queue || !admits(other.node) ||
            !other.selection.selects(entry->message.identity))
          continue;
        if (other.decision != Decision::Wait) {
          free = true;
          break;
        }
        waiters.push_back(otherId);
      }
      if (free) continue;
      const ReaderId chosen = youngestOf(waiters);
      if (chosen)
        setDecision(iReaders[chosen], chosen, Decision::GiveBack, wakes);
      else
        setDecision(r, id, Decision::GiveBack, wakes);
      return true;
    }
  }
  return false;
}

// Readers that wait for each other in a circle: the youngest unit of the circle goes back.
bool ZynVxOrderedDispatch::cycleGiveBack(Wakes& wakes) {
  if (iWaiting < 2) return false;
  // Who each waiting reader waits for: the other waiting readers with an entry ahead of its own.
  std::map<ReaderId, std::vector<ReaderId>> waitsFor;
  for (const auto& [id, r] : iReaders) {
    if (r.decision != Decision::Wait) continue;
    std::vector<ReaderId>& holders = waitsFor[id];
    const Position current = r.unit.back();
    for (auto entry = current.key->second.begin(); entry != current.entry; ++entry) {
      if (!entry->reader || entry->reader == id || !holdsBack(*entry, *current.entry)) continue;
      const Reader* holder = find(entry->reader);
      if (holder && holder->decision == Decision::Wait) holders.push_back(entry->reader);
    }
    if (current.entry->claims) {
      const Reader* holder = find(current.entry->claimed->reader);
      if (holder && holder->decision == Decision::Wait)
        holders.push_back(current.entry->claimed->reader);
    }
  }
  // Depth first; a reader met again on the path closes a circle.
  std::map<ReaderId, int> state;  // 1 on the path, 2 done
  std::vector<ReaderId> path;
  std::vector<ReaderId> circle;
  const auto visit = [&](auto&& self, ReaderId id) -> bool {
    state[id] = 1;
    path.push_back(id);
    for (ReaderId next : waitsFor[id]) {
      if (state[next] == 1) {
        circle.assign(std::find(path.begin(), path.end(), next), path.end());
        return true;
      }
      if (state[next] == 0 && self(self, next)) return true;
    }
    path.pop_back();
    state[id] = 2;
    return false;
  };
  for (const auto& [id, holders] : waitsFor)
    if (state[id] == 0 && visit(visit, id)) break;
  if (circle.empty()) return false;
  // A unit that waits holding processed messages closed the circle; sent back, it cannot close
  // it again the same way, where another would come back to the same place.
  // A unit that gives back breaks the circle, unless another of it waits behind the unit's
  // hold, which a back-out leaves: that unit would come back to the same place. Where no unit
  // can, a message of the circle that cannot go back waits for no waiting reader.
  const auto holdsCircleBack = [&](ReaderId id) {
    const Reader& r = *find(id);
    return r.holding && std::any_of(circle.begin(), circle.end(), [&](ReaderId other) {
             return other != id && find(other)->unit.back().key == r.groupAt.key;
           });
  };
  std::vector<ReaderId> breakers;
  ReaderId stays = nullptr;
  for (ReaderId id : circle) {
    if (!holdsCircleBack(id)) breakers.push_back(id);
    if (!goesBack(*find(id)) && (!stays || find(id)->unitAge > find(stays)->unitAge)) stays = id;
  }
  ReaderId chosen = youngestOf(breakers);
  if (!chosen && stays) {
    iReaders[stays].pastWaiting = true;
    return true;
  }
  if (!chosen) chosen = youngestOf(circle);
  setDecision(iReaders[chosen], chosen, Decision::GiveBack, wakes);
  return true;
}

ZynVxOrderedDispatch::ReaderId ZynVxOrderedDispatch::youngestOf(
    const std::vector<ReaderId>& readers) const {
  ReaderId chosen = nullptr;
  for (const bool holding : {true, false}) {
    for (ReaderId id : readers)
      if (goesBack(*find(id)) && (!holding || holds(id)) &&
          (!chosen || find(id)->unitAge > find(chosen)->unitAge))
        chosen = id;
    if (chosen) break;
  }
  return chosen;
}

bool ZynVxOrderedDispatch::runs(ReaderId id, const ZynString& key) const {
  const Reader* r = find(id);
  return r && r->current && r->decision == Decision::Run && r->unit.back().key->first == key;
}

bool ZynVxOrderedDispatch::claims(ReaderId id) const {
  const Reader* r = find(id);
  return r && r->current && r->unit.back().entry->claims;
}

bool ZynVxOrderedDispatch::holds(ReaderId id) const {
  const Reader* r = find(id);
  return r && std::any_of(r->unit.begin(), r->unit.end(),
                          [](const Position& position) { return position.entry->processed; });
}

std::size_t ZynVxOrderedDispatch::entries(const ZynString& key) const {
  auto found = iKeys.find(key);
  return found == iKeys.end() ? 0 : found->second.size();
}

std::size_t ZynVxOrderedDispatch::held(const ZynString& key) const {
  auto found = iKeys.find(key);
  if (found == iKeys.end()) return 0;
  return static_cast<std::size_t>(std::count_if(found->second.begin(), found->second.end(),
                                                [](const Entry& entry) { return entry.reader; }));
}

std::size_t ZynVxOrderedDispatch::entries() const {
  std::size_t total = 0;
  for (const auto& key : iKeys) total += key.second.size();
  return total;
}

std::string ZynVxOrderedDispatch::dump() const {
  static const char* const kDecisions[] = {"none", "run", "wait", "give back"};
  std::string text =
      "waiting " + std::to_string(iWaiting) + ", places " + std::to_string(iPlaces) + ";";
  std::map<ReaderId, std::size_t> numbers;
  for (const auto& reader : iReaders) numbers.emplace(reader.first, numbers.size() + 1);
  for (const auto& [key, list] : iKeys) {
    text += " [" + ZynConverter::unicodeToLocal(key).substr(0, 12) + ":";
    for (const Entry& entry : list) {
      if (!entry.reader) {
        text += std::string(" place") + (entry.blocked ? " blocked" : "");
        continue;
      }
      const Reader* r = find(entry.reader);
      text += " r" + std::to_string(numbers[entry.reader]) + (entry.hold ? " hold" : "") +
              (entry.processed ? " done" : "") + (entry.claims ? " claim" : "");
      if (r && r->current && r->unit.back().entry->reader == entry.reader &&
          &*r->unit.back().entry == &entry)
        text += std::string(" ") + kDecisions[static_cast<int>(r->decision)];
    }
    text += "]";
  }
  return text;
}

void ZynVxOrderedDispatch::clear() {
  iKeys.clear();
  iReaders.clear();
  iAdmits.clear();
  iReads.clear();
  iPlaces = 0;
  iWaiting = 0;
  iClaims = 0;
}
