// The in-process queue manager: the VX calls, its administration and its clock hook.
//
// One mutex guards all state and one condition variable wakes waiting gets; a stand-in has no
// use for finer locking, and one lock keeps every call atomic against every other.
#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "VxAdmin.hpp"
#include "VxApi.hpp"
#include "VxClock.hpp"
#include "VxInternal.hpp"

using namespace vx::admin;

namespace {

using Int = std::int32_t;
// A version 1 structure ends where the first field of the next version starts, so the offset of
// that field is its length. These lengths keep reads and writes inside what a caller with an
// older, shorter structure really owns.
constexpr std::size_t kMdVersion1Length = offsetof(VXMD, GroupId);
constexpr std::size_t kOdVersion1Length = offsetof(VXOD, RecsPresent);
constexpr std::size_t kGmoVersion1Length = offsetof(VXGMO, MatchOptions);
constexpr std::size_t kPmoVersion1Length = offsetof(VXPMO, RecsPresent);
// The three ways to open for input. qmOpen accepts at most one of them, and the queue's input
// counts are kept by testing this mask on open and again on close.
constexpr Int kInputOptions = VXOO_INPUT_AS_Q_DEF | VXOO_INPUT_SHARED | VXOO_INPUT_EXCLUSIVE;

// Copies no more of a caller's structure than its version carries.
template <typename T>
void copyIn(std::optional<T>& to, const T* from, std::size_t length) {
  // A null structure leaves the optional empty, so the record shows that the caller passed none.
  // Otherwise the new value is initialised first and then overlaid, which gives fields beyond the
  // copied length a defined value.
  if (from == nullptr) return;
  std::memcpy(&to.emplace(), from, std::min(length, sizeof(T)));
}

// Gives the full length for a null pointer. The callers hand the result to copyIn together with
// the same pointer, and copyIn returns on null before it uses the length.
std::size_t mdLength(const VXMD* md) {
  return md && md->Version == 1 ? offsetof(VXMD, GroupId) : sizeof(VXMD);
}

// Microseconds since the system clock's epoch, the unit the rest of the code expects from a
// replacement clock as well.
std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Atomic because vxSetClock stores a new function without holding the state mutex, while calls in
// progress on other threads may be reading it.
std::atomic<std::int64_t (*)()> gClock{&systemNow};

// Expiry, put times, creation stamps and the get deadline all read time through here. It is called
// with the state mutex held, so a hooked clock function must not call back into the VX or
// administration functions: the mutex is not recursive.
std::int64_t now() {
  return gClock.load()();
}

// A message as it sits on a queue. seq comes from one counter for the whole process and orders
// messages of equal priority; browse cursors compare it. putTime is in microseconds and is the
// start from which expiry is measured. The remote names are empty unless the put went through a
// remote handle.
struct Message {
  VXMD md;
  std::vector<std::uint8_t> body;
  std::uint64_t seq = 0;
  MessageState state = MessageState::committed;
  std::int64_t putTime = 0;
  std::string remoteQm, remoteQ;
};

// The message list is kept with the highest priority first and in put order within a priority.
// Handles share ownership, so a queue can outlive its entry in the queue manager's map; deleted
// tells those handles that it is gone. The three counts rise in qmOpen and fall in closeHandle, by
// the same option tests.
struct Queue {
  QueueDefinition def;
  Int definitionType = VXQDT_PREDEFINED;
  std::string creationDate, creationTime;
  // A list, because pending entries hold iterators into it across other puts and gets, and those
  // stay valid until their own message is erased.
  std::list<Message> messages;
  bool deleted = false;
  Int openCount = 0;
  Int inputCount = 0;  // handles open for input, exclusive ones included
  Int exclusiveCount = 0;
};
using QueuePtr = std::shared_ptr<Queue>;

// One simulated queue manager. Connections and handles share ownership of it. downReason is what
// connect answers while the state is down; calls on existing connections get the connection-broken
// reason instead.
struct QMgr {
  QueueManagerDefinition def;
  QueueManagerState state = QueueManagerState::running;
  Int downReason = VXRC_Q_MGR_NOT_AVAILABLE;
  std::map<std::string, QueuePtr> queues;
  // Names of other queue managers that an open may address; any other name is refused as unknown.
  std::set<std::string> remotes;
  bool authorityChecking = false;
  // Pairs of user and object name. An object name of "*" covers every object for that user.
  std::set<std::pair<std::string, std::string>> grants;
  QueuePtr transmit = std::make_shared<Queue>();  // puts addressed to other queue managers
};
using QMgrPtr = std::shared_ptr<QMgr>;

// One message put or got under sync point and not yet settled. The iterator is usable only while
// the message is in the queue's list, so the code that removes a queue drops its pending entries
// before it clears the messages.
struct Pending {
  QueuePtr queue;
  std::list<Message>::iterator message;
};

// An open object. options keeps what was asked at open, and later calls test it to see whether
// they are permitted. The browse cursor is a pair of priority and seq, not an iterator, so it
// still marks a place after the message it was set on has been removed.
struct Handle {
  Int id = 0;
  Int hconn = 0;
  QMgrPtr qm;
  QueuePtr queue;  // null for the queue-manager object
  Int options = 0;
  std::string name;       // as opened
  bool viaAlias = false;  // queue is the alias's base
  std::string baseName;
  bool remote = false;  // puts go to the transmission store
  std::string remoteQm, remoteQ;
  bool createdTemporary = false;
  bool hasCursor = false;
  Int cursorPriority = 0;
  std::uint64_t cursorSeq = 0;
  // Set by a destructive get when the handle was opened to save context. A later put that passes
  // context reads it through this handle.
  bool hasContext = false;
  VXMD context{};
  // Logical order: inside a group, the message (and segment offset) the next get must take.
  bool inGroup = false;
  // These three fields are read only while inGroup is true, so leaving a group just clears the
  // flag and lets the old values stand.
  std::uint8_t groupId[24] = {};
  Int groupSeq = 0;
  Int groupOffset = 0;
};
using HandlePtr = std::shared_ptr<Handle>;

// A connection belongs to the thread that made it as far as connect is concerned: a second connect
// from that thread to the same queue manager finds this entry. Later calls look it up by id and do
// not compare threads.
struct Conn {
  Int id = 0;
  QMgrPtr qm;
  std::thread::id thread;
  ConnectionState state = ConnectionState::normal;
  bool unitOpen = false;
  // Messages put and got under sync point, in the order the calls were made. If this is not empty
  // a unit is in progress, whether or not unitOpen is set.
  std::vector<Pending> pending;
  // Ids of the handles opened here, so that ending the connection can close them and a back-out
  // can reset their logical order.
  std::set<Int> handles;
};
using ConnPtr = std::shared_ptr<Conn>;

// seen counts calls that passed all the rule's filters up to its firing limit, skipped ones
// included; fired counts those it answered.
struct Fault {
  FaultRule rule;
  Int seen = 0;
  Int fired = 0;
};

// All the state behind the calls. The mutex guards everything in it, and changed is notified after
// changes that a blocked get or a waiting test may be looking for, so a waiter has to check its
// own condition again after waking.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<QMgrPtr> qmgrs;  // in definition order; the first is the default
  std::map<Int, ConnPtr> conns;
  std::map<Int, HandlePtr> handles;
  Int nextConn = 1;
  // Handle and connection ids come from counters that reset leaves alone, so an id from before a
  // reset does not match an object made after it.
  Int nextHobj = 101;
  std::uint64_t nextSeq = 1;
  // Shared by message ids, correlation ids and the generated names of dynamic queues.
  std::uint64_t nextId = 1;
  std::vector<CallRecord> record;
  bool recording = true;
  std::vector<Fault> faults;
  Int waiting = 0;  // gets blocked in a wait
};

// Set while a fault asks the call in progress on this thread to skip conversion.
thread_local bool tUnconverted = false;

// Never destroyed, so calls from other static destructors stay safe.
State& S() {
  static State* state = new State;
  return *state;
}

// ---- Text fields ------------------------------------------------------------------------

