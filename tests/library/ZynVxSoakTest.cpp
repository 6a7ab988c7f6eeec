// Soak of the flow the host runs: the input node's readers (eight instances) move persistent
// messages in units of work ("transactionMode" "yes") through a node that fails now and then
// to the output node, whose put a node after it backs out now and then, and whose put the queue
// manager refuses now and then; the input queue has a backout threshold and a requeue queue, the
// queue manager a dead-letter queue. In the run a reader's connection breaks while it waits for
// a message (the reader ends, and the host deploys the flow again, as after a restart), the queue
// manager quiesces while messages are in flight (again a restart), and it quiesces at the end.
// After every stop no message is in an open unit of work and every MsgId is exactly once on the
// input, output, requeue or dead-letter queue; at the end none is left on the input queue. A
// second run breaks a reader's connection at its commit: the failed commit ends the process (a
// restart, here), and the queue manager backs out what that unit of work got and put. Both
// run in the keyed order modes too, where the messages of one key (one of 13 users, or of 13
// CorrelIds, one of them all zero and so without a key) reach the flow, and the output queue, in
// queue order: a message backed out comes again before the later ones of its key. And both run
// with a commit count of 3 over 40 keys, where a unit of work holds several messages of several
// keys; the first also stops and starts the node now and then while places are kept. A message
// that goes to the requeue queue has failed as often as the threshold asks, whatever was given
// back or backed out with it. A small run beside them holds what the first one's break relies
// on: some reader gets again while the others wait at the gate, even in user-id order when the
// one held is the only reader left that could.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "FlowRunner.hpp"
#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "VxAdmin.hpp"
#include "ZynDataFlowManager.hpp"
#include "ZynLog.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynThreadPool.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNodeProbe.hpp"
#include "ZynVxManager.hpp"
#include "ZynVxMessageContext.hpp"

namespace {

namespace admin = vx::admin;
using inputtest::waitUntil;

constexpr int kLimitMs = 60000;
const char* const kQueues[] = {"SOAK.IN", "SOAK.OUT", "SOAK.RQ", "QM1.DLQ"};

// The sanitizers slow the soak tenfold and more: they run the small size only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A seeded draw shared by the readers' threads.
class Chance {
 public:
  explicit Chance(std::uint32_t seed) : iEngine(seed) {}
  bool oneIn(std::uint32_t n) {
    std::lock_guard<std::mutex> lock(iMutex);
    return iEngine() % n == 0;
  }
  std::uint32_t below(std::uint32_t n) {
    std::lock_guard<std::mutex> lock(iMutex);
    return iEngine() % n;
  }

 private:
  std::mutex iMutex;
  std::mt19937 iEngine;
};

// Holds the readers that come to it until it is opened, for the limit at most: after a break,
// the others wait there so that the restart has work left, however late the test's own thread
// runs. The fixture's, so that it outlives every reader that may wait at it.
//
// Where the run needs some reader to get again (the one that meets a planted break), holding
// every reader that could would keep it from ever coming: in user-id order a reader that has
// been granted a further reader leaves after its message, and one whose request the pool
// refused (it counts readers about to leave) goes on alone, only after its message. So the gate
// may be told when to let a reader through all the same: it asks, now and then, with the count
// of readers it holds. Nobody tells it when a reader leaves the pool, hence the looks again.
class Gate {
 public:
  using LetThrough = std::function<bool(int held)>;

  void pass() {
    std::unique_lock<std::mutex> lock(iMutex);
    ++iReached;
    ++iHeld;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    while (!iOpened.wait_for(lock, std::chrono::milliseconds(10), [&] { return iOpen; }) &&
           std::chrono::steady_clock::now() < limit && !(iLetThrough && iLetThrough(iHeld))) {
    }
    --iHeld;
  }
  void open() {
    std::lock_guard<std::mutex> lock(iMutex);
    iOpen = true;
    iOpened.notify_all();
  }
  // Asked while it holds a reader and is not open.
  void letThroughWhen(LetThrough letThrough) {
    std::lock_guard<std::mutex> lock(iMutex);
    iLetThrough = std::move(letThrough);
  }
  // Readers that have come to it, held or let through.
  int reached() {
    std::lock_guard<std::mutex> lock(iMutex);
    return iReached;
  }

