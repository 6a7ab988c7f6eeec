// Get: expiry, browse cursors, matching by identifiers, groups and segments in logical order,
// complete messages, waits, conversion on the way out, and sync point.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "VxQueueManager.hpp"

namespace vx::detail {

namespace {

bool expired(const Message& m, std::int64_t at) {
  return m.md.Expiry > 0 && at >= m.putTime + static_cast<std::int64_t>(m.md.Expiry) * 100000;
}

// The Expiry a get reports: what is left of it, in whole tenths of a second.
Int remainingExpiry(const Message& m, std::int64_t at) {
  if (m.md.Expiry <= 0) return m.md.Expiry;
  std::int64_t left = static_cast<std::int64_t>(m.md.Expiry) - (at - m.putTime) / 100000;
  return static_cast<Int>(std::max<std::int64_t>(1, left));
}

constexpr Int kGroupFlags = VXMF_MSG_IN_GROUP | VXMF_LAST_MSG_IN_GROUP;
constexpr Int kSegmentFlags = VXMF_SEGMENT | VXMF_LAST_SEGMENT;

bool grouped(const VXMD& md) {
  return (md.MsgFlags & kGroupFlags) != 0;
}
bool segmented(const VXMD& md) {
  return (md.MsgFlags & kSegmentFlags) != 0;
}
// A message that belongs to a group, or a segment of a logical message; either way its GroupId
// names what it belongs to.
bool inLogicalUnit(const VXMD& md) {
  return grouped(md) || segmented(md);
}

using MessageIt = std::list<Message>::iterator;

bool visibleMember(const Message& m, const std::uint8_t* groupId) {
  return m.state == MessageState::committed && inLogicalUnit(m.md) &&
         std::memcmp(m.md.GroupId, groupId, 24) == 0;
}

MessageIt findMember(Queue& q, const std::uint8_t* groupId, Int seq, Int offset) {
  return std::find_if(q.messages.begin(), q.messages.end(), [&](const Message& m) {
    return visibleMember(m, groupId) && m.md.MsgSeqNumber == seq && m.md.Offset == offset;
  });
}

// The committed segments of logical message seq of a group, in offset order: true when they are
// all there, up to the last segment (or the one message, if it is not segmented).
bool segmentsOf(Queue& q, const std::uint8_t* groupId, Int seq, std::vector<MessageIt>& out) {
  out.clear();
  Int offset = 0;
  for (;;) {
    MessageIt it = findMember(q, groupId, seq, offset);
    if (it == q.messages.end()) return false;
    out.push_back(it);
    if (!segmented(it->md) || (it->md.MsgFlags & VXMF_LAST_SEGMENT)) return true;
    if (it->body.empty()) return false;  // an empty middle segment would never end
    offset += static_cast<Int>(it->body.size());
  }
}

// Whether every message of the group a message belongs to is there, up to the last.
bool groupComplete(Queue& q, const Message& member) {
  const std::uint8_t* groupId = member.md.GroupId;
  std::vector<MessageIt> taken;
  if (!grouped(member.md)) return segmentsOf(q, groupId, 1, taken);
  Int last = 0;
  for (auto& m : q.messages)
    if (visibleMember(m, groupId) && (m.md.MsgFlags & VXMF_LAST_MSG_IN_GROUP))
      last = std::max(last, m.md.MsgSeqNumber);
  if (last < 1) return false;
  for (Int seq = 1; seq <= last; ++seq)
    if (!segmentsOf(q, groupId, seq, taken)) return false;
  return true;
}

constexpr Int kGetOptions =
    VXGMO_WAIT | VXGMO_SYNCPOINT | VXGMO_NO_SYNCPOINT | VXGMO_BROWSE_FIRST | VXGMO_BROWSE_NEXT |
    VXGMO_ACCEPT_TRUNCATED_MSG | VXGMO_SYNCPOINT_IF_PERSISTENT | VXGMO_FAIL_IF_QUIESCING |
    VXGMO_CONVERT | VXGMO_LOGICAL_ORDER | VXGMO_COMPLETE_MSG | VXGMO_ALL_MSGS_AVAILABLE;

}  // namespace

Outcome qmGet(std::unique_lock<std::mutex>& lock, Int hconn, Int hobj, VXMD* md, VXGMO* gmo,
              Int bufferLength, void* buffer, Int* dataLength, CallRecord& r) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  Int options = gmo ? gmo->Options : 0;
  bool fiq = options & VXGMO_FAIL_IF_QUIESCING;
  if (Int rc = stateRefusal(*c, fiq)) return fail(rc);
  auto h = findHandle(hconn, hobj);
  if (!h) return fail(VXRC_HOBJ_ERROR);
  if (md == nullptr || !isStruct(md->StrucId, VXMD_STRUC_ID) || md->Version < 1 ||
      md->Version > VXMD_VERSION_2)
    return fail(VXRC_MD_ERROR);
  if (gmo == nullptr || !isStruct(gmo->StrucId, VXGMO_STRUC_ID) || gmo->Version < 1 ||
      gmo->Version > VXGMO_VERSION_2)
    return fail(VXRC_GMO_ERROR);
  if (bufferLength < 0) return fail(VXRC_BUFFER_LENGTH_ERROR);
  if (bufferLength > 0 && buffer == nullptr) return fail(VXRC_BUFFER_ERROR);
  if (dataLength == nullptr) return fail(VXRC_DATA_LENGTH_ERROR);
  Int browse = options & (VXGMO_BROWSE_FIRST | VXGMO_BROWSE_NEXT);
  if ((options & ~kGetOptions) != 0 || browse == (VXGMO_BROWSE_FIRST | VXGMO_BROWSE_NEXT) ||
      ((options & VXGMO_SYNCPOINT) && (options & VXGMO_NO_SYNCPOINT)) ||
      (browse && (options & (VXGMO_SYNCPOINT | VXGMO_SYNCPOINT_IF_PERSISTENT))))
    return fail(VXRC_OPTIONS_ERROR);
  if (!h->queue) return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
  if (browse && !(h->options & VXOO_BROWSE)) return fail(VXRC_NOT_OPEN_FOR_BROWSE);
  if (!browse && !(h->options & kInputOptions)) return fail(VXRC_NOT_OPEN_FOR_INPUT);
  Int match = gmo->Version >= 2 ? gmo->MatchOptions : VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID;
  if ((match & ~(VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID)) != 0) return fail(VXRC_OPTIONS_ERROR);
  bool byMsgId = (match & VXMO_MATCH_MSG_ID) && !allZero(md->MsgId, 24);
  bool byCorrelId = (match & VXMO_MATCH_CORREL_ID) && !allZero(md->CorrelId, 24);
  std::uint8_t msgId[24], correlId[24];
  std::memcpy(msgId, md->MsgId, 24);
  std::memcpy(correlId, md->CorrelId, 24);
  // Browses keep their physical cursor; logical order applies to gets that take messages.
  bool logicalOrder = (options & VXGMO_LOGICAL_ORDER) && !browse;
  bool completeMsg = options & VXGMO_COMPLETE_MSG;
  bool allAvailable = options & VXGMO_ALL_MSGS_AVAILABLE;

