#include "ZynSemaphore.hpp"

#include <chrono>

ZynSemaphore::ZynSemaphore(const ZynString& name, std::int32_t initial, std::int32_t maximum)
    : iName(name), iCount(initial), iMaximum(maximum) {}

void ZynSemaphore::acquire() {
  std::unique_lock<std::mutex> lock(iMutex);
  iAvailable.wait(lock, [this] { return iCount > 0; });
  --iCount;
}

bool ZynSemaphore::acquire(std::int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(iMutex);
  if (!iAvailable.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                           [this] { return iCount > 0; }))
    return false;
  --iCount;
  return true;
}

void ZynSemaphore::release() {
  {
    std::lock_guard<std::mutex> lock(iMutex);
    if (iCount >= iMaximum) return;
    ++iCount;
  }
  iAvailable.notify_one();
}

std::int32_t ZynSemaphore::count() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iCount;
}