 private:
  std::mutex iMutex;
  std::condition_variable iOpened;
  bool iOpen = false;
  int iReached = 0;
  int iHeld = 0;
  LetThrough iLetThrough;
};

// The message's number, from its MsgId; -1 for another.
int numberOf(const std::string& id) {
  const std::size_t digits = id.find_last_of('-');
  return digits == std::string::npos ? -1 : std::atoi(id.c_str() + digits + 1);
}

class SoakTest : public managertest::ManagerTest,
                 public ::testing::WithParamInterface<std::tuple<int, const char*, int>> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
    ZynVxInputNodeProbe::clearGiveBacks();
    admin::setRecording(false);  // the record of ten thousand messages would be large
    settings.queueManager = "QM1";
    settings.input = "SOAK.IN";
    settings.output = "SOAK.OUT";
    settings.requeue = "SOAK.RQ";
    settings.deadLetter = "QM1.DLQ";
    settings.backoutThreshold = 3;
    settings.properties = {{"", "additionalInstances", "7"},
                           {"", "commitCount", std::to_string(std::get<2>(GetParam()))}};
    settings.attributes = {{vxflow::kInputNode, "transactionMode", "yes"},
                           {vxflow::kInputNode, "orderMode", std::get<1>(GetParam())}};
    vxflow::defineQueues(settings);
    ZynLog::setListener([this](const ZynLogRecord& record) {
      if (record.number == zynMessageNumber(ZynSeverity::Error, 2336)) ++ended;
    });
  }
  void TearDown() override {
    stopReaders();
    ZynLog::setListener({});
    admin::clearFaults();
    ManagerTest::TearDown();
  }

  // A run that failed early leaves none of its readers held, and none running.
  void stopReaders() {
    gate.open();
    flow.reset();
  }
  // Stops the readers as a test's body returns, before the body's own state that the hooks use
  // goes: an assertion that ends the body early leaves readers running those hooks, and
  // TearDown comes after that state has gone. Made after the last of it.
  struct StopsReadersFirst {
    SoakTest& test;
    ~StopsReadersFirst() { test.stopReaders(); }
  };

  void deploy() {
    flow = std::make_unique<vxflow::Flow>(settings);
    flow->start();
  }
  // Stops the flow (the queue manager quiesces until its readers have gone) and checks what
  // every stop must leave: nothing in an open unit of work, no reader connection, and each
  // message exactly once on one of the queues. Answers how many are on each queue.
  std::map<std::string, int> stopAndCheck(int messages) {
    mostReaders =
        std::max(mostReaders, static_cast<std::size_t>(flow->flow()->threadPool().threadCount()));
    flow.reset();
    EXPECT_EQ(admin::connectionCount("QM1"), 0);
    std::map<std::string, int> where, onQueue;
    for (const char* queue : kQueues)
      for (const admin::StoredMessage& message : admin::messages("QM1", queue)) {
        EXPECT_EQ(message.state, admin::MessageState::committed) << queue;
        ++where[vxtest::idName(message.descriptor.MsgId)];  // a dead letter keeps its MsgId too
        ++onQueue[queue];
      }
    EXPECT_EQ(where.size(), static_cast<std::size_t>(messages));
    for (const auto& [id, count] : where) EXPECT_EQ(count, 1) << id;
    return onQueue;
  }
  // After a break: no get takes a message any more, and then the readers held at the gate go on
  // with the ones they have. Were the gate opened first, the readers could take every message
  // that the restart is to find before a test thread that came late under load stopped the flow.
  void releaseForStop() {
    admin::setQueueManagerState("QM1", admin::QueueManagerState::quiescing);
    gate.open();
  }
  // Until a reader has ended, the gate lets a reader through once every reader of the node is
  // held there or waits for its turn: nobody else is left to get again and meet a planted break.
  void letThroughWhileNobodyElseGets() {
    ZynThreadPool* pool = &flow->flow()->threadPool();
    const ZynVxInputNode* node = flow->inputNode();
    gate.letThroughWhen([this, pool, node](int held) {
      return ended.load() == 0 &&
             pool->inUse(node) <= held + static_cast<int>(ZynVxInputNodeProbe::waiting());
    });
  }
  // Messages that have ended.
  static int accounted() {
    return admin::depth("QM1", "SOAK.OUT") + admin::depth("QM1", "SOAK.RQ") +
           admin::depth("QM1", "QM1.DLQ");
  }

  // No message on the input queue, not even one a reader has in its unit of work.
  static bool drained() {
    return admin::depth("QM1", "SOAK.IN") == 0 && admin::messages("QM1", "SOAK.IN").empty();
  }

  // The messages on the input queue, each with its own MsgId; every 97th is a poison message.
  void putMessages(int messages) const;
  // Some of the output node's puts are refused.
  static void refusePuts(Chance& chance, int messages);
  // The hooks fail messages now and then: poison messages always, before the output node and
  // after its put; the first runs `first` with the assembly before anything else.
  void failNowAndThen(Chance& chance, std::function<void(const ZynMessageAssembly&)> first);
  // Within a key that takes part in ordered dispatch, no message reached the flow after a later
  // one of its key, and none is on the output queue after a later one.
  void checkKeyOrder();
  // Every message on the requeue or dead-letter queue reached the flow, and failed there, at
  // least as often as the threshold asks.
  void checkRequeuedFailed();
  // Stops the input node with wait and starts it again, once places are kept (or a while has
  // passed); a stop that does not return ends the test run.
  void stopAndStart();
  std::atomic<int> thrown{0}, backedOut{0};
  // One key in 13, or in 40 with a commit count above 1.
  const int keys = std::get<2>(GetParam()) > 1 ? 40 : 13;

  Gate gate;
  test::ScopedDatabaseManager database;
  test::LibraryParsers parsers;
  vxflow::FlowSettings settings;
  std::unique_ptr<vxflow::Flow> flow;
  std::atomic<int> ended{0};  // readers whose work item ended by an exception
  // The most threads a deployment's pool made: it makes one only when all it has are busy, so
  // that is the most readers that ran at once. (Not the threads that reached the flow: a reader
  // may run and leave without a message reaching it.)
  std::size_t mostReaders = 0;
  std::mutex mutex;
  // Each key's messages in the order they reached the flow, every attempt of each; and how often
  // each message did; under mutex.
  std::map<int, std::vector<int>> reached;
  std::map<std::string, int> attempts;
};

