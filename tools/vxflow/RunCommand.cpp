// vxflow run: the flow runner's module. It defines the queues, deploys the flow with the
// attributes and properties asked for (a refused one ends the run before anything is put),
// puts the messages, starts the flow and watches it until the input queue is drained or the
// time limit passes, then stops it and tells what became of the messages.
#include "RunCommand.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "FlowRunner.hpp"
#include "ParseCommand.hpp"
#include "VxAdmin.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"

namespace {

namespace admin = vx::admin;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFailedOnPurpose = zynMessageNumber(ZynSeverity::Error, 9001);

// What became of the messages put.
struct Tally {
  std::int64_t moved = 0;  // on the output, catch and failure queues
  std::int64_t requeued = 0;
  std::int64_t deadLettered = 0;
  std::int64_t left = 0;  // committed on the input queue
  std::int64_t accounted() const { return moved + requeued + deadLettered; }
};

Tally tally(const vxflow::FlowSettings& flow) {
  Tally t;
  const std::string& qm = flow.queueManager;
  for (const std::string& queue : vxflow::targetQueues(flow)) {
    const std::int64_t depth = admin::depth(qm, queue);
    if (queue == flow.requeue)
      t.requeued += depth;
    else if (queue == flow.deadLetter)
      t.deadLettered += depth;
    else
      t.moved += depth;
  }
  t.left = admin::depth(qm, flow.input);
  return t;
}

// Back-outs as the readers report them to the host's flow statistics.
std::int64_t backOuts() {
  std::int64_t n = 0;
  for (const ZynDataFlowGatherer::Record& record : ZynDataFlowGatherer::records())
    if ((record.call == ZynDataFlowGatherer::Call::ProxyNotify ||
         record.call == ZynDataFlowGatherer::Call::GathererNotify) &&
        record.type == ZynDataFlowGatherer::BackedOut)
      ++n;
  return n;
}

// The first event-log item of each message number, on standard error: enough to say why
// messages fail without one line per message.
void printFirstEvents() {
  auto seen = std::make_shared<std::pair<std::mutex, std::set<std::uint32_t>>>();
  ZynLog::setListener([seen](const ZynLogRecord& record) {
    if (record.kind != ZynLogKind::EventError && record.kind != ZynLogKind::EventWarning) return;
    std::lock_guard<std::mutex> lock(seen->first);
    if (!seen->second.insert(record.number).second) return;
    std::string line = "vxflow: " + zynMessageId(record.number) + " " + record.text;
    for (const ZynInsert& insert : record.inserts) line += " [" + insert.text + "]";
    // Over the progress line on a terminal, which the next tick writes again below it.
    std::fprintf(stderr, isatty(fileno(stderr)) ? "\r%-60s\n" : "%s\n", line.c_str());
  });
}

bool writeQueues(const vxflow::FlowSettings& flow, const std::string& dir) {
  for (const std::string& queue : vxflow::targetQueues(flow)) {
    const std::filesystem::path folder = std::filesystem::path(dir) / queue;
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) {
      std::fprintf(stderr, "vxflow: cannot make %s: %s\n", folder.c_str(),
                   failed.message().c_str());
      return false;
    }
    int n = 0;
    for (const admin::StoredMessage& message : admin::messages(flow.queueManager, queue)) {
      char name[16];
      std::snprintf(name, sizeof name, "%06d.bin", ++n);
      const std::filesystem::path file = folder / name;
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(&message.descriptor), sizeof message.descriptor);
      out.write(reinterpret_cast<const char*>(message.body.data()),
                static_cast<std::streamsize>(message.body.size()));
      if (!out) {
        std::fprintf(stderr, "vxflow: cannot write %s\n", file.c_str());
        return false;
      }
    }
  }
  return true;
}

void summarise(const vxflow::RunOptions& options, std::int64_t put, const Tally& t,
               std::int64_t backedOut, double seconds) {
  struct Count {
    const char* key;
    const char* words;
    std::int64_t value;
  };
  const Count counts[] = {{"put", "put", put},
                          {"moved", "moved", t.moved},
                          {"backedOut", "backed out", backedOut},
                          {"requeued", "requeued", t.requeued},
                          {"deadLettered", "dead-lettered", t.deadLettered},
                          {"left", "left", t.left}};
  const double perSecond = seconds > 0 ? static_cast<double>(t.accounted()) / seconds : 0;
  std::string line = options.json ? "{" : "";
  for (const Count& count : counts) {
    if (&count != counts) line += ", ";
    line += options.json ? "\"" + std::string(count.key) + "\": " : std::string(count.words) + " ";
    line += std::to_string(count.value);
  }
  char rate[96];
  std::snprintf(
      rate, sizeof rate,
      options.json ? ", \"seconds\": %.3f, \"perSecond\": %.1f}" : "; %.3f s, %.0f messages/s",
      seconds, perSecond);
  std::cout << line << rate << std::endl;
}

