// Threads and locks of the host: the recursive mutex, thread ids, start parameters and the
// thread clean-up registry.
//
// Contract:
// - ZynMutex is recursive: the thread holding it may take it again and must release it as often
//   as it took it. Only the holding thread may release it. The name is a label only. A take
//   and a release that meet no other thread are inline, one atomic step each; a thread that
//   finds it held by another spins a little, then waits asleep until it is released.
// - ZynMutex::Guard locks at construction (unless told not to) and releases at destruction what
//   it holds. Inside its scope unlock() and lock() release and take it again; lock() on a guard
//   that holds already and unlock() on one that does not are no-ops, so a guard holds the
//   mutex at most once.
// - ZynOsQuery::getThreadId() is a 32-bit signed id handed out from a process-wide counter on
//   a thread's first call: stable for the thread's life, distinct between live threads (no id
//   is handed out twice before the 32-bit counter wraps), never 0 or -1 (both are skipped).
// - ZynStartParameters::startParameters() is one object per process, built on first use and
//   never destroyed, so static objects may read it at load and at teardown. Every getter and
//   setter is thread-safe; the getters return copies. Defaults: null strings and false. The
//   host program (or a test) sets the values before the library loads.
// - ZynThreadManager::instance() is built on first use and never destroyed. registerForCleanup
//   keeps the callbacks in registration order (a null one is ignored; duplicates are kept);
//   there is no deregistration. threadEnding(key) runs every registered callback with key, in
//   order, on the calling thread (the host calls it on the ending thread itself). It may be
//   called from any thread, concurrently; callbacks run without the registry's lock held, so
//   a callback may register another (which runs from the next threadEnding on). An exception
//   escaping a callback is not caught (it leaves threadEnding; later callbacks do not run).
// - Teardown: once beginTeardown() has been called, threadEnding runs nothing more, and
//   beginTeardown returns only after calls already running on other threads have finished, so
//   no callback reaches a library static that is being destroyed. A host program is to call
//   it before it returns from main; an atexit handler registered at first use calls it too, as a
//   fallback for a process that ends otherwise (it precedes the destruction of the statics
//   built before that first use only).
// - Threads: a ZynMutex is there to be shared between threads; a Guard belongs to the thread that
//   made it. getThreadId may be called from any thread and answers for the calling one. The
//   start parameters and the thread manager are locked, as above, and may be used from any
//   thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZynString.hpp"

class ZynMutex {
 public:
  ZynMutex() = default;
  explicit ZynMutex(const ZynString& name) : iName(name) {}
  ZynMutex(const ZynMutex&) = delete;
  ZynMutex& operator=(const ZynMutex&) = delete;

  // Taken and released on every request of a connection's cache: the owner's word and its
  // count make a take again and a release that stays held plain steps, and a first take and a
  // last release one atomic step each, with no call.
  void lock() {
    if (tryLock()) return;  // held already, or free: taken without a wait
    lockContended();
    iOwner.store(callingThread(), std::memory_order_relaxed);
    iDepth = 1;
  }
  bool tryLock() {
    const std::uintptr_t self = callingThread();
    if (iOwner.load(std::memory_order_relaxed) == self) {
      ++iDepth;
      return true;
    }
    std::uint32_t expected = kFree;
    if (!iState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return false;
    iOwner.store(self, std::memory_order_relaxed);
    iDepth = 1;
    return true;
  }
  void unlock() {
    if (--iDepth != 0) return;
    iOwner.store(0, std::memory_order_relaxed);
    if (iState.exchange(kFree, std::memory_order_release) == kWaitedFor) wakeOne();
  }
  const ZynString& name() const { return iName; }

  class Guard {
   public:
    explicit Guard(ZynMutex& mutex, bool lockNow = true) : iMutex(mutex) {
      if (lockNow) lock();
    }
    ~Guard() { unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void lock() {
      if (iHeld) return;
      iMutex.lock();
      iHeld = true;
    }
    void unlock() {
      if (!iHeld) return;
      iHeld = false;
      iMutex.unlock();
    }
    bool held() const { return iHeld; }

   private:
    ZynMutex& iMutex;
    bool iHeld = false;
  };

 private:
  // Free; held; held while another thread may be asleep waiting for it.
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;
  static constexpr std::uint32_t kWaitedFor = 2;

  // A word distinct between live threads and never 0: the thread's own control block, read
  // without a call where the platform allows.
  static std::uintptr_t callingThread() {
#if defined(__x86_64__) && defined(__linux__)
    std::uintptr_t self;
    asm("mov %%fs:0, %0" : "=r"(self));
    return self;
#else
    return threadWord();
#endif
  }
  static std::uintptr_t threadWord();
  // Waits asleep until the mutex is this thread's; wakes one waiter.
  void lockContended();
  void wakeOne();

  std::atomic<std::uint32_t> iState{kFree};
  std::uint32_t iDepth = 0;  // takes by the holder; read and changed by the holder only
  // The holding thread's word, 0 while free; only the holder stores its own, so a thread reads
  // its own word here exactly while it holds the mutex.
  std::atomic<std::uintptr_t> iOwner{0};
  ZynString iName;
};

class ZynOsQuery {
 public:
  static std::int32_t getThreadId();
};

class ZynStartParameters {
 public:
  static ZynStartParameters& startParameters();

  ZynString queueManagerName() const;
  bool fastPath() const;
  ZynString brokerName() const;
  ZynString executionGroupLabel() const;

  void setQueueManagerName(const ZynString& name);
  void setFastPath(bool fastPath);
  void setBrokerName(const ZynString& name);
  void setExecutionGroupLabel(const ZynString& label);

  ZynStartParameters(const ZynStartParameters&) = delete;
  ZynStartParameters& operator=(const ZynStartParameters&) = delete;

 private:
  ZynStartParameters() = default;

  mutable std::mutex iMutex;
  ZynString iQueueManagerName;
  bool iFastPath = false;
  ZynString iBrokerName;
  ZynString iExecutionGroupLabel;
};

class ZynThreadManager {
 public:
  using CleanupFunction = void (*)(int threadKey);

  static ZynThreadManager& instance();

  void registerForCleanup(CleanupFunction function);
  void threadEnding(int threadKey);
  void beginTeardown();
  bool tearingDown() const;
  // How many callbacks are registered.
  std::size_t cleanupCount() const;

  ZynThreadManager(const ZynThreadManager&) = delete;
  ZynThreadManager& operator=(const ZynThreadManager&) = delete;

 private:
  ZynThreadManager() = default;

  mutable std::mutex iMutex;
  std::condition_variable iIdle;
  std::vector<CleanupFunction> iCleanups;
  bool iTearingDown = false;
  int iRunning = 0;  // threadEnding calls now running callbacks
};
