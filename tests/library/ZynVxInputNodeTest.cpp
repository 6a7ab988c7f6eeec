#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostDoubles.hpp"
#include "LibrarySupport.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxInputNodeProbe.hpp"

namespace {

constexpr std::uint32_t kWox2628 = 0xC0000A44;
constexpr std::uint32_t kWox2623 = 0xC0000A3F;

VXMD message(std::uint8_t id) {
  VXMD md = test::descriptor();
  md.MsgId[0] = id;
  return md;
}

// The list is the process's: other tests leave records in it (a message whose error they
// logged once). Each of these starts from an empty list and puts the other records back.
class MessageErrorList : public ::testing::Test {
 protected:
  void SetUp() override { iSaved = ZynVxInputNodeProbe::swapErrorList({}); }
  void TearDown() override { ZynVxInputNodeProbe::swapErrorList(std::move(iSaved)); }

 private:
  std::list<ZynVxInputNode::MessageErrorList> iSaved;
};

TEST_F(MessageErrorList, RecordsEachMessageAndNumberOnce) {
  VXMD md = message(1);
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&md, kWox2628));
  EXPECT_TRUE(ZynVxInputNode::queryMessageEntry(&md, kWox2628));
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&md, kWox2623));  // another number
  EXPECT_TRUE(ZynVxInputNode::queryMessageEntry(&md, kWox2623));
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(nullptr, kWox2628));
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(nullptr, kWox2628));  // nothing recorded

  // The whole identity counts: bytes after a zero byte of MsgId, and the put date.
  VXMD afterZero = md;
  afterZero.MsgId[1] = 0;
  VXMD afterZero2 = afterZero;
  afterZero2.MsgId[5] = 0x55;
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&afterZero, kWox2628));
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&afterZero2, kWox2628));
  VXMD otherDate = md;
  std::memcpy(otherDate.PutDate, "20030101", 8);
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&otherDate, kWox2628));

  ZynVxInputNode::removeMessageEntry(&md);  // forgets both numbers, keeps the others
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&md, kWox2628));
  EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&md, kWox2623));
  EXPECT_TRUE(ZynVxInputNode::queryMessageEntry(&otherDate, kWox2628));
  ZynVxInputNode::removeMessageEntry(nullptr);
  for (VXMD* m : {&md, &afterZero, &afterZero2, &otherDate}) ZynVxInputNode::removeMessageEntry(m);
}

TEST_F(MessageErrorList, ManyThreadsGetOneFirstAnswerPerPair) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 50;
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) {
        VXMD md = message(static_cast<std::uint8_t>(100 + i));
        if (!ZynVxInputNode::queryMessageEntry(&md, kWox2628)) ++firsts;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(firsts.load(), kMessages);
  for (int i = 0; i < kMessages; ++i) {
    VXMD md = message(static_cast<std::uint8_t>(100 + i));
    ZynVxInputNode::removeMessageEntry(&md);
    EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&md, kWox2628));
    ZynVxInputNode::removeMessageEntry(&md);
  }
}

// Two messages that differ in one field of the identity alone are two messages: each logs its
// own item once, and forgetting one keeps the other's records.
TEST_F(MessageErrorList, EachFieldOfTheIdentityTellsTwoMessagesApart) {
  struct Case {
    const char* field;
    void (*change)(VXMD&);
  };
  const Case cases[] = {
      {"MsgId", [](VXMD& md) { md.MsgId[23] ^= 0x01; }},
      {"PutApplType", [](VXMD& md) { md.PutApplType += 1; }},
      {"PutApplName", [](VXMD& md) { md.PutApplName[27] = 'Z'; }},
      {"PutDate", [](VXMD& md) { std::memcpy(md.PutDate, "20030101", 8); }},
      {"PutTime", [](VXMD& md) { std::memcpy(md.PutTime, "12000001", 8); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    VXMD first = message(7);
    VXMD second = first;
    c.change(second);
    EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&first, kWox2628));
    EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&second, kWox2628));
    EXPECT_TRUE(ZynVxInputNode::queryMessageEntry(&second, kWox2628));
    ZynVxInputNode::removeMessageEntry(&second);
    EXPECT_TRUE(ZynVxInputNode::queryMessageEntry(&first, kWox2628));
    ZynVxInputNode::removeMessageEntry(&first);
    EXPECT_FALSE(ZynVxInputNode::queryMessageEntry(&second, kWox2628));
    ZynVxInputNode::removeMessageEntry(&second);
  }
}

