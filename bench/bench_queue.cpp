// Put and get throughput of the in-process queue manager: one message put and got again per
// iteration, outside and under sync point, from one thread and from several sharing a queue.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "VxSupport.hpp"

namespace {

// Sets up one queue manager and queue for the whole process, then has each benchmark thread
// connect, open the queue and loop over a put followed by a get. Threads that arrive during the
// setup wait in call_once until it is done. Each thread has its own connection, handle and buffers
// and shares just the queue, so a get may return a message that another thread put.
void defineOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    vx::admin::QueueDefinition queue{"BENCH.Q"};
    queue.maxDepth = 1 << 20;
    vxtest::freshQueueManager({"BENCH"}, {queue});
    vx::admin::setRecording(false);  // the record would grow without end
  });
}

void putAndGet(benchmark::State& state, bool syncpoint) {
  defineOnce();
  std::int32_t hconn = vxtest::VxCalls::connect("BENCH");
  vxtest::Codes opened;
  std::int32_t hobj =
      vxtest::VxCalls::open(hconn, "BENCH.Q", VXOO_OUTPUT | VXOO_INPUT_SHARED, &opened);
  if (opened.cc != VXCC_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const std::string body(static_cast<std::size_t>(state.range(0)), 'b');
  // Threads of one run use the same body size, so a message put by another thread fits this buffer
  // too.
  std::string buffer(body.size(), '\0');
  VXPMO pmo = vxtest::pmo(syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT);
  VXGMO gmo = vxtest::gmo(syncpoint ? VXGMO_SYNCPOINT : VXGMO_NO_SYNCPOINT);
  std::int32_t cc = 0, rc = 0;
  for (auto _ : state) {
    VXMD md = vxtest::md();
    VXPUT(hconn, hobj, &md, &pmo, static_cast<std::int32_t>(body.size()), body.data(), &cc, &rc);
    // The put is committed on its own first, because a message put under sync point cannot be got
    // until its unit of work is committed.
    if (syncpoint) VXCMIT(hconn, &cc, &rc);
    // The get starts from a new descriptor, so nothing the put left in md carries over into it.
    md = vxtest::md();
    std::int32_t length = 0;
    VXGET(hconn, hobj, &md, &gmo, static_cast<std::int32_t>(buffer.size()), buffer.data(), &length,
          &cc, &rc);
    if (syncpoint) VXCMIT(hconn, &cc, &rc);
    if (cc != VXCC_OK) {
      state.SkipWithError("get failed");
      break;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations());
  // A body counts once per round trip, not once for the put and again for the get: 1000 iterations
  // of 4096 bytes report 4,096,000.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  VXDISC(&hconn, &cc, &rc);
}

void BM_PutGet(benchmark::State& state) {
  putAndGet(state, false);
}
void BM_PutGetSyncPoint(benchmark::State& state) {
  putAndGet(state, true);
}

BENCHMARK(BM_PutGet)->Arg(64)->Arg(4096)->Threads(1)->Threads(4);
BENCHMARK(BM_PutGetSyncPoint)->Arg(64)->Arg(4096)->Threads(1)->Threads(4);

}  // namespace
