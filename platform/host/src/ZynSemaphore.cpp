#include "ZynSemaphore.hpp"

#include "ZynWait.hpp"

ZynSemaphore::ZynSemaphore(const ZynString& name, std::int32_t initial, std::int32_t maximum)
    : iName(name), iCount(initial), iMaximum(maximum) {}

ZynSemaphore::~ZynSemaphore() {
  // A release that woke the thread destroying this one may still be inside: it holds the mutex
  // until it has done with the object.
  std::lock_guard<std::mutex> lock(iMutex);
}

void ZynSemaphore::acquire() {
  acquire(-1);
}

bool ZynSemaphore::acquire(std::int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(iMutex);
  const auto available = [this] { return iCount > 0; };
  if (!available()) {
    if (milliseconds == 0) return false;
    ++iWaiting;
    const bool got = zynWaitFor(iAvailable, lock, milliseconds, available);
    --iWaiting;
    if (!got) return false;
  }
  --iCount;
  return true;
}

void ZynSemaphore::release() {
  std::lock_guard<std::mutex> lock(iMutex);
  if (iCount >= iMaximum) return;
  ++iCount;
  // Under the mutex: the waiter woken cannot return, and so cannot destroy this semaphore,
  // before the release has let it go.
  iAvailable.notify_one();
}

std::int32_t ZynSemaphore::count() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iCount;
}

std::int32_t ZynSemaphore::waiting() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iWaiting;
}
