// Throughput of a flow against the bare queue-manager loop, on one queue manager and one message
// (descriptor, work-information header, 4 KB body). The bare loop gets under sync point, puts
// and commits, on one thread and on several; the flow is the stand-in host's deployment of the
// library's input node wired to its output node ("transactionMode" "yes"), with 0, 1, 3 and 7
// additional instances. Each iteration moves a batch from the input queue to the output queue:
// the batch is put in a unit of work beforehand and the clock runs from its commit until the
// last message is on the output queue. At the end each case's rate is given, and each flow's as
// a multiple of the one-reader flow's. A last case runs the one-reader flow and the one-thread
// bare loop in turn, batch by batch, and gives the flow's rate as a fraction of the bare loop's
// within each pair: the one comparison of the two, since the machine's speed drifts from case
// to case. The same pairing gives the flow in CorrelId order against the unordered flow, with
// one and four readers and commit counts 1 and 3, over messages spread on many CorrelIds. Each
// case also reports "allocs", the heap allocations per message made while the clock runs (the
// queue manager's among them, so the bare loop's are the floor). The program's heap keeps freed
// memory (see main), so that neither loop is timed paging memory back in.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"
#include "FlowRunner.hpp"
#include "VxSupport.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxParserFactory.hpp"

namespace {

namespace admin = vx::admin;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 500;
constexpr int kKeys = 64;  // the CorrelIds the keyed batches spread over
constexpr std::int32_t kBuffer = 8192;
const std::string kQueueManager = "BENCH.FLOW";

// The queue manager, named in the start parameters, with a connection manager made after it,
// the library's parsers and the host's clean-up of the readers' contexts; once per process.
void setUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    admin::QueueManagerDefinition definition;
    definition.name = kQueueManager;
    vxtest::freshQueueManager(definition, {});
    admin::setRecording(false);  // the record would grow without end
    // The stand-ins' own records keep few calls, as the queue manager's keeps none.
    ZynLog::setRecordLimit(1000);
    ZynDataFlowGatherer::setRecordLimit(1000);
    ZynDatabaseManager::databaseManager().setRecordLimit(1000);
    ZynStartParameters::startParameters().setQueueManagerName(ZynString::fromUtf8(kQueueManager));
    new ZynVxManager::Fresh();  // kept for the process
    ZynParserManager::parserManager().registerFactory(woxGetVXParserFactory());
    ZynThreadManager::instance().registerForCleanup(&ZynVxInputNode::threadCleanup);
  });
}

vxflow::FlowSettings settings(int additional, int commitCount = 1) {
  vxflow::FlowSettings s;
  s.queueManager = kQueueManager;
  s.input = "BENCH.IN";
  s.output = "BENCH.OUT";
  s.properties = {{"", "additionalInstances", std::to_string(additional)},
                  {"", "commitCount", std::to_string(commitCount)}};
  s.attributes = {{vxflow::kInputNode, "transactionMode", "yes"}};
  return s;
}

const std::vector<std::uint8_t>& message() {
  static const std::vector<std::uint8_t> bytes = vxflow::generatedMessage(4096);
  return bytes;
}

// The message with the key's CorrelId.
const std::vector<std::uint8_t>& keyedMessage(int key) {
  static const std::vector<std::vector<std::uint8_t>> messages = [] {
    std::vector<std::vector<std::uint8_t>> all;
    for (int k = 0; k < kKeys; ++k) {
      std::vector<std::uint8_t> bytes = message();
      VXMD md;
      std::memcpy(&md, bytes.data(), sizeof md);
      vxtest::id(md.CorrelId, "bench-k" + std::to_string(k));
      std::memcpy(bytes.data(), &md, sizeof md);
      all.push_back(std::move(bytes));
    }
    return all;
  }();
  return messages[static_cast<std::size_t>(key)];
}

// A batch put in one unit of work, not committed yet; keyed, its messages take the kKeys
// CorrelIds in turn.
std::unique_ptr<vxflow::MessagePutter> batch(const std::string& queue, bool keyed = false) {
  auto putter = std::make_unique<vxflow::MessagePutter>(kQueueManager, queue);
  std::string error;
  for (int i = 0; i < kBatch; ++i)
    if (!putter->put(keyed ? keyedMessage(i % kKeys) : message(), false, error)) {
      std::fprintf(stderr, "bench_flow: %s\n", error.c_str());
      return nullptr;
    }
  return putter;
}

