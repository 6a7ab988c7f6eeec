// vxflow run: the flow runner's module. It defines the queues, deploys the flow with the
// attributes and properties asked for (a refused one ends the run before anything is put),
// puts the messages, starts the flow and watches it until the input queue is drained or the
// time limit passes, then stops it and tells what became of the messages.
#include "RunCommand.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "FlowRunner.hpp"
#include "ParseCommand.hpp"
#include "VxAdmin.hpp"
#include "VxApi.hpp"
#include "ZynDataFlowGatherer.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"

namespace {

namespace admin = vx::admin;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFailedOnPurpose = zynMessageNumber(ZynSeverity::Error, 9001);

// Generated messages go to the input queue while the flow runs, this many ahead of it at most
// and no more bytes than kAheadBytes (large ones one at a time), and what reaches the flow's
// queues is taken off them as it comes: a run's memory grows neither with the number of its
// messages nor with their size times kAhead.
constexpr std::int64_t kAhead = 1000;
constexpr std::size_t kAheadBytes = 32 * 1024 * 1024;

// A queue the flow puts to, by what puts there (its roles: output, catch, failure, requeue,
// dead-letter; one queue may have several), with the messages taken off it so far.
struct Target {
  std::string queue;
  std::vector<const char*> roles;
  std::int64_t taken = 0;
  std::int32_t handle = -1;
  bool moves() const {  // the output node's, or a terminal's: where a moved message goes
    const std::string first = roles.front();
    return first == "output" || first == "catch" || first == "failure";
  }
  std::string label() const {
    std::string out;
    for (const char* role : roles) out += (out.empty() ? "" : "+") + std::string(role);
    return out;
  }
};

// The queues of this queue manager that the files' messages name as their reply-to queue.
std::vector<std::string> replyQueues(const vxflow::FlowSettings& flow,
                                     const vxflow::Messages& files) {
  std::vector<std::string> queues;
  for (const std::vector<std::uint8_t>& message : files) {
    VXMD md;
    std::memcpy(&md, message.data(), sizeof md);
    const std::string queueManager = admin::fieldText(md.ReplyToQMgr, sizeof md.ReplyToQMgr);
    const std::string queue = admin::fieldText(md.ReplyToQ, sizeof md.ReplyToQ);
    if ((queueManager.empty() || queueManager == flow.queueManager) &&
        admin::queueExists(flow.queueManager, queue))
      queues.push_back(queue);
  }
  return queues;
}

// The queues by role, each with every role that puts to it. An output node's is the queue its
// attributes name now (a --set may have named another, the requeue or dead-letter queue say,
// which then holds what both put there), the settings' own where it puts to another queue
// manager; in reply mode it puts to each message's reply-to queue as well. (In list mode it puts
// to the list in the message's local environment, which vxflow run does not build.)
std::vector<Target> targetsOf(const vxflow::FlowSettings& flow, const vxflow::Flow& runner,
                              const vxflow::Messages& files) {
  std::pair<const char*, std::string> named[] = {{"output", flow.output},
                                                 {"catch", flow.catchQueue},
                                                 {"failure", flow.failureQueue},
                                                 {"requeue", flow.requeue},
                                                 {"dead-letter", flow.deadLetter}};
  std::vector<std::pair<const char*, std::string>> routes;
  for (auto& [role, name] : named) {
    bool replies = false;
    for (const vxflow::Flow::NodeQueue& queue : runner.queues()) {
      if (queue.node != role) continue;
      replies = queue.destinationMode == "reply";
      if (queue.queueManager.empty() || queue.queueManager == flow.queueManager) name = queue.queue;
    }
    if (!name.empty()) routes.emplace_back(role, name);
    if (replies)
      for (const std::string& queue : replyQueues(flow, files)) routes.emplace_back(role, queue);
  }
  std::vector<Target> targets;
  for (const auto& [role, queue] : routes) {
    auto same = std::find_if(targets.begin(), targets.end(),
                             [&queue = queue](const Target& t) { return t.queue == queue; });
    if (same == targets.end())
      targets.push_back({queue, {role}});
    else if (std::find(same->roles.begin(), same->roles.end(), role) == same->roles.end())
      same->roles.push_back(role);
  }
  return targets;
}

// What became of the messages put: each counted once, by the queue it is on or was taken off.
struct Tally {
  std::int64_t moved = 0;  // to the output, catch and failure queues
  std::vector<std::pair<std::string, std::int64_t>> movedTo;  // by their roles
  std::int64_t requeued = 0;
  std::int64_t deadLettered = 0;
  std::int64_t left = 0;  // committed on the input queue
  // What the queues hold beyond one a message: a put outside a unit of work whose unit was then
  // backed out stays, and the message it was put for comes back and ends somewhere, once.
  std::int64_t copies = 0;
  std::int64_t accounted() const { return moved + requeued + deadLettered; }
  // Put and on none of the queues: taken outside a unit of work and failed downstream.
  std::int64_t lost(std::int64_t put) const { return put - accounted() - left; }
};

Tally tally(const vxflow::FlowSettings& flow, const std::vector<Target>& targets) {
  Tally t;
  for (const Target& target : targets) {
    // The copies before the depth: a unit backed out between the two reads leaves a copy that
    // is counted as on the queue, never one taken away that the depth did not hold.
    const auto copies = static_cast<std::int64_t>(admin::copies(flow.queueManager, target.queue));
    const std::int64_t n = target.taken + admin::depth(flow.queueManager, target.queue) - copies;
    t.copies += copies;
    if (target.moves()) {
      t.moved += n;
      t.movedTo.emplace_back(target.label(), n);
    } else if (std::string(target.roles.front()) == "requeue") {
      t.requeued += n;
    } else {
      t.deadLettered += n;
    }
  }
  t.left = admin::depth(flow.queueManager, flow.input);
  return t;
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

// Everything that would end the run badly, before anything is put: a queue the flow does not
// have, a queue put to that is the input queue, a write-dir that cannot be made or written or
// whose queue folders hold files. makeFolders then makes the queue folders missing.
bool checkRun(const vxflow::RunOptions& options, const vxflow::Flow& flow,
              const std::vector<Target>& targets) {
  const vxflow::FlowSettings& settings = options.flow;
  const std::vector<std::string> unknown = flow.unknownQueues();
  for (const std::string& queue : unknown)
    std::fprintf(stderr, "vxflow: unknown queue \"%s\" on %s\n", queue.c_str(),
                 settings.queueManager.c_str());
  if (!unknown.empty()) return false;
  bool ok = true;
  std::string input;
  for (const vxflow::Flow::NodeQueue& queue : flow.queues())
    if (queue.node == vxflow::kInputNode) input = queue.queue;
  const auto loops = [&](const std::string& what, const std::string& queue) {
    std::fprintf(stderr,
                 "vxflow: the %s puts to %s, the input queue: its messages would come back to "
                 "the flow without end\n",
                 what.c_str(), queue.c_str());
    ok = false;
  };
  for (const vxflow::Flow::NodeQueue& queue : flow.queues())
    if (queue.node != vxflow::kInputNode && queue.queue == input &&
        (queue.queueManager.empty() || queue.queueManager == settings.queueManager))
      loops(queue.node + " node", queue.queue);
  if (settings.requeue == input) loops("requeue queue (--requeue)", input);
  if (settings.deadLetter == input) loops("dead-letter queue (--dead-letter)", input);
  if (!ok || options.writeDir.empty()) return ok;
  // Every queue's folder is checked before any is made, so that a refused run leaves the
  // write-dir as it found it.
  const auto cannot = [](const std::filesystem::path& folder, const std::error_code& why) {
    std::fprintf(stderr, "vxflow: cannot write into %s: %s\n", folder.c_str(),
                 why.message().c_str());
    return false;
  };
  for (const Target& target : targets) {
    // Each queue's messages go into one folder of DIR named after the queue: a name with a
    // slash, or "." or "..", would lead elsewhere, out of DIR or into another queue's folder.
    if (target.queue == "." || target.queue == ".." ||
        target.queue.find('/') != std::string::npos) {
      std::fprintf(stderr,
                   "vxflow: cannot write the messages of %s into %s: a queue name with a slash, "
                   "or . or .., is no folder name\n",
                   target.queue.c_str(), options.writeDir.c_str());
      return false;
    }
    const std::filesystem::path folder = std::filesystem::path(options.writeDir) / target.queue;
    std::error_code failed;
    if (!std::filesystem::exists(folder, failed)) {
      if (failed) return cannot(folder, failed);
      continue;
    }
    if (!std::filesystem::is_directory(folder, failed) && !failed)
      failed = std::make_error_code(std::errc::not_a_directory);
    if (!failed && ::access(folder.c_str(), W_OK | X_OK) != 0)
      failed = std::error_code(errno, std::generic_category());
    // A folder holding files, an earlier run's most likely, would mix them with this run's:
    // refused, and nothing in it is deleted.
    const bool empty = !failed && std::filesystem::is_empty(folder, failed);
    if (failed) return cannot(folder, failed);
    if (!empty) {
      std::fprintf(stderr,
                   "vxflow: cannot write into %s: it holds files already, which this run's "
                   "would mix with (empty it or name another --write-dir)\n",
                   folder.c_str());
      return false;
    }
  }
  return true;
}

// The folders missing, and those above them, one at a time: should one fail, those made so far
// (empty still) are taken away again.
bool makeFolders(const vxflow::RunOptions& options, const std::vector<Target>& targets) {
  if (options.writeDir.empty()) return true;
  const auto cannot = [](const std::filesystem::path& folder, const std::error_code& why) {
    std::fprintf(stderr, "vxflow: cannot write into %s: %s\n", folder.c_str(),
                 why.message().c_str());
    return false;
  };
  std::vector<std::filesystem::path> made;
  for (const Target& target : targets) {
    const std::filesystem::path folder = std::filesystem::path(options.writeDir) / target.queue;
    std::vector<std::filesystem::path> missing;
    std::error_code failed;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
      if (std::filesystem::exists(p, failed) || failed) break;
      missing.push_back(p);
    }
    for (auto p = missing.rbegin(); !failed && p != missing.rend(); ++p)
      if (std::filesystem::create_directory(*p, failed)) made.push_back(*p);
    if (failed) {
      std::error_code ignored;
      for (auto p = made.rbegin(); p != made.rend(); ++p) std::filesystem::remove(*p, ignored);
      return cannot(folder, failed);
    }
  }
  return true;
}

// Takes what reaches the flow's queues off them as it comes, in queue order, through its own
// connection (the host thread's), outside any unit of work; with a write-dir, each message taken
// is written as DIR/QUEUE/000001.bin, ...
class Taker {
 public:
  Taker(const vxflow::FlowSettings& flow, std::vector<Target>& targets, std::string writeDir)
      : iTargets(targets), iWriteDir(std::move(writeDir)) {
    char name[48] = {};
    admin::setField(name, sizeof name, flow.queueManager, '\0');
    std::int32_t cc = 0, rc = 0;
    VXCONN(name, &iConnection, &cc, &rc);
    iOwnConnection = cc == VXCC_OK;
    for (Target& target : iTargets) {
      VXOD od{};
      std::memcpy(od.StrucId, VXOD_STRUC_ID, 4);
      od.Version = VXOD_VERSION_1;
      od.ObjectType = VXOT_Q;
      admin::setField(od.ObjectName, sizeof od.ObjectName, target.queue, '\0');
      VXOPEN(iConnection, &od, VXOO_INPUT_SHARED, &target.handle, &cc, &rc);
      if (cc != VXCC_OK) target.handle = -1;
    }
  }
  ~Taker() {
    std::int32_t cc = 0, rc = 0;
    for (Target& target : iTargets)
      if (target.handle != -1) VXCLOSE(iConnection, &target.handle, VXCO_NONE, &cc, &rc);
    if (iOwnConnection) VXDISC(&iConnection, &cc, &rc);
  }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // Takes every message there is now; false, with the reason on standard error, when one
  // cannot be written.
  bool take() {
    for (Target& target : iTargets)
      while (target.handle != -1 && takeOne(target)) {
        if (!iWriteDir.empty() && !write(target)) return false;
      }
    return true;
  }