  Int wait = gmo->WaitInterval;
  bool waits = (options & VXGMO_WAIT) && wait != 0;
  std::int64_t deadline = now() + static_cast<std::int64_t>(wait) * 1000;
  auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  QueuePtr q = h->queue;
  bool fromStart = (options & VXGMO_BROWSE_FIRST) || !h->hasCursor;

  MessageIt found;
  std::vector<MessageIt> taken;
  std::int64_t at = 0;
  for (;;) {
    if (q->deleted) return fail(VXRC_Q_DELETED);
    at = now();
    if (at >= q->expiresNoSoonerThan) {
      q->expiresNoSoonerThan = INT64_MAX;
      for (auto it = q->messages.begin(); it != q->messages.end();) {
        if (it->state == MessageState::committed && expired(*it, at)) {
          it = q->messages.erase(it);
          continue;
        }
        if (it->md.Expiry > 0)
          q->expiresNoSoonerThan =
              std::min(q->expiresNoSoonerThan,
                       it->putTime + static_cast<std::int64_t>(it->md.Expiry) * 100000);
        ++it;
      }
    }
    found = q->messages.end();
    if (logicalOrder && h->logical.inGroup) {
      // Inside a group only its next message (or segment) will do.
      found = findMember(*q, h->logical.groupId, h->logical.groupSeq, h->logical.groupOffset);
      if (found != q->messages.end() && completeMsg && segmented(found->md) &&
          !segmentsOf(*q, h->logical.groupId, h->logical.groupSeq, taken))
        found = q->messages.end();
    } else {
      for (auto it = q->messages.begin(); it != q->messages.end(); ++it) {
        bool candidate = it->state == MessageState::committed;
        if (candidate && browse && !fromStart)
          candidate = it->md.Priority < h->cursorPriority ||
                      (it->md.Priority == h->cursorPriority && it->seq > h->cursorSeq);
        if (candidate && byMsgId) candidate = std::memcmp(it->md.MsgId, msgId, 24) == 0;
        if (candidate && byCorrelId) candidate = std::memcmp(it->md.CorrelId, correlId, 24) == 0;
        if (candidate && inLogicalUnit(it->md)) {
          if (logicalOrder && (it->md.MsgSeqNumber != 1 || it->md.Offset != 0)) candidate = false;
          if (completeMsg && segmented(it->md) && it->md.Offset != 0) candidate = false;
          if (candidate && allAvailable && !groupComplete(*q, *it)) candidate = false;
          if (candidate && completeMsg && segmented(it->md) &&
              !segmentsOf(*q, it->md.GroupId, it->md.MsgSeqNumber, taken))
            candidate = false;
        }
        if (candidate) {
          found = it;
          break;
        }
      }
    }
    if (found != q->messages.end()) break;
    if (!waits || (wait > 0 && now() >= deadline)) return fail(VXRC_NO_MSG_AVAILABLE);
    ++S().waiting;
    S().changed.notify_all();  // for waitForWaitingGets
    bool timedOut = false;
    if (wait < 0)
      q->arrived.wait(lock);
    else
      timedOut = q->arrived.wait_until(lock, realDeadline) == std::cv_status::timeout;
    --S().waiting;
    if (timedOut) return fail(VXRC_NO_MSG_AVAILABLE);
    // Anything may have changed while the lock was free.
    c = findConn(hconn);
    if (!c) return fail(VXRC_CONNECTION_BROKEN);
    if (Int rc = stateRefusal(*c, fiq)) return fail(rc);
    if (!findHandle(hconn, hobj)) return fail(VXRC_HOBJ_ERROR);
  }

