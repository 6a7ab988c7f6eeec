// Administration (vx::admin): definitions and states, the messages on a queue, the call record
// and the fault table, for tests and the host program. None of it goes through the VX calls.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "VxAdmin.hpp"
#include "VxQueueManager.hpp"

using namespace vx::detail;

namespace vx::admin {

// Works directly on the state behind S(): the queue managers with their queues, the connections,
// the handles, the call record and the fault rules. A function that touches this state locks its
// one mutex for itself, so none of those may be called with the mutex held. Queue managers are
// looked up through requireQm or findQm and queues through findQueue. A question about an unknown
// queue gets false, zero or an empty value, while putMessage throws. Changes that can matter to a
// waiting get end in wakeGets or messageArrived, and the two waiting functions give up the mutex
// while they sleep.
void reset() {
  std::lock_guard<std::mutex> lock(S().mutex);
  State& s = S();
  for (auto& [id, h] : s.handles) {
    (void)id;
    // Queues are marked through the handles as well as through the queue managers, so that one
    // reachable only from an open handle is marked too. waitForArrivals looks at this flag to give
    // up.
    if (h->queue) h->queue->deleted = true;
  }
  s.handles.clear();
  s.conns.clear();
  for (auto& qm : s.qmgrs)
    for (auto& [name, q] : qm->queues) {
      (void)name;
      q->deleted = true;
    }
  // A woken thread needs the mutex to go on, so it sees the tables only after they have all been
  // emptied.
  wakeGets();
  s.qmgrs.clear();
  s.record.clear();
  s.faults.clear();
  // A test that switched recording off does not pass that on to the next one.
  s.recording = true;
}

void defineQueueManager(const QueueManagerDefinition& definition) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The name is tested before anything is built, so a duplicate throws and leaves the existing
  // queue manager as it was.
  if (findQm(definition.name)) throw std::invalid_argument("queue manager exists");
  auto qm = std::make_shared<QMgr>();
  qm->def = definition;
  S().qmgrs.push_back(qm);
}

// The reason is stored with whatever state is given, not only with down. The connections stay in
// the table when the queue manager goes down; only their units of work are settled here.
void setQueueManagerState(const std::string& qmgr, QueueManagerState state,
                          std::int32_t downReason) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto qm = requireQm(qmgr);
  qm->state = state;
  qm->downReason = downReason;
  // A queue manager that goes down breaks its connections: their units of work are backed out.
  if (state == QueueManagerState::down)
    for (auto& [id, c] : S().conns) {
      (void)id;
      if (c->qm == qm) settle(*c, false);
    }
  wakeGets();
}

void addRemoteQueueManager(const std::string& qmgr, const std::string& remote) {
  std::lock_guard<std::mutex> lock(S().mutex);
  requireQm(qmgr)->remotes.insert(remote);
}

void defineQueue(const std::string& qmgr, const QueueDefinition& definition) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto qm = requireQm(qmgr);
  if (findQueue(*qm, definition.name)) throw std::invalid_argument("queue exists");
  auto q = std::make_shared<Queue>();
  q->def = definition;
  // The stamp is set before the queue is listed, and creationStamp later reads it back.
  creationStampOf(*q);
  qm->queues[definition.name] = q;
}

// False means there was no such queue, which is no error here. Whether the queue is open is not
// asked in this function.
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

std::vector<std::string> queueNames(const std::string& qmgr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::vector<std::string> names;
  for (const auto& [name, queue] : requireQm(qmgr)->queues) {
    (void)queue;
    names.push_back(name);
  }
  return names;
}

std::int32_t definitionType(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->definitionType : 0;
}

// The date and the time are joined with nothing between them; an empty string means there is no
// such queue.
std::string creationStamp(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->creationDate + q->creationTime : std::string();
}

void setAuthorityChecking(const std::string& qmgr, bool on) {
  std::lock_guard<std::mutex> lock(S().mutex);
  requireQm(qmgr)->authorityChecking = on;
}

void grant(const std::string& qmgr, const std::string& user, const std::string& queue,
           std::int32_t authorities) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Authorities add up over calls and nothing is taken away here: granting 1 and then 4 leaves 5.
  requireQm(qmgr)->grants[{user, queue}] |= authorities;
}

