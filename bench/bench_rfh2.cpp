// The full parse of an RFH2 header with about 100 KB of markup-dense folder text, side by side
// with pugixml's DOM parse of the same text, and the throughput of the first as a ratio to the
// second. The header parse converts the folder from UTF-8 and builds every tag, attribute and
// text element of the message tree; values stay raw until read, which the second RFH2 run of
// each pair does for every element as well. Each pair runs twice: on a fresh message group and
// parser per message, and as a reader runs, on one group kept from message to message, whose
// parser the group keeps and renews. pugixml builds a fresh document for every parse.
//
// The same for the headers most messages carry: one small folder (jms: a destination, a time
// stamp, a correlation identifier and a delivery mode), and that folder followed by a usr folder
// of a handful of fields, a few hundred bytes in all, where what every header pays once before
// its first tag counts most. pugixml parses the two folders' texts, as the header carries them,
// as one document (a fragment of two top-level elements), paying its own set-up once.
//
// And the write of the same header: rebuilt from its fully parsed tree (mark-up, entities,
// conversion to UTF-8, padding and length words) against the byte copy of the unchanged branch,
// with the time of the first as a multiple of the second's. Every case reports its heap
// allocations per iteration ("allocs").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "Rfh2Image.hpp"
#include "ZynBuffer.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxParserFactory.hpp"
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

const std::u16string kJmsFolder =
    u"<jms><Dst>queue:///ORDERS.INBOUND.PRIORITY</Dst><Tms>1766150400123</Tms>"
    u"<Cid>ID:414d5120514d31202020202020202020c3a1e9650241a023</Cid><Dlv>2</Dlv></jms>";
const std::u16string kUsrFolder =
    u"<usr><OrderId>A-10473-7781</OrderId><Customer>Baker &amp; Sons</Customer>"
    u"<Region>EU-West</Region><Priority dt='i4'>3</Priority><Express dt='boolean'>1</Express>"
    u"</usr>";

// A header of these folders and their texts as it carries them (padding included, length words
// left out), for pugixml.
struct Input {
  explicit Input(const std::vector<std::u16string>& folders) {
    test::Rfh2Image image;
    for (const std::u16string& folder : folders) image.folder(folder);
    header = image.bytes();
    std::size_t at = 36;
    while (at < header.size()) {
      const auto length = static_cast<std::size_t>(zynVxReadInt32(header.data() + at, 546));
      markup.insert(markup.end(), header.begin() + static_cast<std::ptrdiff_t>(at + 4),
                    header.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
      at += 4 + length;
    }
  }
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> markup;
};

const Input& input() {
  static const Input in({folderText()});
  return in;
}
const Input& oneFolder() {
  static const Input in({kJmsFolder});
  return in;
}
const Input& twoFolders() {
  static const Input in({kJmsFolder, kUsrFolder});
  return in;
}

int readAll(ZynSyntaxElement* element) {
  int n = 1;
  if (element->typeWithoutFlags() & ZynSyntaxElement::ValueType)
    benchmark::DoNotOptimize(element->actualValue());
  for (ZynSyntaxElement* c = element->firstChildRaw(); c; c = c->nextSiblingRaw()) n += readAll(c);
  return n;
}

// Heap allocations per iteration, counted from construction to report.
class Allocations {
 public:
  Allocations() : iStart(bench::gAllocations.load()) {}
  void report(benchmark::State& state) const {
    if (state.iterations() > 0)
      state.counters["allocs"] =
          static_cast<double>(bench::gAllocations.load() - iStart) / state.iterations();
  }

 private:
  std::uint64_t iStart;
};

// The parser refreshed from the header, fully parsed and, with readValues, every value read;
// the number of elements read (0 without readValues).
int parseInto(ZynParser& parser, const Input& in, bool readValues) {
  const ZynBuffer buffer(in.header.data(), static_cast<std::uint32_t>(in.header.size()));
  parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), buffer, 546, 1208);
  parser.parseLastChild(parser.rootElement());
  benchmark::DoNotOptimize(parser.rootElement()->lastChildRaw());
  return readValues ? readAll(parser.rootElement()) : 0;
}

void parseHeader(benchmark::State& state, const Input& in, bool readValues) {
  int elements = 0;
  const Allocations allocations;
  for (auto _ : state) {
    ZynMessageGroup group;
    ZynVxrfh2Parser parser(&group);
    parser.initialize();
    elements = parseInto(parser, in, readValues);
  }
  allocations.report(state);
  state.counters["elements"] = elements;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.markup.size()));
}

// The reader's way: the parser comes from the registry through the group, which keeps it when
// the message ends and renews it for the next.
void parseHeaderReusedGroup(benchmark::State& state, const Input& in, bool readValues) {
  ZynParserManager& manager = ZynParserManager::parserManager();
  const ZynString className(ZynVxConstants::Vxrfh2Parser::parserClassName);
  ZynMessageGroup group;
  group.keepParser(manager.createParser(className, &group));  // the first message's
  int elements = 0;
  const Allocations allocations;
  for (auto _ : state) {
    std::unique_ptr<ZynParser> parser = manager.createParser(className, &group);
    elements = parseInto(*parser, in, readValues);
    group.keepParser(std::move(parser));
  }
  allocations.report(state);
  state.counters["elements"] = elements;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.markup.size()));
}

