// ZynVxrmhParser: the reference-message header (struct id "RMH ", version 1): a fixed part of
// 108 bytes followed by up to four strings (source environment and name, destination
// environment and name), all counted in the header's StrucLength.
//
// On the fixed-header mechanism with its own differences: the header takes the StrucLength it
// states, every string must lie inside it (the header is refused otherwise), the strings become
// elements of their own while their lengths and offsets do not, and the writer appends the
// strings after the fixed part and patches their lengths, offsets and StrucLength.
#pragma once

#include <array>

#include "ZynVxFixedHeader.hpp"

class ZynVxrmhParser : public ZynVxFixedHeaderParser {
 public:
  static constexpr std::int32_t kFixedLength = 108;
  static constexpr std::int32_t kStrings = 4;

  explicit ZynVxrmhParser(ZynMessageGroup* group);
  ~ZynVxrmhParser() override;

  int refreshBitStreamFromElements(const ZynMessageOptions& options, ZynWriteBuffer& buffer,
                                   ZynSyntaxElement* element, int encoding, int ccsid) override;

  // WOX6109 unless the value is a character value.
  void checkCharacter(const ZynString& elementName, const ZynValue& value);

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();
  // Its length is checked by its refresh (headerLength refuses): never told unread.
  bool stepUnread(const ZynBuffer&, int, int, ZynChainStep&) override { return false; }

 protected:
  std::int32_t headerLength(const std::uint8_t* header, std::int32_t available,
                            int encoding) override;
  ZynValue readField(const ZynVxField& field, const std::uint8_t* header, int encoding) override;
  void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                  ZynSyntaxElement* child, Image& image) override;
  std::int32_t appendImage(ZynWriteBuffer& buffer, Image& image, ZynSyntaxElement* element,
                           int encoding, int ccsid) override;

 private:
  [[noreturn]] void refuse(const char* label, long long value, const ZynString* stringName);

  // The string values a write collects from the tree, in header order; the empty value for a
  // string the tree does not hold.
  std::array<ZynValue, kStrings> iStrings;
};
