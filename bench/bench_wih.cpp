// Parse and write of a work-information header: unchanged (the byte copy) and changed (the
// rebuild from the tree).
#include <benchmark/benchmark.h>

#include <vector>

#include "ZynConverter.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxWihParser.hpp"

namespace {

// Builds a 120-byte header image and times one parser reading it and writing it back. The parser,
// its group and the output buffer live across iterations, so their construction stays out of the
// loop. Each pass therefore has to reset them: it initializes the parser before reading, empties
// the buffer before writing and clears the element pool last.
std::vector<std::uint8_t> header() {
  std::vector<std::uint8_t> h(120, 0);
  ZynConverterCPP* c = ZynConverter::setCodepage(1208, 0);
  auto text = [&](int offset, int width, const char16_t* t, char16_t pad) {
    c->fromUnicodeAtMost(h.data() + offset, width, ZynString(t), true, pad);
  };
  // Writes the lowest byte first whatever the host's byte order: 546 is 0x0222 and becomes 22 02
  // 00 00.
  auto int32 = [&](int offset, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      h[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  text(0, 4, u"WIH ", u' ');
  int32(4, 1);
  int32(8, 120);
  int32(12, 546);
  int32(16, 1208);
  text(20, 8, u"VXSTR", u' ');
  text(32, 32, u"ORDER.ENTRY", u'\0');
  text(64, 8, u"STEP01", u'\0');
  return h;
}

void parseAndWrite(benchmark::State& state, bool change) {
  const std::vector<std::uint8_t> bytes = header();
  ZynMessageGroup group;
  ZynVxwihParser parser(&group);
  parser.initialize();
  ZynWriteBuffer out;
  for (auto _ : state) {
    parser.initialize();
    // The length and the two coding numbers repeat what header() stores at offsets 8, 12 and 16,
    // so they have to change together.
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), ZynBuffer(bytes.data(), 120),
                                        546, 1208);
    for (ZynSyntaxElement* e = parser.rootElement()->firstChild(); e; e = e->nextSibling())
      benchmark::DoNotOptimize(e);
    if (change)
      parser.rootElement()
          ->firstChild(6, ZynSyntaxElement::NameValueType,
                       ZynString(ZynVxConstants::VxwihParser::iFlagsName))
          ->setValue(ZynValue(1));
    out.clear();
    parser.refreshBitStreamFromElements(ZynMessageOptions(), out, parser.rootElement(), 546, 1208);
    benchmark::DoNotOptimize(out.data());
    // The pool is cleared after the write, which still reads the tree, and initialize() runs
    // before the tree is used again.
    parser.elementPool().clear();
  }
}

void BM_WihUnchanged(benchmark::State& state) {
  parseAndWrite(state, false);
}
void BM_WihChanged(benchmark::State& state) {
  parseAndWrite(state, true);
}
BENCHMARK(BM_WihUnchanged);
BENCHMARK(BM_WihChanged);

}  // namespace