TEST_F(MessageErrorList, RecordsCompareByMessageIdentifier) {
  VXMD a = message(1);
  VXMD b = message(2);
  const ZynVxInputNode::MessageErrorList ra(&a, kWox2628), rb(&b, kWox2623);
  VXMD a2 = a;
  std::memcpy(a2.PutDate, "19990101", 8);
  const ZynVxInputNode::MessageErrorList ra2(&a2, kWox2623);
  EXPECT_TRUE(ra == ra2);  // only the identifiers count
  EXPECT_FALSE(ra == rb);
  EXPECT_TRUE(ra < rb);
  EXPECT_FALSE(rb < ra);
  EXPECT_FALSE(ra < ra2);
  VXMD high = a;
  high.MsgId[0] = 0x80;  // compared as unsigned bytes
  EXPECT_TRUE(ra < ZynVxInputNode::MessageErrorList(&high, kWox2628));
}

}  // namespace

namespace {

using inputtest::InputFlow;
using inputtest::kLimitMs;
using inputtest::waitUntil;
using Probe = ZynVxInputNodeProbe;
using Left = ZynAsymetricMutex::LeftMutex;

const std::u16string kAllFF(48, u'F');
std::u16string hexBytes(const std::u16string& first) {
  return first + std::u16string(48 - first.size(), u'0');
}

// The queue-manager name of the start parameters for a scope, for the inserts that name it.
struct QueueManagerName {
  explicit QueueManagerName(const char16_t* name)
      : iSaved(ZynStartParameters::startParameters().queueManagerName()) {
    ZynStartParameters::startParameters().setQueueManagerName(ZynString(name));
  }
  ~QueueManagerName() { ZynStartParameters::startParameters().setQueueManagerName(iSaved); }
  ZynString iSaved;
};

// The library "hpo" looks in, for a scope.
struct InternalLibrary {
  explicit InternalLibrary(const char* path) : iSaved(ZynVxInputNode::internalLibrary()) {
    set(path);
  }
  ~InternalLibrary() { ZynVxInputNode::setInternalLibrary(iSaved); }
  static void set(const char* path) {
    ZynVxInputNode::setInternalLibrary(ZynString::fromUtf8(path));
  }
  ZynString iSaved;
};

TEST(InputNode, IsANodeOfItsTypeWithThreeOutputTerminals) {
  InputFlow f;
  EXPECT_EQ(f.node->type(), ZynString(u"ComKovVXInputNode"));
  EXPECT_EQ(f.node->logType(), ZynString(u"ComKovVXInputNode"));
  EXPECT_EQ(ZynVxInputNode::className(), ZynString(u"ComKovVXInputNode"));
  ASSERT_EQ(f.node->outputTerminals().size(), 3u);
  const char16_t* names[] = {u"out", u"failure", u"catch"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(f.node->outputTerminals()[i]->name(), ZynString(names[i]));
    EXPECT_EQ(f.node->outputTerminals()[i]->dataFlowNode(), f.node.get());
  }
  EXPECT_TRUE(f.node->inputTerminals().empty());
  const VXMD& md = ZynVxInputNode::iInitialMessageDescriptor;
  EXPECT_EQ(std::string(md.StrucId, 4), "MD  ");
  EXPECT_EQ(md.Version, 1);
  EXPECT_EQ(md.MsgType, 8);
  EXPECT_EQ(md.Expiry, -1);
  EXPECT_EQ(md.Encoding, 546);
  EXPECT_EQ(std::string(md.Format, 8), "        ");
  EXPECT_EQ(md.Priority, -1);
  EXPECT_EQ(md.Persistence, 2);
  EXPECT_EQ(md.MsgSeqNumber, 1);
  EXPECT_EQ(md.OriginalLength, -1);
  EXPECT_EQ(md.UserIdentifier[0], '\0');
}

TEST(InputNode, ANewNodeReportsItsDefaultsInOrderAfterTheBase) {
  InputFlow f(false);  // still locked for update: its first reader waits
  EXPECT_TRUE(f.node->isStarted());
  ZynResource::List withValues;
  f.node->reportAllAttributes(withValues, true);
  ZynResource::List base;
  f.node->ZynDefaultPropertiesNode::reportAllAttributes(base, true);
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"queueName", u""},
      {u"transactionMode", u"yes"},
      {u"orderMode", u"default"},
      {u"logicalOrder", u"yes"},
      {u"allMsgsAvailable", u"no"},
      {u"matchMsgId", u"no"},
      {u"matchCorrelId", u"no"},
      {u"convert", u"no"},
      {u"convertEncoding", u"546"},
      {u"convertCodedCharSetId", u"0"},
      {u"commitByMessageGroup", u"no"},
      {u"validate", u"no"},
      {u"rootParserClassName", u"VxRoot"},
      {u"tempDynamicQueue", u"no"},
      {u"orderByCorrelIdMask", kAllFF},
      {u"serializationToken", u""},
      {u"hpo", u"no"}};
  ASSERT_EQ(withValues.size(), base.size() + expected.size());
  for (std::size_t i = 0; i < base.size(); ++i) EXPECT_EQ(withValues[i].name, base[i].name);
  ZynResource::List withoutValues;
  f.node->reportAllAttributes(withoutValues, false);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& item = withValues[base.size() + i];
    EXPECT_EQ(item.name, ZynString(expected[i].first));
    EXPECT_EQ(item.value, ZynString(expected[i].second)) << item.name.toUtf8();
    EXPECT_EQ(withoutValues[base.size() + i].value, ZynString(u""));
  }
}

