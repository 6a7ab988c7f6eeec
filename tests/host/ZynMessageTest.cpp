#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynThreads.hpp"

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

  ZynDefaultProperties defaults;
  {
    std::vector<std::uint8_t> second = {42, 43};
    message.setBitStream(&defaults, ZynMessageOptions(), ZynBuffer(second.data(), 2),
                         ZynString(u"HostTestBytes"));
    second.assign(2, 0);  // the message read a copy
  }
  EXPECT_EQ(message.rootElement(), nullptr);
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

}  // namespace