void setSecurityId(const std::string& qmgr, const std::string& user,
                   const std::vector<std::uint8_t>& identifier) {
  if (identifier.size() > 40) throw std::invalid_argument("a security identifier has 40 bytes");
  std::lock_guard<std::mutex> lock(S().mutex);
  // A shorter identifier is filled with zero bytes on the right, so 28 bytes are followed by 12
  // zeros. The length test above keeps the copy inside the field.
  std::vector<std::uint8_t> field(40, 0);
  std::copy(identifier.begin(), identifier.end(), field.begin());
  requireQm(qmgr)->securityIds[user] = field;
}

void setConnectionState(std::int32_t hconn, ConnectionState state) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto c = findConn(hconn);
  if (!c) throw std::invalid_argument("no such connection");
  c->state = state;
  // The unit of work goes with the connection, at once: its gets come back with their
  // BackoutCount one higher, its puts are gone.
  if (state == ConnectionState::broken) settle(*c, false);
  // Done for every state, so that a get waiting on this connection notices the change at once
  // instead of at the end of its wait.
  wakeGets();
}

// Counts the table entries whatever their state. The name is only compared, so an unknown queue
// manager gives 0.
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

std::int32_t depth(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  // visibleDepth decides which messages count, so the result can be lower than the size of the
  // list from messages(), which holds every stored one.
  return q ? visibleDepth(*q) : 0;
}

// waitForArrivals measures against this same counter. Read it first and add what is expected: at 3
// now, with two more to come, wait for 5.
std::uint64_t arrivals(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->arrivals : 0;
}

std::uint64_t backouts(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->backouts : 0;
}

std::uint64_t copies(const std::string& qmgr, const std::string& queue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  return q ? q->copies : 0;
}

bool waitForArrivals(const std::string& qmgr, const std::string& queue, std::uint64_t count,
                     std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(S().mutex);
  // The pointer is held for the whole wait, because the queue can be deleted by another thread
  // while the mutex is released.
  QueuePtr q = findQueue(*requireQm(qmgr), queue);
  if (!q) return false;
  // The deadline is fixed once, so wake-ups that come too early do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (q->arrivals < count) {
    if (q->deleted) return false;
    // The lowest total wanted is kept: with one waiter for 5 and another for 9 the field holds 5.
    q->arrivalsWanted = std::min(q->arrivalsWanted, count);
    // An arrival can be counted between the timeout and getting the mutex back, so the counter
    // decides and not the timeout.
    if (q->counted.wait_until(lock, deadline) == std::cv_status::timeout)
      return q->arrivals >= count;
  }
  return true;
}

namespace {
// The caller must hold the mutex. Copies are returned, so the list stays valid after the mutex is
// released.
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

std::vector<StoredMessage> remoteMessages(const std::string& qmgr) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return listOf(*requireQm(qmgr)->transmit);
}

void putMessage(const std::string& qmgr, const std::string& queue, const VXMD& descriptor,
                const std::vector<std::uint8_t>& body) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto q = findQueue(*requireQm(qmgr), queue);
  if (!q) throw std::invalid_argument("no queue " + queue);
  Message m;
  m.md = descriptor;
  m.body = body;
  // The number comes from one counter shared by all queues and queue managers.
  m.seq = S().nextSeq++;
  m.putTime = now();
  // The message is filed before its arrival is announced, so that whoever is woken finds it. After
  // the move m must not be used again.
  fileMessage(*q, std::move(m));
  messageArrived(*q);
}

std::vector<CallRecord> calls() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().record;
}

// An empty queue name counts the call on every queue.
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

void setRecording(bool on) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().recording = on;
}

void addFault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The rule goes behind the earlier ones, with both of its counters at zero.
  S().faults.push_back({rule, 0, 0});
}

// Lets a test be sure that a get is really waiting before it puts a message. The mutex is free
// during the wait, so the gets can come in; at the limit the answer is whether the count is met
// then.
bool waitForWaitingGets(std::int32_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(S().mutex);
  return S().changed.wait_for(lock, limit, [&] { return S().waiting >= count; });
}

void clearFaults() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().faults.clear();
}

void setField(char* field, std::size_t width, const std::string& value, char with) {
  pad(field, width, value, with);
}

std::string fieldText(const char* field, std::size_t width) {
  return text(field, width);
}

}  // namespace vx::admin