TEST(InputNode, AttributesAreValidatedAndReadBack) {
  InputFlow f(false);  // locked for update while its attributes are set, as the host has it
  const std::u16string token128(128, u't');
  const std::u16string token129(129, u't');
  const std::u16string mask50(50, u'F');
  const char* noYes = "no, yes";
  const char* hex = "0-9, A-F, a-f";
  const char* token = "Token must not start with 'VX' and max size is 128 bytes";
  test::expectAttributes(
      *f.node,
      {
          {u"queueName", u"IN.Q", u"IN.Q", nullptr},
          {u"queueName", u"", u"", nullptr},
          {u"transactionMode", u"no", u"no", nullptr},
          {u"transactionMode", u"automatic", u"automatic", nullptr},
          {u"transactionMode", u"yes", u"yes", nullptr},
          {u"transactionMode", u"Yes", nullptr, "no, automatic, yes"},
          {u"orderMode", u"byUserId", u"byUserId", nullptr},
          {u"orderMode", u"byQueueOrder", u"byQueueOrder", nullptr},
          {u"orderMode", u"byCorrelId", u"byCorrelId", nullptr},
          {u"orderMode", u"yes", u"default", nullptr},
          {u"orderMode", u"byUserId", u"byUserId", nullptr},
          {u"orderMode", u"no", u"default", nullptr},
          {u"orderMode", u"default", u"default", nullptr},
          {u"orderMode", u"byuserid", nullptr, "default, byUserId, byQueueOrder"},
          {u"logicalOrder", u"no", u"no", nullptr},
          {u"logicalOrder", u"yes", u"yes", nullptr},
          {u"logicalOrder", u"true", nullptr, noYes},
          {u"allMsgsAvailable", u"yes", u"yes", nullptr},
          {u"allMsgsAvailable", u"1", nullptr, noYes},
          {u"matchMsgId", u"0aF9", u"0aF9", nullptr},
          {u"matchMsgId", u"0x1F", nullptr, hex},
          {u"matchMsgId", u"no", u"no", nullptr},
          {u"matchMsgId", u"", u"", nullptr},  // on, with an empty text
          {u"matchCorrelId", u"ABCDEFabcdef0123456789", u"ABCDEFabcdef0123456789", nullptr},
          {u"matchCorrelId", u"G1", nullptr, hex},
          {u"matchCorrelId", u"no", u"no", nullptr},
          {u"convert", u"yes", u"yes", nullptr},
          {u"convert", u"Y", nullptr, noYes},
          {u"convertEncoding", u"273", u"273", nullptr},
          {u"convertEncoding", u"", u"273", nullptr},
          {u"convertEncoding", u"12abc", u"12", nullptr},
          {u"convertCodedCharSetId", u"1208", u"1208", nullptr},
          {u"convertCodedCharSetId", u"", u"1208", nullptr},
          {u"commitByMessageGroup", u"yes", u"yes", nullptr},
          {u"commitByMessageGroup", u"maybe", nullptr, noYes},
          {u"validate", u"yes", u"yes", nullptr},
          {u"validate", u"", nullptr, noYes},
          {u"rootParserClassName", u"VXHMD", u"VXHMD", nullptr},
          {u"tempDynamicQueue", u"yes", u"yes", nullptr},
          {u"tempDynamicQueue", u"no ", nullptr, noYes},
          {u"orderByCorrelIdMask", u"00FF", hexBytes(u"00FF").c_str(), nullptr},
          {u"orderByCorrelIdMask", u"abcdef", hexBytes(u"ABCDEF").c_str(), nullptr},
          {u"orderByCorrelIdMask", u"00FFzz11", hexBytes(u"00FF").c_str(), nullptr},
          {u"orderByCorrelIdMask", u"0G12", hexBytes(u"").c_str(), nullptr},
          {u"orderByCorrelIdMask", kAllFF.c_str(), kAllFF.c_str(), nullptr},
          {u"orderByCorrelIdMask", u"ABC", hexBytes(u"").c_str(), nullptr},
          {u"orderByCorrelIdMask", mask50.c_str(), hexBytes(u"").c_str(), nullptr},
          {u"serializationToken", u"Token1", u"Token1", nullptr},
          {u"serializationToken", u"", u"Token1", nullptr},
          {u"serializationToken", u"vxToken", nullptr, token},
          {u"serializationToken", u"Vx", nullptr, token},
          {u"serializationToken", u"vX", nullptr, token},
          {u"serializationToken", u" lead", nullptr, token},
          {u"serializationToken", token129.c_str(), nullptr, token},
          {u"serializationToken", token128.c_str(), token128.c_str(), nullptr},
          {u"serializationToken", u"V", u"V", nullptr},
          {u"serializationToken", u"XV1", u"XV1", nullptr},
          {u"hpo", u"no", u"no", nullptr},
          {u"hpo", u"on", nullptr, noYes},
          {u"validateMaster", u"content", u"content", nullptr},
          {u"validateMaster", u"inherit", nullptr, "none, content, value, contentAndValue"},
          {u"messageDomain", u"XMLNSC", u"XMLNSC", nullptr},  // the base's own
      });
}

