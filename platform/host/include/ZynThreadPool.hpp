// A flow's thread pool: work items (ZynParameter) run on pooled threads (ZynOsThread).
//
// Contract:
// - ZynOsThread is a thread as the pool hands it to a work item. Its id is the 32-bit
//   ZynOsQuery::getThreadId() of that thread, so a Context stored under it is found again
//   under getThreadId() on the same thread, and it is the key the thread's clean-ups get.
//   Built without arguments it stands for the calling thread (tests play pooled threads so).
// - ZynParameter is a work item: run(thread) is called once, on a pooled thread. The pool never
//   deletes an item; an item deletes itself at the end of its run if it must (the input node's
//   items do, on every path out of run), so the pool touches no item after run has begun.
// - pool(item, owner, demand) asks for a thread for the item on behalf of owner (an opaque
//   pointer: the node). A non-zero answer means granted: the item is run on a pooled thread (an
//   idle one, else a new std::thread), and the caller gives the item up. 0 means refused: the
//   item stays the caller's. When no thread can be made, the std::system_error comes out of
//   the call with nothing changed, and the item stays the caller's too.
// - Capacity: the flow's "additionalInstances", shared by every owner of the pool. A demand
//   (demand non-zero) is always granted while the pool runs, and reserves one thread for the
//   owner until relinquishDemandedThread(owner): a request without demand is granted while the
//   threads in use beyond the owners' reservations, summed over all owners, are fewer than the
//   capacity. With one node per flow that gives between one and one plus capacity readers, also
//   after the demanded reader has left in favour of a granted one. Every request is refused
//   once shutdown has begun.
// - inUse(owner) counts an item from its grant until its run has returned, or thrown: an owner
//   that sees 0 knows that no pooled thread runs its code any more.
// - What escapes run (any type) is caught: an event-log error item WOX2336 "Work item ended by
//   an exception" (insert: the exception, or "unknown exception") is written, the thread is
//   counted out as usual and goes back to the pool.
// - A thread that has run an item stays in the pool, idle, for the next grant. shutdown()
//   refuses new requests, waits without limit until no item runs (the owners must have ended
//   their work: an input node's destructor waits for inUse 0), then ends every pooled thread;
//   each ending thread runs the clean-ups registered with ZynThreadManager on itself, with its
//   own id, before it ends. shutdown returns when all have ended; the destructor calls it.
//   shutdown must not be called from a pooled thread.
// - setCapacity changes the capacity for later requests (the flow sets it from its attribute).
// - Sharing: a pool is shared by all threads: the flow's host thread and its readers ask it,
//   the owners' destructors poll inUse. ZynOsThread and items are used by their own thread.
// - waitForInUse(owner, count, t) answers true as soon as inUse(owner) is count, false after t
//   milliseconds (negative: no limit): for tests, which wait on conditions rather than sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ZynException.hpp"

namespace ZynHostMessages {
constexpr std::uint32_t WorkItemFailed = zynMessageNumber(ZynSeverity::Error, 2336);
}  // namespace ZynHostMessages

class ZynOsThread {
 public:
  ZynOsThread();
  std::int32_t id() const { return iId; }

 private:
  std::int32_t iId;
};

class ZynParameter {
 public:
  virtual ~ZynParameter() = default;
  virtual int run(ZynOsThread& thread) = 0;
};

class ZynThreadPool {
 public:
  explicit ZynThreadPool(std::int32_t capacity = 0);
  ~ZynThreadPool();
  ZynThreadPool(const ZynThreadPool&) = delete;
  ZynThreadPool& operator=(const ZynThreadPool&) = delete;

  int operator()(ZynParameter* item, const void* owner, int demand);
  int inUse(const void* owner) const;
  std::int32_t capacity() const;
  void setCapacity(std::int32_t capacity);
  void relinquishDemandedThread(const void* owner);
  void shutdown();

  // Pooled threads alive, idle or running an item.
  int threadCount() const;
  bool waitForInUse(const void* owner, int count, std::int32_t milliseconds) const;

 private:
  struct Worker;
  struct Owner {
    int inUse = 0;
    bool reserved = false;
  };

  // Threads in use beyond the owners' reservations.
  int additionalInUse() const;
  void work(Worker& worker);
  static void runItem(ZynParameter* item, ZynOsThread& thread);

  mutable std::mutex iMutex;
  mutable std::condition_variable iChanged;
  // Atomic, so that a request without demand to a pool of no capacity is refused unlocked.
  std::atomic<std::int32_t> iCapacity;
  bool iStopping = false;
  std::map<const void*, Owner> iOwners;
  std::vector<std::unique_ptr<Worker>> iWorkers;
};