std::string text(const char* field, std::size_t width) {
  // The field is fixed in width and need not be terminated. Reading stops at a zero byte or at the
  // width, and trailing blanks are then dropped, so "AB  " in four bytes gives "AB". Blanks inside
  // the value stay.
  if (field == nullptr) return {};
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

// The whole field is filled first and the value laid over its start. A value longer than the field
// is cut, and no terminator is added, so readers must know the width, as text does.
void pad(char* field, std::size_t width, const std::string& value, char with = ' ') {
  std::memset(field, with, width);
  std::memcpy(field, value.data(), std::min(width, value.size()));
}

bool allZero(const std::uint8_t* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

// Compares exactly four bytes, so the caller must have ruled out a null structure first. The
// callers do this by testing the pointer earlier in the same condition.
bool isStruct(const char* id, const char* expected) {
  return std::memcmp(id, expected, 4) == 0;
}

// Drops the part below a second and breaks the rest down as UTC. gmtime_r fills the caller's
// structure and so shares no static buffer between threads.
void gmt(std::int64_t micros, std::tm& out) {
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  gmtime_r(&seconds, &out);
}

// "YYYYMMDD" and "HHMMSShh".
void putStamp(std::int64_t micros, char* date, char* time) {
  // Both fields get eight characters and no terminator, which is why the text is formatted in a
  // local buffer and then copied. The last two digits are hundredths of a second: at 14:05:09.37
  // the time field is 14050937.
  std::tm t{};
  gmt(micros, t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday);
  std::memcpy(date, buf, 8);
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>((micros / 10000) % 100));
  std::memcpy(time, buf, 8);
}

// Stores the date as ten characters plus two blanks and the time as eight, the widths 12 and 8
// that qmInquire returns for them.
void creationStampOf(Queue& q) {
  std::tm t{};
  gmt(now(), t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d  ", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday);
  q.creationDate.assign(buf, 12);
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec);
  q.creationTime.assign(buf, 8);
}

// Fills 24 bytes: a four-byte tag, the queue manager's name padded or cut to 12, and the counter
// with its highest byte first. A counter of 258 ends in the bytes 1 and 2. The counter is what
// makes ids differ within a process, since the other 16 bytes are the same for one queue manager.
void newId(const QMgr& qm, std::uint8_t* id) {
  std::uint64_t n = S().nextId++;
  std::memcpy(id, "AVX ", 4);
  pad(reinterpret_cast<char*>(id) + 4, 12, qm.def.name);
  for (int i = 0; i < 8; ++i) id[16 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
}

// ---- Lookups and refusals ---------------------------------------------------------------

QMgrPtr findQm(const std::string& name) {
  for (auto& qm : S().qmgrs)
    if (qm->def.name == name) return qm;
  return nullptr;
}

// The administration functions use this form: a wrong name there throws, whereas the VX calls
// report a reason code.
QMgrPtr requireQm(const std::string& name) {
  auto qm = findQm(name);
  if (!qm) throw std::invalid_argument("no queue manager " + name);
  return qm;
}

// A plain lookup in the map, so the transmission store, which is not in it, cannot be opened by
// name.
QueuePtr findQueue(const QMgr& qm, const std::string& name) {
  auto it = qm.queues.find(name);
  return it == qm.queues.end() ? nullptr : it->second;
}

// The reason a call on this connection is refused for the queue manager's or the connection's
// state, or 0.
Int stateRefusal(const Conn& c, bool failIfQuiescing) {
  // Broken and stopping refuse the call whatever its options. Quiescing refuses it only if the
  // caller asked to fail then, so other work can still finish. The order sets which reason wins
  // when several states hold.
  if (c.state == ConnectionState::broken || c.qm->state == QueueManagerState::down)
    return VXRC_CONNECTION_BROKEN;
  if (c.qm->state == QueueManagerState::stopping) return VXRC_Q_MGR_STOPPING;
  if (failIfQuiescing && c.qm->state == QueueManagerState::quiescing) return VXRC_Q_MGR_QUIESCING;
  if (failIfQuiescing && c.state == ConnectionState::quiescing) return VXRC_CONNECTION_QUIESCING;
  return 0;
}

ConnPtr findConn(Int hconn) {
  auto it = S().conns.find(hconn);
  return it == S().conns.end() ? nullptr : it->second;
}

HandlePtr findHandle(Int hconn, Int hobj) {
  auto it = S().handles.find(hobj);
  // A handle is valid only together with the connection that opened it; one from another
  // connection is treated as if it did not exist.
  if (it == S().handles.end() || it->second->hconn != hconn) return nullptr;
  return it->second;
}

// An unknown handle gives an empty name, so the record of a call with a bad handle can still be
// made.
std::string handleName(Int hobj) {
  auto it = S().handles.find(hobj);
  return it == S().handles.end() ? std::string() : it->second->name;
}

// ---- Faults and the record --------------------------------------------------------------

const FaultRule* matchFault(const std::string& call, Int hconn, const std::string& queue,
                            Int options, const std::vector<Int>& selectors = {}) {
  // Rules are tried in the order they were added and the first that fires is used. A filter left
  // empty or unset matches everything, and a rule that is still skipping calls does not stop a
  // later rule from firing.
  for (auto& f : S().faults) {
    const FaultRule& r = f.rule;
    if (!r.call.empty() && r.call != call) continue;
    if (r.hconn && *r.hconn != hconn) continue;
    if (r.thread && *r.thread != std::this_thread::get_id()) continue;
    if (!r.queue.empty() && r.queue != queue) continue;
    // Every bit in the mask has to be present; a mask of zero accepts any options.
    if ((options & r.optionMask) != r.optionMask) continue;
    if (r.selector && std::find(selectors.begin(), selectors.end(), *r.selector) == selectors.end())
      continue;
    // A negative times means no limit. This test comes before the count below, so a used-up rule
    // no longer counts calls.
    if (r.times >= 0 && f.fired >= r.times) continue;
    // The first skip matching calls pass by. With skip 2 and times 1, the third matching call gets
    // the fault and the fourth is left alone again.
    if (f.seen++ < r.skip) continue;
    ++f.fired;
    return &f.rule;
  }
  return nullptr;
}

// Callers add the entry after the call has finished, so entries are in order of completion. A get
// that waited appears after the put that woke it.
void record(CallRecord&& r) {
  if (S().recording) S().record.push_back(std::move(r));
}

// Completion code and reason as one value; a default one means success. run is where it is copied
// to the caller's two output arguments.
struct Outcome {
  Int cc = VXCC_OK;
  Int rc = VXRC_NONE;
};

Outcome fail(Int rc) {
  return {VXCC_FAILED, rc};
}
Outcome warn(Int rc) {
  return {VXCC_WARNING, rc};
}

// ---- Units of work and queue deletion ---------------------------------------------------

void settle(Conn& c, bool commit) {
  // A commit makes puts visible and removes the messages that were got; a back-out removes the
  // puts and makes the got messages visible again. A message put and then got is not possible
  // inside one unit, because gets take committed messages only.
  for (auto& p : c.pending) {
    // Pending iterators into a deleted queue are not to be used, so the entry is skipped.
    if (p.queue->deleted) continue;
    Message& m = *p.message;
    if (m.state == MessageState::uncommittedPut) {
      if (commit)
        m.state = MessageState::committed;
      else
        p.queue->messages.erase(p.message);
    } else if (m.state == MessageState::uncommittedGet) {
      if (commit) {
        p.queue->messages.erase(p.message);
      } else {
        // The message did not leave the list while it was uncommitted, so it reappears in its old
        // place, with its old seq.
        m.state = MessageState::committed;
        ++m.md.BackoutCount;
      }
    }
  }
  if (!commit) {
    // Messages of a group come back, so logical order starts the group again.
    for (Int id : c.handles) {
      auto it = S().handles.find(id);
      if (it != S().handles.end()) it->second->inGroup = false;
    }
  }
  c.pending.clear();
  c.unitOpen = false;
  // Waiting gets can now take what a commit published or a back-out returned.
  S().changed.notify_all();
}

// Pending entries of every connection are dropped first, since their iterators die with the
// messages. Open handles keep the queue object itself alive and see the deleted flag.
void removeQueue(QMgr& qm, const QueuePtr& q) {
  for (auto& [id, c] : S().conns) {
    (void)id;
    auto& p = c->pending;
    p.erase(std::remove_if(p.begin(), p.end(), [&](const Pending& x) { return x.queue == q; }),
            p.end());
  }
  auto it = qm.queues.find(q->def.name);
  // The name may belong to a newer queue by now, so the map entry goes only if it is this very
  // queue.
  if (it != qm.queues.end() && it->second == q) qm.queues.erase(it);
  q->messages.clear();
  q->deleted = true;
  S().changed.notify_all();
}

// Undoes what qmOpen counted, using the same stored options, and then forgets the handle. The
// caller holds a shared pointer, so h stays usable after it leaves the maps.
void closeHandle(const HandlePtr& h) {
  if (h->queue) {
    --h->queue->openCount;
    if (h->options & kInputOptions) --h->queue->inputCount;
    if (h->options & VXOO_INPUT_EXCLUSIVE) --h->queue->exclusiveCount;
    // Closing the handle that created a temporary dynamic queue deletes the queue and whatever is
    // on it. The flag test avoids removing it twice when qmClose has just deleted it.
    if (h->createdTemporary && !h->queue->deleted) removeQueue(*h->qm, h->queue);
  }
  auto c = findConn(h->hconn);
  if (c) c->handles.erase(h->id);
  S().handles.erase(h->id);
}

// The unit is settled before the handles are closed, because closing may remove a temporary queue
// that still has pending messages.
void endConnection(const ConnPtr& c, bool commit) {
  settle(*c, commit);
  // Works on a copy of the set, because closeHandle erases from the original while this loop runs.
  for (Int id : std::set<Int>(c->handles)) {
    auto it = S().handles.find(id);
    if (it != S().handles.end()) closeHandle(it->second);
  }
  S().conns.erase(c->id);
}

// ---- Conversion ------------------------------------------------------------------------

std::string converterName(Int ccsid) {
  // Maps the CCSIDs with well-known names and builds an ICU name for the others, so 37 becomes
  // "ibm-37". Whether such a converter exists is left to knownCcsid.
  switch (ccsid) {
    case 1208:
      return "UTF-8";
    case 1200:
      return "UTF-16BE";
    case 819:
      return "ISO-8859-1";
    case 367:
      return "US-ASCII";
    case 1252:
      return "windows-1252";
    default:
      return "ibm-" + std::to_string(ccsid);
  }
}

// Finds out by opening a converter and closing it again. A warning that ICU fell back to a default
// converter counts as unknown, since the data would then be converted with the wrong table.
bool knownCcsid(Int ccsid) {
  if (ccsid <= 0) return false;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(converterName(ccsid).c_str(), &err);
  if (c) ucnv_close(c);
  return U_SUCCESS(err) && err != U_USING_DEFAULT_WARNING && c != nullptr;
}

// Converts, or answers false for an unknown CCSID.
bool convert(Int from, Int to, const std::uint8_t* source, std::size_t length,
             std::vector<std::uint8_t>& out) {
  if (!knownCcsid(from) || !knownCcsid(to)) return false;
  // Empty input is done once both CCSIDs are known, and a null source is then harmless because it
  // is not passed on.
  if (length == 0) {
    out.clear();
    return true;
  }
  std::string toName = converterName(to), fromName = converterName(from);
  UErrorCode err = U_ZERO_ERROR;
  auto src = reinterpret_cast<const char*>(source);
  auto len = static_cast<std::int32_t>(length);
  // A first pass with no target buffer asks ICU for the length needed. It reports that as an
  // overflow error, which is therefore the expected answer here and not a failure.
  std::int32_t need = ucnv_convert(toName.c_str(), fromName.c_str(), nullptr, 0, src, len, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  out.assign(static_cast<std::size_t>(need), 0);
  // ICU returns at once if the error code already holds a failure, so the overflow from the first
  // pass must be cleared. The buffer has exactly the length needed, with no room for a terminator,
  // which ICU treats as a warning and not an error.
  err = U_ZERO_ERROR;
  ucnv_convert(toName.c_str(), fromName.c_str(), reinterpret_cast<char*>(out.data()), need, src,
               len, &err);
  return U_SUCCESS(err);
}

// ---- The calls --------------------------------------------------------------------------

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
    // One thread has one connection to a queue manager. A second connect gets the existing id with
    // a warning, and the id is handed out even if that connection is broken and the call fails.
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

// A normal disconnect commits the open unit; on a broken connection or with the queue manager
// down, the unit is backed out. The connection is removed in both cases and the caller's handle
// made unusable, even though the second case reports a failure.
Outcome disconnect(Int* hconn) {
  if (hconn == nullptr) return fail(VXRC_HCONN_ERROR);
  auto c = findConn(*hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  bool broken = c->state == ConnectionState::broken || c->qm->state == QueueManagerState::down;
  endConnection(c, !broken);
  *hconn = VXHC_UNUSABLE_HCONN;
  return broken ? fail(VXRC_CONNECTION_BROKEN) : Outcome{};
}

// Grants matter only if the open asks for alternate user authority and checking is switched on;
// other opens pass. The user comes from the descriptor, and either the object's own name or "*"
// must have been granted.
bool authorised(const QMgr& qm, Int options, const VXOD& od, const std::string& object) {
  if (!(options & VXOO_ALTERNATE_USER_AUTHORITY) || !qm.authorityChecking) return true;
  std::string user = text(od.AlternateUserId, 12);
  return qm.grants.count({user, object}) > 0 || qm.grants.count({user, "*"}) > 0;
}

constexpr Int kOpenOptions =
    kInputOptions | VXOO_BROWSE | VXOO_OUTPUT | VXOO_INQUIRE | VXOO_SAVE_ALL_CONTEXT |
    VXOO_PASS_IDENTITY_CONTEXT | VXOO_PASS_ALL_CONTEXT | VXOO_SET_IDENTITY_CONTEXT |
    VXOO_SET_ALL_CONTEXT | VXOO_ALTERNATE_USER_AUTHORITY | VXOO_FAIL_IF_QUIESCING;
// Context options that make sense only for a handle that puts, so qmOpen requires output with
// them.
constexpr Int kPutContextOpenOptions = VXOO_PASS_IDENTITY_CONTEXT | VXOO_PASS_ALL_CONTEXT |
                                       VXOO_SET_IDENTITY_CONTEXT | VXOO_SET_ALL_CONTEXT;

// Each step clears the lowest set bit, so 6 goes to 4 and then to 0 and the answer is 2. Used to
// refuse options of which only one may be given.
int bits(Int v) {
  int n = 0;
  for (; v != 0; v &= v - 1) ++n;
  return n;
}

// Resolves the name to a queue, checks sharing and registers a handle. The handle is built locally
// and enters the maps at the very end, so a refused open leaves no handle and no changed counts
// behind.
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
    // A blank name means the connected queue manager itself. Such a handle has no queue, which the
    // inquire and get code tests for.
    if (!name.empty() && name != qm.def.name) return fail(VXRC_UNKNOWN_OBJECT_NAME);
    if ((options & ~(VXOO_INQUIRE | VXOO_FAIL_IF_QUIESCING | VXOO_ALTERNATE_USER_AUTHORITY)) != 0)
      return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
    if (!authorised(qm, options, *od, qm.def.name)) return fail(VXRC_NOT_AUTHORIZED);
  } else if (od->ObjectType == VXOT_Q) {
    if (name.empty()) return fail(VXRC_UNKNOWN_OBJECT_NAME);
    std::string target = text(od->ObjectQMgrName, 48);
    // A queue manager name other than the connected one makes this a remote open. The queue name
    // is not looked up, and the handle can only put.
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
      // The kind decides which queue the handle works on. Options are checked against the queue
      // that was named, while counts and messages belong to the one it resolves to.
      switch (q->def.kind) {
        case QueueKind::alias: {
          QueuePtr base = findQueue(qm, q->def.baseName);
          // One level only: an alias may not lead to another alias or to a model.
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
          // A trailing star is replaced by 16 hex digits from the shared counter, and the result
          // is cut to the 48 characters of a name. A prefix of up to 32 characters keeps all the
          // digits.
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
          // The queue exists from here on. It has no openers yet, so the sharing test further down
          // cannot refuse this open and leave an orphan queue behind.
          qm.queues[dyn] = created;
          h->queue = created;
          h->name = dyn;
          h->createdTemporary = created->definitionType == VXQDT_TEMPORARY_DYNAMIC;
          // The caller learns the generated name from its own descriptor.
          pad(od->ObjectName, 48, dyn, '\0');
          break;
        }
        case QueueKind::remote:
          // Input and browse are refused, but inquire is allowed here, unlike for an open that
          // names another queue manager.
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
    // For an alias the counts are those of the base queue, so opens through different names still
    // exclude one another.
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

// The options are checked completely before anything changes, and a failed close leaves the handle
// open. Only a dynamic queue opened directly can be deleted this way.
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
    // Uncommitted messages are still in the list, so they too keep a plain delete from going
    // ahead. The purge option skips this test.
    if (options == VXCO_DELETE && !h->queue->messages.empty()) return fail(VXRC_Q_NOT_EMPTY);
    // Runs before closeHandle, which then finds the queue marked deleted and only lowers its
    // counts.
    if (!h->queue->deleted) removeQueue(*h->qm, h->queue);
  }
  closeHandle(h);
  *hobj = VXHO_UNUSABLE_HOBJ;
  return {};
}

Int queueType(const Handle& h) {
  // The way the handle was opened comes before the kind of its queue, because an alias handle
  // points at the base and a remote handle at the transmission store.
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

// Counts committed messages only, unlike the depth qmInquire reports, which includes uncommitted
// puts and gets. With three committed messages and one uncommitted put this gives 3 and the
// inquiry gives 4.
std::int32_t visibleDepth(const Queue& q) {
  Int n = 0;
  for (auto& m : q.messages)
    if (m.state == MessageState::committed) ++n;
  return n;
}

// Answers are gathered in local buffers, in selector order, and copied out only when all of them
// are valid and fit. A failed inquiry therefore leaves the caller's arrays as they were.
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
    // Adds exactly w characters, padded with blanks or cut. The character answers run together
    // without separators, so the caller splits them by these widths.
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
          // These selectors are real but belong to queues, hence a different reason from the
          // unknown ones below.
          return fail(VXRC_SELECTOR_NOT_FOR_TYPE);
        default:
          return fail(VXRC_SELECTOR_ERROR);
      }
    }
    const Queue& q = *h->queue;
    Int type = queueType(*h);
    // Cluster queues answer the same selectors as local ones.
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
  // Larger arrays than needed are fine; the elements past the answers are not written.
  if (static_cast<std::size_t>(intCount) < intOut.size()) return fail(VXRC_INT_ATTR_COUNT_ERROR);
  if (static_cast<std::size_t>(charLength) < charOut.size())
    return fail(VXRC_CHAR_ATTR_LENGTH_ERROR);
  std::copy(intOut.begin(), intOut.end(), ints);
  if (!charOut.empty()) std::memcpy(chars, charOut.data(), charOut.size());
  return {};
}

// Expiry counts tenths of a second from the put, so 50 lasts 5,000,000 microseconds and the
// message is gone at exactly that age. Zero or less means that it does not expire.
bool expired(const Message& m, std::int64_t at) {
  return m.md.Expiry > 0 && at >= m.putTime + static_cast<std::int64_t>(m.md.Expiry) * 100000;
}

// The Expiry a get reports: what is left of it, in whole tenths of a second.
Int remainingExpiry(const Message& m, std::int64_t at) {
  // With an Expiry of 50 and 1.25 seconds gone, twelve full tenths are taken off and 38 is
  // reported. The result does not drop below 1, because zero and negative values stand for a
  // message without expiry.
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

// Uncommitted members do not count, so a group that is still being put or taken in some unit looks
// incomplete.
bool visibleMember(const Message& m, const std::uint8_t* groupId) {
  return m.state == MessageState::committed && inLogicalUnit(m.md) &&
         std::memcmp(m.md.GroupId, groupId, 24) == 0;
}

// Searches the whole list and answers end when there is no such member. Sequence and offset
// together identify one piece of a group.
MessageIt findMember(Queue& q, const std::uint8_t* groupId, Int seq, Int offset) {
  return std::find_if(q.messages.begin(), q.messages.end(), [&](const Message& m) {
    return visibleMember(m, groupId) && m.md.MsgSeqNumber == seq && m.md.Offset == offset;
  });
}

// The committed segments of logical message seq of a group, in offset order: true when they are
// all there, up to the last segment (or the one message, if it is not segmented).
bool segmentsOf(Queue& q, const std::uint8_t* groupId, Int seq, std::vector<MessageIt>& out) {
  out.clear();
  // Each segment must start where the one before it ended. Segments of 100, 100 and 50 bytes are
  // looked for at offsets 0, 100 and 200, and a gap makes the answer false, with out holding what
  // was found up to there.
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
  // Segments outside a group still share a group id, and they form the single logical message
  // number 1.
  if (!grouped(member.md)) return segmentsOf(q, groupId, 1, taken);
  Int last = 0;
  for (auto& m : q.messages)
    if (visibleMember(m, groupId) && (m.md.MsgFlags & VXMF_LAST_MSG_IN_GROUP))
      last = std::max(last, m.md.MsgSeqNumber);
  // Without a visible message flagged as the last, the size of the group is unknown, so it cannot
  // be complete.
  if (last < 1) return false;
  for (Int seq = 1; seq <= last; ++seq)
    if (!segmentsOf(q, groupId, seq, taken)) return false;
  return true;
}

constexpr Int kGetOptions =
    VXGMO_WAIT | VXGMO_SYNCPOINT | VXGMO_NO_SYNCPOINT | VXGMO_BROWSE_FIRST | VXGMO_BROWSE_NEXT |
    VXGMO_ACCEPT_TRUNCATED_MSG | VXGMO_SYNCPOINT_IF_PERSISTENT | VXGMO_FAIL_IF_QUIESCING |
    VXGMO_CONVERT | VXGMO_LOGICAL_ORDER | VXGMO_COMPLETE_MSG | VXGMO_ALL_MSGS_AVAILABLE;

// Finds a message, waiting if asked, then fills the caller's structures and lastly removes or
// reserves what it took. The lock is passed in because a wait has to release it. Everything the
// handle and the queue remember changes after the truncation test, so a get that fails there
// leaves the message and the handle's position as they were, though the buffer and descriptor have
// been filled.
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
  // A browse takes nothing, so sync point options make no sense with it, and the two browse
  // directions exclude each other.
  if ((options & ~kGetOptions) != 0 || browse == (VXGMO_BROWSE_FIRST | VXGMO_BROWSE_NEXT) ||
      ((options & VXGMO_SYNCPOINT) && (options & VXGMO_NO_SYNCPOINT)) ||
      (browse && (options & (VXGMO_SYNCPOINT | VXGMO_SYNCPOINT_IF_PERSISTENT))))
    return fail(VXRC_OPTIONS_ERROR);
  if (!h->queue) return fail(VXRC_OPTION_NOT_VALID_FOR_TYPE);
  if (browse && !(h->options & VXOO_BROWSE)) return fail(VXRC_NOT_OPEN_FOR_BROWSE);
  if (!browse && !(h->options & kInputOptions)) return fail(VXRC_NOT_OPEN_FOR_INPUT);
  // A version 1 structure has no match options, and then both ids are used for matching.
  Int match = gmo->Version >= 2 ? gmo->MatchOptions : VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID;
  if ((match & ~(VXMO_MATCH_MSG_ID | VXMO_MATCH_CORREL_ID)) != 0) return fail(VXRC_OPTIONS_ERROR);
  // An id of zero bytes in the descriptor matches any message, even when matching on it was asked
  // for.
  bool byMsgId = (match & VXMO_MATCH_MSG_ID) && !allZero(md->MsgId, 24);
  bool byCorrelId = (match & VXMO_MATCH_CORREL_ID) && !allZero(md->CorrelId, 24);
  std::uint8_t msgId[24], correlId[24];
  // Copied up front, so each new scan after a wait compares with the ids given at the start of the
  // call.
  std::memcpy(msgId, md->MsgId, 24);
  std::memcpy(correlId, md->CorrelId, 24);
  // Browses keep their physical cursor; logical order applies to gets that take messages.
  bool logicalOrder = (options & VXGMO_LOGICAL_ORDER) && !browse;
  bool completeMsg = options & VXGMO_COMPLETE_MSG;
  bool allAvailable = options & VXGMO_ALL_MSGS_AVAILABLE;

  Int wait = gmo->WaitInterval;
  bool waits = (options & VXGMO_WAIT) && wait != 0;
  // The interval is in milliseconds and the hooked clock in microseconds, so 500 adds 500,000.
  // This deadline follows the hook; the one below limits the real time spent blocked, in case the
  // hooked clock stands still.
  std::int64_t deadline = now() + static_cast<std::int64_t>(wait) * 1000;
  auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  QueuePtr q = h->queue;
  // Settled once for the whole call. A browse-next without a cursor starts at the front of the
  // queue like a browse-first.
  bool fromStart = (options & VXGMO_BROWSE_FIRST) || !h->hasCursor;

  MessageIt found;
  std::vector<MessageIt> taken;
  std::int64_t at = 0;
  for (;;) {
    if (q->deleted) return fail(VXRC_Q_DELETED);
    at = now();
    for (auto it = q->messages.begin(); it != q->messages.end();) {
      // Expired messages are dropped on each scan, but only committed ones: an uncommitted message
      // is still referred to by an iterator in some connection's pending list.
      if (it->state == MessageState::committed && expired(*it, at))
        it = q->messages.erase(it);
      else
        ++it;
    }
    found = q->messages.end();
    // The ids to match play no part in this branch. The position saved by the previous get alone
    // decides what is taken next.
    if (logicalOrder && h->inGroup) {
      // Inside a group only its next message (or segment) will do.
      found = findMember(*q, h->groupId, h->groupSeq, h->groupOffset);
      if (found != q->messages.end() && completeMsg && segmented(found->md) &&
          !segmentsOf(*q, h->groupId, h->groupSeq, taken))
        found = q->messages.end();
    } else {
      for (auto it = q->messages.begin(); it != q->messages.end(); ++it) {
        bool candidate = it->state == MessageState::committed;
        // The list runs from high to low priority and by rising seq within one, so what lies
        // beyond the cursor has a lower priority, or the same one and a later seq. After a message
        // of priority 5 and seq 20, a 5 with seq 21 qualifies and so does a 4 with seq 3.
        if (candidate && browse && !fromStart)
          candidate = it->md.Priority < h->cursorPriority ||
                      (it->md.Priority == h->cursorPriority && it->seq > h->cursorSeq);
        if (candidate && byMsgId) candidate = std::memcmp(it->md.MsgId, msgId, 24) == 0;
        if (candidate && byCorrelId) candidate = std::memcmp(it->md.CorrelId, correlId, 24) == 0;
        if (candidate && inLogicalUnit(it->md)) {
          // Outside a group, logical order may only begin at the first segment of the first
          // message.
          if (logicalOrder && (it->md.MsgSeqNumber != 1 || it->md.Offset != 0)) candidate = false;
          // A joined message is collected from its first segment on, so the later segments cannot
          // start one.
          if (completeMsg && segmented(it->md) && it->md.Offset != 0) candidate = false;
          // The check for the whole group comes late because it searches the queue again for each
          // member.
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
    // A get without a wait, or with an interval of zero, fails after one scan. A negative interval
    // has no deadline and ends only through a message or a refusal.
    if (!waits || (wait > 0 && now() >= deadline)) return fail(VXRC_NO_MSG_AVAILABLE);
    ++S().waiting;
    S().changed.notify_all();  // for waitForWaitingGets
    bool timedOut = false;
    if (wait < 0)
      S().changed.wait(lock);
    else
      timedOut = S().changed.wait_until(lock, realDeadline) == std::cv_status::timeout;
    // Lowered before the returns below, so the number of waiting gets stays right when the call
    // fails.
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
  // The segments are collected again for the message finally chosen, since the scan may have used
  // the same vector for candidates it then turned down.
  if (joined) {
    segmentsOf(*q, found->md.GroupId, found->md.MsgSeqNumber, taken);
  } else {
    taken.assign(1, found);
  }
  Message& m = *found;
  // Works on a copy, because the stored descriptor must keep its original values in case the
  // message is backed out or was only browsed.
  VXMD out = m.md;
  out.Expiry = remainingExpiry(m, at);
  std::vector<std::uint8_t> body;
  if (joined) {
    out.MsgFlags = 0;
    for (MessageIt p : taken) {
      body.insert(body.end(), p->body.begin(), p->body.end());
      // Flags of all segments are combined, so a group flag on one of them survives. The segment
      // flags are then cleared and the offset set to zero, because the caller gets one whole
      // message.
      out.MsgFlags |= p->md.MsgFlags;
      out.Expiry = std::min(out.Expiry, remainingExpiry(*p, at));
    }
    out.MsgFlags &= ~kSegmentFlags;
    out.Offset = 0;
  }
  // May point straight into the stored message, so everything that reads it has to be done before
  // the message is erased at the end.
  const std::vector<std::uint8_t>* data = joined ? &body : &m.body;
  std::vector<std::uint8_t> converted;
  Outcome result;
  if ((options & VXGMO_CONVERT) && !tUnconverted &&
      std::memcmp(m.md.Format, VXFMT_STRING, 8) == 0) {
    // The caller's descriptor names the target CCSID, and the special queue manager value is
    // resolved on both sides before they are compared. Equal CCSIDs need no conversion.
    Int to = md->CodedCharSetId == VXCCSI_Q_MGR ? h->qm->def.codedCharSetId : md->CodedCharSetId;
    Int from =
        m.md.CodedCharSetId == VXCCSI_Q_MGR ? h->qm->def.codedCharSetId : m.md.CodedCharSetId;
    if (to != from) {
      // If conversion fails, the caller still gets the message, unconverted and with its own
      // CCSID, together with a warning.
      if (!convert(from, to, data->data(), data->size(), converted)) {
        result = warn(VXRC_NOT_CONVERTED);
      } else if (converted.size() > static_cast<std::size_t>(bufferLength) &&
                 data->size() <= static_cast<std::size_t>(bufferLength)) {
        // The original is returned when it fits and the converted text does not: 100 bytes that
        // grow to 150 stay unconverted in a buffer of 120. In a buffer of 80 neither fits, so the
        // converted text is used and handled as truncated.
        result = warn(VXRC_CONVERTED_MSG_TOO_BIG);
      } else {
        data = &converted;
        out.CodedCharSetId = to;
        out.Encoding = md->Encoding;
      }
    }
  }
  out.Version = md->Version;
  // A caller with a version 1 descriptor gets no more than that version holds; writing the full
  // structure would run past its end.
  std::size_t mdLength = md->Version == 1 ? kMdVersion1Length : sizeof(VXMD);
  std::size_t copied = std::min(data->size(), static_cast<std::size_t>(bufferLength));
  if (copied > 0) std::memcpy(buffer, data->data(), copied);
  *dataLength = static_cast<Int>(data->size());
  std::memcpy(md, &out, mdLength);
  // The version 1 structure ends before these fields, so they are written only for version 2.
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
    // Returning here keeps the message on the queue. The full length has already been reported, so
    // the caller can retry with a larger buffer.
    if (!(options & VXGMO_ACCEPT_TRUNCATED_MSG)) return fail(VXRC_TRUNCATED_MSG_FAILED);
    result = warn(VXRC_TRUNCATED_MSG_ACCEPTED);
  }
  if (browse) {
    h->hasCursor = true;
    // Stores values rather than the iterator, since the browsed message may be gone by the next
    // browse.
    h->cursorPriority = m.md.Priority;
    h->cursorSeq = m.seq;
    return result;
  }
  if (h->options & VXOO_SAVE_ALL_CONTEXT) {
    h->hasContext = true;
    // Takes the stored descriptor and not the adjusted copy. For a joined message it is that of
    // the first segment.
    h->context = m.md;
  }
  if (logicalOrder) {
    // Where the next logical-order get on this handle has to continue.
    const VXMD& lastTaken = taken.back()->md;
    // Segments come before the group: as long as the logical message is unfinished, the next piece
    // has the same sequence number. A segment at offset 100 with 100 bytes makes the next get look
    // for offset 200.
    if (segmented(lastTaken) && !(lastTaken.MsgFlags & VXMF_LAST_SEGMENT)) {
      h->inGroup = true;
      std::memcpy(h->groupId, lastTaken.GroupId, 24);
      h->groupSeq = lastTaken.MsgSeqNumber;
      h->groupOffset = lastTaken.Offset + static_cast<Int>(taken.back()->body.size());
    } else if (grouped(lastTaken) && !(lastTaken.MsgFlags & VXMF_LAST_MSG_IN_GROUP)) {
      h->inGroup = true;
      std::memcpy(h->groupId, lastTaken.GroupId, 24);
      // The logical message is finished but the group is not, so the next one starts at offset 0
      // with the following number.
      h->groupSeq = lastTaken.MsgSeqNumber + 1;
      h->groupOffset = 0;
    } else {
      h->inGroup = false;
    }
  }
  // Decided once, from the first message taken, so the segments of a joined message are either all
  // under sync point or all removed at once. It also has to be read before the loop, which may
  // erase that message.
  bool syncpoint = (options & VXGMO_SYNCPOINT) || ((options & VXGMO_SYNCPOINT_IF_PERSISTENT) &&
                                                   m.md.Persistence == VXPER_PERSISTENT);
  for (MessageIt p : taken) {
    if (syncpoint) {
      // The message stays in the list, hidden from other gets by its state, until settle removes
      // or restores it.
      p->state = MessageState::uncommittedGet;
      c->pending.push_back({q, p});
    } else {
      q->messages.erase(p);
    }
  }
  return result;
}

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

// The accounting token is binary and therefore zeroed, while the text fields are padded with
// blanks.
void supplyIdentity(VXMD& md, const QMgr& qm) {
  pad(md.UserIdentifier, 12, qm.def.userIdentifier);
  std::memset(md.AccountingToken, 0, sizeof md.AccountingToken);
  pad(md.ApplIdentityData, 32, "");
}

// The put date and time come from the hooked clock, so they are under a test's control.
void supplyOrigin(VXMD& md, const QMgr& qm) {
  md.PutApplType = qm.def.applicationType;
  pad(md.PutApplName, 28, qm.def.applicationName);
  putStamp(now(), md.PutDate, md.PutTime);
  pad(md.ApplOriginData, 4, "");
}

// Checks everything first, then builds the stored descriptor, returns the chosen values to the
// caller and files the message. No refusal comes after the first id is drawn, so a failed put uses
// up no id or sequence number and leaves the caller's descriptor alone.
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
  // At most one context option may be given, and sync point cannot be both asked for and declined.
  // With neither, the put takes effect at once.
  if ((options & ~kPutOptions) != 0 || bits(options & kPutContextOptions) > 1 ||
      ((options & VXPMO_SYNCPOINT) && (options & VXPMO_NO_SYNCPOINT)))
    return fail(VXRC_OPTIONS_ERROR);
  if (!(h->options & VXOO_OUTPUT)) return fail(VXRC_NOT_OPEN_FOR_OUTPUT);
  QueuePtr q = h->queue;
  if (q->deleted) return fail(VXRC_Q_DELETED);
  const QueueDefinition& def = q->def;
  if (bufferLength > def.maxMessageLength) return fail(VXRC_MSG_TOO_BIG_FOR_Q);
  // The limit is compared with all messages in the list, uncommitted ones included. Puts through a
  // remote handle go to the transmission store without a depth limit.
  if (!h->remote && static_cast<Int>(q->messages.size()) >= def.maxDepth) return fail(VXRC_Q_FULL);
  Outcome result;
  Int priority = md->Priority;
  // The queue's default replaces the special value before the range is checked, so a default above
  // 9 is lowered with a warning as well.
  if (priority == VXPRI_PRIORITY_AS_Q_DEF) priority = def.defaultPriority;
  if (priority < 0) return fail(VXRC_PRIORITY_ERROR);
  if (priority > 9) {
    priority = 9;
    result = warn(VXRC_PRIORITY_EXCEEDS_MAXIMUM);
  }
  Int persistence = md->Persistence;
  if (persistence == VXPER_PERSISTENCE_AS_Q_DEF) persistence = def.defaultPersistence;
  if (persistence != VXPER_NOT_PERSISTENT && persistence != VXPER_PERSISTENT)
    return fail(VXRC_PERSISTENCE_ERROR);

  VXMD stored{};
  // Reads no further than the caller's version reaches. Messages are held as version 2, so the
  // fields a version 1 caller lacks are given values for an unsegmented first message.
  std::memcpy(&stored, md, md->Version == 1 ? kMdVersion1Length : sizeof(VXMD));
  if (md->Version == 1) {
    stored.MsgSeqNumber = 1;
    stored.OriginalLength = VXOL_UNDEFINED;
  }
  stored.Version = VXMD_VERSION_2;
  const QMgr& qm = *h->qm;
  // Passing context needs a handle on this connection that has saved one from an earlier get. With
  // identity only, the origin is filled in as for an ordinary put.
  if (options & (VXPMO_PASS_ALL_CONTEXT | VXPMO_PASS_IDENTITY_CONTEXT)) {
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
    // A blank structure is prepared and copied over both parts, so no context field of the
    // caller's descriptor gets through.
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
  // Done on the stored copy. The id is then written back, so the caller can use it to match a
  // reply or find the message again.
  if ((options & VXPMO_NEW_MSG_ID) || allZero(stored.MsgId, 24)) newId(qm, stored.MsgId);
  if (options & VXPMO_NEW_CORREL_ID) newId(qm, stored.CorrelId);
  stored.Priority = priority;
  stored.Persistence = persistence;
  // A descriptor reused from an earlier get may carry a count, and a new message must start
  // without one.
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
  // Taken even for a put under sync point, so a message keeps its place by when it was put and not
  // by when it was committed.
  m.seq = S().nextSeq++;
  m.putTime = now();
  m.remoteQm = h->remoteQm;
  m.remoteQ = h->remoteQ;
  m.state = (options & VXPMO_SYNCPOINT) ? MessageState::uncommittedPut : MessageState::committed;
  // Highest priority first, put order within a priority.
  auto at = q->messages.end();
  while (at != q->messages.begin() && std::prev(at)->md.Priority < priority) --at;
  // With 9, 5, 5 and 2 on the queue, a new 5 steps back over the 2 and lands after the second 5.
  // The browse cursor relies on this order. The returned iterator goes into the pending list for a
  // put under sync point.
  auto it = q->messages.insert(at, std::move(m));
  if (options & VXPMO_SYNCPOINT)
    c->pending.push_back({q, it});
  else
    S().changed.notify_all();
  return result;
}

// Only opens a unit explicitly; puts and gets under sync point join the pending list whether or
// not this was called.
Outcome qmBegin(Int hconn, VXBO* bo) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, false)) return fail(rc);
  if (bo == nullptr || !isStruct(bo->StrucId, VXBO_STRUC_ID) || bo->Version < 1)
    return fail(VXRC_BO_ERROR);
  if (bo->Options != VXBO_NONE) return fail(VXRC_OPTIONS_ERROR);
  // Units do not nest, and pending work without an earlier begin also counts as one in progress.
  if (c->unitOpen || !c->pending.empty()) return fail(VXRC_UOW_IN_PROGRESS);
  c->unitOpen = true;
  return {};
}

// Common to commit and back-out. With nothing pending it succeeds and still closes a unit that
// begin had opened.
Outcome syncPoint(Int hconn, bool commit) {
  auto c = findConn(hconn);
  if (!c) return fail(VXRC_HCONN_ERROR);
  if (Int rc = stateRefusal(*c, false)) return fail(rc);
  settle(*c, commit);
  return {};
}

// Runs one call under the lock: the record entry, the fault table, then the call.
template <typename Call>
void run(CallRecord& r, Int options, const std::vector<Int>& selectors, Int* cc, Int* rc,
         Int* dataLength, Call&& call) {
  // A matching fault answers in place of the call, or after it if the rule says to perform it; in
  // that case the effects of the call stay but its own outcome is replaced by the rule's. The
  // outcome is then written both to the caller and to the record.
  Outcome o;
  if (const FaultRule* f = matchFault(r.call, r.hconn, r.queue, options, selectors)) {
    // Copied, because the call below may wait and release the lock, and another thread could then
    // add or clear faults and leave the pointer dangling.
    FaultRule rule = *f;
    if (rule.performCall) {
      // Set just around the call and per thread, so gets that run on other threads in the meantime
      // still convert.
      tUnconverted = rule.unconverted;
      call();
      tUnconverted = false;
    }
    o = {rule.compCode, rule.reason};
    if (rule.dataLength && dataLength) *dataLength = *rule.dataLength;
  } else {
    o = call();
  }
  // Null output pointers are tolerated here; the record receives the codes in any case.
  if (cc) *cc = o.cc;
  if (rc) *rc = o.rc;
  r.compCode = o.cc;
  r.reason = o.rc;
  if (dataLength) r.dataLength = *dataLength;
}

// Looks up the object's name now, since a close would make the handle unknown by the time the
// entry is stored.
CallRecord newRecord(const char* call, Int hconn, Int hobj) {
  CallRecord r;
  r.call = call;
  r.thread = std::this_thread::get_id();
  r.hconn = hconn;
  r.hobj = hobj;
  r.queue = handleName(hobj);
  return r;
}

}  // namespace

