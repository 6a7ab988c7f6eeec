#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "ZynBuffer.hpp"
#include "ZynException.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

std::optional<ZynRecoverableException> raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const ZynRecoverableException& e) {
    return e;
  }
  return std::nullopt;
}

void expectInvalidIndex(const std::optional<ZynRecoverableException>& e, std::uint64_t index,
                        std::uint64_t length) {
  ASSERT_TRUE(e.has_value()) << "not refused";
  EXPECT_EQ(e->number(), ZynHostMessages::InvalidIndex);
  ASSERT_EQ(e->inserts().size(), 2u);
  EXPECT_EQ(e->inserts()[0].kind, ZynInsert::Kind::Integer);
  EXPECT_EQ(e->inserts()[0].text, std::to_string(index));
  EXPECT_EQ(e->inserts()[1].kind, ZynInsert::Kind::Integer);
  EXPECT_EQ(e->inserts()[1].text, std::to_string(length));
}

// The write buffer's bytes, checking the zero byte kept after them.
Bytes contentOf(const ZynWriteBuffer& buffer) {
  EXPECT_EQ(buffer.data()[buffer.length()], 0) << "no zero byte after the data";
  return Bytes(buffer.data(), buffer.data() + buffer.length());
}

}  // namespace

TEST(ZynBuffer, ViewsShareTheBytesWithoutCopying) {
  const Bytes bytes = counting(16);
  const ZynBuffer whole(bytes.data(), 16);
  EXPECT_EQ(whole.data(), bytes.data());
  EXPECT_EQ(whole.length(), 16u);

  const ZynBuffer middle(whole, 3, 8);
  EXPECT_EQ(middle.data(), bytes.data() + 3);
  EXPECT_EQ(middle.length(), 8u);
  EXPECT_EQ(middle[0], bytes[3]);
  EXPECT_EQ(middle[7], bytes[10]);

  const ZynBuffer inner(middle, 2, 6);  // bounded by middle, not by the bytes below it
  EXPECT_EQ(inner.data(), bytes.data() + 5);
  EXPECT_EQ(inner[5], bytes[10]);

  const ZynBuffer copy = middle;
  EXPECT_EQ(copy.data(), middle.data());

  const ZynBuffer empty;
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(ZynBuffer(empty, 0, 0).length(), 0u);
}