// A connection of the calling thread for a scope: its own, or the one the thread has already.
class Connection {
 public:
  Connection() {
    vxtest::Codes codes;
    iHandle = vxtest::VxCalls::connect(kQueueManager, &codes);
    iOwn = codes.cc == VXCC_OK;
  }
  ~Connection() {
    std::int32_t cc = 0, rc = 0;
    if (iOwn) VXDISC(&iHandle, &cc, &rc);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  operator std::int32_t() const { return iHandle; }

 private:
  std::int32_t iHandle = -1;
  bool iOwn = false;
};

// Empties a queue outside the clock.
void drain(const std::string& queue) {
  Connection hconn;
  const std::int32_t hobj = vxtest::VxCalls::open(hconn, queue, VXOO_INPUT_SHARED);
  std::vector<char> buffer(kBuffer);
  for (;;) {
    VXMD md = vxtest::md();
    VXGMO gmo = vxtest::gmo(VXGMO_NO_SYNCPOINT | VXGMO_ACCEPT_TRUNCATED_MSG);
    std::int32_t length = 0, cc = 0, rc = 0;
    VXGET(hconn, hobj, &md, &gmo, kBuffer, buffer.data(), &length, &cc, &rc);
    if (cc == VXCC_FAILED) break;
  }
  std::int32_t cc = 0, rc = 0, handle = hobj;
  VXCLOSE(hconn, &handle, VXCO_NONE, &cc, &rc);
}

// One worker of the bare loop: get under sync point, put passing the context on, commit,
// until the input queue has no message.
void bareWorker(const std::string& input, const std::string& output, std::atomic<int>& moved) {
  Connection hconn;
  const std::int32_t in =
      vxtest::VxCalls::open(hconn, input, VXOO_INPUT_SHARED | VXOO_SAVE_ALL_CONTEXT);
  const std::int32_t out =
      vxtest::VxCalls::open(hconn, output, VXOO_OUTPUT | VXOO_PASS_ALL_CONTEXT);
  std::vector<char> buffer(kBuffer);
  for (;;) {
    VXMD md = vxtest::md();
    VXGMO gmo = vxtest::gmo(VXGMO_SYNCPOINT | VXGMO_FAIL_IF_QUIESCING);
    std::int32_t length = 0, cc = 0, rc = 0;
    VXGET(hconn, in, &md, &gmo, kBuffer, buffer.data(), &length, &cc, &rc);
    if (cc != VXCC_OK) break;
    VXPMO pmo = vxtest::pmo(VXPMO_SYNCPOINT | VXPMO_PASS_ALL_CONTEXT, in);
    VXPUT(hconn, out, &md, &pmo, length, buffer.data(), &cc, &rc);
    VXCMIT(hconn, &cc, &rc);
    ++moved;
  }
}

// One batch through the bare loop on `workers` threads: the seconds from the batch's commit
// until every worker has found the input queue empty, the allocations made meanwhile added to
// `allocations`. An empty text, or what went wrong.
std::string bareBatch(const vxflow::FlowSettings& s, int workers, double& seconds,
                      std::uint64_t& allocations) {
  auto putter = batch(s.input);
  if (!putter) return "put failed";
  std::string error;
  std::atomic<int> moved{0};
  const Clock::time_point start = Clock::now();
  const std::uint64_t before = bench::gAllocations.load();
  putter->commit(error);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back(bareWorker, std::cref(s.input), std::cref(s.output), std::ref(moved));
  for (std::thread& t : threads) t.join();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  allocations += bench::gAllocations.load() - before;
  putter.reset();
  const bool all = moved == kBatch;
  drain(s.output);
  return all ? std::string() : "the loop did not move the batch";
}

// One batch through a started flow, as bareBatch.
std::string flowBatch(const vxflow::FlowSettings& s, double& seconds, std::uint64_t& allocations,
                      bool keyed = false) {
  auto putter = batch(s.input, keyed);
  if (!putter) return "put failed";
  std::string error;
  const std::uint64_t arrived = admin::arrivals(kQueueManager, s.output) + kBatch;
  const Clock::time_point start = Clock::now();
  const std::uint64_t before = bench::gAllocations.load();
  putter->commit(error);
  // Asleep until the batch's last message is committed to the output queue, as the bare loop's
  // thread sleeps in its join: a wait that looked now and then would take the reader's core
  // from it (the whole program runs on one when pinned) and walk the queue under the queue
  // manager's lock at every look.
  admin::waitForArrivals(kQueueManager, s.output, arrived, std::chrono::seconds(60));
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  allocations += bench::gAllocations.load() - before;
  putter.reset();
  const bool all = admin::depth(kQueueManager, s.output) == kBatch;
  drain(s.output);
  return all ? std::string() : "the flow did not move the batch";
}

// The messages moved and the allocations per message while the clock ran.
void report(benchmark::State& state, std::uint64_t allocations) {
  const std::int64_t messages = state.iterations() * kBatch;
  state.SetItemsProcessed(messages);
  if (messages > 0)
    state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(messages);
}

void BM_BareLoop(benchmark::State& state) {
  setUpOnce();
  const vxflow::FlowSettings s = settings(0);
  vxflow::defineQueues(s);
  const int workers = static_cast<int>(state.range(0));
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    double seconds = 0;
    const std::string error = bareBatch(s, workers, seconds, allocations);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  report(state, allocations);
}

void BM_Flow(benchmark::State& state) {
  setUpOnce();
  const vxflow::FlowSettings s = settings(static_cast<int>(state.range(0)));
  vxflow::defineQueues(s);
  vxflow::Flow flow(s);
  flow.start();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    double seconds = 0;
    const std::string error = flowBatch(s, seconds, allocations);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  report(state, allocations);
}

// The one-reader flow and the bare loop on one thread, a batch of each in turn, each on its own
// queues, the first of each pair changing from pair to pair. This machine's speed drifts by half
// from one run to the next, which the separate cases take into their ratio; within a pair both
// loops meet the same drift. "of_bare_loop" is the median over the pairs of the flow's rate as a
// fraction of the bare loop's in its pair; "bare" and "flow" are each loop's messages a second
// over the run.
// Two kinds of batch in turn, which goes first alternating: each pair's ratio of the first's
// time to the second's, and each kind's total time.
struct Pairs {
  std::vector<double> ratios;  // sorted
  double firstSeconds = 0, secondSeconds = 0;
  double median() const { return ratios[ratios.size() / 2]; }
};

template <class First, class Second>
Pairs alternate(benchmark::State& state, First first, Second second) {
  Pairs pairs;
  for (auto _ : state) {
    double a = 0, b = 0;
    const bool firstFirst = pairs.ratios.size() % 2 == 0;
    std::string error = firstFirst ? first(a) : second(b);
    if (error.empty()) error = firstFirst ? second(b) : first(a);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(a + b);
    pairs.firstSeconds += a;
    pairs.secondSeconds += b;
    pairs.ratios.push_back(a / b);
  }
  std::sort(pairs.ratios.begin(), pairs.ratios.end());
  return pairs;
}

void BM_FlowAgainstBareLoop(benchmark::State& state) {
  setUpOnce();
  const vxflow::FlowSettings s = settings(0);
  vxflow::FlowSettings bare = s;
  bare.input = "BENCH.BARE.IN";
  bare.output = "BENCH.BARE.OUT";
  vxflow::defineQueues(s);
  vxflow::defineQueues(bare);
  vxflow::Flow flow(s);
  flow.start();
  std::uint64_t allocations = 0;
  std::uint64_t ignored = 0;
  const Pairs pairs = alternate(
      state, [&](double& seconds) { return bareBatch(bare, 1, seconds, ignored); },
      [&](double& seconds) { return flowBatch(s, seconds, allocations); });
  if (pairs.ratios.empty()) return;
  const double messages = static_cast<double>(pairs.ratios.size()) * kBatch;
  state.counters["of_bare_loop"] = pairs.median();
  state.counters["bare"] = messages / pairs.firstSeconds;
  state.counters["flow"] = messages / pairs.secondSeconds;
  state.counters["allocs"] = static_cast<double>(allocations) / messages;
}

// The flow in CorrelId order and the unordered flow, each with 1 + range(0) readers and commit
// count range(1), a keyed batch of each in turn as in BM_FlowAgainstBareLoop. "of_unordered" is
// the median over the pairs of the ordered flow's rate as a fraction of the unordered one's;
// "ordered" and "unordered" are each flow's messages a second over the run.
void BM_ByCorrelIdAgainstUnordered(benchmark::State& state) {
  setUpOnce();
  vxflow::FlowSettings unordered =
      settings(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  unordered.input = "BENCH.UNORDERED.IN";
  unordered.output = "BENCH.UNORDERED.OUT";
  vxflow::FlowSettings ordered = unordered;
  ordered.input = "BENCH.ORDERED.IN";
  ordered.output = "BENCH.ORDERED.OUT";
  ordered.attributes.push_back({vxflow::kInputNode, "orderMode", "byCorrelId"});
  vxflow::defineQueues(unordered);
  vxflow::defineQueues(ordered);
  vxflow::Flow unorderedFlow(unordered);
  vxflow::Flow orderedFlow(ordered);
  unorderedFlow.start();
  orderedFlow.start();
  std::uint64_t ignored = 0;
  const Pairs pairs = alternate(
      state, [&](double& seconds) { return flowBatch(unordered, seconds, ignored, true); },
      [&](double& seconds) { return flowBatch(ordered, seconds, ignored, true); });
  if (pairs.ratios.empty()) return;
  const double messages = static_cast<double>(pairs.ratios.size()) * kBatch;
  state.counters["of_unordered"] = pairs.median();
  state.counters["unordered"] = messages / pairs.firstSeconds;
  state.counters["ordered"] = messages / pairs.secondSeconds;
}

BENCHMARK(BM_BareLoop)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flow)->Arg(0)->Arg(1)->Arg(3)->Arg(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlowAgainstBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByCorrelIdAgainstUnordered)
    ->ArgsProduct({{0, 3}, {1, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Keeps the rates and allocations as the runs end, for the comparison after them.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // A run's own figures, or the median of its repetitions when there are some.
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      for (const auto& [name, counter] : run.counters)
        figures[run.run_name.str()][name] = counter.value;
    }
  }
  // By run, then by counter.
  std::map<std::string, std::map<std::string, double>> figures;
};

double figure(const Reporter& reporter, const std::string& run, const std::string& counter) {
  auto found = reporter.figures.find(run + "/manual_time");
  if (found == reporter.figures.end()) return 0.0;
  auto value = found->second.find(counter);
  return value == found->second.end() ? 0.0 : value->second;
}

}  // namespace