// ---- The VX calls -------------------------------------------------------------------------

extern "C" {

// A null function brings back the system clock. Waiting gets are woken afterwards, because their
// deadline may already have passed on the new clock.
void vxSetClock(std::int64_t (*nowMicroseconds)()) {
  gClock.store(nowMicroseconds ? nowMicroseconds : &systemNow);
  vxClockMoved();
}

// To be called after a hooked clock has advanced: a blocked get notices the new time only when it
// is woken. It takes the state mutex, so the clock function itself must not call it.
void vxClockMoved() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().changed.notify_all();
}

void VXCONN(const char* QMgrName, Int* Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXCONN", -1, -1);
  // For a connect, the queue field of the record holds the queue manager's name, and a fault
  // rule's queue filter is compared with that.
  r.queue = text(QMgrName, 48);
  run(r, 0, {}, CompCode, Reason, nullptr,
      [&] { return connect(QMgrName, nullptr, false, Hconn, r); });
  record(std::move(r));
}

void VXCONNX(const char* QMgrName, VXCNO* ConnectOpts, Int* Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXCONNX", -1, -1);
  r.queue = text(QMgrName, 48);
  if (ConnectOpts) {
    r.cno = *ConnectOpts;
    r.options = ConnectOpts->Options;
  }
  run(r, r.options, {}, CompCode, Reason, nullptr,
      [&] { return connect(QMgrName, ConnectOpts, true, Hconn, r); });
  record(std::move(r));
}

