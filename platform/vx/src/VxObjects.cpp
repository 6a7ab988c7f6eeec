// Connections and objects: connect and disconnect; open, with aliases, model queues, remote
// queues and authority; close, which may delete a dynamic queue; inquire; and what deleting a queue
// or ending a connection takes with it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VxQueueManager.hpp"

namespace vx::detail {

// ---- Queue deletion and ending a connection ---------------------------------------------

void removeQueue(QMgr& qm, const QueuePtr& q) {
  for (auto& [id, c] : S().conns) {
    (void)id;
    auto& p = c->pending;
    p.erase(std::remove_if(p.begin(), p.end(), [&](const Pending& x) { return x.queue == q; }),
            p.end());
  }
  auto it = qm.queues.find(q->def.name);
  if (it != qm.queues.end() && it->second == q) qm.queues.erase(it);
  q->messages.clear();
  q->deleted = true;
  q->arrived.notify_all();
  q->counted.notify_all();
}

namespace {

void closeHandle(const HandlePtr& h) {
  if (h->queue) {
    --h->queue->openCount;
    if (h->options & kInputOptions) --h->queue->inputCount;
    if (h->options & VXOO_INPUT_EXCLUSIVE) --h->queue->exclusiveCount;
    if (h->createdTemporary && !h->queue->deleted) removeQueue(*h->qm, h->queue);
  }
  auto c = findConn(h->hconn);
  if (c) c->handles.erase(h->id);
  S().handles.erase(h->id);
}

void endConnection(const ConnPtr& c, bool commit) {
  settle(*c, commit);
  for (Int id : std::set<Int>(c->handles)) {
    auto it = S().handles.find(id);
    if (it != S().handles.end()) closeHandle(it->second);
  }
  S().conns.erase(c->id);
}

}  // namespace

// ---- Connect, open, close, inquire ------------------------------------------------------

Outcome connect(const char* name, VXCNO* cno, bool extended, Int* hconn, CallRecord& r) {
  if (hconn == nullptr) return fail(VXRC_HCONN_ERROR);
  if (name == nullptr) return fail(VXRC_Q_MGR_NAME_ERROR);
  if (extended) {
    if (cno == nullptr || !isStruct(cno->StrucId, VXCNO_STRUC_ID) || cno->Version < 1)
      return fail(VXRC_CNO_ERROR);
    if ((cno->Options & ~VXCNO_FASTPATH_BINDING) != 0) return fail(VXRC_OPTIONS_ERROR);
  }
  std::string n = text(name, 48);
  QMgrPtr qm = n.empty() ? (S().qmgrs.empty() ? nullptr : S().qmgrs.front()) : findQm(n);
  if (!qm) return fail(VXRC_Q_MGR_NAME_ERROR);
  if (qm->state == QueueManagerState::down) return fail(qm->downReason);
  if (qm->state == QueueManagerState::stopping) return fail(VXRC_Q_MGR_STOPPING);
  for (auto& [id, c] : S().conns) {
    if (c->qm == qm && c->thread == std::this_thread::get_id()) {
      *hconn = id;
      r.hconn = id;
      if (c->state == ConnectionState::broken) return fail(VXRC_CONNECTION_BROKEN);
      return warn(VXRC_ALREADY_CONNECTED);
    }
  }
  auto c = std::make_shared<Conn>();
  c->id = S().nextConn++;
  c->qm = qm;
  c->thread = std::this_thread::get_id();
  S().conns[c->id] = c;
  *hconn = c->id;
  r.hconn = c->id;
  return {};
}

Outcome disconnect(Int* hconn) {
  if (hconn == nullptr) return fail(VXRC_HCONN_ERROR);
  auto c = findConn(*hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  bool broken = c->state == ConnectionState::broken || c->qm->state == QueueManagerState::down;
  endConnection(c, !broken);
  *hconn = VXHC_UNUSABLE_HCONN;
  return broken ? fail(VXRC_CONNECTION_BROKEN) : Outcome{};
}

namespace {

Int heldAuthority(const QMgr& qm, const std::string& user, const std::string& object) {
  auto held = qm.grants.find({user, object});
  return held == qm.grants.end() ? 0 : held->second;
}

bool authorised(const QMgr& qm, Int options, const VXOD& od, const std::string& object) {
  if (!(options & VXOO_ALTERNATE_USER_AUTHORITY) || !qm.authorityChecking) return true;
  std::string user = text(od.AlternateUserId, 12);
  // An identifier given must be the named user's own: it cannot lend another account's rights.
  if (od.Version >= VXOD_VERSION_3 && !allZero(od.AlternateSecurityId, 40)) {
    auto recorded = qm.securityIds.find(user);
    if (recorded == qm.securityIds.end() ||
        std::memcmp(recorded->second.data(), od.AlternateSecurityId, 40) != 0)
      return false;
  }
  Int needed = 0;
  if (options & kInputOptions) needed |= vx::admin::authorityGet;
  if (options & VXOO_BROWSE) needed |= vx::admin::authorityBrowse;
  if (options & VXOO_OUTPUT) needed |= vx::admin::authorityPut;
  if (options & VXOO_INQUIRE) needed |= vx::admin::authorityInquire;
  Int held = heldAuthority(qm, user, object) | heldAuthority(qm, user, "*");
  return (held & needed) == needed;
}

constexpr Int kOpenOptions =
    kInputOptions | VXOO_BROWSE | VXOO_OUTPUT | VXOO_INQUIRE | VXOO_SAVE_ALL_CONTEXT |
    VXOO_PASS_IDENTITY_CONTEXT | VXOO_PASS_ALL_CONTEXT | VXOO_SET_IDENTITY_CONTEXT |
    VXOO_SET_ALL_CONTEXT | VXOO_ALTERNATE_USER_AUTHORITY | VXOO_FAIL_IF_QUIESCING;
constexpr Int kPutContextOpenOptions = VXOO_PASS_IDENTITY_CONTEXT | VXOO_PASS_ALL_CONTEXT |
                                       VXOO_SET_IDENTITY_CONTEXT | VXOO_SET_ALL_CONTEXT;

}  // namespace

int bits(Int v) {
  int n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

Outcome qmOpen(Int hconn, VXOD* od, Int options, Int* hobj) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, options & VXOO_FAIL_IF_QUIESCING)) return fail(rc);
  if (od == nullptr || !isStruct(od->StrucId, VXOD_STRUC_ID) || od->Version < 1 ||
      od->Version > VXOD_VERSION_3)
    return fail(VXRC_OD_ERROR);
  if (hobj == nullptr) return fail(VXRC_HOBJ_ERROR);
  if ((options & ~kOpenOptions) != 0 || bits(options & kInputOptions) > 1 ||
      (options & (kInputOptions | VXOO_BROWSE | VXOO_OUTPUT | VXOO_INQUIRE)) == 0 ||
      ((options & VXOO_SAVE_ALL_CONTEXT) && !(options & kInputOptions)) ||
      ((options & kPutContextOpenOptions) && !(options & VXOO_OUTPUT)))
    return fail(VXRC_OPTIONS_ERROR);