int main(int argc, char** argv) {
  // The heap keeps what is freed instead of giving it back to the system: otherwise a batch
  // freed by the drain is given back and faulted in again page by page by the next one, which
  // costs the bare loop (a new thread, and so a heap handed from thread to thread, for every
  // batch) up to a third of its time and the flow more or less by the heap's layout of the day.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string& name) { return figure(reporter, name, "items_per_second"); };
  auto allocs = [&](const std::string& name) { return figure(reporter, name, "allocs"); };
  // The cases run one after another, and this machine's speed drifts by half from one to the
  // next: a ratio of two of them says as much about the drift as about the loops. Their rates
  // are shown apart, and the flow against the bare loop only where the two ran in turn.
  const double bare = rate("BM_BareLoop/1"), one = rate("BM_Flow/0");
  if (bare > 0 && one > 0) {
    std::printf(
        "\nrun apart (each case at its own moment: the machine's drift between them is in "
        "their multiples):\n"
        "flow with one reader: %.0f messages/s, %.1f allocations per message\n"
        "bare loop on one thread: %.0f messages/s, %.1f allocations per message\n",
        one, allocs("BM_Flow/0"), bare, allocs("BM_BareLoop/1"));
    for (int additional : {1, 3, 7}) {
      const double flow = rate("BM_Flow/" + std::to_string(additional));
      const double loop = rate("BM_BareLoop/" + std::to_string(additional + 1));
      if (flow > 0)
        std::printf(
            "flow with %d readers: %.0f messages/s, %.2fx one reader (bare loop on %d threads: "
            "%.2fx one)\n",
            additional + 1, flow, flow / one, additional + 1, loop / bare);
    }
  }
  bool inTurn = false;
  const auto heading = [&inTurn] {
    if (!inTurn)
      std::printf(
          "\nin turn (a batch of each by turns: the figures to trust for how two compare):\n");
    inTurn = true;
  };
  const std::string paired = "BM_FlowAgainstBareLoop";
  if (figure(reporter, paired, "of_bare_loop") > 0) {
    heading();
    std::printf(
        "flow and bare loop: the flow at %.2f of the bare loop (median of the pairs); "
        "over the run, flow %.0f messages/s, bare loop %.0f\n",
        figure(reporter, paired, "of_bare_loop"), figure(reporter, paired, "flow"),
        figure(reporter, paired, "bare"));
  }
  for (int additional : {0, 3})
    for (int commitCount : {1, 3}) {
      const std::string keyed = "BM_ByCorrelIdAgainstUnordered/" + std::to_string(additional) +
                                "/" + std::to_string(commitCount);
      if (figure(reporter, keyed, "of_unordered") > 0) {
        heading();
        std::printf(
            "in CorrelId order, %d reader%s, commit count %d: %.2f of the unordered flow "
            "(median of the pairs); over the run, %.0f messages/s, unordered %.0f\n",
            additional + 1, additional == 0 ? "" : "s", commitCount,
            figure(reporter, keyed, "of_unordered"), figure(reporter, keyed, "ordered"),
            figure(reporter, keyed, "unordered"));
      }
    }
  benchmark::Shutdown();
  // No thread clean-up may reach the library once its statics start going.
  ZynThreadManager::instance().beginTeardown();
  return 0;
}
