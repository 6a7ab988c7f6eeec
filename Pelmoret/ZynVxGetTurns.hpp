// ZynVxGetTurns: the keyed gets' turns at the dispatch guard, the semaphore that a keyed get holds
// from its get until the dispatch has its message.
//
// A get holds the guard for the whole of a waiting slice, and a reader that gets again at once
// could keep it for ever from the others: from one whose commit others wait for, or whose last
// messages would stay uncommitted, and from a reader of another queue whose messages wait while
// this one's is empty.
//
// Rules:
//   1. A get is counted among those that wait for the guard from before the first step of its
//      lock (which may commit, and so may throw) until it has the guard, on every way out.
//   2. A slice that is to wait gives way while any get waits: it lets the guard go and takes it
//      again once every get that waited as it gave way has had it. So no get waits more than a
//      slice with the guard while another waits for it, and gets that give way to each other
//      take turns instead of passing the guard back and forth.
//   3. A get that waits on a queue it found empty is an empty wait, begun before its slice gives
//      way. A lock's first step that looks at the empty waits (a reader with work to commit
//      commits first while one waits, since its own get would find its queue empty) looks after
//      the get is counted: either that look sees the empty wait, or the slice sees the get
//      waiting and gives way to it.
//
// Threads: shared by every reader of the process; a mutex guards the count of waiting gets, the
// empty waits are an atomic count. The guard itself belongs to the reader that holds it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZynSemaphore.hpp"

class ZynVxGetTurns {
 public:
  using Guard = ZynSemaphoreBase::Semaphore;

  ZynVxGetTurns() = default;
  ZynVxGetTurns(const ZynVxGetTurns&) = delete;
  ZynVxGetTurns& operator=(const ZynVxGetTurns&) = delete;

  // Takes the guard; first() runs once this get is counted as waiting, before it waits.
  template <typename First>
  void lock(Guard& guard, First&& first) {
    Waiting waiting(*this);
    first();
    guard.lock();
  }
  void lock(Guard& guard) {
    lock(guard, [] {});
  }
  // Between the slices of one get, before one that is to wait.
  void giveWay(Guard& guard);

  // A keyed get that waits on a queue it found empty, from begin until its scope ends.
  class EmptyWait {
   public:
    explicit EmptyWait(ZynVxGetTurns& turns) : iTurns(turns) {}
    ~EmptyWait();
    EmptyWait(const EmptyWait&) = delete;
    EmptyWait& operator=(const EmptyWait&) = delete;
    void begin();

   private:
    ZynVxGetTurns& iTurns;
    bool iBegun = false;
  };
  // Some keyed get waits on an empty queue now.
  bool anyEmptyWait() const { return iEmptyWaits.load() > 0; }
  // The gets that wait for the guard now.
  std::size_t waiting() const;

 private:
  // A get counted as waiting for the guard, by the number it came with.
  class Waiting {
   public:
    explicit Waiting(ZynVxGetTurns& turns);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    ZynVxGetTurns& iTurns;
    std::uint64_t iNumber;
  };

  mutable std::mutex iMutex;
  std::condition_variable iLeft;        // a get stopped waiting
  std::vector<std::uint64_t> iWaiting;  // the numbers of the gets that wait, in order
  std::uint64_t iNext = 0;              // the next get's number
  int iGivers = 0;                      // slices that gave way and wait to take the guard again
  std::atomic<int> iEmptyWaits{0};
};