  QMgr& qm = *c->qm;
  auto h = std::make_shared<Handle>();
  h->hconn = hconn;
  h->qm = c->qm;
  h->options = options;
  std::string name = text(od->ObjectName, 48);
  h->name = name;

  if (od->ObjectType == VXOT_Q_MGR) {
    if (!name.empty() && name != qm.def.name) return fail(VXRC_UNKNOWN_OBJECT_NAME);
    if ((options & ~(VXOO_INQUIRE | VXOO_FAIL_IF_QUIESCING | VXOO_ALTERNATE_USER_AUTHORITY)) != 0)
      return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
    if (!authorised(qm, options, *od, qm.def.name)) return fail(VXRC_NOT_AUTHORIZED);
  } else if (od->ObjectType == VXOT_Q) {
    if (name.empty()) return fail(VXRC_UNKNOWN_OBJECT_NAME);
    std::string target = text(od->ObjectQMgrName, 48);
    if (!target.empty() && target != qm.def.name) {
      if (!qm.remotes.count(target)) return fail(VXRC_UNKNOWN_REMOTE_Q_MGR);
      if (options & (kInputOptions | VXOO_BROWSE | VXOO_INQUIRE))
        return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
      if (!authorised(qm, options, *od, name)) return fail(VXRC_NOT_AUTHORIZED);
      h->remote = true;
      h->remoteQm = target;
      h->remoteQ = name;
      h->queue = qm.transmit;
    } else {
      QueuePtr q = findQueue(qm, name);
      if (!q) return fail(VXRC_UNKNOWN_OBJECT_NAME);
      if ((options & VXOO_INQUIRE) && !q->def.inquireAllowed)
        return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
      if (!authorised(qm, options, *od, name)) return fail(VXRC_NOT_AUTHORIZED);
      switch (q->def.kind) {
        case QueueKind::alias: {
          QueuePtr base = findQueue(qm, q->def.baseName);
          if (!base || base->def.kind == QueueKind::alias || base->def.kind == QueueKind::model)
            return fail(VXRC_UNKNOWN_ALIAS_BASE_Q);
          h->viaAlias = true;
          h->baseName = q->def.baseName;
          h->queue = base;
          break;
        }
        case QueueKind::model: {
          std::string dyn = text(od->DynamicQName, 48);
          if (dyn.empty()) dyn = VX_DYNAMIC_NAME_PATTERN;
          if (dyn.back() == '*') {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llX",
                          static_cast<unsigned long long>(S().nextId++));
            dyn = (dyn.substr(0, dyn.size() - 1) + hex).substr(0, 48);
          }
          if (findQueue(qm, dyn)) return fail(VXRC_OBJECT_ALREADY_EXISTS);
          auto created = std::make_shared<Queue>();
          created->def = q->def;
          created->def.name = dyn;
          created->def.kind = QueueKind::local;
          created->definitionType = q->def.modelDefinitionType;
          creationStampOf(*created);
          qm.queues[dyn] = created;
          h->queue = created;
          h->name = dyn;
          h->createdTemporary = created->definitionType == VXQDT_TEMPORARY_DYNAMIC;
          pad(od->ObjectName, 48, dyn, '\0');
          break;
        }
        case QueueKind::remote:
          if (options & (kInputOptions | VXOO_BROWSE)) return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
          h->queue = qm.transmit;
          h->remote = true;
          h->remoteQm = q->def.remoteQueueManager;
          h->remoteQ = q->def.remoteQueue;
          break;
        case QueueKind::local:
        case QueueKind::cluster:
          h->queue = q;
          break;
      }
    }
  } else {
    return fail(VXRC_OBJECT_TYPE_ERROR);
  }
  if (h->queue && (options & kInputOptions)) {
    // An exclusive reader excludes every other reader; shared and as-defined opens share.
    Queue& q = *h->queue;
    if (q.exclusiveCount > 0 || ((options & VXOO_INPUT_EXCLUSIVE) && q.inputCount > 0))
      return fail(VXRC_OBJECT_IN_USE);
  }
  h->id = S().nextHobj++;
  if (h->queue) {
    ++h->queue->openCount;
    if (options & kInputOptions) ++h->queue->inputCount;
    if (options & VXOO_INPUT_EXCLUSIVE) ++h->queue->exclusiveCount;
  }
  S().handles[h->id] = h;
  c->handles.insert(h->id);
  *hobj = h->id;
  return {};
}

