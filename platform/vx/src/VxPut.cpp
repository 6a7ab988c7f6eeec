// Put, with the context the queue manager supplies or passes on and the identifiers it makes; and
// units of work: begin, commit, back out.
#include <cstring>
#include <iterator>
#include <utility>

#include "VxQueueManager.hpp"

namespace vx::detail {

namespace {

// Stores a caller's message on a queue, and commits or backs out what a connection has pending. A
// put makes all its refusals before it draws an id, writes to the caller's descriptor or files the
// message. Outside sync point the message is committed and announced at once; under sync point it
// is filed as uncommitted and noted in the connection's pending list. Commit and back-out both
// walk that list in settle, which makes the entries permanent or undoes them, then leaves the
// connection with no unit open. Connections, handles and queues are shared state that these
// functions change in place.
constexpr Int kPutContextOptions = VXPMO_DEFAULT_CONTEXT | VXPMO_PASS_IDENTITY_CONTEXT |
                                   VXPMO_PASS_ALL_CONTEXT | VXPMO_SET_IDENTITY_CONTEXT |
                                   VXPMO_SET_ALL_CONTEXT | VXPMO_NO_CONTEXT;
constexpr Int kPutOptions = VXPMO_SYNCPOINT | VXPMO_NO_SYNCPOINT | VXPMO_NEW_MSG_ID |
                            VXPMO_NEW_CORREL_ID | kPutContextOptions |
                            VXPMO_ALTERNATE_USER_AUTHORITY | VXPMO_FAIL_IF_QUIESCING;

void copyIdentity(VXMD& to, const VXMD& from) {
  std::memcpy(to.UserIdentifier, from.UserIdentifier, sizeof to.UserIdentifier);
  std::memcpy(to.AccountingToken, from.AccountingToken, sizeof to.AccountingToken);
  std::memcpy(to.ApplIdentityData, from.ApplIdentityData, sizeof to.ApplIdentityData);
}

void copyOrigin(VXMD& to, const VXMD& from) {
  to.PutApplType = from.PutApplType;
  std::memcpy(to.PutApplName, from.PutApplName, sizeof to.PutApplName);
  std::memcpy(to.PutDate, from.PutDate, sizeof to.PutDate);
  std::memcpy(to.PutTime, from.PutTime, sizeof to.PutTime);
  std::memcpy(to.ApplOriginData, from.ApplOriginData, sizeof to.ApplOriginData);
}

void supplyIdentity(VXMD& md, const QMgr& qm) {
  pad(md.UserIdentifier, 12, qm.def.userIdentifier);
  std::memset(md.AccountingToken, 0, sizeof md.AccountingToken);
  pad(md.ApplIdentityData, 32, "");
}

void supplyOrigin(VXMD& md, const QMgr& qm) {
  md.PutApplType = qm.def.applicationType;
  pad(md.PutApplName, 28, qm.def.applicationName);
  putStamp(now(), md.PutDate, md.PutTime);
  pad(md.ApplOriginData, 4, "");
}

}  // namespace

// The quiescing test needs the options before pmo has been validated, so a null pmo counts as
// options 0 there and is refused later. The order of the tests decides which reason a caller sees
// when several things are wrong at once.
Outcome qmPut(Int hconn, Int hobj, VXMD* md, VXPMO* pmo, Int bufferLength, const void* buffer) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  Int options = pmo ? pmo->Options : 0;
  if (Int rc = stateRefusal(*c, options & VXPMO_FAIL_IF_QUIESCING)) return fail(rc);
  auto h = findHandle(hconn, hobj);
  if (!h) return fail(VXRC_HOBJ_ERROR);
  if (md == nullptr || !isStruct(md->StrucId, VXMD_STRUC_ID) || md->Version < 1 ||
      md->Version > VXMD_VERSION_2)
    return fail(VXRC_MD_ERROR);
  if (pmo == nullptr || !isStruct(pmo->StrucId, VXPMO_STRUC_ID) || pmo->Version < 1 ||
      pmo->Version > VXPMO_VERSION_2)
    return fail(VXRC_PMO_ERROR);
  if (bufferLength < 0) return fail(VXRC_BUFFER_LENGTH_ERROR);
  if (bufferLength > 0 && buffer == nullptr) return fail(VXRC_BUFFER_ERROR);
  if ((options & ~kPutOptions) != 0 || bits(options & kPutContextOptions) > 1 ||
      ((options & VXPMO_SYNCPOINT) && (options & VXPMO_NO_SYNCPOINT)))
    return fail(VXRC_OPTIONS_ERROR);
  if (!(h->options & VXOO_OUTPUT)) return fail(VXRC_NOT_OPEN_FOR_OUTPUT);
  QueuePtr q = h->queue;
  if (q->deleted) return fail(VXRC_Q_DELETED);
  const QueueDefinition& def = q->def;
  if (bufferLength > def.maxMessageLength) return fail(VXRC_MSG_TOO_BIG_FOR_Q);
  // Uncommitted messages count towards the depth, because they are already in the list. A remote
  // handle skips this limit.
  if (!h->remote && static_cast<Int>(q->messages.size()) >= def.maxDepth) return fail(VXRC_Q_FULL);
  Outcome result;
  Int priority = md->Priority;
  if (priority == VXPRI_PRIORITY_AS_Q_DEF) priority = def.defaultPriority;
  if (priority < 0) return fail(VXRC_PRIORITY_ERROR);
  // Too high a priority is lowered, not refused: 12 is stored as 9 and the put still succeeds,
  // with a warning.
  if (priority > 9) {
    priority = 9;
    result = warn(VXRC_PRIORITY_EXCEEDS_MAXIMUM);
  }
  Int persistence = md->Persistence;
  if (persistence == VXPER_PERSISTENCE_AS_Q_DEF) persistence = def.defaultPersistence;
  if (persistence != VXPER_NOT_PERSISTENT && persistence != VXPER_PERSISTENT)
    return fail(VXRC_PERSISTENCE_ERROR);