TEST(InputNode, HpoLooksTheEntryPointsUpOncePerNode) {
  QueueManagerName qm(u"QM.HPO");
  InternalLibrary library(VX_LPI_NONE_LIBRARY);
  // Locked for update while their attributes are set, as the host has them.
  InputFlow without(false);
  auto refusedWith2653 = [](ZynVxInputNode& node) {
    try {
      node.setAttribute(ZynString(u"hpo"), ZynString(u"yes"));
    } catch (const ZynConfigurationException& refusal) {
      EXPECT_EQ(refusal.number(), 0xC0000A5Du);
      EXPECT_EQ(refusal.text(), "This level of Orvane does not support Inherited Transactions");
      EXPECT_EQ(refusal.inserts().size(), 1u);
      EXPECT_EQ(refusal.inserts()[0].text, "QM.HPO");
      return true;
    }
    return false;
  };
  EXPECT_TRUE(refusedWith2653(*without.node));
  EXPECT_EQ(without.node->getAttribute(ZynString(u"hpo")), ZynString(u"no"));
  InternalLibrary::set(VX_LPI_GET_ONLY_LIBRARY);
  InputFlow half(false);  // one of the two is not enough
  EXPECT_TRUE(refusedWith2653(*half.node));
  EXPECT_EQ(half.node->getAttribute(ZynString(u"hpo")), ZynString(u"no"));
  InternalLibrary::set(VX_LPI_LIBRARY);
  EXPECT_TRUE(refusedWith2653(*without.node));  // not looked up again

  InputFlow with(false);  // another node looks up for itself
  with.node->setAttribute(ZynString(u"hpo"), ZynString(u"yes"));
  EXPECT_EQ(with.node->getAttribute(ZynString(u"hpo")), ZynString(u"yes"));
  EXPECT_TRUE(Probe::entryPointsFound(*with.node));
  InternalLibrary::set(VX_LPI_NONE_LIBRARY);
  with.node->setAttribute(ZynString(u"hpo"), ZynString(u"no"));
  EXPECT_EQ(with.node->getAttribute(ZynString(u"hpo")), ZynString(u"no"));
  with.node->setAttribute(ZynString(u"hpo"), ZynString(u"yes"));  // what was found holds
  EXPECT_EQ(with.node->getAttribute(ZynString(u"hpo")), ZynString(u"yes"));
}

