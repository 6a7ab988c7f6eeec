// The reader's main road without the queue manager: a message of descriptor, work-information
// header and body refreshed and written back untouched, no element read. Each case reports its
// throughput, its time as a multiple of a memcpy of the same bytes measured in the same run
// ("xMemcpy"), and the heap allocations per message ("allocs", counted by this program's own
// operator new).
//
// "Fresh" builds a message group per message; "Reused" keeps one group for the thread and
// resets it between messages, as the input node's reader does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

namespace {
std::atomic<std::uint64_t> gAllocations{0};
// Out of line, so that the compiler does not pair a free with the operator new it inlined.
[[gnu::noinline]] void release(void* p) noexcept {
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}

namespace {

std::vector<std::uint8_t> message(std::size_t bodyLength) {
  VXMD md = vxmdDefault();
  md.CodedCharSetId = 1208;
  std::memcpy(md.Format, "VXHWIH  ", 8);
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&md),
                                  reinterpret_cast<const std::uint8_t*>(&md) + sizeof md);
  std::vector<std::uint8_t> wih(120, 0);
  ZynConverterCPP* c = ZynConverter::setCodepage(1208, 0);
  c->fromUnicodeAtMost(wih.data(), 4, ZynString(u"WIH "), true, u' ');
  const std::int32_t ints[] = {1, 120, 546, 1208};
  std::memcpy(wih.data() + 4, ints, sizeof ints);
  c->fromUnicodeAtMost(wih.data() + 20, 8, ZynString(u"VXSTR"), true, u' ');
  c->fromUnicodeAtMost(wih.data() + 32, 32, ZynString(u"ORDER.ENTRY"), true, u'\0');
  bytes.insert(bytes.end(), wih.begin(), wih.end());
  for (std::size_t i = 0; i < bodyLength; ++i)
    bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return bytes;
}

// Nanoseconds per memcpy of the bytes, over enough copies to be steady.
double memcpyNanoseconds(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> to(bytes.size());
  constexpr int kCopies = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(to.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(spent).count() / kCopies;
}

void copyThrough(benchmark::State& state, bool reuseGroup) {
  ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
  const std::vector<std::uint8_t> bytes = message(static_cast<std::size_t>(state.range(0)));
  const ZynBuffer view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const double reference = memcpyNanoseconds(bytes);
  ZynMessageGroup shared;
  const std::uint64_t allocationsBefore = gAllocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ZynMessageGroup fresh;
    ZynMessageGroup& group = reuseGroup ? shared : fresh;
    {
      ZynMessage m(&group, nullptr, ZynMessageOptions(), view, ZynString(u"VxRoot"));
      m.refreshElementsFromBitStream();
      benchmark::DoNotOptimize(m.refreshBitStreamFromElements().data());
    }
    group.reset();
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["xMemcpy"] =
      std::chrono::duration<double, std::nano>(spent).count() / iterations / reference;
  state.counters["allocs"] =
      static_cast<double>(gAllocations.load() - allocationsBefore) / iterations;
  ZynParserManager::parserManager().unregisterFactory(woxGetVXParserFactory());
}

void BM_CopyThroughFresh(benchmark::State& state) {
  copyThrough(state, false);
}
void BM_CopyThroughReused(benchmark::State& state) {
  copyThrough(state, true);
}
BENCHMARK(BM_CopyThroughFresh)->Arg(19)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CopyThroughReused)->Arg(19)->Arg(4096)->Arg(65536);

}  // namespace