  VXMD stored{};
  // A version 1 descriptor may end where the version 2 fields start, so no more than that is read.
  // The fields beyond it keep their zeroes, except the two set below.
  std::memcpy(&stored, md, md->Version == 1 ? kMdVersion1Length : sizeof(VXMD));
  if (md->Version == 1) {
    stored.MsgSeqNumber = 1;
    stored.OriginalLength = VXOL_UNDEFINED;
  }
  stored.Version = VXMD_VERSION_2;
  const QMgr& qm = *h->qm;
  if (options & (VXPMO_PASS_ALL_CONTEXT | VXPMO_PASS_IDENTITY_CONTEXT)) {
    // The context comes from a handle of the same connection, and that handle must already hold a
    // saved context.
    auto ctx = findHandle(hconn, pmo->Context);
    if (!ctx) return fail(VXRC_CONTEXT_HANDLE_ERROR);
    if (!ctx->hasContext) return fail(VXRC_CONTEXT_NOT_AVAILABLE);
    copyIdentity(stored, ctx->context);
    if (options & VXPMO_PASS_ALL_CONTEXT)
      copyOrigin(stored, ctx->context);
    else
      supplyOrigin(stored, qm);
  } else if (options & VXPMO_SET_ALL_CONTEXT) {
    // every context field as given
  } else if (options & VXPMO_SET_IDENTITY_CONTEXT) {
    supplyOrigin(stored, qm);
  } else if (options & VXPMO_NO_CONTEXT) {
    // Character fields of the context become blanks, while the accounting token and the
    // application type keep the zero of the fresh structure.
    VXMD blank{};
    pad(blank.UserIdentifier, 12, "");
    pad(blank.ApplIdentityData, 32, "");
    pad(blank.PutApplName, 28, "");
    pad(blank.PutDate, 8, "");
    pad(blank.PutTime, 8, "");
    pad(blank.ApplOriginData, 4, "");
    copyIdentity(stored, blank);
    copyOrigin(stored, blank);
  } else {
    supplyIdentity(stored, qm);
    supplyOrigin(stored, qm);
  }
  // An id of zero bytes counts as no id given, so one is made even without the option. The
  // correlation id has no such rule.
  if ((options & VXPMO_NEW_MSG_ID) || allZero(stored.MsgId, 24)) newId(qm, stored.MsgId);
  if (options & VXPMO_NEW_CORREL_ID) newId(qm, stored.CorrelId);
  stored.Priority = priority;
  stored.Persistence = persistence;
  stored.BackoutCount = 0;