// The control operations, one after another, with the right side's holds and requests and
// isStarted after each.
TEST(InputNode, StopStartAndUpdateFollowTheirStates) {
  using Op = void (*)(ZynVxInputNode&);
  const Op Stop = [](ZynVxInputNode& n) { n.stop(false); };
  const Op StopWait = [](ZynVxInputNode& n) { n.stop(true); };
  const Op Start = [](ZynVxInputNode& n) { n.start(); };
  const Op Lock = [](ZynVxInputNode& n) { n.lockForUpdate(false); };
  const Op LockWait = [](ZynVxInputNode& n) { n.lockForUpdate(true); };
  const Op Unlock = [](ZynVxInputNode& n) { n.unlockForUpdate(); };
  struct Step {
    Op op;
    int right;
    int requests;
    bool started;
  };
  const std::vector<Step> steps = {
      {Unlock, 0, 0, true},    {Unlock, 0, 0, true},    {Stop, 0, 1, false},
      {Stop, 0, 1, false},     {StopWait, 1, 0, false}, {StopWait, 1, 0, false},
      {Stop, 1, 0, false},     {Start, 0, 0, true},     {Start, 0, 0, true},
      {Stop, 0, 1, false},     {Start, 0, 0, true},     {LockWait, 1, 0, true},
      {StopWait, 2, 0, false}, {Unlock, 1, 0, false},   {Start, 0, 0, true},
      {Lock, 0, 1, true},      {Lock, 0, 1, true},      {LockWait, 1, 0, true},
      {Unlock, 0, 0, true},    {Lock, 0, 1, true},      {Unlock, 0, 0, true},
      {Stop, 0, 1, false},     {Lock, 0, 2, false},     {Start, 0, 1, true},
      {Unlock, 0, 0, true},
  };
  InputFlow f(false);
  ZynAsymetricMutex& lock = Probe::readerLock(*f.node);
  EXPECT_EQ(lock.counts().right, 1);  // locked for update since construction
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    steps[i].op(*f.node);
    EXPECT_EQ(lock.counts().right, steps[i].right);
    EXPECT_EQ(lock.counts().requests, steps[i].requests);
    EXPECT_EQ(f.node->isStarted(), steps[i].started);
  }
}

