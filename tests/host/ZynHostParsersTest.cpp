#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "ZynException.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"

namespace {

// The body parser takes a body whole up to the longest a byte array holds and refuses a longer
// one, never answering less than it was given. The bytes are mapped and never touched: nothing
// of them is read by a refresh.
TEST(ZynBlobParser, TakesABodyWholeUpToTheLongestAndRefusesALongerOne) {
  constexpr std::size_t kMapped = 0xFFFFFFFFu;
  void* mapped =
      ::mmap(nullptr, kMapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) GTEST_SKIP() << "no 4 GiB of address space to map";
  struct Unmap {
    void* at;
    ~Unmap() { ::munmap(at, kMapped); }
  } unmap{mapped};
  const auto* bytes = static_cast<const std::uint8_t*>(mapped);
  const struct {
    std::uint32_t length;
    bool taken;
  } cases[] = {{1, true}, {0x7FFFFFFFu, true}, {0x80000000u, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ZynMessageGroup group;
    ZynBlobParser body(&group);
    body.initialize();
    const ZynBuffer buffer(bytes, c.length);
    if (c.taken) {
      EXPECT_EQ(body.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), buffer, 546, 1208),
                static_cast<int>(c.length));
      ZynChainStep step;
      ASSERT_TRUE(body.stepUnread(buffer, 546, 1208, step));
      EXPECT_EQ(step.length, static_cast<std::int32_t>(c.length));
      continue;
    }
    try {
      body.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), buffer, 546, 1208);
      ADD_FAILURE() << "a body of " << c.length << " bytes is taken";
    } catch (const ZynParserException& e) {
      EXPECT_EQ(e.number(), ZynHostMessages::ValueNotValid);
      ASSERT_EQ(e.inserts().size(), 2u);
      EXPECT_EQ(e.inserts()[0].text, std::to_string(c.length));
      EXPECT_EQ(e.inserts()[1].text, "2147483647");
    }
    ZynChainStep step;
    EXPECT_FALSE(body.stepUnread(buffer, 546, 1208, step));
  }
}

}  // namespace
