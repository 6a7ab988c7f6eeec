/*
 * Checks how four-byte integers are read and written under an encoding, first on bare bytes and
 * then inside a header whose parser follows the same rule. The expected bytes are built here by
 * shifting, so they do not depend on the order of the machine that runs the tests. Each encoding
 * is paired with the order it must select, and both parameterised tests run over the whole set.
 * The header test reads an image, changes one field and writes it back, so the order has to hold
 * in both directions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxWihParser.hpp"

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
  // On a little-endian host these bytes load as 128, and reversing gives 0x80000000, whose sign
  // bit is set.
  std::memcpy(&v, high, 4);
  const std::int32_t h = reverseBytes(v);
  EXPECT_LT(h, 0);
  std::memcpy(out, &h, 4);
  EXPECT_EQ(out[3], 0x80);
  // All four bytes are 0xFF, so reversal changes nothing.
  EXPECT_EQ(reverseBytes(-1), -1);
}

// ---- The integer rule over encodings, alone and in a header that follows the encoding ----

namespace {

// Only the low four bits of the encoding decide: 2 is little-endian, anything else big-endian.
struct ByteOrderCase {
  std::int32_t encoding;
  bool littleEndian;
};

void PrintTo(const ByteOrderCase& c, std::ostream* os) {
  *os << "encoding " << c.encoding << (c.littleEndian ? " little-endian" : " big-endian");
}

std::vector<std::uint8_t> inOrder(std::int32_t value, bool littleEndian) {
  // The unsigned copy makes the shifts bring in zeros for a negative value. 0x01020384 becomes 84
  // 03 02 01 in little-endian order and 01 02 03 84 in big-endian.
  const auto v = static_cast<std::uint32_t>(value);
  std::vector<std::uint8_t> out(4);
  for (std::size_t i = 0; i < 4; ++i)
    out[littleEndian ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

// A work-information header in ASCII with its integers in one byte order.
std::vector<std::uint8_t> wihImage(bool littleEndian, std::int32_t flags) {
  std::vector<std::uint8_t> out;
  const auto text = [&out](const std::string& t, std::size_t width, char pad) {
    std::string field = t;
    field.resize(width, pad);
    out.insert(out.end(), field.begin(), field.end());
  };
  const auto integer = [&out, littleEndian](std::int32_t v) {
    const auto bytes = inOrder(v, littleEndian);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  text("WIH ", 4, ' ');
  // Version, length, encoding and character set. The length is that of the whole image: 4 + 16 + 8
  // + 4 + 32 + 8 + 16 + 32 = 120.
  for (const std::int32_t v : {1, 120, 785, 1208}) integer(v);
  text("VXSTR", 8, ' ');
  integer(flags);
  text("ORDERS", 32, '\0');
  text("STEP1", 8, '\0');
  out.insert(out.end(), 16, 0xA5);
  text("", 32, '\0');
  return out;
}

class ZynVxByteOrder : public ::testing::TestWithParam<ByteOrderCase> {};

TEST_P(ZynVxByteOrder, ReadAndWrittenByTheLowFourBitsOfTheEncoding) {
  const ByteOrderCase c = GetParam();
  // Four different bytes show a wrong order, and the negative value shows a lost sign.
  for (const std::int32_t value : {0x01020384, -2}) {
    const auto bytes = inOrder(value, c.littleEndian);
    EXPECT_EQ(zynVxReadInt32(bytes.data(), c.encoding), value);
    std::vector<std::uint8_t> written(4, 0xEE);
    zynVxWriteInt32(written.data(), value, c.encoding);
    EXPECT_EQ(written, bytes) << value;
  }
}

TEST_P(ZynVxByteOrder, AHeaderReadsAndWritesItsIntegersByIt) {
  const ByteOrderCase c = GetParam();
  test::HeaderParser<ZynVxwihParser> p;
  EXPECT_EQ(p.refresh(wihImage(c.littleEndian, 0x01020384), c.encoding, 1208), 120);
  EXPECT_EQ(test::dumpTree(p.root()),
            "VXWIH [01000000]\n"
            "  Version [03000000] INTEGER=1\n"
            "  Format [03000000] CHARACTER=VXSTR   \n"
            "  Encoding [03000000] INTEGER=785\n"
            "  CodedCharSetId [03000000] INTEGER=1208\n"
            "  Flags [03000000] INTEGER=16909188\n"
            "  ServiceName [03000000] CHARACTER=ORDERS\n"
            "  ServiceStep [03000000] CHARACTER=STEP1\n"
            "  MsgToken [03000000] BLOB=A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5\n"
            "  Reserved [03000000] CHARACTER=\n");
  // 785 is only data for whatever follows the header; the header's own integers obey the encoding
  // passed to refresh.
  EXPECT_EQ(p.parser.nextParserEncoding(), 785);
  p.field(ZynVxConstants::VxwihParser::iFlagsName)->setValue(ZynValue(-2));
  EXPECT_EQ(p.write(c.encoding, 1208), wihImage(c.littleEndian, -2));
}

INSTANTIATE_TEST_SUITE_P(ZynVxIntegerRule, ZynVxByteOrder,
                         ::testing::Values(ByteOrderCase{0x122, true}, ByteOrderCase{0x12, true},
                                           ByteOrderCase{-14, true},  // 0xFFFFFFF2
                                           ByteOrderCase{0x111, false}, ByteOrderCase{1, false},
                                           ByteOrderCase{0, false}, ByteOrderCase{3, false},
                                           ByteOrderCase{0x20, false}));

}  // namespace