Outcome qmClose(Int hconn, Int* hobj, Int options) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, false)) return fail(rc);
  if (hobj == nullptr) return fail(VXRC_HOBJ_ERROR);
  auto h = findHandle(hconn, *hobj);
  if (!h) return fail(VXRC_HOBJ_ERROR);
  if (options != VXCO_NONE && options != VXCO_DELETE && options != VXCO_DELETE_PURGE)
    return fail(VXRC_OPTIONS_ERROR);
  if (options != VXCO_NONE) {
    if (!h->queue || h->remote || h->viaAlias || h->queue->definitionType == VXQDT_PREDEFINED)
      return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
    if (options == VXCO_DELETE && !h->queue->messages.empty()) return fail(VXRC_Q_NOT_EMPTY);
    if (!h->queue->deleted) removeQueue(*h->qm, h->queue);
  }
  closeHandle(h);
  *hobj = VXHO_UNUSABLE_HOBJ;
  return {};
}

namespace {

Int queueType(const Handle& h) {
  if (h.viaAlias) return VXQT_ALIAS;
  if (h.remote) return VXQT_REMOTE;
  switch (h.queue->def.kind) {
    case QueueKind::alias:
      return VXQT_ALIAS;
    case QueueKind::model:
      return VXQT_MODEL;
    case QueueKind::remote:
      return VXQT_REMOTE;
    case QueueKind::cluster:
      return VXQT_CLUSTER;
    case QueueKind::local:
      break;
  }
  return VXQT_LOCAL;
}

}  // namespace

std::int32_t visibleDepth(const Queue& q) {
  Int n = 0;
  for (auto& m : q.messages)
    if (m.state == MessageState::committed) ++n;
  return n;
}

