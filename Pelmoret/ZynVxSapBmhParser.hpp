// ZynVxSapBmhParser: the SAP BMH header (80 bytes, version 1, struct id "BMH ", no
// StrucLength).
//
// On the fixed-header mechanism with its own differences: PutDate and PutTime become date and
// time values when their digits make one (their text otherwise) and are written back as digits,
// a CodedCharSetId of 0 is written as the host's default coded character set, and the write
// failure names the root element.
#pragma once

#include "ZynVxFixedHeader.hpp"

class ZynVxSapBmhParser : public ZynVxFixedHeaderParser {
 public:
  static constexpr std::int32_t kLength = 80;

  explicit ZynVxSapBmhParser(ZynMessageGroup* group);
  ~ZynVxSapBmhParser() override;

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();

 protected:
  ZynValue readField(const ZynVxField& field, const std::uint8_t* header, int encoding) override;
  void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                  ZynSyntaxElement* child, Image& image) override;
};