// Every 97th message (the first among them) is one the flow always fails.
std::string messageId(int i) {
  return (i % 97 == 0 ? "soak-poison-" : "soak-") + std::to_string(i);
}

bool isPoison(const std::string& id) {
  return id.rfind("soak-poison-", 0) == 0;
}

// Message i's key: its user, and its CorrelId (all zero for the first key: none).
void setKey(VXMD& md, int i, int keys) {
  const int key = i % keys;
  char user[16];
  std::snprintf(user, sizeof user, "soak-u%02d   ", key % 100);
  std::memcpy(md.UserIdentifier, user, sizeof md.UserIdentifier);
  std::memset(md.CorrelId, 0, sizeof md.CorrelId);
  if (key != 0) vxtest::id(md.CorrelId, "soak-k" + std::to_string(key));
}

void SoakTest::putMessages(int messages) const {
  const std::vector<std::uint8_t> message = vxflow::generatedMessage(256);
  VXMD md;
  std::memcpy(&md, message.data(), sizeof md);
  const std::vector<std::uint8_t> rest(message.begin() + sizeof md, message.end());
  for (int i = 0; i < messages; ++i) {
    vxtest::id(md.MsgId, messageId(i));
    setKey(md, i, keys);
    admin::putMessage("QM1", "SOAK.IN", md, rest);
  }
}

