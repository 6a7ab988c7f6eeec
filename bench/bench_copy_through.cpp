// The reader's main road without the queue manager: a message of descriptor, work-information
// header and body refreshed and written back untouched, no element read. Each case reports its
// throughput, its time as a multiple of a memcpy of the same bytes measured in the same run
// ("xMemcpy"), and the heap allocations per message ("allocs", counted by this program's own
// operator new).
//
// "Fresh" builds a message group per message; "Reused" keeps one group for the thread and
// resets it between messages, as the input node's reader does (which also keeps its root parser
// class name and its get buffer from message to message). "Headers" chains more
// work-information headers before the body, with a reused group: its allocations per message
// must not grow with the number of headers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <vector>

#include "BenchSupport.hpp"
#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

// A descriptor, headers work-information headers chained by their Format, and the body.
std::vector<std::uint8_t> message(std::size_t bodyLength, int headers = 1) {
  VXMD md = vxmdDefault();
  md.CodedCharSetId = 1208;
  std::memcpy(md.Format, "VXHWIH  ", 8);
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&md),
                                  reinterpret_cast<const std::uint8_t*>(&md) + sizeof md);
  ZynConverterCPP* c = ZynConverter::setCodepage(1208, 0);
  for (int h = 0; h < headers; ++h) {
    std::vector<std::uint8_t> wih(120, 0);
    c->fromUnicodeAtMost(wih.data(), 4, ZynString(u"WIH "), true, u' ');
    const std::int32_t ints[] = {1, 120, 546, 1208};
    std::memcpy(wih.data() + 4, ints, sizeof ints);
    c->fromUnicodeAtMost(wih.data() + 20, 8, ZynString(h + 1 < headers ? u"VXHWIH" : u"VXSTR"),
                         true, u' ');
    c->fromUnicodeAtMost(wih.data() + 32, 32, ZynString(u"ORDER.ENTRY"), true, u'\0');
    bytes.insert(bytes.end(), wih.begin(), wih.end());
  }
  for (std::size_t i = 0; i < bodyLength; ++i)
    bytes.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return bytes;
}

void copyThrough(benchmark::State& state, const std::vector<std::uint8_t>& bytes, bool reuseGroup) {
  ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
  const ZynBuffer view(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const ZynString rootClass(ZynConstText(u"VxRoot"));  // as the input node holds it
  ZynMessageGroup shared;
  const bench::Measure measure(bytes);
  for (auto _ : state) {
    std::optional<ZynMessageGroup> fresh;
    if (!reuseGroup) fresh.emplace();
    ZynMessageGroup& group = reuseGroup ? shared : *fresh;
    {
      ZynMessage m(&group, nullptr, ZynMessageOptions(), view, rootClass);
      m.refreshElementsFromBitStream();
      benchmark::DoNotOptimize(m.refreshBitStreamFromElements().data());
    }
    group.reset();
  }
  measure.report(state);
  ZynParserManager::parserManager().unregisterFactory(woxGetVXParserFactory());
}

void BM_CopyThroughFresh(benchmark::State& state) {
  copyThrough(state, message(static_cast<std::size_t>(state.range(0))), false);
}
void BM_CopyThroughReused(benchmark::State& state) {
  copyThrough(state, message(static_cast<std::size_t>(state.range(0))), true);
}
void BM_CopyThroughHeaders(benchmark::State& state) {
  copyThrough(state, message(4096, static_cast<int>(state.range(0))), true);
}
BENCHMARK(BM_CopyThroughFresh)->Arg(19)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CopyThroughReused)->Arg(19)->Arg(4096)->Arg(65536);
BENCHMARK(BM_CopyThroughHeaders)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
