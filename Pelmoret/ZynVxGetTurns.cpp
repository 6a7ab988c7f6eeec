#include "ZynVxGetTurns.hpp"

#include <algorithm>

ZynVxGetTurns::Waiting::Waiting(ZynVxGetTurns& turns) : iTurns(turns) {
  std::lock_guard<std::mutex> held(turns.iMutex);
  iNumber = turns.iNext++;
  turns.iWaiting.push_back(iNumber);
}

ZynVxGetTurns::Waiting::~Waiting() {
  std::lock_guard<std::mutex> held(iTurns.iMutex);
  auto& waiting = iTurns.iWaiting;
  waiting.erase(std::find(waiting.begin(), waiting.end(), iNumber));
  if (iTurns.iGivers > 0) iTurns.iLeft.notify_all();
}

void ZynVxGetTurns::giveWay(Guard& guard) {
  if (!guard.held()) return;
  {
    std::unique_lock<std::mutex> held(iMutex);
    if (iWaiting.empty()) return;
    // Gets numbered from here on came after this one gave way.
    const std::uint64_t after = iNext;
    guard.unlock();
    ++iGivers;
    // Each of them takes the guard once its lock's first step returns, or leaves by an exception.
    iLeft.wait(held, [&] { return iWaiting.empty() || iWaiting.front() >= after; });
    --iGivers;
  }
  lock(guard);
}

std::size_t ZynVxGetTurns::waiting() const {
  std::lock_guard<std::mutex> held(iMutex);
  return iWaiting.size();
}

void ZynVxGetTurns::EmptyWait::begin() {
  if (iBegun) return;
  iBegun = true;
  ++iTurns.iEmptyWaits;
}

ZynVxGetTurns::EmptyWait::~EmptyWait() {
  if (iBegun) --iTurns.iEmptyWaits;
}