 private:
  bool takeOne(Target& target) {
    for (;;) {
      iDescriptor = vxmdDefault();
      VXGMO gmo{};
      std::memcpy(gmo.StrucId, VXGMO_STRUC_ID, 4);
      gmo.Version = VXGMO_VERSION_1;
      gmo.Options = VXGMO_NO_SYNCPOINT;
      std::int32_t length = 0, cc = 0, rc = 0;
      VXGET(iConnection, target.handle, &iDescriptor, &gmo, static_cast<std::int32_t>(iBody.size()),
            iBody.data(), &length, &cc, &rc);
      if (cc != VXCC_FAILED) {
        iLength = static_cast<std::size_t>(length);
        ++target.taken;
        return true;
      }
      if (rc != VXRC_TRUNCATED_MSG_FAILED) return false;
      iBody.resize(static_cast<std::size_t>(length));
    }
  }
  bool write(const Target& target) {
    char name[24];
    std::snprintf(name, sizeof name, "%06lld.bin", static_cast<long long>(target.taken));
    const std::filesystem::path file = std::filesystem::path(iWriteDir) / target.queue / name;
    errno = 0;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&iDescriptor), sizeof iDescriptor);
    out.write(reinterpret_cast<const char*>(iBody.data()), static_cast<std::streamsize>(iLength));
    out.close();
    if (out) return true;
    std::fprintf(stderr, "vxflow: cannot write %s: %s\n", file.c_str(),
                 errno ? std::strerror(errno) : "write failed");
    return false;
  }

  std::vector<Target>& iTargets;
  std::string iWriteDir;
  std::int32_t iConnection = -1;
  bool iOwnConnection = false;
  VXMD iDescriptor{};
  std::vector<std::uint8_t> iBody = std::vector<std::uint8_t>(64 * 1024);
  std::size_t iLength = 0;
};