  // What the queue manager chose goes back to the caller.
  std::memcpy(md->MsgId, stored.MsgId, 24);
  std::memcpy(md->CorrelId, stored.CorrelId, 24);
  copyIdentity(*md, stored);
  copyOrigin(*md, stored);

  Message m;
  m.md = stored;
  auto bytes = static_cast<const std::uint8_t*>(buffer);
  if (bufferLength > 0) m.body.assign(bytes, bytes + bufferLength);
  m.seq = S().nextSeq++;
  m.putTime = now();
  m.remoteQm = h->remoteQm;
  m.remoteQ = h->remoteQ;
  // The state decides who sees the message: an uncommitted put waits in the list until settle
  // changes its state or erases it.
  m.state = (options & VXPMO_SYNCPOINT) ? MessageState::uncommittedPut : MessageState::committed;
  auto it = fileMessage(*q, std::move(m));
  if (options & VXPMO_SYNCPOINT) {
    c->pending.push_back({q, it});
  } else {
    messageArrived(*q);
    // Queues that received a put outside sync point while unitGot is set are remembered. If the
    // unit is backed out, settle raises copies on them, once for each such put.
    if (c->unitGot) c->putsOutside.push_back(q);
  }
  return result;
}

// ---- Units of work ----------------------------------------------------------------------

void settle(Conn& c, bool commit) {
  for (auto& p : c.pending) {
    // The message iterator is not touched once the queue is marked deleted.
    if (p.queue->deleted) continue;
    Message& m = *p.message;
    if (m.state == MessageState::uncommittedPut) {
      if (commit) {
        m.state = MessageState::committed;
        ++p.queue->arrivals;
      } else
        p.queue->messages.erase(p.message);
    } else if (m.state == MessageState::uncommittedGet) {
      if (commit) {
        p.queue->messages.erase(p.message);
      } else {
        m.state = MessageState::committed;
        // The count goes up on the stored message itself, so the next get of it reports one more
        // back-out.
        ++m.md.BackoutCount;
        ++p.queue->backouts;
      }
    }
  }
  // A back-out returns each handle that got under sync point to where its logical order stood
  // before, as its messages come back; a commit makes where it is now the start.
  for (Int id : c.handles) {
    auto it = S().handles.find(id);
    if (it == S().handles.end()) continue;
    Handle& h = *it->second;
    // unitStart holds a value only where there is a position to return to; a handle without one
    // keeps its logical order even on a back-out.
    if (!commit && h.unitStart) h.logical = *h.unitStart;
    h.unitStart.reset();
  }
  if (!commit)
    for (const QueuePtr& q : c.putsOutside) ++q->copies;
  // The queues to wake are read from the pending list, so this has to come before the list is
  // cleared.
  for (auto& p : c.pending) wakeArrivalWaits(*p.queue);
  c.pending.clear();
  c.unitOpen = false;
  c.unitGot = false;
  c.putsOutside.clear();
}

// Starts a unit explicitly. Work under sync point does not need this call: a put simply adds to
// the pending list.
Outcome qmBegin(Int hconn, VXBO* bo) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, false)) return fail(rc);
  if (bo == nullptr || !isStruct(bo->StrucId, VXBO_STRUC_ID) || bo->Version < 1)
    return fail(VXRC_BO_ERROR);
  if (bo->Options != VXBO_NONE) return fail(VXRC_OPTIONS_ERROR);
  // A non-empty pending list is a unit in progress too, even if begin was not called for it.
  if (c->unitOpen || !c->pending.empty()) return fail(VXRC_UOW_IN_PROGRESS);
  c->unitOpen = true;
  return {};
}

// Ending a unit when nothing is pending succeeds and settles an empty list.
Outcome syncPoint(Int hconn, bool commit) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, false)) return fail(rc);
  settle(*c, commit);
  return {};
}

}  // namespace vx::detail
