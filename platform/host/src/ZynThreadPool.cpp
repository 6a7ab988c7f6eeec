/*
 * Runs work items on threads that are made when no idle one exists and are kept for later items.
 * The call operator picks a worker, counts it against the item's owner and leaves the item in the
 * worker's slot; work() takes it, runs it unlocked and gives the count back. One mutex guards
 * slots and counts, and one condition variable announces hand-overs, finished items and the stop.
 */
#include "ZynThreadPool.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynWait.hpp"

struct ZynThreadPool::Worker {
  std::thread thread;
  ZynParameter* item = nullptr;  // handed over, not yet taken by the thread
  const void* owner = nullptr;
  // Stays true while the item runs, when item is already null again, so the slot is not given away
  // early.
  bool busy = false;
};

namespace {

template <class Insert>
void reportEscaped(const Insert& insert) {
  ZynLog::event(ZynLogKind::EventError, nullptr, __FILE__, __LINE__, "ZynThreadPool::runItem",
                ZynHostMessages::WorkItemFailed, "Work item ended by an exception")
      << insert;
}

}  // namespace

ZynOsThread::ZynOsThread() : iId(ZynOsQuery::getThreadId()) {}

ZynThreadPool::ZynThreadPool(std::int32_t capacity) : iCapacity(capacity) {}

ZynThreadPool::~ZynThreadPool() {
  shutdown();
}

// Needs iMutex held. A reserved owner has one thread free of charge: its 3 in use count as 2, an
// unreserved owner's 1 counts as 1, together 3. A reserved owner with none in use gives -1, which
// is skipped so that it cannot offset another's.
int ZynThreadPool::additionalInUse() const {
  int additional = 0;
  for (const auto& entry : iOwners) {
    const Owner& owner = entry.second;
    const int beyond = owner.inUse - (owner.reserved ? 1 : 0);
    if (beyond > 0) additional += beyond;
  }
  return additional;
}

int ZynThreadPool::operator()(ZynParameter* item, const void* owner, int demand) {
  if (item == nullptr) return 0;
  // What a reader asks after every message while the flow has no additional instances.
  if (demand == 0 && iCapacity.load(std::memory_order_relaxed) <= 0) return 0;
  std::lock_guard<std::mutex> lock(iMutex);
  if (iStopping) return 0;
  // Asked again under the lock, as the first look was unlocked. A non-zero demand passes whatever
  // the capacity.
  if (demand == 0 && additionalInUse() >= iCapacity) return 0;

  Worker* idle = nullptr;
  for (auto& worker : iWorkers) {
    if (!worker->busy) {
      idle = worker.get();
      break;
    }
  }
  if (idle == nullptr) {
    // Nothing is changed before the thread exists, so a thread that cannot be made refuses
    // nothing silently: the exception goes to the caller, who keeps the item.
    iWorkers.reserve(iWorkers.size() + 1);
    auto worker = std::make_unique<Worker>();
    idle = worker.get();
    // The new thread blocks on iMutex in work() until the hand-over below is complete.
    worker->thread = std::thread([this, idle] { work(*idle); });
    iWorkers.push_back(std::move(worker));
  }
  Owner& entry = iOwners[owner];
  if (demand != 0) entry.reserved = true;
  ++entry.inUse;
  idle->busy = true;
  idle->item = item;
  idle->owner = owner;
  // Workers and waitForInUse share this condition, so waking a single thread could wake the wrong
  // one.
  iChanged.notify_all();
  return 1;
}

void ZynThreadPool::runItem(ZynParameter* item, ZynOsThread& thread) {
  // An exception leaving a std::thread's function would end the process.
  try {
    item->run(thread);
  } catch (const std::exception& escaped) {
    reportEscaped(escaped);
  } catch (...) {
    reportEscaped("unknown exception");
  }
}

void ZynThreadPool::work(Worker& worker) {
  ZynOsThread thread;
  std::unique_lock<std::mutex> lock(iMutex);
  for (;;) {
    iChanged.wait(lock, [&] { return worker.item != nullptr || iStopping; });
    if (worker.item == nullptr) break;  // stopping, and nothing handed over
    // Emptied on taking, or the next wait would find the same item and run it twice.
    ZynParameter* item = std::exchange(worker.item, nullptr);
    const void* owner = worker.owner;
    lock.unlock();
    runItem(item, thread);
    lock.lock();
    auto entry = iOwners.find(owner);
    if (entry != iOwners.end() && --entry->second.inUse == 0 && !entry->second.reserved)
      iOwners.erase(entry);
    worker.busy = false;
    iChanged.notify_all();
  }
  lock.unlock();
  ZynThreadManager::instance().threadEnding(thread.id());
}

int ZynThreadPool::inUse(const void* owner) const {
  std::lock_guard<std::mutex> lock(iMutex);
  auto entry = iOwners.find(owner);
  return entry == iOwners.end() ? 0 : entry->second.inUse;
}

// Unlocked: a reader asks it for every message it gets.
std::int32_t ZynThreadPool::capacity() const {
  return iCapacity.load(std::memory_order_relaxed);
}

void ZynThreadPool::setCapacity(std::int32_t capacity) {
  std::lock_guard<std::mutex> lock(iMutex);
  iCapacity = capacity;
}

// An item still running now counts against the capacity: one in use goes from 0 additional to 1.
void ZynThreadPool::relinquishDemandedThread(const void* owner) {
  std::lock_guard<std::mutex> lock(iMutex);
  auto entry = iOwners.find(owner);
  if (entry == iOwners.end()) return;
  entry->second.reserved = false;
  if (entry->second.inUse == 0) iOwners.erase(entry);
}

void ZynThreadPool::shutdown() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    // A busy thread finishes its item before it sees the stop, so joining waits for the items.
    std::lock_guard<std::mutex> lock(iMutex);
    iStopping = true;
    workers = std::move(iWorkers);
    iChanged.notify_all();
  }
  // Joined outside the lock, which a finishing worker needs to give its count back.
  for (auto& worker : workers) worker->thread.join();
}

int ZynThreadPool::threadCount() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return static_cast<int>(iWorkers.size());
}

bool ZynThreadPool::waitForInUse(const void* owner, int count, std::int32_t milliseconds) const {
  std::unique_lock<std::mutex> lock(iMutex);
  auto reached = [&] {
    auto entry = iOwners.find(owner);
    return (entry == iOwners.end() ? 0 : entry->second.inUse) == count;
  };
  return zynWaitFor(iChanged, lock, milliseconds, reached);
}