void SoakTest::refusePuts(Chance& chance, int messages) {
  for (int i = 0; i < 20; ++i) {
    admin::FaultRule refused;
    refused.call = "VXPUT";
    refused.queue = "SOAK.OUT";
    refused.skip = static_cast<std::int32_t>(chance.below(static_cast<std::uint32_t>(messages)));
    refused.reason = VXRC_Q_FULL;
    admin::addFault(refused);
  }
}

void SoakTest::failNowAndThen(Chance& chance,
                              std::function<void(const ZynMessageAssembly&)> first) {
  settings.between = [this, &chance, first](const ZynMessageAssembly& assembly) {
    const std::string id = test::msgIdOf(assembly);
    {
      std::lock_guard<std::mutex> lock(mutex);
      const int number = numberOf(id);
      reached[number % keys].push_back(number);
      ++attempts[id];
    }
    first(assembly);
    if (isPoison(id) || chance.oneIn(7)) {
      ++thrown;
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "soak::between", 1, "random"));
    }
  };
  settings.after = [this, &chance](const ZynMessageAssembly&) {
    if (chance.oneIn(9)) {
      ++backedOut;
      zynThrow(ZYN_EXCEPTION(ZynRecoverableException, nullptr, "soak::after", 2, "random"));
    }
  };
}

void SoakTest::checkKeyOrder() {
  const std::string orderMode = std::get<1>(GetParam());
  if (orderMode == "default") return;
  std::map<int, std::vector<int>> output;
  std::set<int> moved;
  for (const admin::StoredMessage& message : admin::messages("QM1", "SOAK.OUT")) {
    const int number = numberOf(vxtest::idName(message.descriptor.MsgId));
    output[number % keys].push_back(number);
    moved.insert(number);
  }
  std::lock_guard<std::mutex> lock(mutex);
  std::map<int, std::vector<int>> flow;
  for (const auto& [key, numbers] : reached) {
    if (std::get<2>(GetParam()) == 1) {
      // One message to a unit of work: every attempt comes in order.
      flow[key] = numbers;
      continue;
    }
    // A unit of work that backs out several messages of a key brings them all again: each
    // message's first attempt comes in order, and so does the last of those that moved on.
    std::vector<int> first, last;
    std::set<int> seen;
    for (int number : numbers)
      if (seen.insert(number).second) first.push_back(number);
    seen.clear();
    for (auto it = numbers.rbegin(); it != numbers.rend(); ++it)
      if (moved.count(*it) && seen.insert(*it).second) last.insert(last.begin(), *it);
    flow[key] = first;
    flow[-1 - key] = last;
  }
  for (const auto* seen : {&flow, &output})
    for (const auto& [key, numbers] : *seen) {
      const int k = key < 0 ? -1 - key : key;
      if (orderMode == "byCorrelId" && k == 0) continue;
      const auto later = std::is_sorted_until(numbers.begin(), numbers.end());
      EXPECT_TRUE(later == numbers.end())
          << (seen == &output ? "on the output queue"
              : key < 0       ? "last in the flow"
                              : "in the flow")
          << ", key " << k << ": " << (later == numbers.end() ? 0 : *later) << " after "
          << (later == numbers.end() ? 0 : *(later - 1));
    }
}

void SoakTest::checkRequeuedFailed() {
  std::lock_guard<std::mutex> lock(mutex);
  for (const char* queue : {"SOAK.RQ", "QM1.DLQ"})
    for (const admin::StoredMessage& message : admin::messages("QM1", queue)) {
      const std::string id = vxtest::idName(message.descriptor.MsgId);
      EXPECT_GE(attempts[id], settings.backoutThreshold) << id << " on " << queue;
    }
}

