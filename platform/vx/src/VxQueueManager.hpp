// What the queue manager's units share: its state, the clock, the field texts and look-ups, and
// the body of each call that the entry points run.
//
// One mutex guards all state, and one lock keeps every call atomic against every other. A
// waiting get waits on its queue's own condition variable, woken when a message may have come
// to that queue (a put, the end of a unit of work that touched it) and by every change that
// concerns all gets (wakeGets: the queue manager's or a connection's state, the clock, a
// deleted queue, a reset); the state's own condition variable serves waitForWaitingGets. Everything
// here that touches the state expects the caller to hold that lock.
//
// The units: VxState.cpp (state, clock, field texts, look-ups), VxFaults.cpp (fault table and
// call record), VxConversion.cpp (code pages), VxObjects.cpp (connect, open, close, inquire),
// VxGet.cpp (expiry, groups, matching, waits), VxPut.cpp (put and units of work),
// VxEntryPoints.cpp (the VX calls and the internal library's entry points), VxAdministration.cpp
// (vx::admin).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VxAdmin.hpp"
#include "VxApi.hpp"

// For this library's units only: none of it is exported, as when one unit held it all.
#pragma GCC visibility push(hidden)

namespace vx::detail {

using vx::admin::CallRecord;
using vx::admin::ConnectionState;
using vx::admin::FaultRule;
using vx::admin::MessageState;
using vx::admin::QueueDefinition;
using vx::admin::QueueKind;
using vx::admin::QueueManagerDefinition;
using vx::admin::QueueManagerState;

using Int = std::int32_t;
constexpr std::size_t kMdVersion1Length = offsetof(VXMD, GroupId);
constexpr Int kInputOptions = VXOO_INPUT_AS_Q_DEF | VXOO_INPUT_SHARED | VXOO_INPUT_EXCLUSIVE;

struct Message {
  VXMD md;
  std::vector<std::uint8_t> body;
  std::uint64_t seq = 0;
  MessageState state = MessageState::committed;
  std::int64_t putTime = 0;
  std::string remoteQm, remoteQ;
};

struct Queue {
  QueueDefinition def;
  Int definitionType = VXQDT_PREDEFINED;
  std::string creationDate, creationTime;
  std::list<Message> messages;
  // No message of the queue expires before this time (a lower bound, exact after a sweep), so
  // that a get sweeps for expired messages only when one may be there.
  std::int64_t expiresNoSoonerThan = INT64_MAX;
  std::condition_variable arrived;  // waiting gets of this queue
  // Messages that came to the queue (put outside a unit of work, or a put committed), and the
  // lowest count a waitForArrivals waits for, so that a commit wakes that wait only once it is
  // met, and not for every message.
  std::uint64_t arrivals = 0;
  std::uint64_t arrivalsWanted = UINT64_MAX;
  std::uint64_t backouts = 0;  // gets of its messages that a back-out returned to it
  // Messages put to it outside a unit of work by a connection whose unit then backed out the
  // gets it held: what they were put for comes back, and they stay as copies.
  std::uint64_t copies = 0;
  std::condition_variable counted;
  bool deleted = false;
  Int openCount = 0;
  Int inputCount = 0;  // handles open for input, exclusive ones included
  Int exclusiveCount = 0;
};
using QueuePtr = std::shared_ptr<Queue>;

// Files a message in its place on the queue: highest priority first, put order within a
// priority. The message's expiry lowers the queue's bound.
std::list<Message>::iterator fileMessage(Queue& q, Message&& m);
// A message of q became visible as a new one: counts it and wakes the waits it concerns.
void messageArrived(Queue& q);
// Wakes q's waiting gets, and a waitForArrivals whose count q's arrivals have reached.
void wakeArrivalWaits(Queue& q);

// Wakes every waiting get, whatever queue it waits on, and waitForWaitingGets.
void wakeGets();

struct QMgr {
  QueueManagerDefinition def;
  QueueManagerState state = QueueManagerState::running;
  Int downReason = VXRC_Q_MGR_NOT_AVAILABLE;
  std::map<std::string, QueuePtr> queues;
  std::set<std::string> remotes;
  bool authorityChecking = false;
  std::map<std::pair<std::string, std::string>, Int> grants;     // (user, object): authorities
  std::map<std::string, std::vector<std::uint8_t>> securityIds;  // user: 40 bytes
  QueuePtr transmit = std::make_shared<Queue>();  // puts addressed to other queue managers
};
using QMgrPtr = std::shared_ptr<QMgr>;

struct Pending {
  QueuePtr queue;
  std::list<Message>::iterator message;
};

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
  bool hasContext = false;
  VXMD context{};
  // Logical order: inside a group, the message (and segment offset) the next get must take.
  struct LogicalPosition {
    bool inGroup = false;
    std::uint8_t groupId[24] = {};
    Int groupSeq = 0;
    Int groupOffset = 0;
  };
  LogicalPosition logical;
  // Where logical order stood before the handle's first get under sync point in the open unit of
  // work: a back-out returns the handle there, so a group continues with what came back.
  std::optional<LogicalPosition> unitStart;
};
using HandlePtr = std::shared_ptr<Handle>;