// Puts the files' messages as they are, then the generated ones with the queue manager's
// context, each batch in one unit of work; the generated ones a batch at a time while the input
// queue holds fewer than half a batch.
class Feeder {
 public:
  Feeder(const vxflow::RunOptions& options, const vxflow::Messages& files)
      : iOptions(options),
        iFiles(files),
        iGenerated(options.generate > 0 ? vxflow::generatedMessage(options.size)
                                        : std::vector<std::uint8_t>()),
        iBatch(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(kAheadBytes / std::max<std::size_t>(iGenerated.size(), 1)), 1,
            kAhead)) {}
  std::int64_t asked() const {
    return static_cast<std::int64_t>(iFiles.size()) + iOptions.generate;
  }
  std::int64_t put() const { return iPut; }
  // Puts what is due; false, with the reason on standard error, when a put fails (the batch is
  // then not put). ready, when given, runs before the batch is committed: false from it backs
  // the batch out.
  bool feed(const std::function<bool()>& ready = {}) {
    const vxflow::FlowSettings& flow = iOptions.flow;
    if (iPut == asked() || admin::depth(flow.queueManager, flow.input) >= (iBatch + 1) / 2)
      return true;
    vxflow::MessagePutter putter(flow.queueManager, flow.input);
    std::string error;
    bool ok = true;
    std::int64_t n = 0;
    for (; iPut + n < static_cast<std::int64_t>(iFiles.size()); ++n) {
      const auto k = static_cast<std::size_t>(iPut + n);
      std::string warning;
      if (!putter.put(iFiles[k], true, error, &warning)) {
        std::fprintf(stderr, "vxflow: cannot put %s: %s\n", iOptions.files[k].c_str(),
                     error.c_str());
        return false;
      }
      // Each file is put once: its warning is told once.
      if (!warning.empty())
        std::fprintf(stderr, "vxflow: put %s with a warning: %s\n", iOptions.files[k].c_str(),
                     warning.c_str());
    }
    if (n == 0)
      for (; ok && n < iBatch && iPut + n < asked(); ++n) ok = putter.put(iGenerated, false, error);
    if (ok && ready && !ready()) return false;
    ok = ok && putter.commit(error);
    if (!ok) {
      std::fprintf(stderr, "vxflow: cannot put the messages: %s\n", error.c_str());
      return false;
    }
    iPut += n;
    return true;
  }

 private:
  const vxflow::RunOptions& iOptions;
  const vxflow::Messages& iFiles;
  std::vector<std::uint8_t> iGenerated;
  std::int64_t iBatch;  // generated messages put at a time
  std::int64_t iPut = 0;
};