void SoakTest::stopAndStart() {
  if (std::string(std::get<1>(GetParam())) != "default")
    waitUntil([] { return ZynVxInputNodeProbe::keptPlaces() > 0; }, 500);
  ZynVxInputNode* input = flow->inputNode();
  std::atomic<bool> stopped{false};
  std::thread host([&] {
    input->stop(true);
    stopped = true;
  });
  if (!waitUntil([&] { return stopped.load(); }, kLimitMs)) {
    ADD_FAILURE() << "stop with wait did not return; kept places "
                  << ZynVxInputNodeProbe::keptPlaces() << ", queued "
                  << ZynVxInputNodeProbe::queuedTotal();
    std::fflush(nullptr);
    std::_Exit(1);  // the readers are stuck: nothing else would end
  }
  host.join();
  input->start();
}

TEST_P(SoakTest, EveryMessageEndsExactlyOnceThroughFaultsRestartsAndQuiescing) {
  const int messages = std::get<0>(GetParam());
  if (kSanitized && messages > 1000) GTEST_SKIP() << "the full size runs without sanitizers";
  Chance chance(20261218);
  std::atomic<int> delivered{0};
  std::atomic<bool> planted{false};
  const int breakAt = messages / 4;
  // Once the break is planted, the other readers wait at their next message until the test has
  // seen the broken reader end and begun the stop: the restart then has work left, however
  // late the test's own thread runs. Not at a message without a key: that one is processed
  // under the process's dispatch guard, which the get that breaks needs.
  const bool unkeyedHoldGuard = std::string(std::get<1>(GetParam())) == "byCorrelId";
  const int keyCount = keys;
  const StopsReadersFirst stopsFirst{*this};
  failNowAndThen(chance, [&](const ZynMessageAssembly& assembly) {
    const int n = ++delivered;
    if (n > breakAt && !(unkeyedHoldGuard && numberOf(test::msgIdOf(assembly)) % keyCount == 0))
      gate.pass();
    if (n == breakAt) {
      // The next get of any reader finds its connection broken. Not this reader's alone: in
      // user-id order a reader that handed on the reading leaves after its message, and its
      // thread, and so its connection, may then stay idle while the others wait at the gate.
      admin::FaultRule broken;
      broken.call = "VXGET";
      broken.reason = VXRC_CONNECTION_BROKEN;
      // Marked first: the reader that meets the break may end, and the test see it end,
      // before this thread runs on.
      planted = true;
      admin::addFault(broken);
    }
  });
  refusePuts(chance, messages);
  putMessages(messages);

  // The broken connection ends its reader; the host deploys the flow again.
  deploy();
  letThroughWhileNobodyElseGets();
  const bool brokenReaderEnded = waitUntil([&] { return ended.load() > 0; }, kLimitMs);
  releaseForStop();
  ASSERT_TRUE(brokenReaderEnded) << delivered.load();
  EXPECT_TRUE(planted.load());
  stopAndCheck(messages);
  const int afterBreak = accounted();
  EXPECT_GT(afterBreak, 0);
  EXPECT_LT(afterBreak, messages);

  // Stops and starts while messages move, each once a fifth more has ended; then quiescing
  // while messages are in flight, and once more after the restart.
  deploy();
  const int inFlight = messages - messages / 20;
  for (int cycle = 1; cycle <= 4; ++cycle) {
    const int target = afterBreak + (inFlight - afterBreak) * cycle / 5;
    ASSERT_TRUE(waitUntil([&] { return accounted() >= target || drained(); }, kLimitMs))
        << accounted();
    if (drained()) break;
    stopAndStart();
  }
  ASSERT_TRUE(waitUntil([&] { return accounted() >= inFlight || drained(); }, kLimitMs))
      << accounted();
  stopAndCheck(messages);
  deploy();
  ASSERT_TRUE(waitUntil([&] { return accounted() == messages || drained(); }, kLimitMs))
      << accounted() << " of " << messages;
  std::map<std::string, int> onQueue = stopAndCheck(messages);

  EXPECT_EQ(onQueue["SOAK.IN"], 0);
  EXPECT_GT(onQueue["SOAK.OUT"], messages / 2);
  EXPECT_GT(onQueue["SOAK.RQ"], 0);  // over the threshold
  checkRequeuedFailed();
  EXPECT_GT(thrown.load(), 0);
  EXPECT_GT(backedOut.load(), 0);
  // The first reader and its seven additional instances, given enough messages. In "byUserId" a
  // reader granted a further one leaves after each message, so that all eight run at once only
  // by chance.
  if (messages >= 1000 && std::string(std::get<1>(GetParam())) != "byUserId")
    EXPECT_EQ(mostReaders, 8u);
  else
    EXPECT_GE(mostReaders, 2u);
  checkKeyOrder();
}

