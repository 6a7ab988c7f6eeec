// A whole message (descriptor, work-information header, body) parsed in full and written back:
// untouched (every header copied through) and with one field of the work-information header
// changed (that header rebuilt).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "VxApi.hpp"
#include "ZynConverter.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

// Lays a descriptor, a 120-byte header and 19 bytes of body text end to end as one message image,
// then times parsing and writing it. The descriptor's format field announces the header, and the
// header's own format field announces the text. Both cases share one loop, which builds a new
// message from the same const bytes on each pass, so a change made in one pass does not reach the
// next. The parser factory is registered before the first message is built and unregistered after
// the loop.
std::vector<std::uint8_t> message() {
  VXMD md = vxmdDefault();
  md.CodedCharSetId = 1208;
  std::memcpy(md.Format, "VXHWIH  ", 8);
  std::memcpy(md.PutDate, "20261218", 8);
  std::memcpy(md.PutTime, "09301525", 8);
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&md),
                                  reinterpret_cast<const std::uint8_t*>(&md) + sizeof md);
  std::vector<std::uint8_t> wih(120, 0);
  ZynConverterCPP* c = ZynConverter::setCodepage(1208, 0);
  c->fromUnicodeAtMost(wih.data(), 4, ZynString(u"WIH "), true, u' ');
  // Four integers fill bytes 4 to 19 in the host's byte order. The second, 120, is the header's
  // length and must match the size of wih.
  const std::int32_t ints[] = {1, 120, 546, 1208};
  std::memcpy(wih.data() + 4, ints, sizeof ints);
  c->fromUnicodeAtMost(wih.data() + 20, 8, ZynString(u"VXSTR"), true, u' ');
  c->fromUnicodeAtMost(wih.data() + 32, 32, ZynString(u"ORDER.ENTRY"), true, u'\0');
  bytes.insert(bytes.end(), wih.begin(), wih.end());
  const char body[] = "Order 4711: 3 boxes";
  bytes.insert(bytes.end(), body, body + sizeof body - 1);
  return bytes;
}

void parseAndWrite(benchmark::State& state, bool change) {
  ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
  const std::vector<std::uint8_t> bytes = message();
  for (auto _ : state) {
    // The group is declared before the message that points to it, so it is destroyed after it.
    // Building and destroying both counts in the measured time.
    ZynMessageGroup group;
    ZynMessage m(&group, nullptr, ZynMessageOptions(),
                 ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                 ZynString(u"VxRoot"));
    m.refreshElementsFromBitStream();
    ZynSyntaxElement* root = m.rootElement();
    for (ZynSyntaxElement* b = root->firstChild(); b; b = b->nextSibling())
      for (ZynSyntaxElement* e = b->firstChild(); e; e = e->nextSibling())
        benchmark::DoNotOptimize(e);
    // Both lookups are dereferenced at once, so message() must keep producing a header in which
    // these names are found.
    if (change)
      root->firstChild(4, 0, ZynString(u"VXWIH"))
          ->firstChild(6, ZynSyntaxElement::NameValueType,
                       ZynString(ZynVxConstants::VxwihParser::iFlagsName))
          ->setValue(ZynValue(1));
    benchmark::DoNotOptimize(m.refreshBitStreamFromElements().data());
  }
  ZynParserManager::parserManager().unregisterFactory(woxGetVXParserFactory());
}

void BM_MessageUnchanged(benchmark::State& state) {
  parseAndWrite(state, false);
}
void BM_MessageChanged(benchmark::State& state) {
  parseAndWrite(state, true);
}
BENCHMARK(BM_MessageUnchanged);
BENCHMARK(BM_MessageChanged);

}  // namespace