void VXDISC(Int* Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // A null handle is recorded as -1, and disconnect itself then reports the error.
  CallRecord r = newRecord("VXDISC", Hconn ? *Hconn : -1, -1);
  run(r, 0, {}, CompCode, Reason, nullptr, [&] { return disconnect(Hconn); });
  record(std::move(r));
}

void VXOPEN(Int Hconn, VXOD* ObjDesc, Int Options, Int* Hobj, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXOPEN", Hconn, -1);
  r.options = Options;
  if (ObjDesc) {
    // The descriptor has three versions with three lengths, and the copy for the record must not
    // read past the one the caller has.
    copyIn(r.od, ObjDesc,
           ObjDesc->Version >= VXOD_VERSION_3 ? sizeof(VXOD)
           : ObjDesc->Version == 2            ? offsetof(VXOD, AlternateSecurityId)
                                              : kOdVersion1Length);
    // This is the name as the caller gave it. For a model queue the record therefore shows the
    // model, and the generated name appears in the output copy below.
    r.queue = text(ObjDesc->ObjectName, 48);
  }
  run(r, Options, {}, CompCode, Reason, nullptr,
      [&] { return qmOpen(Hconn, ObjDesc, Options, Hobj); });
  if (ObjDesc) {
    // Starts from the input copy and replaces the object name, the one field that an open writes.
    // Reading the caller's structure in full again could go past its end.
    r.odOut = *r.od;
    std::memcpy(r.odOut->ObjectName, ObjDesc->ObjectName, 48);
  }
  if (Hobj && r.compCode != VXCC_FAILED) r.hobj = *Hobj;
  record(std::move(r));
}