// A reader's connection breaks after the output node's put, before its commit: the commit fails
// and ends the process (here the abend unwinds that reader, and the host deploys the flow again,
// as after a restart). The queue manager has backed out that unit of work: its message comes
// back once more, its put never appears. Nothing is lost, nothing is left in a unit of work.
TEST_P(SoakTest, EveryMessageEndsExactlyOnceWhenAConnectionBreaksAtACommit) {
  const int messages = std::get<0>(GetParam());
  if (kSanitized && messages > 1000) GTEST_SKIP() << "the full size runs without sanitizers";
  Chance chance(20261219);
  const int commitCount = std::get<2>(GetParam());
  test::AbendTrap trap;
  std::atomic<int> delivered{0};
  std::atomic<std::int32_t> brokenConnection{-1};
  std::atomic<bool> breakNext{false};
  const int breakAt = messages / 3;
  // Once the broken commit has failed, the other readers wait at their next message until the
  // gets have stopped: without that, the two hundred messages left were all done before a test
  // thread that came late under load stopped the flow. Not before: with a commit count above 1
  // the broken reader may take another message before its commit. Not at a message without a
  // key: processed under the dispatch guard, which the broken reader needs to hand its keys on.
  const bool unkeyedHoldGuard = std::string(std::get<1>(GetParam())) == "byCorrelId";
  const StopsReadersFirst stopsFirst{*this};
  failNowAndThen(chance, [&](const ZynMessageAssembly& assembly) {
    if (++delivered == breakAt) breakNext = true;
    if (!trap.calls().empty() &&
        !(unkeyedHoldGuard && numberOf(test::msgIdOf(assembly)) % keys == 0))
      gate.pass();
  });
  // After the put: the next message that gets this far breaks its connection before the commit.
  const auto fail = settings.after;
  settings.after = [&, fail](const ZynMessageAssembly& assembly) {
    if (breakNext.exchange(false)) {
      auto* context = ZynVxMessageContext::of(assembly.messageContext());
      ASSERT_NE(context, nullptr);
      ASSERT_NE(context->iConnection, nullptr);
      brokenConnection = static_cast<std::int32_t>(*context->iConnection);
      if (commitCount == 1) {
        admin::setConnectionState(brokenConnection, admin::ConnectionState::broken);
      } else {
        // The reader's next call may be a get, not its commit: the commit itself breaks, and
        // the reader's end backs out what the queue manager would have.
        admin::FaultRule broken;
        broken.call = "VXCMIT";
        broken.hconn = brokenConnection.load();
        broken.reason = VXRC_CONNECTION_BROKEN;
        admin::addFault(broken);
      }
      return;
    }
    fail(assembly);
  };
  refusePuts(chance, messages);
  putMessages(messages);

  deploy();
  ASSERT_TRUE(waitUntil([&] { return !trap.calls().empty(); }, kLimitMs)) << delivered.load();
  ASSERT_TRUE(waitUntil([&] { return ended.load() > 0; }, kLimitMs));
  EXPECT_NE(brokenConnection.load(), -1);
  // As late as the test's thread may come under load: the others have gone on as far as they
  // can, to the gate or out of the flow (in user-id order a reader that has handed the reading
  // on leaves after its message).
  EXPECT_TRUE(waitUntil(
      [&] {
        return gate.reached() > 0 || flow->readers() == 0 || accounted() == messages || drained();
      },
      kLimitMs));
  releaseForStop();
  stopAndCheck(messages);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].text, "VXCMIT failed");
  const int afterBreak = accounted();
  EXPECT_GT(afterBreak, 0);
  EXPECT_LT(afterBreak, messages);

  deploy();
  ASSERT_TRUE(waitUntil([&] { return accounted() == messages || drained(); }, kLimitMs))
      << accounted() << " of " << messages << "; " << ZynVxInputNodeProbe::dump();
  std::map<std::string, int> onQueue = stopAndCheck(messages);
  EXPECT_EQ(onQueue["SOAK.IN"], 0);
  EXPECT_GT(onQueue["SOAK.OUT"], messages / 2);
  EXPECT_EQ(trap.calls().size(), 1u);
  EXPECT_GT(thrown.load(), 0);
  EXPECT_GT(backedOut.load(), 0);
  checkRequeuedFailed();
  // The ended reader's keys stayed held until its unit of work was backed out, and became places
  // for its messages: the others did not go on with the later messages of those keys.
  checkKeyOrder();
}

