/*
 * Pins the product name and version as fixed texts; joined, their 24 and 6 units make 30, above
 * the 28 checked, without a space.
 */
#include <gtest/gtest.h>

#include "ZynPersonality.hpp"

TEST(ZynPersonalityTest, NamesAreFixedTextsLongerTogetherThanAPutApplicationName) {
  EXPECT_EQ(ZynPersonality::productLongNoSpaceName(), ZynString(u"ZynFlowEngineStandInHost"));
  EXPECT_EQ(ZynPersonality::productShortVersion(), ZynString(u"V1.0.0"));
  const ZynString joined =
      ZynPersonality::productLongNoSpaceName() + ZynPersonality::productShortVersion();
  EXPECT_GT(joined.length(), 28);
  EXPECT_EQ(joined.find(u' '), -1);
}