void VXCLOSE(Int Hconn, Int* Hobj, Int Options, Int* CompCode, Int* Reason) {
  // The handle value is taken now because a successful close overwrites it.
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXCLOSE", Hconn, Hobj ? *Hobj : -1);
  r.options = Options;
  run(r, Options, {}, CompCode, Reason, nullptr, [&] { return qmClose(Hconn, Hobj, Options); });
  record(std::move(r));
}

void VXINQ(Int Hconn, Int Hobj, Int SelectorCount, const Int* Selectors, Int IntAttrCount,
           Int* IntAttrs, Int CharAttrLength, char* CharAttrs, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXINQ", Hconn, Hobj);
  // The same bound as in qmInquire, so a bad count is not used to read the selectors; the call
  // then reports it. A fault rule can match on one of these selectors.
  if (Selectors && SelectorCount > 0 && SelectorCount <= 256)
    r.selectors.assign(Selectors, Selectors + SelectorCount);
  r.bufferLength = CharAttrLength;
  run(r, 0, r.selectors, CompCode, Reason, nullptr, [&] {
    return qmInquire(Hconn, Hobj, SelectorCount, Selectors, IntAttrCount, IntAttrs, CharAttrLength,
                     CharAttrs);
  });
  // The output arrays are recorded only after a clean success, since a failed inquiry writes
  // nothing to them.
  if (r.compCode == VXCC_OK) {
    if (IntAttrs && IntAttrCount > 0) r.intAttrs.assign(IntAttrs, IntAttrs + IntAttrCount);
    if (CharAttrs && CharAttrLength > 0) r.charAttrs.assign(CharAttrs, CharAttrLength);
  }
  record(std::move(r));
}

