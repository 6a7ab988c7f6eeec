// The full parse of an RFH2 header with about 100 KB of markup-dense folder text, side by side
// with pugixml's DOM parse of the same text, and the throughput of the first as a ratio to the
// second. The header parse converts the folder from UTF-8 and builds every tag, attribute and
// text element of the message tree; values stay raw until read, which the second RFH2 run does
// for every element as well.
//
// And the write of the same header: rebuilt from its fully parsed tree (mark-up, entities,
// conversion to UTF-8, padding and length words) against the byte copy of the unchanged branch,
// with the time of the first as a multiple of the second's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "Rfh2Image.hpp"
#include "ZynBuffer.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxRfh2Parser.hpp"

namespace {

// Orders with a few attributes and short texts each, entities among them: about 100 KB.
std::u16string folderText() {
  std::u16string text = u"<usr>";
  for (int i = 0; text.size() < 100 * 1024; ++i) {
    const std::string digits = std::to_string(i);
    const std::u16string n(digits.begin(), digits.end());
    text += u"<order id=\"" + n + u"\" state='open'><item sku=\"A-" + n +
            u"\" qty=\"2\">Box &amp; lid</item><price cur=\"EUR\">12.50</price><note>fragile &lt;"
            u"glass&gt;</note><flag/></order>";
  }
  return text + u"</usr>";
}

struct Input {
  Input() {
    test::Rfh2Image image;
    image.folder(folderText());
    header = image.bytes();
    // The same folder text as the header carries it, for pugixml.
    markup.assign(header.begin() + 40, header.end());
  }
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> markup;
};

const Input& input() {
  static const Input in;
  return in;
}

int readAll(ZynSyntaxElement* element) {
  int n = 1;
  if (element->typeWithoutFlags() & ZynSyntaxElement::ValueType)
    benchmark::DoNotOptimize(element->actualValue());
  for (ZynSyntaxElement* c = element->firstChildRaw(); c; c = c->nextSiblingRaw()) n += readAll(c);
  return n;
}

void parseHeader(benchmark::State& state, bool readValues) {
  const Input& in = input();
  const ZynBuffer buffer(in.header.data(), static_cast<std::uint32_t>(in.header.size()));
  int elements = 0;
  for (auto _ : state) {
    ZynMessageGroup group;
    ZynVxrfh2Parser parser(&group);
    parser.initialize();
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), buffer, 546, 1208);
    parser.parseLastChild(parser.rootElement());
    if (readValues) elements = readAll(parser.rootElement());
    benchmark::DoNotOptimize(parser.rootElement()->lastChildRaw());
  }
  state.counters["elements"] = elements;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.markup.size()));
}

void BM_Rfh2FullParse(benchmark::State& state) {
  parseHeader(state, false);
}
BENCHMARK(BM_Rfh2FullParse)->Unit(benchmark::kMicrosecond);

void BM_Rfh2FullParseAndReadEveryValue(benchmark::State& state) {
  parseHeader(state, true);
}
BENCHMARK(BM_Rfh2FullParseAndReadEveryValue)->Unit(benchmark::kMicrosecond);

void BM_PugixmlDomParse(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(in.markup.data(), in.markup.size());
    if (!result) state.SkipWithError(result.description());
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.markup.size()));
}
BENCHMARK(BM_PugixmlDomParse)->Unit(benchmark::kMicrosecond);

// One parser over the header, fully parsed with every value read, as a flow leaves it before the
// message goes out.
struct ParsedHeader {
  ParsedHeader() {
    const Input& in = input();
    parser.initialize();
    parser.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(in.header.data(), static_cast<std::uint32_t>(in.header.size())), 546, 1208);
    parser.parseLastChild(parser.rootElement());
    readAll(parser.rootElement());
  }
  ZynMessageGroup group;
  ZynVxrfh2Parser parser{&group};
};

void writeHeader(benchmark::State& state, bool changed) {
  ParsedHeader parsed;
  std::size_t written = 0;
  for (auto _ : state) {
    if (changed) parsed.parser.setChanged();
    ZynWriteBuffer out;
    parsed.parser.refreshBitStreamFromElements(ZynMessageOptions(), out,
                                               parsed.parser.rootElement(), 546, 1208);
    written = out.length();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(written);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().markup.size()));
}

void BM_Rfh2Rebuild(benchmark::State& state) {
  writeHeader(state, true);
}
BENCHMARK(BM_Rfh2Rebuild)->Unit(benchmark::kMicrosecond);

void BM_Rfh2ByteCopy(benchmark::State& state) {
  writeHeader(state, false);
}
BENCHMARK(BM_Rfh2ByteCopy)->Unit(benchmark::kMicrosecond);

// Keeps each run's throughput for the ratio printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto bytes = run.counters.find("bytes_per_second");
      if (bytes != run.counters.end()) iThroughput[run.benchmark_name()] = bytes->second;
    }
  }
  double throughput(const std::string& name) const {
    const auto it = iThroughput.find(name);
    return it == iThroughput.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> iThroughput;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double pugixml = reporter.throughput("BM_PugixmlDomParse");
  for (const char* name : {"BM_Rfh2FullParse", "BM_Rfh2FullParseAndReadEveryValue"}) {
    const double rfh2 = reporter.throughput(name);
    if (pugixml > 0 && rfh2 > 0)
      std::printf("%s throughput / pugixml's: %.2f (%zu bytes of folder text)\n", name,
                  rfh2 / pugixml, input().markup.size());
  }
  const double rebuild = reporter.throughput("BM_Rfh2Rebuild");
  const double copy = reporter.throughput("BM_Rfh2ByteCopy");
  if (rebuild > 0 && copy > 0)
    std::printf("BM_Rfh2Rebuild takes %.1f times as long as BM_Rfh2ByteCopy\n", copy / rebuild);
  benchmark::Shutdown();
  return 0;
}