// A fresh document for every parse; flags as the text needs them.
void pugixmlParse(benchmark::State& state, const Input& in, unsigned flags) {
  const Allocations allocations;
  for (auto _ : state) {
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(in.markup.data(), in.markup.size(), flags);
    if (!result) state.SkipWithError(result.description());
    benchmark::DoNotOptimize(document.first_child());
  }
  allocations.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.markup.size()));
}

void BM_Rfh2FullParse(benchmark::State& state) {
  parseHeader(state, input(), false);
}
BENCHMARK(BM_Rfh2FullParse)->Unit(benchmark::kMicrosecond);

void BM_Rfh2FullParseAndReadEveryValue(benchmark::State& state) {
  parseHeader(state, input(), true);
}
BENCHMARK(BM_Rfh2FullParseAndReadEveryValue)->Unit(benchmark::kMicrosecond);

void BM_Rfh2FullParseReusedGroup(benchmark::State& state) {
  parseHeaderReusedGroup(state, input(), false);
}
BENCHMARK(BM_Rfh2FullParseReusedGroup)->Unit(benchmark::kMicrosecond);

void BM_Rfh2FullParseAndReadEveryValueReusedGroup(benchmark::State& state) {
  parseHeaderReusedGroup(state, input(), true);
}
BENCHMARK(BM_Rfh2FullParseAndReadEveryValueReusedGroup)->Unit(benchmark::kMicrosecond);

void BM_PugixmlDomParse(benchmark::State& state) {
  pugixmlParse(state, input(), pugi::parse_default);
}
BENCHMARK(BM_PugixmlDomParse)->Unit(benchmark::kMicrosecond);

void BM_Rfh2OneFolderFullParse(benchmark::State& state) {
  parseHeader(state, oneFolder(), false);
}
BENCHMARK(BM_Rfh2OneFolderFullParse);

void BM_Rfh2OneFolderFullParseReusedGroup(benchmark::State& state) {
  parseHeaderReusedGroup(state, oneFolder(), false);
}
BENCHMARK(BM_Rfh2OneFolderFullParseReusedGroup);

void BM_PugixmlOneFolderDomParse(benchmark::State& state) {
  pugixmlParse(state, oneFolder(), pugi::parse_default);
}
BENCHMARK(BM_PugixmlOneFolderDomParse);

void BM_Rfh2TwoFoldersFullParse(benchmark::State& state) {
  parseHeader(state, twoFolders(), false);
}
BENCHMARK(BM_Rfh2TwoFoldersFullParse);

void BM_Rfh2TwoFoldersFullParseReusedGroup(benchmark::State& state) {
  parseHeaderReusedGroup(state, twoFolders(), false);
}
BENCHMARK(BM_Rfh2TwoFoldersFullParseReusedGroup);

void BM_PugixmlTwoFoldersDomParse(benchmark::State& state) {
  pugixmlParse(state, twoFolders(), pugi::parse_default | pugi::parse_fragment);
}
BENCHMARK(BM_PugixmlTwoFoldersDomParse);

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
  const Allocations allocations;
  for (auto _ : state) {
    if (changed) parsed.parser.setChanged();
    ZynWriteBuffer out;
    parsed.parser.refreshBitStreamFromElements(ZynMessageOptions(), out,
                                               parsed.parser.rootElement(), 546, 1208);
    written = out.length();
    benchmark::DoNotOptimize(out.data());
  }
  allocations.report(state);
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

// Keeps each case's throughput for the ratio printed after the table: the median of its
// repetitions when it is repeated.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto bytes = run.counters.find("bytes_per_second");
      // The median comes after the repetitions and takes their place.
      if (bytes != run.counters.end()) iThroughput[run.run_name.str()] = bytes->second;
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
  // The library's parsers, for the cases that take theirs from the registry.
  ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each RFH2 case against the pugixml case of the same text.
  const struct {
    const char* pugixml;
    const Input& in;
    std::vector<const char*> cases;
  } pairs[] = {
      {"BM_PugixmlDomParse",
       input(),
       {"BM_Rfh2FullParse", "BM_Rfh2FullParseAndReadEveryValue", "BM_Rfh2FullParseReusedGroup",
        "BM_Rfh2FullParseAndReadEveryValueReusedGroup"}},
      {"BM_PugixmlOneFolderDomParse",
       oneFolder(),
       {"BM_Rfh2OneFolderFullParse", "BM_Rfh2OneFolderFullParseReusedGroup"}},
      {"BM_PugixmlTwoFoldersDomParse",
       twoFolders(),
       {"BM_Rfh2TwoFoldersFullParse", "BM_Rfh2TwoFoldersFullParseReusedGroup"}},
  };
  for (const auto& pair : pairs) {
    const double pugixml = reporter.throughput(pair.pugixml);
    for (const char* name : pair.cases) {
      const double rfh2 = reporter.throughput(name);
      if (pugixml > 0 && rfh2 > 0)
        std::printf("%s throughput / pugixml's: %.2f (%zu bytes of folder text)\n", name,
                    rfh2 / pugixml, pair.in.markup.size());
    }
  }
  const double rebuild = reporter.throughput("BM_Rfh2Rebuild");
  const double copy = reporter.throughput("BM_Rfh2ByteCopy");
  if (rebuild > 0 && copy > 0)
    std::printf("BM_Rfh2Rebuild takes %.1f times as long as BM_Rfh2ByteCopy\n", copy / rebuild);
  ZynParserManager::parserManager().unregisterFactory(woxGetVXParserFactory());
  benchmark::Shutdown();
  return 0;
}