void summarise(const vxflow::RunOptions& options, std::int64_t put, const Tally& t,
               std::uint64_t backedOut, double seconds) {
  const bool json = options.json;
  std::string movedTo;
  for (const auto& [roles, n] : t.movedTo)
    movedTo += (movedTo.empty() ? "" : ", ") + (json ? "\"" + roles + "\": " : roles + " ") +
               std::to_string(n);
  struct Count {
    const char* key;
    const char* words;
    std::string value;
  };
  const std::string backouts =
      json ? std::to_string(backedOut) : vxflow::counted(backedOut, "time");
  const Count counts[] = {
      {"put", "put", std::to_string(put)},
      {"moved", "moved", std::to_string(t.moved)},
      {"movedTo", nullptr, "{" + movedTo + "}"},
      {"backedOut", "backed out", backouts},
      {"requeued", "requeued", std::to_string(t.requeued)},
      {"deadLettered", "dead-lettered", std::to_string(t.deadLettered)},
      {"left", "left", std::to_string(t.left)},
      {"lost", "lost", std::to_string(t.lost(put))},
      {"copies", "copies", std::to_string(t.copies)},
  };
  const double perSecond = seconds > 0 ? static_cast<double>(t.accounted()) / seconds : 0;
  std::string line = json ? "{" : "";
  for (const Count& count : counts) {
    if (!json && !count.words) {
      line += " (" + movedTo + ")";
      continue;
    }
    if (&count != counts) line += ", ";
    line += json ? "\"" + std::string(count.key) + "\": " : std::string(count.words) + " ";
    line += count.value;
  }
  char rate[96];
  std::snprintf(rate, sizeof rate,
                json ? ", \"seconds\": %.3f, \"perSecond\": %.1f}" : "; %.3f s, %.0f messages/s",
                seconds, perSecond);
  std::cout << line << rate << std::endl;
}

