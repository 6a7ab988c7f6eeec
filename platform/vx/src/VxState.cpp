// The queue manager's state and its clock, the fixed-width field texts, and the look-ups and
// refusals every call starts with. The clock hook (VxClock.hpp) is here, beside the clock it binds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "VxClock.hpp"
#include "VxQueueManager.hpp"

using namespace vx::detail;

namespace vx::detail {

namespace {

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Atomic because vxSetClock stores it before taking the state mutex, while a call that holds the
// mutex may be reading it through now().
std::atomic<std::int64_t (*)()> gClock{&systemNow};

}  // namespace

std::int64_t now() {
  return gClock.load()();
}

// Never destroyed, so calls from other static destructors stay safe.
State& S() {
  static State* state = new State;
  return *state;
}

// ---- Text fields ------------------------------------------------------------------------

std::string text(const char* field, std::size_t width) {
  if (field == nullptr) return {};
  // The field need not be terminated: the scan stops at the first NUL or at width, then drops
  // trailing blanks only. "AB  " in a width of 4 gives "AB", and a field of blanks gives an empty
  // string.
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

// Fills the whole field first, then copies over it, so a short value is padded and a long one is
// cut at width. No terminator is written.
void pad(char* field, std::size_t width, const std::string& value, char with) {
  std::memset(field, with, width);
  std::memcpy(field, value.data(), std::min(width, value.size()));
}

bool allZero(const std::uint8_t* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

bool isStruct(const char* id, const char* expected) {
  return std::memcmp(id, expected, 4) == 0;
}

namespace {

void gmt(std::int64_t micros, std::tm& out) {
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  gmtime_r(&seconds, &out);
}

}  // namespace

// "YYYYMMDD" and "HHMMSShh".
void putStamp(std::int64_t micros, char* date, char* time) {
  std::tm t{};
  gmt(micros, t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday);
  std::memcpy(date, buf, 8);
  // The last two digits are hundredths of a second: 1234567 microseconds gives 123 % 100 = 23
  // after second 01, so "00000123".
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>((micros / 10000) % 100));
  std::memcpy(time, buf, 8);
}

void creationStampOf(Queue& q) {
  std::tm t{};
  gmt(now(), t);
  char buf[32];
  // The two trailing blanks bring the ten-character date to the 12 characters assigned below.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d  ", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday);
  q.creationDate.assign(buf, 12);
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec);
  q.creationTime.assign(buf, 8);
}

// Fills 24 bytes: a 4-byte tag, the name padded or cut to 12, and the counter with its highest
// byte first. Names that agree in their first 12 characters still get distinct ids, because all
// queue managers draw on the one counter. The increment relies on the caller's lock.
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

QMgrPtr requireQm(const std::string& name) {
  auto qm = findQm(name);
  if (!qm) throw std::invalid_argument("no queue manager " + name);
  return qm;
}

QueuePtr findQueue(const QMgr& qm, const std::string& name) {
  auto it = qm.queues.find(name);
  return it == qm.queues.end() ? nullptr : it->second;
}

// The reason a call on this connection is refused for the queue manager's or the connection's
// state, or 0.
Int stateRefusal(const Conn& c, bool failIfQuiescing) {
  if (c.state == ConnectionState::broken || c.qm->state == QueueManagerState::down)
    return VXRC_CONNECTION_BROKEN;
  // Stopping refuses the call whatever failIfQuiescing says; the two quiescing states below refuse
  // only callers that asked for it.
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
  // A handle that belongs to another connection is reported as not found, just like an unknown
  // one.
  if (it == S().handles.end() || it->second->hconn != hconn) return nullptr;
  return it->second;
}

std::string handleName(Int hobj) {
  auto it = S().handles.find(hobj);
  return it == S().handles.end() ? std::string() : it->second->name;
}

std::list<Message>::iterator fileMessage(Queue& q, Message&& m) {
  // Expiry counts tenths of a second: 50 adds 5000000 microseconds to putTime. The cast comes
  // before the multiplication because a 32-bit product would overflow from 21475 upwards.
  if (m.md.Expiry > 0)
    q.expiresNoSoonerThan = std::min(q.expiresNoSoonerThan,
                                     m.putTime + static_cast<std::int64_t>(m.md.Expiry) * 100000);
  // Walks back from the end past lower priorities and stops at an equal one, which keeps put
  // order. With 5, 3, 3 queued, a new 3 goes last and a new 4 goes right after the 5. Inserting
  // into a list leaves the iterators held in Pending valid.
  auto at = q.messages.end();
  while (at != q.messages.begin() && std::prev(at)->md.Priority < m.md.Priority) --at;
  return q.messages.insert(at, std::move(m));
}

void messageArrived(Queue& q) {
  ++q.arrivals;
  wakeArrivalWaits(q);
}

void wakeArrivalWaits(Queue& q) {
  q.arrived.notify_all();
  if (q.arrivals >= q.arrivalsWanted) {
    // Reset before waking, so later arrivals leave counted alone until a wait sets a new target.
    q.arrivalsWanted = UINT64_MAX;
    q.counted.notify_all();
  }
}

void wakeGets() {
  State& s = S();
  for (auto& qm : s.qmgrs) {
    for (auto& [name, q] : qm->queues) {
      (void)name;
      q->arrived.notify_all();
      q->counted.notify_all();
    }
    // The transmission store is not in the queues map, so the loop above does not reach it.
    qm->transmit->arrived.notify_all();
  }
  s.changed.notify_all();
}

}  // namespace vx::detail

// ---- The clock hook ---------------------------------------------------------------------

extern "C" {

void vxSetClock(std::int64_t (*nowMicroseconds)()) {
  // A null pointer brings back the system clock. The store precedes the wake-up so that woken gets
  // read the new time. vxClockMoved locks the state mutex, which is not recursive, so the caller
  // must not hold it.
  gClock.store(nowMicroseconds ? nowMicroseconds : &systemNow);
  vxClockMoved();
}

void vxClockMoved() {
  std::lock_guard<std::mutex> lock(S().mutex);
  vx::detail::wakeGets();
}
}