TEST(ZynBuffer, SubViewThatDoesNotFitIsRefused) {
  const Bytes bytes = counting(16);
  const ZynBuffer buffer(bytes.data(), 16);
  struct Case {
    std::uint32_t offset;
    std::uint32_t length;
    bool fits;
  };
  const Case cases[] = {
      {0, 16, true},
      {15, 1, true},
      {16, 0, true},
      {0, 17, false},
      {16, 1, false},
      {17, 0, false},
      // The end lies past 32 bits: it must not wrap round into the buffer.
      {0xFFFFFFF0u, 0x20u, false},
      {0xFFFFFFFFu, 1, false},
      {1, 0xFFFFFFFFu, false},
      {0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    const auto e = raised([&] {
      const ZynBuffer sub(buffer, c.offset, c.length);
      EXPECT_EQ(sub.data(), bytes.data() + c.offset);
      EXPECT_EQ(sub.length(), c.length);
    });
    if (c.fits) {
      EXPECT_FALSE(e.has_value());
    } else {
      expectInvalidIndex(e, std::uint64_t{c.offset} + c.length, 16);
    }
  }
}

TEST(ZynBuffer, IndexOutsideTheViewIsRefused) {
  const Bytes bytes = counting(16);
  const ZynBuffer buffer(bytes.data(), 16);
  EXPECT_EQ(buffer[0], bytes[0]);
  EXPECT_EQ(buffer[15], bytes[15]);
  const ZynBuffer tail(buffer, 12, 4);
  for (std::uint32_t index : {4u, 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    expectInvalidIndex(raised([&] { (void)tail[index]; }), index, 4);
  }
  expectInvalidIndex(raised([] { (void)ZynBuffer()[0]; }), 0, 0);
}

TEST(ZynBuffer, LogStringIsLowerCaseHexOfAtMostTheFirst1024Bytes) {
  struct Case {
    std::size_t length;
    bool cut;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{1023, false}, Case{1024, false},
                        Case{1025, true}, Case{5000, true}}) {
    SCOPED_TRACE(c.length);
    const Bytes bytes = counting(c.length);
    std::string expected;
    for (std::size_t i = 0; i < c.length && i < 1024; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
      expected += hex;
    }
    if (c.cut) expected += "... (" + std::to_string(c.length) + " bytes)";
    EXPECT_EQ(ZynBuffer(bytes.data(), static_cast<std::uint32_t>(c.length)).asLogString().toUtf8(),
              expected);
  }
  const Bytes mixed = {0x00, 0xAB, 0x7F, 0x10, 0xFF};
  EXPECT_EQ(ZynBuffer(mixed.data(), 5).asLogString().toUtf8(), "00ab7f10ff");
}

TEST(ZynWriteBuffer, KeepsAZeroByteAfterItsDataThroughEveryChange) {
  ZynWriteBuffer buffer;
  const Bytes ff(6, 0xFF);
  const Bytes pair = {0x01, 0x02};
  struct Step {
    const char* name;
    std::function<void()> apply;
    Bytes expected;
  };
  const Step steps[] = {
      {"new", [] {}, {}},
      {"append byte", [&] { buffer.appendByte(0xAA); }, {0xAA}},
      {"append bytes", [&] { buffer.append(ff.data(), 3); }, {0xAA, 0xFF, 0xFF, 0xFF}},
      {"append nothing", [&] { buffer.append(ff.data(), 0); }, {0xAA, 0xFF, 0xFF, 0xFF}},
      {"append view",
       [&] { buffer.append(ZynBuffer(pair.data(), 2)); },
       {0xAA, 0xFF, 0xFF, 0xFF, 0x01, 0x02}},
      {"append empty view",
       [&] { buffer.append(ZynBuffer()); },
       {0xAA, 0xFF, 0xFF, 0xFF, 0x01, 0x02}},
      // The byte after the new end was 0xFF: truncating must write the zero.
      {"truncate", [&] { buffer.truncate(2); }, {0xAA, 0xFF}},
      {"truncate longer", [&] { buffer.truncate(10); }, {0xAA, 0xFF}},
      {"overwrite", [&] { buffer.overwrite(1, pair.data(), 1); }, {0xAA, 0x01}},
      {"append zero", [&] { buffer.appendByte(0); }, {0xAA, 0x01, 0x00}},
      {"clear", [&] { buffer.clear(); }, {}},
      {"placed", [&] { buffer.placeFor(ff.data() + 1, 16); }, {}},
      {"append after clear", [&] { buffer.append(ff.data(), 6); }, ff},
      {"truncate placed", [&] { buffer.truncate(1); }, {0xFF}},
      {"overwrite placed", [&] { buffer.overwrite(0, pair.data(), 1); }, {0x01}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply();
    EXPECT_EQ(contentOf(buffer), step.expected);
    EXPECT_EQ(buffer.view().data(), buffer.data());
    EXPECT_EQ(buffer.view().length(), buffer.length());
  }
}

TEST(ZynWriteBuffer, OverwriteStaysWithinTheData) {
  const Bytes patch = {0xA1, 0xB2, 0xC3};
  struct Case {
    std::uint32_t offset;
    std::uint32_t count;
    bool allowed;
  };
  const Case cases[] = {
      {0, 3, true},
      {5, 3, true},  // ends exactly at the end
      {8, 0, true},
      {6, 3, false},
      {8, 1, false},
      {9, 0, false},
      {0xFFFFFFFFu, 2, false},  // the end wraps in 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    ZynWriteBuffer buffer;
    const Bytes original = counting(8);
    buffer.append(original.data(), 8);
    const auto e = raised([&] { buffer.overwrite(c.offset, patch.data(), c.count); });
    Bytes expected = original;
    if (c.allowed) {
      EXPECT_FALSE(e.has_value());
      for (std::uint32_t i = 0; i < c.count; ++i) expected[c.offset + i] = patch[i];
    } else {
      expectInvalidIndex(e, std::uint64_t{c.offset} + c.count, 8);
    }
    EXPECT_EQ(contentOf(buffer), expected);
  }
}

TEST(ZynWriteBuffer, OverwriteWithAnEmptyViewChangesNothing) {
  ZynWriteBuffer buffer;
  const Bytes original = counting(4);
  buffer.append(original.data(), 4);
  const ZynBuffer empty;  // no data at all
  buffer.overwrite(2, empty.data(), empty.length());
  buffer.overwrite(4, empty.data(), empty.length());
  EXPECT_EQ(contentOf(buffer), original);
  expectInvalidIndex(raised([&] { buffer.overwrite(5, empty.data(), 0); }), 5, 4);
}

TEST(ZynWriteBuffer, OverwriteFromItsOwnOverlappingBytes) {
  ZynWriteBuffer buffer;
  const Bytes bytes = {1, 2, 3, 4, 5, 6};
  buffer.append(bytes.data(), 6);
  buffer.overwrite(0, buffer.data() + 1, 4);
  EXPECT_EQ(contentOf(buffer), (Bytes{2, 3, 4, 5, 5, 6}));
  buffer.overwrite(2, buffer.data(), 4);
  EXPECT_EQ(contentOf(buffer), (Bytes{2, 3, 2, 3, 4, 5}));
}

TEST(ZynWriteBuffer, AppendsItsOwnBytesWhileGrowing) {
  ZynWriteBuffer buffer;
  buffer.appendByte(0x5A);
  Bytes expected = {0x5A};
  // Doubling many times moves the storage while the source still points into it.
  for (int i = 0; i < 12; ++i) {
    buffer.append(buffer.data(), buffer.length());
    expected.insert(expected.end(), expected.begin(), expected.end());
  }
  EXPECT_EQ(contentOf(buffer), expected);

  ZynWriteBuffer small;
  const Bytes start = {1, 2, 3};
  small.append(start.data(), 3);
  small.append(small.view());
  small.append(ZynBuffer(small.view(), 1, 2));
  small.append(small.data() + small.length() - 1, 1);
  EXPECT_EQ(contentOf(small), (Bytes{1, 2, 3, 1, 2, 3, 2, 3, 3}));
}

TEST(ZynWriteBuffer, ReserveMakesRoomWithoutChangingTheData) {
  ZynWriteBuffer buffer;
  const Bytes start = {9, 8, 7};
  buffer.append(start.data(), 3);
  buffer.reserve(1000);
  EXPECT_EQ(contentOf(buffer), start);

  // The room is past the data and the zero byte: filling it does not move the storage.
  const std::uint8_t* before = buffer.data();
  const Bytes more = counting(1000);
  for (std::uint8_t byte : more) buffer.appendByte(byte);
  EXPECT_EQ(buffer.data(), before);
  Bytes expected = start;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(contentOf(buffer), expected);

  buffer.reserve(0);
  EXPECT_EQ(contentOf(buffer), expected);
}

// Room made before the first byte is the buffer's first memory: its empty data is followed by
// the zero byte there too, whatever that memory held before.
TEST(ZynWriteBuffer, ReserveOnAnEmptyBufferKeepsTheZeroByteAfterItsData) {
  for (const std::uint32_t count : {15u, 200u, 3000u, 20000u}) {
    // Memory of that size, written all over and given back, for the buffer to take.
    auto* used = new std::uint8_t[count + 1];
    volatile std::uint8_t* written = used;
    for (std::uint32_t i = 0; i <= count; ++i) written[i] = 0xA5;
    delete[] used;
    ZynWriteBuffer buffer;
    buffer.reserve(count);
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(buffer.data()[0], 0) << count;
  }
}

TEST(ZynCommonBufferTest, ResizeKeepsWhatFitsAndCutsTheUsedLength) {
  ZynCommonBuffer buffer(nullptr, 8);
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(buffer.length(), 0u);
  for (std::uint8_t i = 0; i < 8; ++i) buffer.data()[i] = i;
  buffer.setLength(9);
  EXPECT_EQ(buffer.length(), 8u);  // never past the capacity
  buffer.resize(5);
  EXPECT_EQ(buffer.capacity(), 5u);
  EXPECT_EQ(buffer.length(), 5u);
  buffer.resize(12);
  EXPECT_EQ(buffer.length(), 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.data(), buffer.data() + 5),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(buffer.view().length(), 5u);
}

// The byte at lineAt starts a 64-byte line at every capacity, and a resize keeps what fits.
TEST(ZynCommonBufferTest, TheByteAtItsLineOffsetStartsALineThroughResizes) {
  for (std::uint32_t lineAt : {0u, 5u, 364u}) {
    SCOPED_TRACE(lineAt);
    ZynCommonBuffer buffer(nullptr, 400, lineAt);
    for (std::uint32_t i = 0; i < 400; ++i) buffer.data()[i] = static_cast<std::uint8_t>(i);
    for (std::uint32_t capacity : {400u, 1388u, 4580u, 370u, 9000u}) {
      SCOPED_TRACE(capacity);
      buffer.resize(capacity);
      EXPECT_EQ(buffer.capacity(), capacity);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data() + lineAt) % 64, 0u);
      for (std::uint32_t i = 0; i < 370; ++i)
        ASSERT_EQ(buffer.data()[i], static_cast<std::uint8_t>(i)) << i;
      EXPECT_EQ(buffer.data()[capacity - 1],
                capacity > 400 ? 0 : static_cast<std::uint8_t>(capacity - 1));
    }
  }
}