// What the soak's break relies on: while the gate holds the readers that came after the break,
// some reader gets again and meets it, even when the one held is the only reader left that could.
// In user-id order, with one further instance: the first reader stays in the flow with m0 until
// the second has brought m1 there, so that the pool refused the second's request for a further
// reader; the first, granted one, leaves after its message, and the second is held.
class SoakGateTest : public SoakTest {};

TEST_P(SoakGateTest, TheLastReaderThatCouldGetIsLetThroughAndMeetsTheBreak) {
  settings.properties = {{"", "additionalInstances", "1"}, {"", "commitCount", "1"}};
  std::mutex arrivals;
  std::condition_variable arrived;
  bool second = false;
  const StopsReadersFirst stopsFirst{*this};
  settings.between = [&](const ZynMessageAssembly& assembly) {
    if (numberOf(test::msgIdOf(assembly)) != 0) {
      {
        std::lock_guard<std::mutex> lock(arrivals);
        second = true;
      }
      arrived.notify_all();
      gate.pass();
      return;
    }
    std::unique_lock<std::mutex> lock(arrivals);
    EXPECT_TRUE(
        arrived.wait_for(lock, std::chrono::milliseconds(kLimitMs), [&] { return second; }));
    admin::FaultRule broken;
    broken.call = "VXGET";
    broken.reason = VXRC_CONNECTION_BROKEN;
    admin::addFault(broken);
  };
  putMessages(4);
  deploy();
  letThroughWhileNobodyElseGets();
  const bool brokenReaderEnded = waitUntil([&] { return ended.load() > 0; }, 10000);
  releaseForStop();
  EXPECT_TRUE(brokenReaderEnded) << "held at the gate: " << gate.reached();
  std::map<std::string, int> onQueue = stopAndCheck(4);
  EXPECT_EQ(onQueue["SOAK.OUT"], 2);
  EXPECT_EQ(onQueue["SOAK.IN"], 2);
}

INSTANTIATE_TEST_SUITE_P(OneFurtherInstance, SoakGateTest,
                         ::testing::Values(std::make_tuple(4, "byUserId", 1)));

std::string soakName(const ::testing::TestParamInfo<std::tuple<int, const char*, int>>& info) {
  const std::string mode = std::get<1>(info.param);
  const int commitCount = std::get<2>(info.param);
  return std::to_string(std::get<0>(info.param)) + "Messages" +
         (mode == "default" ? "" : "_" + mode) +
         (commitCount > 1 ? "_CommitCount" + std::to_string(commitCount) : "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SoakTest,
                         ::testing::Combine(::testing::Values(300, 10000),
                                            ::testing::Values("default", "byUserId", "byCorrelId"),
                                            ::testing::Values(1, 3)),
                         soakName);

}  // namespace