struct Conn {
  Int id = 0;
  QMgrPtr qm;
  std::thread::id thread;
  ConnectionState state = ConnectionState::normal;
  bool unitOpen = false;
  std::vector<Pending> pending;
  // Since the unit of work began: whether it got under sync point, and the queues of the puts
  // outside it made after such a get (one entry a put).
  bool unitGot = false;
  std::vector<QueuePtr> putsOutside;
  std::set<Int> handles;
};
using ConnPtr = std::shared_ptr<Conn>;

struct Fault {
  FaultRule rule;
  Int seen = 0;
  Int fired = 0;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<QMgrPtr> qmgrs;  // in definition order; the first is the default
  std::map<Int, ConnPtr> conns;
  std::map<Int, HandlePtr> handles;
  Int nextConn = 1;
  Int nextHobj = 101;
  std::uint64_t nextSeq = 1;
  std::uint64_t nextId = 1;
  std::vector<CallRecord> record;
  bool recording = true;
  std::vector<Fault> faults;
  Int waiting = 0;  // gets blocked in a wait
};

// ---- State, clock, field texts and look-ups (VxState.cpp) -------------------------------

State& S();
std::int64_t now();  // microseconds, from the bound clock

std::string text(const char* field, std::size_t width);
void pad(char* field, std::size_t width, const std::string& value, char with = ' ');
bool allZero(const std::uint8_t* bytes, std::size_t n);
bool isStruct(const char* id, const char* expected);
void putStamp(std::int64_t micros, char* date, char* time);
void creationStampOf(Queue& q);
void newId(const QMgr& qm, std::uint8_t* id);

QMgrPtr findQm(const std::string& name);
QMgrPtr requireQm(const std::string& name);
QueuePtr findQueue(const QMgr& qm, const std::string& name);
Int stateRefusal(const Conn& c, bool failIfQuiescing);
ConnPtr findConn(Int hconn);
HandlePtr findHandle(Int hconn, Int hobj);
std::string handleName(Int hobj);

// ---- Faults and the record (VxFaults.cpp) -----------------------------------------------

struct Outcome {
  Int cc = VXCC_OK;
  Int rc = VXRC_NONE;
};

// Set while a fault asks the call in progress on this thread to skip conversion. A function, not
// an extern thread_local: a hidden thread_local reached from another unit cannot be linked into
// a shared object by every toolchain.
bool& unconvertedOnThisThread();

const FaultRule* matchFault(const std::string& call, Int hconn, const std::string& queue,
                            Int options, const std::vector<Int>& selectors = {});
void record(CallRecord&& r);
Outcome fail(Int rc);
Outcome warn(Int rc);

// ---- Conversion (VxConversion.cpp) ------------------------------------------------------

bool knownCcsid(Int ccsid);
bool convert(Int from, Int to, const std::uint8_t* source, std::size_t length,
             std::vector<std::uint8_t>& out);

// ---- Objects (VxObjects.cpp) ------------------------------------------------------------

Outcome connect(const char* name, VXCNO* cno, bool extended, Int* hconn, CallRecord& r);
Outcome disconnect(Int* hconn);
Outcome qmOpen(Int hconn, VXOD* od, Int options, Int* hobj);
Outcome qmClose(Int hconn, Int* hobj, Int options);
Outcome qmInquire(Int hconn, Int hobj, Int count, const Int* selectors, Int intCount, Int* ints,
                  Int charLength, char* chars);
void removeQueue(QMgr& qm, const QueuePtr& q);
std::int32_t visibleDepth(const Queue& q);
int bits(Int v);

// ---- Get (VxGet.cpp) --------------------------------------------------------------------

Outcome qmGet(std::unique_lock<std::mutex>& lock, Int hconn, Int hobj, VXMD* md, VXGMO* gmo,
              Int bufferLength, void* buffer, Int* dataLength, CallRecord& r);

// ---- Put and units of work (VxPut.cpp) --------------------------------------------------

Outcome qmPut(Int hconn, Int hobj, VXMD* md, VXPMO* pmo, Int bufferLength, const void* buffer);
Outcome qmBegin(Int hconn, VXBO* bo);
Outcome syncPoint(Int hconn, bool commit);
void settle(Conn& c, bool commit);

}  // namespace vx::detail

#pragma GCC visibility pop