// Puts the files' messages as they are and the generated ones with the queue manager's
// context; all or nothing.
bool putAll(const vxflow::RunOptions& options, const vxflow::Messages& files) {
  const vxflow::FlowSettings& flow = options.flow;
  vxflow::MessagePutter putter(flow.queueManager, flow.input);
  std::string error;
  bool ok = true;
  for (const auto& message : files) ok = ok && putter.put(message, true, error);
  if (options.generate > 0) {
    const std::vector<std::uint8_t> message = vxflow::generatedMessage(options.size);
    for (std::int64_t i = 0; ok && i < options.generate; ++i)
      ok = putter.put(message, false, error);
  }
  ok = ok && putter.commit(error);
  if (!ok) std::fprintf(stderr, "vxflow: cannot put the messages: %s\n", error.c_str());
  return ok;
}

// The input queue is drained when it holds no message in any state, and either every message
// is accounted for or, twice running, every reader waits in a get (a message taken outside a
// unit of work and lost downstream is then not waited for).
class Drain {
 public:
  Drain(const vxflow::FlowSettings& flow, const vxflow::Flow& runner, std::int64_t put)
      : iFlow(flow), iRunner(runner), iPut(put) {}
  bool drained(const Tally& t) {
    if (t.left > 0 || !admin::messages(iFlow.queueManager, iFlow.input).empty()) {
      iQuiet = 0;
      return false;
    }
    if (t.accounted() >= iPut) return true;
    const int readers = iRunner.readers();
    const bool quiet =
        readers == 0 || admin::waitForWaitingGets(readers, std::chrono::milliseconds(0));
    iQuiet = quiet && readers == iRunner.readers() ? iQuiet + 1 : 0;
    return iQuiet >= 2;
  }

 private:
  const vxflow::FlowSettings& iFlow;
  const vxflow::Flow& iRunner;
  std::int64_t iPut;
  int iQuiet = 0;
};

}  // namespace

extern "C" int vxflowRun(const vxflow::RunOptions& options, const vxflow::Messages& files) {
  // As the host does: a pooled thread that ends deletes its reader Context.
  static const bool registered = [] {
    ZynThreadManager::instance().registerForCleanup(&ZynVxInputNode::threadCleanup);
    return true;
  }();
  (void)registered;
  ZynLog::setRecordLimit(1000);
  vxflow::FlowSettings settings = options.flow;
  std::atomic<std::int64_t> seen{0};
  if (options.failEvery > 0)
    settings.between = [&seen, every = options.failEvery](const ZynMessageAssembly&) {
      if (++seen % every == 0)
        zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "vxflow::failEvery",
                               kFailedOnPurpose, "Failed on purpose")
                 << every);
    };

  vxflow::defineQueues(settings);
  std::unique_ptr<vxflow::Flow> flow;
  try {
    flow = std::make_unique<vxflow::Flow>(settings);
  } catch (const ZynException& e) {
    std::cerr << "vxflow: the flow cannot be deployed:\n";
    vxflow::printException(e, 1);
    return 1;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "vxflow: %s\n", e.what());
    return 1;
  }
  const std::vector<std::string> unknown = flow->unknownQueues();
  if (!unknown.empty()) {
    for (const std::string& queue : unknown)
      std::fprintf(stderr, "vxflow: unknown queue \"%s\" on %s\n", queue.c_str(),
                   settings.queueManager.c_str());
    return 1;
  }
  if (!putAll(options, files)) return 1;
  const std::int64_t put = static_cast<std::int64_t>(files.size()) + options.generate;

  ZynDataFlowGatherer::clearRecords();
  printFirstEvents();
  const Clock::time_point start = Clock::now();
  flow->start();
  Drain drain(settings, *flow, put);
  Clock::time_point shown = start;
  const bool terminal = isatty(fileno(stderr));
  Tally t;
  for (;;) {
    t = tally(settings);
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    if (drain.drained(t) || (options.timeout > 0 && seconds >= options.timeout)) break;
    // On a terminal the line is written again in place; into a file now and then only.
    if (now - shown >= (terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(10))) {
      shown = now;
      std::fprintf(stderr,
                   terminal ? "\rvxflow: moved %lld of %lld, %.0f messages/s   "
                            : "vxflow: moved %lld of %lld, %.0f messages/s\n",
                   static_cast<long long>(t.accounted()), static_cast<long long>(put),
                   static_cast<double>(t.accounted()) / seconds);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The readers' ending (the termination each meets on the quiescing queue manager) is not news.
  ZynLog::setListener({});
  flow->stop();
  std::fprintf(stderr,
               terminal ? "\rvxflow: moved %lld of %lld%20s\n" : "vxflow: moved %lld of %lld%s\n",
               static_cast<long long>(t.accounted()), static_cast<long long>(put), "");
  t = tally(settings);
  summarise(options, put, t, backOuts(), seconds);
  if (!options.writeDir.empty() && !writeQueues(settings, options.writeDir)) return 1;
  return t.accounted() == put ? 0 : 3;
}
