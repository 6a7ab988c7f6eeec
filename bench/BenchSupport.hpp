// What the benchmarks share: a counting allocator (this program's own operator new, so that each
// case can report its heap allocations per iteration), a memcpy of the same bytes as the
// reference time measured in the same run, and the counters every case reports.
//
// Include it in exactly one source file of a benchmark program: it replaces the global
// allocation functions.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace bench {
inline std::atomic<std::uint64_t> gAllocations{0};

// Out of line, so that the compiler does not pair a free with the operator new it inlined.
[[gnu::noinline]] inline void release(void* p) noexcept {
  std::free(p);
}

inline void* allocate(std::size_t size, std::size_t alignment) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  return p;
}
}  // namespace bench

void* operator new(std::size_t size) {
  if (void* p = bench::allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = bench::allocate(size, static_cast<std::size_t>(alignment))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return bench::allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return bench::allocate(size, 0);
}
void operator delete(void* p) noexcept {
  bench::release(p);
}
void operator delete[](void* p) noexcept {
  bench::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  bench::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  bench::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  bench::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  bench::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  bench::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  bench::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  bench::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  bench::release(p);
}

namespace bench {

// Nanoseconds per memcpy of the bytes, over enough copies to be steady. The copy goes to an
// address of the same alignment (within 64 bytes) as the bytes': memcpy's speed depends on the
// two alignments by as much as half, and the reference is the plain cost of moving the bytes.
inline double memcpyNanoseconds(const std::uint8_t* bytes, std::size_t length) {
  constexpr std::size_t kLine = 64;
  std::vector<std::uint8_t> room(length + 2 * kLine);
  const auto base = reinterpret_cast<std::uintptr_t>(room.data());
  const std::uintptr_t want = reinterpret_cast<std::uintptr_t>(bytes) % kLine;
  std::uint8_t* to = room.data() + ((want + kLine - base % kLine) % kLine);
  constexpr int kCopies = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(to, bytes, length);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(spent).count() / kCopies;
}

// Measures one case: construct it before the loop, call report after it. Every case reports
// bytes per second over the bytes it moves per iteration, "xMemcpy" (its time per iteration as
// a multiple of a memcpy of those bytes) and "allocs" (heap allocations per iteration). The
// memcpy is timed before the loop and again after it, and the faster of the two is the
// reference: the first may run before the processor has come up to speed.
class Measure {
 public:
  Measure(const std::uint8_t* bytes, std::size_t length)
      : iBytes(bytes), iLength(length), iReference(memcpyNanoseconds(bytes, length)) {
    iAllocations = gAllocations.load();
    iStart = std::chrono::steady_clock::now();
  }
  explicit Measure(const std::vector<std::uint8_t>& bytes) : Measure(bytes.data(), bytes.size()) {}

  void report(benchmark::State& state) const {
    const auto spent = std::chrono::steady_clock::now() - iStart;
    const std::uint64_t allocations = gAllocations.load() - iAllocations;
    const double iterations = static_cast<double>(state.iterations());
    if (iterations <= 0) return;
    const double reference = std::min(iReference, memcpyNanoseconds(iBytes, iLength));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(iLength));
    state.counters["xMemcpy"] =
        std::chrono::duration<double, std::nano>(spent).count() / iterations / reference;
    state.counters["allocs"] = static_cast<double>(allocations) / iterations;
  }

 private:
  const std::uint8_t* iBytes;
  std::size_t iLength;
  double iReference;
  std::uint64_t iAllocations = 0;
  std::chrono::steady_clock::time_point iStart;
};

}  // namespace bench
