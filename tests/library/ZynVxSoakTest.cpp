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
// CorrelIds, one of them all zero and so without a key) reach the flow in queue order: a message
// backed out comes again before the later ones of its key.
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
#include <tuple>
#include <vector>

#include "FlowRunner.hpp"
#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ManagerSupport.hpp"
#include "VxAdmin.hpp"
#include "ZynLog.hpp"
#include "ZynMessageAssembly.hpp"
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

std::string idOf(const VXMD& md) {
  const std::string text(reinterpret_cast<const char*>(md.MsgId), sizeof md.MsgId);
  return text.substr(0, text.find('\0'));
}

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
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(iMutex);
    ++iReached;
    iOpened.wait_for(lock, std::chrono::milliseconds(kLimitMs), [&] { return iOpen; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(iMutex);
    iOpen = true;
    iOpened.notify_all();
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
};

constexpr int kKeys = 13;

// The message's number, from its MsgId; -1 for another.
int numberOf(const std::string& id) {
  const std::size_t digits = id.find_last_of('-');
  return digits == std::string::npos ? -1 : std::atoi(id.c_str() + digits + 1);
}

class SoakTest : public managertest::ManagerTest,
                 public ::testing::WithParamInterface<std::tuple<int, const char*>> {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    manager();
    admin::setRecording(false);  // the record of ten thousand messages would be large
    settings.queueManager = "QM1";
    settings.input = "SOAK.IN";
    settings.output = "SOAK.OUT";
    settings.requeue = "SOAK.RQ";
    settings.deadLetter = "QM1.DLQ";
    settings.backoutThreshold = 3;
    settings.properties = {{"", "additionalInstances", "7"}};
    settings.attributes = {{vxflow::kInputNode, "transactionMode", "yes"},
                           {vxflow::kInputNode, "orderMode", std::get<1>(GetParam())}};
    vxflow::defineQueues(settings);
    ZynLog::setListener([this](const ZynLogRecord& record) {
      if (record.number == zynMessageNumber(ZynSeverity::Error, 2336)) ++ended;
    });
  }
  void TearDown() override {
    gate.open();  // a run that failed early leaves none of its readers held
    flow.reset();
    ZynLog::setListener({});
    admin::clearFaults();
    ManagerTest::TearDown();
  }

  void deploy() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.clear();
    }
    flow = std::make_unique<vxflow::Flow>(settings);
    flow->start();
  }
  // Stops the flow (the queue manager quiesces until its readers have gone) and checks what
  // every stop must leave: nothing in an open unit of work, no reader connection, and each
  // message exactly once on one of the queues. Answers how many are on each queue.
  std::map<std::string, int> stopAndCheck(int messages) {
    flow.reset();
    {
      std::lock_guard<std::mutex> lock(mutex);
      mostReaders = std::max(mostReaders, threads.size());
    }
    EXPECT_EQ(admin::connectionCount("QM1"), 0);
    std::map<std::string, int> where, onQueue;
    for (const char* queue : kQueues)
      for (const admin::StoredMessage& message : admin::messages("QM1", queue)) {
        EXPECT_EQ(message.state, admin::MessageState::committed) << queue;
        ++where[idOf(message.descriptor)];  // a dead letter keeps its MsgId too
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
  static void putMessages(int messages);
  // Some of the output node's puts are refused.
  static void refusePuts(Chance& chance, int messages);
  // The hooks fail messages now and then: poison messages always, before the output node and
  // after its put; the first runs `first` with the assembly before anything else.
  void failNowAndThen(Chance& chance, std::function<void(const ZynMessageAssembly&)> first);
  // Within a key that takes part in ordered dispatch, no message reached the flow after a later
  // one of its key.
  void checkKeyOrder();
  std::atomic<int> thrown{0}, backedOut{0};

  Gate gate;
  test::ScopedDatabaseManager database;
  test::LibraryParsers parsers;
  vxflow::FlowSettings settings;
  std::unique_ptr<vxflow::Flow> flow;
  std::atomic<int> ended{0};  // readers whose work item ended by an exception
  // The readers' threads of this deployment: the pool makes a thread only when all it has are
  // busy, so their number is the most readers that ran at once.
  std::mutex mutex;
  std::set<std::int32_t> threads;
  std::size_t mostReaders = 0;
  // Each key's messages in the order they reached the flow, every attempt of each; under mutex.
  std::map<int, std::vector<int>> reached;
};

// Every 97th message (the first among them) is one the flow always fails.
std::string messageId(int i) {
  return (i % 97 == 0 ? "soak-poison-" : "soak-") + std::to_string(i);
}

bool isPoison(const std::string& id) {
  return id.rfind("soak-poison-", 0) == 0;
}

// Message i's key: its user, and its CorrelId (all zero for the first key: none).
void setKey(VXMD& md, int i) {
  const int key = i % kKeys;
  char user[13];
  std::snprintf(user, sizeof user, "soak-u%02d   ", key);
  std::memcpy(md.UserIdentifier, user, sizeof md.UserIdentifier);
  std::memset(md.CorrelId, 0, sizeof md.CorrelId);
  if (key != 0) vxtest::id(md.CorrelId, "soak-k" + std::to_string(key));
}

void SoakTest::putMessages(int messages) {
  const std::vector<std::uint8_t> message = vxflow::generatedMessage(256);
  VXMD md;
  std::memcpy(&md, message.data(), sizeof md);
  const std::vector<std::uint8_t> rest(message.begin() + sizeof md, message.end());
  for (int i = 0; i < messages; ++i) {
    vxtest::id(md.MsgId, messageId(i));
    setKey(md, i);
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
      threads.insert(ZynOsQuery::getThreadId());
      const int number = numberOf(id);
      reached[number % kKeys].push_back(number);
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
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [key, numbers] : reached) {
    if (orderMode == "byCorrelId" && key == 0) continue;
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << "key " << key;
  }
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
  failNowAndThen(chance, [&](const ZynMessageAssembly& assembly) {
    const int n = ++delivered;
    if (n > breakAt && !(unkeyedHoldGuard && numberOf(test::msgIdOf(assembly)) % kKeys == 0))
      gate.pass();
    if (n == breakAt) {
      // The next get of any reader finds its connection broken. Not this reader's alone: in
      // user-id order a reader that handed on the reading leaves after its message, and its
      // thread, and so its connection, may then stay idle while the others wait at the gate.
      admin::FaultRule broken;
      broken.call = "VXGET";
      broken.reason = VXRC_CONNECTION_BROKEN;
      planted = true;  // first: another reader's get may meet the fault, and end, at once
      admin::addFault(broken);
    }
  });
  refusePuts(chance, messages);
  putMessages(messages);

  // The broken connection ends its reader; the host deploys the flow again.
  deploy();
  const bool brokenReaderEnded = waitUntil([&] { return ended.load() > 0; }, kLimitMs);
  releaseForStop();
  ASSERT_TRUE(brokenReaderEnded) << delivered.load();
  EXPECT_TRUE(planted.load());
  stopAndCheck(messages);
  const int afterBreak = accounted();
  EXPECT_GT(afterBreak, 0);
  EXPECT_LT(afterBreak, messages);

  // Quiescing while messages are in flight, and once more after the restart.
  deploy();
  const int inFlight = messages - messages / 20;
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
  EXPECT_GT(thrown.load(), 0);
  EXPECT_GT(backedOut.load(), 0);
  // The first reader and its seven additional instances, given enough messages.
  if (messages >= 1000)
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
  test::AbendTrap trap;
  std::atomic<int> delivered{0};
  std::atomic<std::int32_t> brokenConnection{-1};
  std::atomic<bool> breakNext{false};
  const int breakAt = messages / 3;
  // Once the connection is broken, the other readers wait at their next message until the gets
  // have stopped: without that, the two hundred messages left were all done before a test thread
  // that came late under load stopped the flow. Not at a message without a key: processed under
  // the dispatch guard, which the broken reader needs to hand its key on before its commit.
  const bool unkeyedHoldGuard = std::string(std::get<1>(GetParam())) == "byCorrelId";
  failNowAndThen(chance, [&](const ZynMessageAssembly& assembly) {
    if (++delivered == breakAt) breakNext = true;
    if (brokenConnection.load() != -1 &&
        !(unkeyedHoldGuard && numberOf(test::msgIdOf(assembly)) % kKeys == 0))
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
      admin::setConnectionState(brokenConnection, admin::ConnectionState::broken);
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
      << accounted() << " of " << messages;
  std::map<std::string, int> onQueue = stopAndCheck(messages);
  EXPECT_EQ(onQueue["SOAK.IN"], 0);
  EXPECT_GT(onQueue["SOAK.OUT"], messages / 2);
  EXPECT_EQ(trap.calls().size(), 1u);
  EXPECT_GT(thrown.load(), 0);
  EXPECT_GT(backedOut.load(), 0);
  // No key order here: a failed commit ends the whole process, but here only its reader, so the
  // others go on with the later messages of its key before its message comes back.
}

INSTANTIATE_TEST_SUITE_P(Sizes, SoakTest,
                         ::testing::Combine(::testing::Values(300, 10000),
                                            ::testing::Values("default", "byUserId", "byCorrelId")),
                         [](const ::testing::TestParamInfo<std::tuple<int, const char*>>& info) {
                           const std::string mode = std::get<1>(info.param);
                           return std::to_string(std::get<0>(info.param)) + "Messages" +
                                  (mode == "default" ? "" : "_" + mode);
                         });

}  // namespace
