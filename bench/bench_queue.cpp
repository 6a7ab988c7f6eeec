// Put and get throughput of the in-process queue manager: one message put and got again per
// iteration, outside and under sync point, from one thread and from several sharing a queue.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <string>

#include "VxAdmin.hpp"
#include "VxApi.hpp"

namespace {

void defineOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    vx::admin::reset();
    vx::admin::defineQueueManager({"BENCH"});
    vx::admin::QueueDefinition queue{"BENCH.Q"};
    queue.maxDepth = 1 << 20;
    vx::admin::defineQueue("BENCH", queue);
    vx::admin::setRecording(false);  // the record would grow without end
  });
}

VXMD descriptor() {
  VXMD md{};
  std::memcpy(md.StrucId, VXMD_STRUC_ID, 4);
  md.Version = VXMD_VERSION_2;
  md.MsgType = VXMT_DATAGRAM;
  md.Expiry = VXEI_UNLIMITED;
  md.Encoding = VXENC_NATIVE;
  std::memcpy(md.Format, VXFMT_NONE, 8);
  md.Priority = VXPRI_PRIORITY_AS_Q_DEF;
  md.Persistence = VXPER_PERSISTENCE_AS_Q_DEF;
  md.MsgSeqNumber = 1;
  md.OriginalLength = VXOL_UNDEFINED;
  return md;
}

void putAndGet(benchmark::State& state, bool syncpoint) {
  defineOnce();
  char name[48] = {};
  std::memcpy(name, "BENCH", 5);
  std::int32_t hconn = -1, hobj = -1, cc = 0, rc = 0;
  VXCONN(name, &hconn, &cc, &rc);
  VXOD od{};
  std::memcpy(od.StrucId, VXOD_STRUC_ID, 4);
  od.Version = VXOD_VERSION_1;
  od.ObjectType = VXOT_Q;
  std::memcpy(od.ObjectName, "BENCH.Q", 7);
  VXOPEN(hconn, &od, VXOO_OUTPUT | VXOO_INPUT_SHARED, &hobj, &cc, &rc);
  if (cc != VXCC_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const std::string body(static_cast<std::size_t>(state.range(0)), 'b');
  std::string buffer(body.size(), '\0');
  VXPMO pmo{};
  std::memcpy(pmo.StrucId, VXPMO_STRUC_ID, 4);
  pmo.Version = VXPMO_VERSION_1;
  pmo.Options = syncpoint ? VXPMO_SYNCPOINT : VXPMO_NO_SYNCPOINT;
  VXGMO gmo{};
  std::memcpy(gmo.StrucId, VXGMO_STRUC_ID, 4);
  gmo.Version = VXGMO_VERSION_2;
  gmo.Options = syncpoint ? VXGMO_SYNCPOINT : VXGMO_NO_SYNCPOINT;
  for (auto _ : state) {
    VXMD md = descriptor();
    VXPUT(hconn, hobj, &md, &pmo, static_cast<std::int32_t>(body.size()), body.data(), &cc, &rc);
    if (syncpoint) VXCMIT(hconn, &cc, &rc);
    md = descriptor();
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
