#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ZynVxCommon.hpp"
#include "ZynVxManager.hpp"

namespace {

TEST(ZynVxQHandle, OpenWhenTheObjectHandleIsNotMinusOneAndAlwaysHandsOutTheCodes) {
  struct Case {
    ZynVxQHandle handle;
    bool open;
    std::int32_t cc, rc;
  };
  const Case cases[] = {
      {ZynVxQHandle(), false, 2, 2085},      {ZynVxQHandle(2, 2035), false, 2, 2035},
      {ZynVxQHandle(0, 0, 0), true, 0, 0},   {ZynVxQHandle(101, 1, 2068), true, 1, 2068},
      {ZynVxQHandle(-1, 0, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    std::int32_t cc = -7, rc = -7;
    EXPECT_EQ(c.handle.open(&cc, &rc), c.open);
    EXPECT_EQ(cc, c.cc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(c.handle.open(nullptr, nullptr), c.open);
    EXPECT_EQ(c.handle.open(), c.open);
  }
  ZynVxQHandle copy;
  copy = ZynVxQHandle(42, 0, 0);
  EXPECT_EQ(static_cast<std::int32_t>(copy), 42);
}

TEST(ZynVxQmgrHandle, AFailedConnectAndACopyThatOutlivesItsSource) {
  const ZynVxQmgrHandle failed(2, 2059);
  EXPECT_EQ(static_cast<std::int32_t>(failed), -1);
  EXPECT_TRUE(failed.name().isEmpty());
  std::int32_t cc = 0, rc = 0;
  EXPECT_FALSE(failed.open(&cc, &rc));
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(rc, 2059);
  EXPECT_EQ(ZynVxQmgrHandle().connReasonCode(), 2085);

  ZynVxQmgrHandle copy;
  {
    const ZynVxQmgrHandle connected(7, ZynString(u"QM1"), 0, 0);
    copy = connected;
  }
  EXPECT_EQ(copy.name(), ZynString(u"QM1"));
  EXPECT_TRUE(copy.open(nullptr, nullptr));
  EXPECT_EQ(static_cast<std::int32_t>(copy), 7);
  EXPECT_EQ(copy.connReturnCode(), 0);
}

TEST(ZynShared, CountsWithoutLosingUpdatesAndFreesNothing) {
  ZynShared shared;
  EXPECT_EQ(shared.share(), 1);
  EXPECT_EQ(shared.release(), 0);  // destroys nothing
  constexpr int kThreads = 8, kRounds = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        shared.share();
        shared.share();
        shared.release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.count(), kThreads * kRounds);
  ZynShared other;
  other = shared;
  EXPECT_EQ(other.count(), kThreads * kRounds);
}

}  // namespace

#include "ManagerSupport.hpp"

namespace {

class ZynVxManagerInquiries : public managertest::ManagerTest {};

TEST_F(ZynVxManagerInquiries, TheLibraryBuildsItsManagerAtLoadAndAFreshOneStandsInForIt) {
  ZynVxManager* const loaded = ZynVxManager::vxManager();
  ASSERT_NE(loaded, nullptr);
  {
    ZynVxManager::Fresh fresh;
    EXPECT_EQ(ZynVxManager::vxManager(), fresh.get());
    EXPECT_NE(fresh.get(), loaded);
  }
  EXPECT_EQ(ZynVxManager::vxManager(), loaded);
}

TEST_F(ZynVxManagerInquiries, QueueTypeOnlyOnAHandleOpenedForInquire) {
  ZynVxManager& manager = this->manager();
  const std::int32_t hconn = connect();
  const ZynVxQmgrHandle qmh(hconn, ZynString(u"QM1"), 0, 0);
  const std::int32_t inquire = open(hconn, "IN", VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE);
  const std::int32_t plain = open(hconn, "OUT", VXOO_OUTPUT);
  EXPECT_EQ(manager.queueType(qmh, inquire), VXQT_LOCAL);
  EXPECT_EQ(manager.queueType(qmh, plain), -1);
  EXPECT_EQ(manager.queueType(ZynVxQmgrHandle(), inquire), -1);
}

TEST_F(ZynVxManagerInquiries, QueueCreationGivesTheTwentyCharactersOrLeavesTheText) {
  vx::admin::defineQueue("QM1", {"MODEL", vx::admin::QueueKind::model});
  ZynVxManager& manager = this->manager();
  const std::int32_t hconn = connect();
  VXOD desc = vxtest::od("MODEL");
  vxtest::name48(desc.DynamicQName, "AVX.*");
  const std::int32_t dynamic =
      open(hconn, "MODEL", VXOO_INPUT_AS_Q_DEF | VXOO_INQUIRE, nullptr, &desc);
  ASSERT_NE(dynamic, -1);
  ZynString text(u"");
  EXPECT_TRUE(manager.queueCreation(hconn, dynamic, text));
  ASSERT_EQ(text.length(), 20);
  const std::string stamp = vx::admin::creationStamp(
      "QM1", vx::admin::fieldText(desc.ObjectName, sizeof desc.ObjectName));
  EXPECT_EQ(text.toUtf8(), stamp);
  EXPECT_EQ(text.substring(0, 10).toUtf8(), "2026-12-18");

  const std::int32_t plain = open(hconn, "OUT", VXOO_OUTPUT);
  ZynString kept(u"kept");
  EXPECT_FALSE(manager.queueCreation(hconn, plain, kept));
  EXPECT_EQ(kept, ZynString(u"kept"));
}

}  // namespace
