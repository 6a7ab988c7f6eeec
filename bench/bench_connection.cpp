// A thread's queue handles through its connection: a handle lock borrowing a cached handle and
// giving it back (the steady state of every message), and the open that a miss costs.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "VxSupport.hpp"
#include "ZynThreads.hpp"
#include "ZynVxManager.hpp"

namespace {

ZynVxManager& manager() {
  static std::once_flag once;
  static ZynVxManager::Fresh* fresh = nullptr;
  std::call_once(once, [] {
    std::vector<vx::admin::QueueDefinition> queues;
    for (int q = 0; q < 64; ++q) queues.push_back({"BENCH.Q" + std::to_string(q)});
    vxtest::freshQueueManager({"BENCH"}, queues);
    vx::admin::setRecording(false);
    ZynStartParameters::startParameters().setQueueManagerName(ZynString(u"BENCH"));
    fresh = new ZynVxManager::Fresh();  // kept for the process
  });
  return **fresh;
}

// The same queue again and again: one hash lookup, no queue-manager call.
void BM_HandleLockCacheHit(benchmark::State& state) {
  ZynVxConnection* connection =
      manager().getQueueManager(ZynOsQuery::getThreadId(), false, ZynString(u""));
  const ZynString queue(u"BENCH.Q0");
  for (auto _ : state) {
    ZynVxHandleLock lock(connection);
    lock.acquireForPut(ZynString(u""), queue, false, nullptr, false, false, nullptr, false);
    benchmark::DoNotOptimize(static_cast<std::int32_t>(lock.handle()));
  }
}
BENCHMARK(BM_HandleLockCacheHit)->ThreadRange(1, 4);

// Each request for another of many queues, with the cache kept full of idle handles.
void BM_GetQueueAcrossQueues(benchmark::State& state) {
  ZynVxConnection* connection =
      manager().getQueueManager(ZynOsQuery::getThreadId(), false, ZynString(u""));
  std::vector<ZynString> queues;
  for (int q = 0; q < 64; ++q)
    queues.push_back(ZynString::fromAscii("BENCH.Q" + std::to_string(q)));
  std::size_t i = 0;
  for (auto _ : state) {
    const ZynString& queue = queues[i++ % queues.size()];
    benchmark::DoNotOptimize(
        connection->getQueue(ZynString(u""), queue, ZynVxQHandle::browse, false, nullptr));
    connection->freeQueue(ZynString(u""), queue, ZynVxQHandle::browse, false, ZynString(u""));
  }
}
BENCHMARK(BM_GetQueueAcrossQueues);

// A miss: open, then close again so the next iteration misses too.
void BM_OpenAndClose(benchmark::State& state) {
  ZynVxConnection* connection =
      manager().getQueueManager(ZynOsQuery::getThreadId(), false, ZynString(u""));
  const ZynString queue(u"BENCH.Q1");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        connection->getQueue(ZynString(u""), queue, ZynVxQHandle::get, false, nullptr));
    connection->closeQueue(ZynString(u""), queue, ZynVxQHandle::get, false, ZynString(u""));
  }
}
BENCHMARK(BM_OpenAndClose);

}  // namespace