// A unit backed out while the queues are read may have its copies counted on one queue and its
// messages where they end on another: the line never says more than were put.
void progress(bool terminal, const Tally& t, std::int64_t put, std::int64_t asked, double seconds,
              bool last) {
  const std::int64_t accounted = std::min(t.accounted(), put);
  std::fprintf(stderr,
               terminal ? "\rvxflow: %lld of %lld accounted for: moved %lld, requeued %lld, "
                          "dead-lettered %lld; %.0f messages/s   %s"
                        : "vxflow: %lld of %lld accounted for: moved %lld, requeued %lld, "
                          "dead-lettered %lld; %.0f messages/s%s\n",
               static_cast<long long>(accounted), static_cast<long long>(asked),
               static_cast<long long>(t.moved), static_cast<long long>(t.requeued),
               static_cast<long long>(t.deadLettered),
               seconds > 0 ? static_cast<double>(accounted) / seconds : 0.0,
               terminal && last ? "\n" : "");
}

// The input queue is drained when every message is put, it holds no message in any state, and
// either every message is accounted for or, twice running, every reader waits in a get (a
// message taken outside a unit of work and lost downstream is then not waited for).
class Drain {
 public:
  Drain(const vxflow::FlowSettings& flow, const vxflow::Flow& runner)
      : iFlow(flow), iRunner(runner) {}
  bool drained(const Tally& t, std::int64_t put, bool allPut) {
    if (!allPut || t.left > 0 || !admin::messages(iFlow.queueManager, iFlow.input).empty()) {
      iQuiet = 0;
      return false;
    }
    if (t.accounted() >= put) return true;
    const int readers = iRunner.readers();
    const bool quiet =
        readers == 0 || admin::waitForWaitingGets(readers, std::chrono::milliseconds(0));
    iQuiet = quiet && readers == iRunner.readers() ? iQuiet + 1 : 0;
    return iQuiet >= 2;
  }

 private:
  const vxflow::FlowSettings& iFlow;
  const vxflow::Flow& iRunner;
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
  // Nothing here reads the flow statistics' record: it would keep the newest of them.
  ZynDataFlowGatherer::setRecordLimit(0);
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
  std::vector<Target> targets = targetsOf(settings, *flow, files);
  if (!checkRun(options, *flow, targets)) return 1;
  Feeder feeder(options, files);
  // The first messages are committed only once the folders are made: a message the queue
  // manager refuses is told before any folder is made.
  if (!feeder.feed([&] { return makeFolders(options, targets); })) return 1;
  Taker taker(settings, targets, options.writeDir);
  const std::uint64_t backedOutBefore = admin::backouts(settings.queueManager, settings.input);

  printFirstEvents();
  const Clock::time_point start = Clock::now();
  flow->start();
  Drain drain(settings, *flow);
  Clock::time_point shown = start;
  const bool terminal = isatty(fileno(stderr));
  Tally t;
  bool ok = true;
  for (;;) {
    ok = feeder.feed() && taker.take();
    t = tally(settings, targets);
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    if (!ok || drain.drained(t, feeder.put(), feeder.put() == feeder.asked()) ||
        (options.timeout > 0 && seconds >= options.timeout))
      break;
    // On a terminal the line is written again in place; into a file now and then only.
    if (now - shown >= (terminal ? std::chrono::milliseconds(250) : std::chrono::seconds(10))) {
      shown = now;
      progress(terminal, t, feeder.put(), feeder.asked(), seconds, false);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The readers' ending (the termination each meets on the quiescing queue manager) is not news.
  ZynLog::setListener({});
  flow->stop();
  ok = ok && taker.take();
  t = tally(settings, targets);
  progress(terminal, t, feeder.put(), feeder.asked(), seconds, true);
  summarise(options, feeder.put(), t,
            admin::backouts(settings.queueManager, settings.input) - backedOutBefore, seconds);
  if (!ok) return 1;
  return feeder.put() == feeder.asked() && t.accounted() == feeder.put() ? 0 : 3;
}
