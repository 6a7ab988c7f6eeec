#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynThreads.hpp"
#include "ZynTime.hpp"

namespace {

class Context : public ZynMessageContext {
 public:
  explicit Context(std::int32_t thread)
      : ZynMessageContext(1, ZynString(u"T"), thread, false, false, false, ZynGmtTimeStamp()) {}
};

// finalize builds the tree once; setBitStream replaces the bytes with a copy the message keeps,
// and the next finalize builds the tree from that copy.
TEST(ZynMessage, FinalizeBuildsTheTreeOnceAndSetBitStreamGivesTheMessageItsOwnCopy) {
  test::RawRootParsers factory(u"HostTestBytes");
  ZynMessageGroup group;
  const std::uint8_t first[3] = {7, 8, 9};
  ZynMessage message(&group, nullptr, ZynMessageOptions(), ZynBuffer(first, 3),
                     ZynString(u"HostTestBytes"));
  message.finalize();
  message.finalize();
  EXPECT_EQ(factory.refreshes, 1);
  EXPECT_EQ(test::dumpTree(message.rootElement()),
            "HostTestBytes [01000000]\n"
            "  length [03000000] INTEGER=3\n"
            "  first [03000000] INTEGER=7\n"
            "  defaults [03000000] INTEGER=0\n");
  EXPECT_EQ(message.defaults(), nullptr);
  EXPECT_EQ(message.rootParserClassName(), ZynString(u"HostTestBytes"));

  ZynDefaultProperties defaults;
  {
    std::vector<std::uint8_t> second = {42, 43};
    message.setBitStream(&defaults, ZynMessageOptions(), ZynBuffer(second.data(), 2),
                         ZynString(u"HostTestBytes"));
    second.assign(2, 0);  // the message read a copy
  }
  EXPECT_EQ(message.rootElement(), nullptr);
  EXPECT_EQ(message.defaults(), &defaults);
  message.finalize();
  EXPECT_EQ(factory.refreshes, 2);
  EXPECT_EQ(test::dumpTree(message.rootElement()),
            "HostTestBytes [01000000]\n"
            "  length [03000000] INTEGER=2\n"
            "  first [03000000] INTEGER=42\n"
            "  defaults [03000000] INTEGER=1\n");
}

// A message built on a group alone is as built until anything of its tree changes, its root's
// name given again in other text among them; a message over a bit stream never is.
TEST(ZynMessage, AnEmptyMessageIsAsBuiltUntilItsTreeChanges) {
  ZynMessageGroup group;
  EXPECT_TRUE(ZynMessage(&group).isEmptyAsBuilt());
  struct Case {
    const char* what;
    void (*change)(ZynSyntaxElement*);
  };
  const Case cases[] = {
      {"a child", [](ZynSyntaxElement* r) { r->createLastChild()->setName(ZynString(u"x")); }},
      {"a value", [](ZynSyntaxElement* r) { r->setValue(ZynValue(1)); }},
      {"the same name in other text", [](ZynSyntaxElement* r) { r->setName(ZynString(u"Root")); }},
      {"a namespace", [](ZynSyntaxElement* r) { r->setNamespace(ZynString(u"ns")); }},
      {"a type", [](ZynSyntaxElement* r) { r->setType(ZynSyntaxElement::NameValueType); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynMessage message(&group);
    c.change(message.rootElement());
    EXPECT_FALSE(message.isEmptyAsBuilt());
  }
  test::RawRootParsers factory(u"HostTestBytes");
  const std::uint8_t bytes[1] = {1};
  ZynMessage read(&group, nullptr, ZynMessageOptions(), ZynBuffer(bytes, 1),
                  ZynString(u"HostTestBytes"));
  EXPECT_FALSE(read.isEmptyAsBuilt());
  read.finalize();
  EXPECT_FALSE(read.isEmptyAsBuilt());
}

TEST(ZynMessage, ThreadNumberIsTheContextsOrTheCallingThreads) {
  Context context(4711);
  ZynMessageGroup withContext(nullptr, &context);
  EXPECT_EQ(ZynMessage(&withContext).threadNumber(), 4711);

  ZynMessageGroup without;
  ZynMessage message(&without);
  EXPECT_EQ(message.threadNumber(), ZynOsQuery::getThreadId());
  std::int32_t other = 0;
  std::thread([&] { other = message.threadNumber(); }).join();
  EXPECT_NE(other, ZynOsQuery::getThreadId());
}

// A receive time set as the clock's count reads as the stamp the count makes, the calendar's two
// ends included; a count outside it is refused at the set, as the stamp's making refuses it, and
// leaves the time as it was. A stamp set after a count is what reads.
TEST(ZynMessageContext, AReceiveTimeSetAsACountReadsAsTheStampItMakes) {
  constexpr std::int64_t kSecond = 1000000;
  constexpr std::int64_t kFirst = -62135596800LL * kSecond;     // 0001-01-01 00:00:00
  constexpr std::int64_t kLast = 253402300800LL * kSecond - 1;  // 9999-12-31 23:59:59.999999
  const ZynGmtTimeStamp before(2024, 5, 17, 8, 30, 15'250'000);
  struct Case {
    std::int64_t microseconds;
    bool refused;
  };
  const Case cases[] = {
      {0, false},        {1715934615250001, false}, {-1, false},       {kFirst, false},
      {kLast, false},    {kFirst - 1, true},        {kLast + 1, true}, {-86400 * kSecond, false},
      {INT64_MIN, true}, {INT64_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.microseconds));
    Context context(1);
    context.setReceiveTime(before);
    std::optional<std::uint32_t> refusal;
    try {
      context.setReceiveMicroseconds(c.microseconds);
    } catch (const ZynRecoverableException& e) {
      refusal = e.number();
    }
    if (c.refused) {
      EXPECT_EQ(refusal, ZynHostMessages::InvalidDateTime);
      EXPECT_EQ(context.receiveTime(), before);
      continue;
    }
    EXPECT_FALSE(refusal.has_value());
    const ZynGmtTimeStamp made(ZynTimeStamp::fromMicrosecondsSinceEpoch(c.microseconds));
    EXPECT_EQ(context.receiveTime(), made);
    EXPECT_EQ(context.receiveTime(), made);  // the second read, once made
    context.setReceiveMicroseconds(c.microseconds);
    context.setReceiveTime(before);
    EXPECT_EQ(context.receiveTime(), before);
  }
}

}  // namespace
