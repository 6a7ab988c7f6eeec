#include <gtest/gtest.h>

#include <cstring>

#include "ZynVxCommon.hpp"

TEST(ReverseBytes, ReversesTheFourBytes) {
  const std::uint8_t in[4] = {1, 2, 3, 4};
  std::int32_t v;
  std::memcpy(&v, in, 4);
  const std::int32_t r = reverseBytes(v);
  std::uint8_t out[4];
  std::memcpy(out, &r, 4);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(out[3], 1);
  // First byte 0x80, others 0: the reversed value is negative with 0x80 last.
  const std::uint8_t high[4] = {0x80, 0, 0, 0};
  std::memcpy(&v, high, 4);
  const std::int32_t h = reverseBytes(v);
  EXPECT_LT(h, 0);
  std::memcpy(out, &h, 4);
  EXPECT_EQ(out[3], 0x80);
  EXPECT_EQ(reverseBytes(-1), -1);
}