// Plays a reader: holds the left side of the node's lock until told to let go.
class HoldingReader {
 public:
  explicit HoldingReader(ZynAsymetricMutex& lock)
      : iThread([this, &lock] {
          Left left(lock);
          iResult = left.lock(kLimitMs);
          iHolding = true;
          std::unique_lock<std::mutex> guard(iMutex);
          iChanged.wait_for(guard, std::chrono::milliseconds(kLimitMs), [this] { return iGo; });
        }) {}
  ~HoldingReader() {
    letGo();
    iThread.join();
  }
  void letGo() {
    std::lock_guard<std::mutex> guard(iMutex);
    iGo = true;
    iChanged.notify_all();
  }
  bool holding() const { return iHolding; }

 private:
  std::atomic<int> iResult{-1};
  std::atomic<bool> iHolding{false};
  std::mutex iMutex;
  std::condition_variable iChanged;
  bool iGo = false;
  std::thread iThread;
};

// Stop and update, each asked for at once or first requested without waiting, against a
// reader inside its pass.
TEST(InputNode, StopAndUpdateWaitForTheReadersInsideAndLetNoneIn) {
  for (const bool stop : {false, true})
    for (const bool requestFirst : {false, true}) {
      SCOPED_TRACE(std::string(stop ? "stop" : "lockForUpdate") +
                   (requestFirst ? ", requested first" : ""));
      InputFlow f;
      ZynVxInputNode& node = *f.node;
      auto take = [&](bool wait) { stop ? node.stop(wait) : node.lockForUpdate(wait); };
      ZynAsymetricMutex& lock = Probe::readerLock(node);
      auto reader = std::make_unique<HoldingReader>(lock);
      ASSERT_TRUE(inputtest::waitUntil([&] { return reader->holding(); }));
      if (requestFirst) {
        take(false);
        EXPECT_EQ(lock.counts().requests, 1);
        EXPECT_EQ(node.isStarted(), !stop);
      }
      std::atomic<bool> held{false};
      std::thread host([&] {
        take(true);
        held = true;
      });
      ASSERT_TRUE(lock.waitFor(
          [](const ZynAsymetricMutex::Counts& c) { return c.requests == 1 && c.left == 1; },
          kLimitMs));
      Left late(lock);
      EXPECT_EQ(late.lock(0), Left::TimedOut);  // no new pass begins meanwhile
      EXPECT_FALSE(held);                       // the reader is still inside its pass
      reader.reset();
      host.join();
      EXPECT_TRUE(held);
      EXPECT_EQ(lock.counts().right, 1);
      EXPECT_EQ(lock.counts().requests, 0);
      EXPECT_EQ(late.lock(0), Left::TimedOut);  // a stopped or locked node lets none in
      stop ? node.start() : node.unlockForUpdate();
      EXPECT_TRUE(node.isStarted());
      EXPECT_EQ(late.lock(0), Left::Obtained);
    }
}

// A pooled reader of the node that holds the left side until told to let go, or is refused it.
class PooledReader : public ZynParameter {
 public:
  explicit PooledReader(ZynAsymetricMutex& lock) : iLock(lock) {}
  int run(ZynOsThread&) override {
    Left left(iLock);
    iResult = left.lock(-1);
    std::unique_lock<std::mutex> guard(iMutex);
    iEntered = true;
    iChanged.notify_all();
    iChanged.wait_for(guard, std::chrono::milliseconds(kLimitMs), [this] { return iGo; });
    return 0;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> guard(iMutex);
    return iChanged.wait_for(guard, std::chrono::milliseconds(kLimitMs),
                             [this] { return iEntered; });
  }
  void letGo() {
    std::lock_guard<std::mutex> guard(iMutex);
    iGo = true;
    iChanged.notify_all();
  }
  int result() const { return iResult; }

 private:
  ZynAsymetricMutex& iLock;
  std::atomic<int> iResult{-1};
  std::mutex iMutex;
  std::condition_variable iChanged;
  bool iEntered = false;
  bool iGo = false;
};

