// Every fixed-layout header parsed in full and written back, unchanged (the byte copy) and with
// one field changed (the rebuild from the tree). Images come from each parser's own layout. Each
// case reports bytes per second of header, its time as a multiple of a memcpy of the header
// ("xMemcpy") and the heap allocations per parse and write ("allocs").
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchSupport.hpp"
#include "LayoutImage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

void parseAndWrite(benchmark::State& state, const char16_t* className, bool change) {
  ZynMessageGroup group;
  std::unique_ptr<ZynParser> parser(
      woxGetVXParserFactory()->createMessage(ZynString(className), &group));
  auto* fixed = dynamic_cast<ZynVxHeaderWithLayout*>(parser.get());
  if (!fixed) {
    state.SkipWithError("the factory does not make this header");
    return;
  }
  const std::vector<std::uint8_t> bytes = test::Image(fixed->layout(), {546, 1208}).bytes();
  ZynWriteBuffer out;
  const bench::Measure measure(bytes);
  for (auto _ : state) {
    parser->elementPool().clear();
    parser->initialize();
    parser->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 546, 1208);
    ZynSyntaxElement* first = parser->rootElement()->firstChild();
    for (ZynSyntaxElement* e = first; e; e = e->nextSibling()) benchmark::DoNotOptimize(e);
    if (change) first->setValue(first->value());
    out.clear();
    parser->refreshBitStreamFromElements(ZynMessageOptions(), out, parser->rootElement(), 546,
                                         1208);
    benchmark::DoNotOptimize(out.data());
  }
  measure.report(state);
}

#define HEADER_BENCHMARKS(name, cls)               \
  void BM_##name##Unchanged(benchmark::State& s) { \
    parseAndWrite(s, cls, false);                  \
  }                                                \
  void BM_##name##Changed(benchmark::State& s) {   \
    parseAndWrite(s, cls, true);                   \
  }                                                \
  BENCHMARK(BM_##name##Unchanged);                 \
  BENCHMARK(BM_##name##Changed);

HEADER_BENCHMARKS(Descriptor, u"VXHMD")
HEADER_BENCHMARKS(WorkInformation, u"VXHWIH")
HEADER_BENCHMARKS(DeadLetter, u"VXDEAD")
HEADER_BENCHMARKS(DescriptorExtension, u"VXHMDE")
HEADER_BENCHMARKS(TransactionManagerBridge, u"VXKAZ")
HEADER_BENCHMARKS(TransactionServerBridge, u"VXTOVA")
HEADER_BENCHMARKS(SapLink, u"VXHSAP")
HEADER_BENCHMARKS(SapBmh, u"VXHBMH")
HEADER_BENCHMARKS(ReferenceMessage, u"VXHREF")

}  // namespace