  // A complete-message get of a segment takes every segment of its logical message as one.
  bool joined = completeMsg && segmented(found->md);
  if (joined) {
    segmentsOf(*q, found->md.GroupId, found->md.MsgSeqNumber, taken);
  } else {
    taken.assign(1, found);
  }
  Message& m = *found;
  VXMD out = m.md;
  out.Expiry = remainingExpiry(m, at);
  std::vector<std::uint8_t> body;
  if (joined) {
    out.MsgFlags = 0;
    for (MessageIt p : taken) {
      body.insert(body.end(), p->body.begin(), p->body.end());
      out.MsgFlags |= p->md.MsgFlags;
      out.Expiry = std::min(out.Expiry, remainingExpiry(*p, at));
    }
    out.MsgFlags &= ~kSegmentFlags;
    out.Offset = 0;
  }
  const std::vector<std::uint8_t>* data = joined ? &body : &m.body;
  std::vector<std::uint8_t> converted;
  Outcome result;
  if ((options & VXGMO_CONVERT) && !unconvertedOnThisThread() &&
      std::memcmp(m.md.Format, VXFMT_STRING, 8) == 0) {
    Int to = md->CodedCharSetId == VXCCSI_Q_MGR ? h->qm->def.codedCharSetId : md->CodedCharSetId;
    Int from =
        m.md.CodedCharSetId == VXCCSI_Q_MGR ? h->qm->def.codedCharSetId : m.md.CodedCharSetId;
    if (to != from) {
      if (!convert(from, to, data->data(), data->size(), converted)) {
        result = warn(VXRC_NOT_CONVERTED);
      } else if (converted.size() > static_cast<std::size_t>(bufferLength) &&
                 data->size() <= static_cast<std::size_t>(bufferLength)) {
        result = warn(VXRC_CONVERTED_MSG_TOO_BIG);
      } else {
        data = &converted;
        out.CodedCharSetId = to;
        out.Encoding = md->Encoding;
      }
    }
  }
  out.Version = md->Version;
  std::size_t mdLength = md->Version == 1 ? kMdVersion1Length : sizeof(VXMD);
  std::size_t copied = std::min(data->size(), static_cast<std::size_t>(bufferLength));
  if (copied > 0) std::memcpy(buffer, data->data(), copied);
  *dataLength = static_cast<Int>(data->size());
  std::memcpy(md, &out, mdLength);
  if (gmo->Version >= VXGMO_VERSION_2) {
    gmo->GroupStatus = !grouped(out)                             ? VXGS_NOT_IN_GROUP
                       : (out.MsgFlags & VXMF_LAST_MSG_IN_GROUP) ? VXGS_LAST_MSG_IN_GROUP
                                                                 : VXGS_MSG_IN_GROUP;
    gmo->SegmentStatus = (out.MsgFlags & VXMF_LAST_SEGMENT) ? VXSS_LAST_SEGMENT
                         : (out.MsgFlags & VXMF_SEGMENT)    ? VXSS_SEGMENT
                                                            : VXSS_NOT_A_SEGMENT;
    gmo->Segmentation =
        (out.MsgFlags & VXMF_SEGMENTATION_ALLOWED) ? VXSEG_ALLOWED : VXSEG_INHIBITED;
  }
  r.data.assign(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(copied));
  if (data->size() > copied) {
    if (!(options & VXGMO_ACCEPT_TRUNCATED_MSG)) return fail(VXRC_TRUNCATED_MSG_FAILED);
    result = warn(VXRC_TRUNCATED_MSG_ACCEPTED);
  }
  if (browse) {
    h->hasCursor = true;
    h->cursorPriority = m.md.Priority;
    h->cursorSeq = m.seq;
    return result;
  }
  if (h->options & VXOO_SAVE_ALL_CONTEXT) {
    h->hasContext = true;
    h->context = m.md;
  }
  bool syncpoint = (options & VXGMO_SYNCPOINT) || ((options & VXGMO_SYNCPOINT_IF_PERSISTENT) &&
                                                   m.md.Persistence == VXPER_PERSISTENT);
  if (syncpoint && !h->unitStart) h->unitStart = h->logical;
  if (logicalOrder) {
    // Where the next logical-order get on this handle has to continue.
    const VXMD& lastTaken = taken.back()->md;
    if (segmented(lastTaken) && !(lastTaken.MsgFlags & VXMF_LAST_SEGMENT)) {
      h->logical.inGroup = true;
      std::memcpy(h->logical.groupId, lastTaken.GroupId, 24);
      h->logical.groupSeq = lastTaken.MsgSeqNumber;
      h->logical.groupOffset = lastTaken.Offset + static_cast<Int>(taken.back()->body.size());
    } else if (grouped(lastTaken) && !(lastTaken.MsgFlags & VXMF_LAST_MSG_IN_GROUP)) {
      h->logical.inGroup = true;
      std::memcpy(h->logical.groupId, lastTaken.GroupId, 24);
      h->logical.groupSeq = lastTaken.MsgSeqNumber + 1;
      h->logical.groupOffset = 0;
    } else {
      h->logical.inGroup = false;
    }
  }
  for (MessageIt p : taken) {
    if (syncpoint) {
      p->state = MessageState::uncommittedGet;
      c->pending.push_back({q, p});
      c->unitGot = true;
    } else {
      q->messages.erase(p);
    }
  }
  return result;
}

}  // namespace vx::detail
