#include "ZynThreads.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::uint32_t> gNextThreadId{1};

std::int32_t nextThreadId() {
  for (;;) {
    auto id = static_cast<std::int32_t>(gNextThreadId.fetch_add(1, std::memory_order_relaxed));
    if (id != 0 && id != -1) return id;
  }
}

// threadEnding calls running on this thread (a callback may end the process).
thread_local int tRunningHere = 0;

void beginTeardownAtExit() {
  ZynThreadManager::instance().beginTeardown();
}

}  // namespace

std::uintptr_t ZynMutex::threadWord() {
  return reinterpret_cast<std::uintptr_t>(pthread_self());
}

void ZynMutex::lockContended() {
  // A short spin first: a holder that is running mostly lets go within it.
  for (int spin = 0; spin < 100; ++spin) {
    if (iState.load(std::memory_order_relaxed) == kFree) {
      std::uint32_t expected = kFree;
      if (iState.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed))
        return;
    }
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  // Marked as waited for before sleeping, so that the release that frees it wakes a sleeper;
  // taken that way it stays marked, which costs at most a wake that finds no one.
  while (iState.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&iState), FUTEX_WAIT_PRIVATE, kWaitedFor,
            nullptr, nullptr, 0);
}

void ZynMutex::wakeOne() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&iState), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

std::int32_t ZynOsQuery::getThreadId() {
  // Constant-initialised, in the initial-exec model (the host library is loaded with the
  // program): asked on every recorded call, so no look-up of the thread's block and no guard.
  // 0 is never handed out, so it means "none yet".
  static thread_local std::int32_t id __attribute__((tls_model("initial-exec"))) = 0;
  if (id == 0) id = nextThreadId();
  return id;
}

ZynStartParameters& ZynStartParameters::startParameters() {
  // Leaked so that static objects may read it during teardown too.
  static ZynStartParameters* parameters = new ZynStartParameters();
  return *parameters;
}

ZynString ZynStartParameters::queueManagerName() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iQueueManagerName;
}

bool ZynStartParameters::fastPath() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iFastPath;
}

ZynString ZynStartParameters::brokerName() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iBrokerName;
}

ZynString ZynStartParameters::executionGroupLabel() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iExecutionGroupLabel;
}

void ZynStartParameters::setQueueManagerName(const ZynString& name) {
  std::lock_guard<std::mutex> lock(iMutex);
  iQueueManagerName = name;
}

void ZynStartParameters::setFastPath(bool fastPath) {
  std::lock_guard<std::mutex> lock(iMutex);
  iFastPath = fastPath;
}

void ZynStartParameters::setBrokerName(const ZynString& name) {
  std::lock_guard<std::mutex> lock(iMutex);
  iBrokerName = name;
}

void ZynStartParameters::setExecutionGroupLabel(const ZynString& label) {
  std::lock_guard<std::mutex> lock(iMutex);
  iExecutionGroupLabel = label;
}

ZynThreadManager& ZynThreadManager::instance() {
  // Leaked so that a thread ending during teardown still finds it.
  static ZynThreadManager* manager = [] {
    auto* created = new ZynThreadManager();
    std::atexit(beginTeardownAtExit);
    return created;
  }();
  return *manager;
}

void ZynThreadManager::registerForCleanup(CleanupFunction function) {
  if (function == nullptr) return;
  std::lock_guard<std::mutex> lock(iMutex);
  iCleanups.push_back(function);
}

void ZynThreadManager::threadEnding(int threadKey) {
  std::vector<CleanupFunction> cleanups;
  {
    std::lock_guard<std::mutex> lock(iMutex);
    if (iTearingDown) return;
    // A copy, so that callbacks run unlocked and may register more.
    cleanups = iCleanups;
    ++iRunning;
  }
  ++tRunningHere;
  struct Done {
    ZynThreadManager& manager;
    ~Done() {
      --tRunningHere;
      std::lock_guard<std::mutex> lock(manager.iMutex);
      --manager.iRunning;
      manager.iIdle.notify_all();
    }
  } done{*this};
  for (CleanupFunction cleanup : cleanups) {
    {
      std::lock_guard<std::mutex> lock(iMutex);
      if (iTearingDown) return;
    }
    cleanup(threadKey);
  }
}

void ZynThreadManager::beginTeardown() {
  std::unique_lock<std::mutex> lock(iMutex);
  iTearingDown = true;
  // A callback that itself ends the process must not wait for its own call.
  const int own = tRunningHere;
  iIdle.wait(lock, [this, own] { return iRunning <= own; });
}

bool ZynThreadManager::tearingDown() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iTearingDown;
}

std::size_t ZynThreadManager::cleanupCount() const {
  std::lock_guard<std::mutex> lock(iMutex);
  return iCleanups.size();
}
