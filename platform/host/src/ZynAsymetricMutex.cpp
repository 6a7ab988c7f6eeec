#include "ZynAsymetricMutex.hpp"

#include "ZynWait.hpp"

// Each wait is counted, under the mutex, for the time it may sleep: a change made under the
// mutex while none is counted has no one to wake, so a reader's pass, which changes the counts
// twice, does not notify when no control thread waits.
template <class Condition>
bool ZynAsymetricMutex::sleepUntil(std::unique_lock<std::mutex>& lock, std::int32_t milliseconds,
                                   Condition condition) const {
  ++iSleepers;
  const bool held = zynWaitFor(iChanged, lock, milliseconds, condition);
  --iSleepers;
  return held;
}

void ZynAsymetricMutex::changed() const {
  if (iSleepers != 0) iChanged.notify_all();
}

int ZynAsymetricMutex::awaitRight(std::unique_lock<std::mutex>& lock, std::int32_t milliseconds) {
  const bool empty = sleepUntil(lock, milliseconds, [this] { return iCounts.left == 0; });
  --iCounts.claimed;
  if (empty) {
    --iCounts.requests;
    ++iCounts.right;
  }
  changed();
  return empty ? 1 : 0;
}

int ZynAsymetricMutex::lockRight(std::int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(iMutex);
  ++iCounts.requests;
  ++iCounts.claimed;
  changed();
  if (awaitRight(lock, milliseconds)) return 1;
  --iCounts.requests;  // withdrawn: readers may come in again
  changed();
  return 0;
}

void ZynAsymetricMutex::requestLockRight() {
  std::lock_guard<std::mutex> lock(iMutex);
  ++iCounts.requests;
  changed();
}

int ZynAsymetricMutex::waitForLockRight(std::int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(iMutex);
  // Every pending request waited on already belongs to its waiter: this call needs its own.
  if (iCounts.requests == iCounts.claimed) ++iCounts.requests;
  ++iCounts.claimed;
  changed();
  return awaitRight(lock, milliseconds);
}

void ZynAsymetricMutex::cancelLockRightRequest() {
  std::lock_guard<std::mutex> lock(iMutex);
  if (iCounts.requests == iCounts.claimed) return;
  --iCounts.requests;
  changed();
}

void ZynAsymetricMutex::unlockRight() {
  std::lock_guard<std::mutex> lock(iMutex);
  if (iCounts.right == 0) return;
  --iCounts.right;
  changed();
}

void ZynAsymetricMutex::failLeftWaiters() {
  std::lock_guard<std::mutex> lock(iMutex);
  iCounts.failed = true;
  changed();
}

ZynAsymetricMutex::Counts ZynAsymetricMutex::counts() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iCounts;
}

bool ZynAsymetricMutex::waitFor(const std::function<bool(const Counts&)>& condition,
                                std::int32_t milliseconds) const {
  std::unique_lock<std::mutex> lock(iMutex);
  return sleepUntil(lock, milliseconds, [&] { return condition(iCounts); });
}

int ZynAsymetricMutex::lockLeft(std::int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(iMutex);
  const auto open = [this] {
    return iCounts.failed || (iCounts.right == 0 && iCounts.requests == 0);
  };
  // A lock that need not wait is not counted as waiting: no one could have seen it wait.
  bool decided = open();
  if (!decided) {
    ++iCounts.waiting;
    changed();
    decided = sleepUntil(lock, milliseconds, open);
    --iCounts.waiting;
  }
  int result = LeftMutex::TimedOut;
  if (decided) result = iCounts.failed ? LeftMutex::Failed : LeftMutex::Obtained;
  if (result == LeftMutex::Obtained) ++iCounts.left;
  changed();
  return result;
}

void ZynAsymetricMutex::unlockLeft() {
  std::lock_guard<std::mutex> lock(iMutex);
  --iCounts.left;
  changed();
}

ZynAsymetricMutex::LeftMutex::LeftMutex(ZynAsymetricMutex& mutex, State state,
                                        std::int32_t milliseconds)
    : iMutex(mutex), iTimeout(milliseconds) {
  if (state == Locked) lock(milliseconds);
}

int ZynAsymetricMutex::LeftMutex::lock(std::int32_t milliseconds) {
  if (iHeld) return Obtained;
  const int result = iMutex.lockLeft(milliseconds);
  iHeld = result == Obtained;
  return result;
}

void ZynAsymetricMutex::LeftMutex::unlock() {
  if (!iHeld) return;
  iHeld = false;
  iMutex.unlockLeft();
}
