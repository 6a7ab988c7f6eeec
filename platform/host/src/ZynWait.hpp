// Waiting on a condition with the host's time-out convention: milliseconds, negative without
// limit. True when the condition holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

template <class Condition>
bool zynWaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                std::int32_t milliseconds, Condition condition) {
  if (milliseconds < 0) {
    changed.wait(lock, condition);
    return true;
  }
  return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), condition);
}
