#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "LibrarySupport.hpp"
#include "ZynVxInputNode.hpp"

namespace {

constexpr std::uint32_t kWox2628 = 0xC0000A44;
constexpr std::uint32_t kWox2623 = 0xC0000A3F;

VXMD message(std::uint8_t id) {
  VXMD md = test::descriptor();
  md.MsgId[0] = id;
  return md;
}

TEST(MessageErrorList, RecordsEachMessageAndNumberOnce) {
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

TEST(MessageErrorList, ManyThreadsGetOneFirstAnswerPerPair) {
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

TEST(MessageErrorList, RecordsCompareByMessageIdentifier) {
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