Outcome qmInquire(Int hconn, Int hobj, Int count, const Int* selectors, Int intCount, Int* ints,
                  Int charLength, char* chars) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, false)) return fail(rc);
  auto h = findHandle(hconn, hobj);
  if (!h) return fail(VXRC_HOBJ_ERROR);
  if (!(h->options & VXOO_INQUIRE)) return fail(VXRC_NOT_OPEN_FOR_INQUIRE);
  if (h->queue && h->queue->deleted) return fail(VXRC_Q_DELETED);
  if (count < 0 || count > 256 || (count > 0 && selectors == nullptr))
    return fail(VXRC_SELECTOR_COUNT_ERROR);
  if (intCount < 0 || (intCount > 0 && ints == nullptr)) return fail(VXRC_INT_ATTR_COUNT_ERROR);
  if (charLength < 0 || (charLength > 0 && chars == nullptr))
    return fail(VXRC_CHAR_ATTR_LENGTH_ERROR);

  std::vector<Int> intOut;
  std::string charOut;
  const QMgr& qm = *h->qm;
  for (Int i = 0; i < count; ++i) {
    Int s = selectors[i];
    if (s < VXIA_FIRST || s > VXCA_LAST) return fail(VXRC_SELECTOR_ERROR);
    auto str = [&](const std::string& v, std::size_t w) {
      std::string f(w, ' ');
      f.replace(0, std::min(w, v.size()), v.substr(0, w));
      charOut += f;
    };
    if (!h->queue) {  // the queue-manager object
      switch (s) {
        case VXIA_CODED_CHAR_SET_ID:
          intOut.push_back(qm.def.codedCharSetId);
          continue;
        case VXCA_DEAD_LETTER_Q_NAME:
          str(qm.def.deadLetterQueueName, 48);
          continue;
        case VXCA_Q_MGR_NAME:
          str(qm.def.name, 48);
          continue;
        case VXIA_CURRENT_Q_DEPTH:
        case VXIA_DEFINITION_TYPE:
        case VXIA_MAX_Q_DEPTH:
        case VXIA_Q_TYPE:
        case VXIA_BACKOUT_THRESHOLD:
        case VXCA_BASE_Q_NAME:
        case VXCA_CREATION_DATE:
        case VXCA_CREATION_TIME:
        case VXCA_Q_NAME:
        case VXCA_BACKOUT_REQ_Q_NAME:
          return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        default:
          return fail(VXRC_SELECTOR_ERROR);
      }
    }
    const Queue& q = *h->queue;
    Int type = queueType(*h);
    bool local = type == VXQT_LOCAL || type == VXQT_CLUSTER;
    switch (s) {
      case VXIA_Q_TYPE:
        intOut.push_back(type);
        break;
      case VXIA_DEFINITION_TYPE:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        intOut.push_back(q.definitionType);
        break;
      case VXIA_BACKOUT_THRESHOLD:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        intOut.push_back(q.def.backoutThreshold);
        break;
      case VXIA_CURRENT_Q_DEPTH:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        intOut.push_back(static_cast<Int>(q.messages.size()));
        break;
      case VXIA_MAX_Q_DEPTH:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        intOut.push_back(q.def.maxDepth);
        break;
      case VXCA_BACKOUT_REQ_Q_NAME:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        str(q.def.backoutRequeueName, 48);
        break;
      case VXCA_CREATION_DATE:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        str(q.creationDate, 12);
        break;
      case VXCA_CREATION_TIME:
        if (!local) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        str(q.creationTime, 8);
        break;
      case VXCA_BASE_Q_NAME:
        if (type != VXQT_ALIAS) return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        str(h->baseName, 48);
        break;
      case VXCA_Q_NAME:
        str(h->name, 48);
        break;
      case VXIA_CODED_CHAR_SET_ID:
      case VXCA_DEAD_LETTER_Q_NAME:
      case VXCA_Q_MGR_NAME:
        return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
      default:
        return fail(VXRC_SELECTOR_ERROR);
    }
  }
  if (static_cast<std::size_t>(intCount) < intOut.size()) return fail(VXRC_INT_ATTR_COUNT_ERROR);
  if (static_cast<std::size_t>(charLength) < charOut.size())
    return fail(VXRC_CHAR_ATTR_LENGTH_ERROR);
  std::copy(intOut.begin(), intOut.end(), ints);
  if (!charOut.empty()) std::memcpy(chars, charOut.data(), charOut.size());
  return {};
}

}  // namespace vx::detail
