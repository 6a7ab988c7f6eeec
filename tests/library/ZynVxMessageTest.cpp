#include <gtest/gtest.h>

#include "LibrarySupport.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"

namespace {

using Element = ZynSyntaxElement;

std::vector<std::uint8_t> wih(const char* format) {
  test::HeaderImage h;
  h.text(ZynString(u"WIH "), 4, 1208).int32(1, 546).int32(120, 546).int32(546, 546).int32(1208, 546);
  h.text(ZynString::fromAscii(format), 8, 1208).int32(0, 546);
  h.text(ZynString(u"SERVICE"), 32, 1208, u'\0').text(ZynString(u"STEP"), 8, 1208, u'\0');
  h.fill(16, 7).text(ZynString(u""), 32, 1208, u'\0');
  return h.data();
}

struct Message {
  explicit Message(std::vector<std::uint8_t> b)
      : bytes(std::move(b)),
        message(&group, nullptr, ZynMessageOptions(),
                ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                ZynString(u"VxRoot")) {
    message.refreshElementsFromBitStream();
  }
  std::vector<std::uint8_t> write() { return test::bytesOf(message.refreshBitStreamFromElements()); }
  Element* branch(const char16_t* name) {
    return message.rootElement()->firstChild(4, 0, ZynString(name));
  }
  test::LibraryParsers parsers;
  ZynMessageGroup group;
  std::vector<std::uint8_t> bytes;
  ZynMessage message;
};

TEST(ZynVxMessage, DescriptorWorkInformationAndBodyRoundTrip) {
  const std::string body = "hello, world";
  Message m(test::concat(test::bytesOf(test::descriptor("VXHWIH  ")), wih("VXSTR"),
                         std::vector<std::uint8_t>(body.begin(), body.end())));
  EXPECT_EQ(test::childNames(m.message.rootElement()),
            (std::vector<std::string>{"Properties", "VXMD", "VXWIH", "BLOB"}));
  EXPECT_EQ(m.write(), m.bytes);
  test::parseAll(m.message.rootElement());
  EXPECT_EQ(m.write(), m.bytes);
}

}  // namespace