void VXGET(Int Hconn, Int Hobj, VXMD* MsgDesc, VXGMO* GetMsgOpts, Int BufferLength, void* Buffer,
           Int* DataLength, Int* CompCode, Int* Reason) {
  vx::detail::get("VXGET", Hconn, Hobj, MsgDesc, GetMsgOpts, BufferLength, Buffer, DataLength,
                  nullptr, CompCode, Reason);
}

void VXPUT(Int Hconn, Int Hobj, VXMD* MsgDesc, VXPMO* PutMsgOpts, Int BufferLength,
           const void* Buffer, Int* CompCode, Int* Reason) {
  vx::detail::put("VXPUT", Hconn, Hobj, MsgDesc, PutMsgOpts, BufferLength, Buffer, nullptr,
                  CompCode, Reason);
}

void VXBEGIN(Int Hconn, VXBO* BeginOptions, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXBEGIN", Hconn, -1);
  if (BeginOptions) {
    r.bo = *BeginOptions;
    r.options = BeginOptions->Options;
  }
  run(r, r.options, {}, CompCode, Reason, nullptr, [&] { return qmBegin(Hconn, BeginOptions); });
  record(std::move(r));
}

// Passes no structure; commit recognises this call by its name and does not ask for one.
void VXCMIT(Int Hconn, Int* CompCode, Int* Reason) {
  vx::detail::commit("VXCMIT", Hconn, nullptr, CompCode, Reason);
}