namespace {

// An empty buffer placed for a source starts its data at the source's place within a 64-byte
// line and away from its place within a 4 KB page, and keeps it there while the bytes fit; a
// buffer with data ignores the placing.
TEST(ZynWriteBuffer, PlacesItsDataWhereCopiesFromTheSourceGoFastest) {
  std::vector<std::uint8_t> source(8192);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t offset = 0; offset < 160; offset += 8) {
    SCOPED_TRACE(offset);
    const std::uint8_t* from = source.data() + offset;
    ZynWriteBuffer buffer;
    buffer.placeFor(from, 4000);
    const auto to = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto at = reinterpret_cast<std::uintptr_t>(from);
    EXPECT_EQ(to % 64, at % 64);
    const std::uintptr_t apart = (to - at) % 4096;
    EXPECT_TRUE(apart >= 128 && apart <= 4096 - 128) << apart;
    const std::uint8_t* placed = buffer.data();
    buffer.append(from, 1000);
    buffer.append(from + 1000, 3000);
    EXPECT_EQ(buffer.data(), placed);
    EXPECT_EQ(contentOf(buffer), Bytes(from, from + 4000));
    buffer.placeFor(from + 1, 10);  // not empty: nothing changes
    EXPECT_EQ(buffer.data(), placed);
    EXPECT_EQ(buffer.length(), 4000u);
  }
}

}  // namespace
