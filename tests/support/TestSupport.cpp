#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "ZynConverter.hpp"
#include "ZynSyntaxElement.hpp"

namespace test {

HeaderImage& HeaderImage::int32(std::int32_t value, std::int32_t encoding) {
  const std::uint32_t v = static_cast<std::uint32_t>(value);
  const bool little = (encoding & 0xF) == 2;
  for (int i = 0; i < 4; ++i) {
    const int shift = little ? 8 * i : 8 * (3 - i);
    iBytes.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return *this;
}

HeaderImage& HeaderImage::text(const ZynString& text, std::int32_t width, std::int32_t ccsid,
                               char16_t pad) {
  std::vector<std::uint8_t> field(static_cast<std::size_t>(width), 0);
  ZynConverter::setCodepage(ccsid, 0)->fromUnicodeAtMost(field.data(), width, text, true, pad);
  iBytes.insert(iBytes.end(), field.begin(), field.end());
  return *this;
}

HeaderImage& HeaderImage::bytes(const std::vector<std::uint8_t>& bytes) {
  iBytes.insert(iBytes.end(), bytes.begin(), bytes.end());
  return *this;
}

HeaderImage& HeaderImage::fill(std::int32_t count, std::uint8_t byte) {
  iBytes.insert(iBytes.end(), static_cast<std::size_t>(count), byte);
  return *this;
}

int parseAll(ZynSyntaxElement* element) {
  int count = 0;
  visitTree(element, [&](ZynSyntaxElement*, int) { ++count; });
  return count;
}

std::string dumpTree(ZynSyntaxElement* element) {
  std::string out;
  visitTree(element, [&](ZynSyntaxElement* e, int depth) {
    char type[16];
    std::snprintf(type, sizeof type, "%08x", e->typeWithoutFlags());
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += e->name().toUtf8();
    out += " [";
    out += type;
    out += "]";
    const ZynValue value = e->value();
    if (value.kind() != ZynValue::None) {
      out += " ";
      out += ZynValue::kindName(value.kind());
      out += value.isValid() ? "=" + value.valueAsCharacter().toUtf8() : " null";
    }
    out += "\n";
  });
  return out;
}

std::vector<std::uint8_t> writeBranch(ZynParser& parser, int encoding, int ccsid) {
  ZynWriteBuffer buffer;
  ZynMessageOptions options;
  const int written =
      parser.refreshBitStreamFromElements(options, buffer, parser.rootElement(), encoding, ccsid);
  EXPECT_EQ(static_cast<std::uint32_t>(written), buffer.length());
  return bytesOf(buffer.view());
}

std::vector<std::string> childNames(ZynSyntaxElement* element) {
  std::vector<std::string> names;
  for (ZynSyntaxElement* child = element->firstChild(); child; child = child->nextSibling())
    names.push_back(child->name().toUtf8());
  return names;
}

std::vector<ZynLogRecord> recordsOf(std::uint32_t number) {
  std::vector<ZynLogRecord> out;
  for (auto& record : ZynLog::records())
    if (record.number == number) out.push_back(record);
  return out;
}

}  // namespace test
