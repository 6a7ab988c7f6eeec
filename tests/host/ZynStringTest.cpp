#include <gtest/gtest.h>

#include "ZynString.hpp"

TEST(ZynString, CopiesShareTheirBodyUntilChanged) {
  ZynString a(u"abc");
  ZynString b = a;
  EXPECT_TRUE(a.sharesBodyWith(b));
  b.append(u'd');
  EXPECT_FALSE(a.sharesBodyWith(b));
  EXPECT_EQ(a, ZynString(u"abc"));
  EXPECT_EQ(b, ZynString(u"abcd"));
}
