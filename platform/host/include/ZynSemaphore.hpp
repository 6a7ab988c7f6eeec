// Named counting semaphores and their scoped guard.
//
// Contract:
// - ZynSemaphore(name, initial, maximum): the name is a label for traces only; no owner is
//   checked (a thread may release what another acquired). Release beyond the maximum is
//   ignored.
// - acquire(t) waits up to t milliseconds, the host's convention: negative waits without
//   limit, 0 only tries. acquire() waits without limit.
// - release wakes a waiter before it lets the semaphore go: a waiter that returns from acquire
//   may destroy the semaphore at once (the last user of an object frees it), so nothing of a
//   release touches the object after a waiter can have returned. The destructor waits for a
//   release still inside.
// - waiting() counts the acquires waiting now, so that a test sees a waiter without sleeping.
// - ZynSemaphoreBase::Semaphore is the guard: it acquires at construction (or at lock) and
//   releases at destruction what it holds; lock on a guard that holds already does nothing.
// - Threads: a ZynSemaphore is shared between threads (a mutex and a condition variable guard its
//   count); any thread may acquire and release. A guard belongs to the thread that made it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ZynString.hpp"

class ZynSemaphoreBase {
 public:
  virtual ~ZynSemaphoreBase() = default;
  virtual void acquire() = 0;
  // False when the count did not become available within the time.
  virtual bool acquire(std::int32_t milliseconds) = 0;
  virtual void release() = 0;

  class Semaphore {
   public:
    explicit Semaphore(ZynSemaphoreBase& semaphore, bool lockNow = true) : iSemaphore(semaphore) {
      if (lockNow) lock();
    }
    ~Semaphore() { unlock(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    void lock() {
      if (iHeld) return;
      iSemaphore.acquire();
      iHeld = true;
    }
    void unlock() {
      if (!iHeld) return;
      iHeld = false;
      iSemaphore.release();
    }
    bool held() const { return iHeld; }

   private:
    ZynSemaphoreBase& iSemaphore;
    bool iHeld = false;
  };
};

class ZynSemaphore : public ZynSemaphoreBase {
 public:
  ZynSemaphore(const ZynString& name, std::int32_t initial, std::int32_t maximum);
  ~ZynSemaphore() override;
  ZynSemaphore(const ZynSemaphore&) = delete;
  ZynSemaphore& operator=(const ZynSemaphore&) = delete;
  void acquire() override;
  bool acquire(std::int32_t milliseconds) override;
  void release() override;
  const ZynString& name() const { return iName; }
  std::int32_t count() const;
  std::int32_t waiting() const;

 private:
  ZynString iName;
  mutable std::mutex iMutex;
  std::condition_variable iAvailable;
  std::int32_t iCount;
  std::int32_t iMaximum;
  std::int32_t iWaiting = 0;
};