TEST(InputNode, DestructionFailsTheWaitingReadersAndWaitsForThoseInside) {
  // The node's first reader passes idly (no queue name): on a fixed clock, without waiting.
  struct FixedClock {
    FixedClock() { ZynClock::set(ZynTimeStamp(2026, 12, 18, 11, 0, 0)); }
    ~FixedClock() { ZynClock::useSystemClock(); }
  } clock;
  ZynDataFlowManager flow(ZynString(u"broker.flow"));
  flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"2"));
  auto node = std::make_unique<ZynVxInputNode>(ZynString(u"Input"), &flow);
  ZynVxInputNode* raw = node.get();
  ZynAsymetricMutex& lock = Probe::readerLock(*node);
  node->unlockForUpdate();
  ASSERT_TRUE(flow.threadPool().waitForInUse(raw, 1, kLimitMs));
  PooledReader inside(lock);
  ASSERT_NE(flow.threadPool()(&inside, raw, 0), 0);
  ASSERT_TRUE(inside.waitEntered());
  node->stop(false);  // the next reader waits at the left side
  PooledReader waiting(lock);
  ASSERT_NE(flow.threadPool()(&waiting, raw, 0), 0);
  // It and the first reader wait at the left side.
  ASSERT_TRUE(
      lock.waitFor([](const ZynAsymetricMutex::Counts& c) { return c.waiting == 2; }, kLimitMs));

  std::atomic<bool> destroyed{false};
  std::thread host([&] {
    node.reset();
    destroyed = true;
  });
  ASSERT_TRUE(waiting.waitEntered());
  EXPECT_EQ(waiting.result(), Left::Failed);
  waiting.letGo();
  ASSERT_TRUE(flow.threadPool().waitForInUse(raw, 1, kLimitMs));
  EXPECT_FALSE(destroyed);  // one reader is still inside
  inside.letGo();
  host.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(flow.threadPool().inUse(raw), 0);
}

// A reader's work item that says when it is deleted.
class CountedParameters : public ZynVxInputNode::Parameters {
 public:
  explicit CountedParameters(std::atomic<int>& deleted) : iDeleted(deleted) {}
  ~CountedParameters() override { ++iDeleted; }

 private:
  std::atomic<int>& iDeleted;
};

// The execution group's label for a scope, and the environment variable of node "Input" in
// flow "broker.flow" under it.
struct SerializationVariable {
  SerializationVariable() : iSaved(ZynStartParameters::startParameters().executionGroupLabel()) {
    ZynStartParameters::startParameters().setExecutionGroupLabel(ZynString(u"EG1"));
  }
  ~SerializationVariable() {
    unsetenv(kName);
    ZynStartParameters::startParameters().setExecutionGroupLabel(iSaved);
  }
  void set(const char* value) { setenv(kName, value, 1); }
  static constexpr const char* kName = "NESK_SERIALIZE_EG1_flow_Input";
  ZynString iSaved;
};

// The variable's name takes the last non-empty part of the flow's label between dots: the
// node "Input" reads "NESK_SERIALIZE_EG1_flow_Input" in each of these flows.
TEST(InputNode, TheTokensVariableNamesTheLastNonEmptyPartOfTheFlowsLabel) {
  SerializationVariable variable;
  variable.set("TokenL");
  const bool fixedClock = !ZynClock::isFixed();  // idle passes move the clock, as in InputFlow
  if (fixedClock) ZynClock::set(ZynTimeStamp(2026, 12, 18, 11, 0, 0));
  for (const char16_t* label : {u"flow", u"broker.flow", u"broker.flow.", u"a..flow..", u".flow"}) {
    SCOPED_TRACE(ZynString(label).toUtf8());
    ZynDataFlowManager flow{ZynString(label)};
    auto node = std::make_unique<ZynVxInputNode>(ZynString(u"Input"), &flow);
    node->unlockForUpdate();
    EXPECT_TRUE(waitUntil([&] {
      return node->getAttribute(ZynString(u"serializationToken")) == ZynString(u"TokenL");
    }));
    node.reset();
  }
  if (fixedClock) ZynClock::useSystemClock();
}

