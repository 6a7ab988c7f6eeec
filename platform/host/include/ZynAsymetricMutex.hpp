// ZynAsymetricMutex: the two-sided lock between a node's readers and its control operations.
//
// Contract:
// - The left side is shared: any number of LeftMutex objects may hold it at once (an input
//   node's readers, one hold for each pass of their loop). The right side is the control side
//   (stop, lock for update): while it is held or requested no new left hold is granted, and it
//   is held once no left holder remains.
// - The right side is a count, not an owner. Each lockRight, and each waitForLockRight that
//   succeeds, adds one hold; each unlockRight removes one, from any thread. A right request
//   waits for left holders only, never for other right holds, so stop and update may hold it
//   together and a right side held since creation may be asked for again without deadlock.
// - requestLockRight adds a pending request and returns at once; from then on no new left hold
//   is granted, so readers that lock again every pass cannot starve the right side.
//   waitForLockRight(t) takes up one pending request that no other call waits on (made earlier
//   by requestLockRight on any thread) and turns it into a hold once the left holders have gone;
//   when every pending request is already waited on, or there is none, it makes one of its own
//   first, as lockRight does. So each call that waits turns exactly its own request into its
//   hold, and two calls never share one. A pending request keeps the left side closed whether
//   or not its left holders have gone yet, so cancelLockRightRequest, which removes one pending
//   request that no call waits on, gives the right side back in either case; a request that a
//   waiting call has taken up stays until that call obtains the hold or times out.
//   cancelLockRightRequest without such a request and unlockRight without a hold do nothing.
// - Time-outs are milliseconds: negative waits without limit, 0 only tries. lockRight and
//   waitForLockRight answer 1 when the hold was obtained and 0 on time-out; a lockRight that
//   timed out withdraws its request, a waitForLockRight that timed out leaves it pending.
// - failLeftWaiters wakes every left lock waiting now with the result Failed, and every later
//   left lock answers Failed at once: the lock is failed for good. It is called when the
//   node is being destroyed; its readers then see that and leave without waiting out their
//   time-out. The right side works as before.
// - LeftMutex(lock, state, timeout): state Unlocked (1) builds it without holding; Locked (0)
//   takes the left side at once, waiting up to timeout. timeout (-1: without limit) is also
//   what lock() without an argument waits. lock(t) answers TimedOut (0), Obtained (1) or
//   Failed (2); on a LeftMutex that holds already it answers Obtained and takes nothing more.
//   unlock on one that holds nothing does nothing (a reader releases "the previous pass's"
//   hold before its first pass); the destructor releases what it holds.
// - Sharing: one ZynAsymetricMutex is shared by all threads (readers and host threads). A
//   LeftMutex is used by one thread at a time.
// - counts() (left holders, right holds, pending requests, left locks waiting now, requests
//   waited on, failed) and
//   waitFor(condition, t) let a test watch the state without sleeping: waitFor answers true as
//   soon as the condition holds on the counts, false after t milliseconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class ZynLogSource;

class ZynAsymetricMutex {
 public:
  struct Counts {
    int left = 0;      // left holders
    int right = 0;     // right holds
    int requests = 0;  // pending right requests
    int waiting = 0;   // left locks waiting now
    int claimed = 0;   // pending right requests that a lockRight or waitForLockRight waits on
    bool failed = false;
  };

  explicit ZynAsymetricMutex(const ZynLogSource* source = nullptr) : iSource(source) {}
  ZynAsymetricMutex(const ZynAsymetricMutex&) = delete;
  ZynAsymetricMutex& operator=(const ZynAsymetricMutex&) = delete;

  int lockRight(std::int32_t milliseconds);
  void requestLockRight();
  int waitForLockRight(std::int32_t milliseconds);
  void cancelLockRightRequest();
  void unlockRight();
  void failLeftWaiters();

  Counts counts() const;
  bool waitFor(const std::function<bool(const Counts&)>& condition,
               std::int32_t milliseconds) const;
  const ZynLogSource* logSource() const { return iSource; }

  class LeftMutex {
   public:
    enum State { Locked = 0, Unlocked = 1 };
    enum Result { TimedOut = 0, Obtained = 1, Failed = 2 };

    explicit LeftMutex(ZynAsymetricMutex& mutex, State state = Unlocked,
                       std::int32_t milliseconds = -1);
    ~LeftMutex() { unlock(); }
    LeftMutex(const LeftMutex&) = delete;
    LeftMutex& operator=(const LeftMutex&) = delete;

    int lock() { return lock(iTimeout); }
    int lock(std::int32_t milliseconds);
    void unlock();
    bool held() const { return iHeld; }

   private:
    ZynAsymetricMutex& iMutex;
    std::int32_t iTimeout;
    bool iHeld = false;
  };

 private:
  int lockLeft(std::int32_t milliseconds);
  void unlockLeft();
  // Waits on a pending request that the caller has claimed and turns it into a hold once the
  // left side is empty; the claim ends either way, and a request that timed out stays pending.
  int awaitRight(std::unique_lock<std::mutex>& lock, std::int32_t milliseconds);
  // Waits on iChanged, counted in iSleepers; changed() wakes the counted waits, if any.
  template <class Condition>
  bool sleepUntil(std::unique_lock<std::mutex>& lock, std::int32_t milliseconds,
                  Condition condition) const;
  void changed() const;

  const ZynLogSource* iSource;
  mutable std::mutex iMutex;
  mutable std::condition_variable iChanged;
  Counts iCounts;
  mutable int iSleepers = 0;  // waits on iChanged now (under iMutex)
};