// Backs out through the same syncPoint as a commit, so both follow the same connection checks.
void VXBACK(Int Hconn, Int* CompCode, Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXBACK", Hconn, -1);
  run(r, 0, {}, CompCode, Reason, nullptr, [&] { return syncPoint(Hconn, false); });
  record(std::move(r));
}

void VXXCNVC(Int Hconn, Int Options, Int SourceCCSID, Int SourceLength, const char* SourceBuffer,
             Int TargetCCSID, Int TargetLength, char* TargetBuffer, Int* DataLength, Int* CompCode,
             Int* Reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord("VXXCNVC", Hconn, -1);
  r.options = Options;
  r.bufferLength = TargetLength;
  if (SourceBuffer && SourceLength > 0) r.data.assign(SourceBuffer, SourceBuffer + SourceLength);
  run(r, Options, {}, CompCode, Reason, DataLength, [&]() -> Outcome {
    auto c = findConn(Hconn);
    if (!c) return fail(VXRC_HCONN_ERROR);
    if (Int rc = stateRefusal(*c, false)) return fail(rc);
    if (SourceLength < 0 || (SourceLength > 0 && SourceBuffer == nullptr))
      return fail(VXRC_SOURCE_LENGTH_ERROR);
    if (TargetLength < 0 || (TargetLength > 0 && TargetBuffer == nullptr))
      return fail(VXRC_TARGET_LENGTH_ERROR);
    if (DataLength == nullptr) return fail(VXRC_DATA_LENGTH_ERROR);
    Int qmCcsid = c->qm->def.codedCharSetId;
    // The queue manager's own CCSID stands in for the special value, separately for source and
    // target.
    Int from = SourceCCSID == VXCCSI_Q_MGR ? qmCcsid : SourceCCSID;
    Int to = TargetCCSID == VXCCSI_Q_MGR ? qmCcsid : TargetCCSID;
    // Both are tested before the conversion so that the reason can say which side is unknown,
    // which convert's single false cannot.
    if (!knownCcsid(from)) return fail(VXRC_SOURCE_CCSID_ERROR);
    if (!knownCcsid(to)) return fail(VXRC_TARGET_CCSID_ERROR);
    std::vector<std::uint8_t> out;
    if (!convert(from, to, reinterpret_cast<const std::uint8_t*>(SourceBuffer),
                 static_cast<std::size_t>(SourceLength), out))
      return fail(VXRC_SOURCE_CCSID_ERROR);
    *DataLength = static_cast<Int>(out.size());
    // The needed length has been stored by now, so a caller whose buffer is too small learns how
    // large it must be. Nothing is written to the buffer in that case.
    if (out.size() > static_cast<std::size_t>(TargetLength))
      return fail(VXRC_CONVERTED_STRING_TOO_BIG);
    if (!out.empty()) std::memcpy(TargetBuffer, out.data(), out.size());
    return {};
  });
  record(std::move(r));
}

}  // extern "C"

// ---- Entry points shared with the internal library ----------------------------------------

namespace vx::detail {

// Common path for gets, with an optional extra structure that is checked only when given. It uses
// a unique_lock because qmGet may release the mutex while it waits; the local record is not shared
// meanwhile, so it needs no protection.
void get(const char* call, Int hconn, Int hobj, VXMD* md, VXGMO* gmo, Int bufferLength,
         void* buffer, Int* dataLength, const LGO* lgo, Int* compCode, Int* reason) {
  std::unique_lock<std::mutex> lock(S().mutex);
  CallRecord r = newRecord(call, hconn, hobj);
  copyIn(r.md, md, mdLength(md));
  if (gmo) {
    copyIn(r.gmo, gmo, gmo->Version >= VXGMO_VERSION_2 ? sizeof(VXGMO) : kGmoVersion1Length);
    r.options = gmo->Options;
  }
  if (lgo) r.lgo = *lgo;
  r.bufferLength = bufferLength;
  run(r, r.options, {}, compCode, reason, dataLength, [&]() -> Outcome {
    if (lgo && !isStruct(lgo->StrucId, LGO_STRUC_ID)) return fail(VXRC_OPTIONS_ERROR);
    return qmGet(lock, hconn, hobj, md, gmo, bufferLength, buffer, dataLength, r);
  });
  // A second copy after the call, so the record shows the descriptor both as given and as
  // returned.
  copyIn(r.mdOut, md, mdLength(md));
  record(std::move(r));
}

// Common path for puts. The message data is recorded before the call runs, so refused puts and
// those answered by a fault show what was sent as well.
void put(const char* call, Int hconn, Int hobj, VXMD* md, VXPMO* pmo, Int bufferLength,
         const void* buffer, const LPOP* lpop, Int* compCode, Int* reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord(call, hconn, hobj);
  copyIn(r.md, md, mdLength(md));
  if (pmo) {
    copyIn(r.pmo, pmo, pmo->Version >= VXPMO_VERSION_2 ? sizeof(VXPMO) : kPmoVersion1Length);
    r.options = pmo->Options;
  }
  if (lpop) r.lpop = *lpop;
  r.bufferLength = bufferLength;
  if (buffer && bufferLength > 0) {
    auto bytes = static_cast<const std::uint8_t*>(buffer);
    r.data.assign(bytes, bytes + bufferLength);
  }
  run(r, r.options, {}, compCode, reason, nullptr, [&]() -> Outcome {
    if (lpop && !isStruct(lpop->StrucId, LPOP_STRUC_ID)) return fail(VXRC_OPTIONS_ERROR);
    return qmPut(hconn, hobj, md, pmo, bufferLength, buffer);
  });
  copyIn(r.mdOut, md, mdLength(md));
  record(std::move(r));
}

// Call names other than VXCMIT must bring a valid structure, and the check runs inside the call so
// that a fault rule can still take its place.
void commit(const char* call, Int hconn, const LSO* lso, Int* compCode, Int* reason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  CallRecord r = newRecord(call, hconn, -1);
  if (lso) {
    r.lso = *lso;
    r.options = lso->Options;
  }
  run(r, r.options, {}, compCode, reason, nullptr, [&]() -> Outcome {
    if (std::string(call) != "VXCMIT" && (lso == nullptr || !isStruct(lso->StrucId, LSO_STRUC_ID)))
      return fail(VXRC_OPTIONS_ERROR);
    return syncPoint(hconn, true);
  });
  record(std::move(r));
}

}  // namespace vx::detail