// Eight readers start at once, each setting the token from the environment, while the host
// reads it: every read gets a whole token, the old or the new (the ThreadSanitizer build sees
// any read that overlaps a write).
TEST(InputNode, ReadersStartingTogetherSetTheTokenWhileTheHostReadsIt) {
  constexpr int kReaders = 8;
  SerializationVariable variable;
  variable.set("Token8");
  InputFlow f(false);
  f.flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"7"));
  std::atomic<int> deleted{0};
  for (int i = 1; i < kReaders; ++i) {
    auto* item = new CountedParameters(deleted);
    item->setNode(f.node.get());
    item->setOwner(f.node.get());
    ASSERT_NE(f.flow.threadPool()(item, f.node.get(), 0), 0);
  }
  // All of them wait for the node to let them in.
  ASSERT_TRUE(Probe::readerLock(*f.node).waitFor(
      [](const ZynAsymetricMutex::Counts& counts) { return counts.waiting == kReaders; },
      kLimitMs));
  test::ScopedLogLevel level(ZynLog::ServiceTraceLevel);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread host([&] {
    while (!done) {
      const ZynString token = f.node->getAttribute(ZynString(u"serializationToken"));
      if (token != ZynString(u"") && token != ZynString(u"Token8")) ++torn;
    }
  });
  f.node->unlockForUpdate();
  // Each reader's setAttribute has returned once its exit item is written.
  EXPECT_TRUE(waitUntil(
      [] { return ZynLog::count(ZynLogKind::Exit, "ZynVxInputNode::setAttribute") >= kReaders; }));
  done = true;
  host.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(f.node->getAttribute(ZynString(u"serializationToken")), ZynString(u"Token8"));
  f.node.reset();
  EXPECT_TRUE(waitUntil([&] { return deleted == kReaders - 1; }));
}

TEST(InputNode, AReaderTakesItsTokenFromTheEnvironmentAndItsItemGoesOnEveryPath) {
  SerializationVariable variable;
  InputFlow f;
  std::atomic<int> deleted{0};
  auto runReader = [&] {
    auto* item = new CountedParameters(deleted);
    item->setNode(f.node.get());
    item->setOwner(f.node.get());
    ASSERT_NE(f.flow.threadPool()(item, f.node.get(), 0), 0);
  };
  f.flow.setAttribute(ZynString(u"additionalInstances"), ZynString(u"1"));
  ZynLog::clear();
  variable.set("VXbad");
  runReader();
  ASSERT_TRUE(waitUntil([&] { return deleted == 1; }));  // deleted although readQueue threw
  EXPECT_EQ(f.node->getAttribute(ZynString(u"serializationToken")), ZynString(u""));
  const std::uint32_t escapedNumber = zynMessageNumber(ZynSeverity::Error, 2336);
  ASSERT_TRUE(waitUntil([&] { return !test::recordsOf(escapedNumber).empty(); }));
  // The item's deletion and the pool's log item come before the pool counts the thread out: only
  // then has the one further reader that the flow allows its place back.
  ASSERT_TRUE(f.flow.threadPool().waitForInUse(f.node.get(), 1, kLimitMs));
  const auto escaped = test::recordsOf(escapedNumber);
  ASSERT_EQ(escaped.size(), 1u);
  EXPECT_NE(escaped[0].insertText(0).find("WOX2211"), std::string::npos)
      << escaped[0].insertText(0);

  variable.set("Token7");
  {
    // The reader stays in its loop, so the token is seen in its trace.
    test::ScopedLogLevel level(ZynLog::ServiceTraceLevel);
    runReader();
    EXPECT_TRUE(waitUntil([] {
      return ZynLog::count(ZynLogKind::Trace, "Environment variable found and set to ") > 0;
    }));
  }
  for (const ZynLogRecord& record : ZynLog::records())
    if (record.label == "Environment variable found and set to ") {
      EXPECT_EQ(record.insertText(0), "Token7");
    }
  f.node.reset();  // ends the readers
  EXPECT_TRUE(waitUntil([&] { return deleted == 2; }));
}

}  // namespace
