/*
 * Checks that the resource doubles can be found by name in the shared resource manager while a
 * ScopedResource holds them there, and that they record calls from more than one thread. The
 * look-up answers null before registration, after the block ends, and when the name belongs to
 * another interface.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HostDoubles.hpp"
#include "ZynHostResources.hpp"
#include "ZynResource.hpp"
#include "ZynThreads.hpp"

namespace {

// The look-up the input node makes: by name, then a cast to the interface.
template <class Interface>
Interface* lookUp(const ZynConstText& name) {
  // A cast of null is null, so an unknown name and a resource of the wrong type give the caller
  // the same answer.
  return dynamic_cast<Interface*>(ZynResourceManager::resourceManager().resource(ZynString(name)));
}

TEST(ZynHostResourcesTest, DoublesAreFoundByTheirNamesAndRecord) {
  EXPECT_EQ(lookUp<ZynCciThreadManager>(u"ComKovCciThreadManager"), nullptr);
  // Declared outside the block, so the doubles outlive their registrations.
  test::RecordingCciThreadManager threads;
  test::RecordingRv8Manager contexts;
  {
    test::ScopedResource registeredThreads(threads);
    test::ScopedResource registeredContexts(contexts);
    ZynCciThreadManager* cci = lookUp<ZynCciThreadManager>(u"ComKovCciThreadManager");
    ZynRv8Manager* rv8 = lookUp<ZynRv8Manager>(u"ComKovRV8Manager");
    ASSERT_EQ(cci, &threads);
    ASSERT_EQ(rv8, &contexts);
    EXPECT_EQ(lookUp<ZynRv8Manager>(u"ComKovCciThreadManager"), nullptr);  // another type

    std::int32_t reader = 0;
    // The join makes it sound to read reader afterwards and fixes the order of the notifications:
    // 4 from the thread, then 2 from the main one.
    std::thread([&] {
      reader = ZynOsQuery::getThreadId();
      cci->notifyThreadState(0, 4);
      if (!rv8->hasThreadContext(reader)) rv8->createThreadContext(reader);
      EXPECT_NE(rv8->hasThreadContext(reader), 0);
    }).join();
    cci->notifyThreadState(0, 2);

    const auto notified = threads.calls();
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0].second, 4);
    EXPECT_EQ(notified[0].threadId, reader);
    EXPECT_EQ(notified[1].second, 2);
    const auto made = contexts.calls();
    // Three calls: the first query finds no context, the creation follows, and the second query
    // confirms it, recorded as h, c, h.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].operation, 'h');
    EXPECT_EQ(made[1].operation, 'c');
    EXPECT_EQ(made[1].threadId, reader);

    contexts.setThrowOnHas(true);
    EXPECT_THROW(rv8->hasThreadContext(reader), ZynRecoverableException);
  }
  EXPECT_EQ(lookUp<ZynCciThreadManager>(u"ComKovCciThreadManager"), nullptr);
  EXPECT_EQ(lookUp<ZynRv8Manager>(u"ComKovRV8Manager"), nullptr);
}

}  // namespace