// ---- Administration -----------------------------------------------------------------------

namespace vx::admin {

void reset() {
  std::lock_guard<std::mutex> lock(S().mutex);
  State& s = S();
  // Threads may still hold queues from before the reset. Marking them deleted makes a put or get
  // that reaches one stop, and going through the handles also covers the transmission stores,
  // which are in no queue map.
  for (auto& [id, h] : s.handles) {
    (void)id;
    if (h->queue) h->queue->deleted = true;
  }
  s.handles.clear();
  s.conns.clear();
  for (auto& qm : s.qmgrs)
    for (auto& [name, q] : qm->queues) {
      (void)name;
      q->deleted = true;
    }
  // The id counters, the count of waiting gets and the clock are left as they are. Blocked gets
  // lower the count themselves once they wake and find their connection gone.
  s.qmgrs.clear();
  s.record.clear();
  s.faults.clear();
  s.recording = true;
  s.changed.notify_all();
}

// A name may be defined once until the next reset. The first one defined also becomes the default
// for a connect with a blank name.
void defineQueueManager(const QueueManagerDefinition& definition) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (findQm(definition.name)) throw std::invalid_argument("queue manager exists");
  auto qm = std::make_shared<QMgr>();
  qm->def = definition;
  S().qmgrs.push_back(qm);
}

void setQueueManagerState(const std::string& qmgr, QueueManagerState state,
                          std::int32_t downReason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto qm = requireQm(qmgr);
  qm->state = state;
  qm->downReason = downReason;
  // Blocked gets must look at the new state, since stopping or going down ends their wait, and
  // quiescing does so if they asked for that.
  S().changed.notify_all();
}

void addRemoteQueueManager(const std::string& qmgr, const std::string& remote) {
  std::lock_guard<std::mutex> lock(S().mutex);
  requireQm(qmgr)->remotes.insert(remote);
}

// Queues made here keep the predefined type, so qmClose refuses to delete them; deleteQueue can.
void defineQueue(const std::string& qmgr, const QueueDefinition& definition) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto qm = requireQm(qmgr);
  if (findQueue(*qm, definition.name)) throw std::invalid_argument("queue exists");
  auto q = std::make_shared<Queue>();
  q->def = definition;
  creationStampOf(*q);
  qm->queues[definition.name] = q;
}

// Works even with open handles and pending messages: the queue is emptied and marked, and later
// calls through those handles report it as deleted. An unknown queue gives false, an unknown queue
// manager throws.
bool deleteQueue(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto qm = requireQm(qmgr);
  auto q = findQueue(*qm, queue);
  if (!q) return false;
  removeQueue(*qm, q);
  return true;
}

bool queueExists(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return findQueue(*requireQm(qmgr), queue) != nullptr;
}

// Zero means that there is no such queue.
std::int32_t definitionType(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->definitionType : 0;
}

// Date and time joined, 20 characters in all, or an empty string for an unknown queue.
std::string creationStamp(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->creationDate + q->creationTime : std::string();
}

// Affects opens made from now on; handles that are already open are not checked again.
void setAuthorityChecking(const std::string& qmgr, bool on) {
  std::lock_guard<std::mutex> lock(S().mutex);
  requireQm(qmgr)->authorityChecking = on;
}

void grant(const std::string& qmgr, const std::string& user, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  requireQm(qmgr)->grants.insert({user, queue});
}

// Waiting gets are woken so that a broken or quiescing connection ends their wait.
void setConnectionState(std::int32_t hconn, ConnectionState state) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto c = findConn(hconn);
  if (!c) throw std::invalid_argument("no such connection");
  c->state = state;
  S().changed.notify_all();
}

// Compares names, so an unknown queue manager gives 0 here where the queue functions throw.
std::int32_t connectionCount(const std::string& qmgr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  Int n = 0;
  for (auto& [id, c] : S().conns) {
    (void)id;
    if (c->qm->def.name == qmgr) ++n;
  }
  return n;
}

std::int32_t openHandleCount(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->openCount : 0;
}

// Leaves out uncommitted messages, so a put under sync point shows only after its commit.
std::int32_t depth(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? visibleDepth(*q) : 0;
}

namespace {
// Copies every message with its state, uncommitted ones too, so the list can be longer than the
// depth. The copies stay valid after the lock is released.
std::vector<StoredMessage> listOf(const Queue& q) {
  std::vector<StoredMessage> out;
  for (auto& m : q.messages) out.push_back({m.md, m.body, m.state, m.remoteQm, m.remoteQ});
  return out;
}
}  // namespace

std::vector<StoredMessage> messages(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? listOf(*q) : std::vector<StoredMessage>{};
}

// Puts for other queue managers end up here together, and the remote names on each message tell
// where it was addressed.
std::vector<StoredMessage> remoteMessages(const std::string& qmgr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return listOf(*requireQm(qmgr)->transmit);
}

// Files a committed message directly, without the checks of a put: no depth or length limit, no
// ids made, no defaults applied. The descriptor is stored as given, so its priority must be a real
// one, because the position in the list depends on it.
void putMessage(const std::string& qmgr, const std::string& queue, const VXMD& descriptor,
                const std::vector<std::uint8_t>& body) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  if (!q) throw std::invalid_argument("no queue " + queue);
  Message m;
  m.md = descriptor;
  m.body = body;
  m.seq = S().nextSeq++;
  m.putTime = now();
  auto at = q->messages.end();
  while (at != q->messages.begin() && std::prev(at)->md.Priority < descriptor.Priority) --at;
  q->messages.insert(at, std::move(m));
  S().changed.notify_all();
}

// Returns a copy, which later calls do not change.
std::vector<CallRecord> calls() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().record;
}

// An empty queue name counts the call on all queues. Only recorded calls are seen, not those made
// while recording was off or before a clear.
std::int32_t callCount(const std::string& call, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return static_cast<Int>(std::count_if(
      S().record.begin(), S().record.end(),
      [&](const CallRecord& r) { return r.call == call && (queue.empty() || r.queue == queue); }));
}

void clearCalls() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().record.clear();
}

// Switching off stops new entries and keeps the old ones; faults still apply to calls that are not
// recorded.
void setRecording(bool on) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().recording = on;
}

void addFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Counts start at zero, and the rule goes behind the existing ones, which are tried first.
  S().faults.push_back({rule, 0, 0});
}

bool waitForWaitingGets(std::int32_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(S().mutex);
  // Gives true once enough gets are blocked and false if the limit passes first. The limit runs in
  // real time, not on the hooked clock. A test can use this to be sure a get is waiting before it
  // puts the message.
  return S().changed.wait_for(lock, limit, [&] { return S().waiting >= count; });
}

// Removes the rules and their counts. A call that is already running under a fault keeps its own
// copy of the rule.
void clearFaults() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().faults.clear();
}

// Touches only the caller's memory, so it takes no lock.
void setField(char* field, std::size_t width, const std::string& value, char with) {
  pad(field, width, value, with);
}

std::string fieldText(const char* field, std::size_t width) {
  return text(field, width);
}

}  // namespace vx::admin
