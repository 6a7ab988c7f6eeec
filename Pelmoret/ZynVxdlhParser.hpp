// ZynVxdlhParser: the dead-letter header (172 bytes, version 1, struct id "DLH ", no
// StrucLength).
//
// On the fixed-header mechanism with its own differences: PutDate and PutTime become a date and
// a time (the text when they make none) and are written back as eight digits, a PutApplName
// that does not fit its 28 bytes is refused instead of cut, the WOX5912 of the writer names the
// root element, and a CodedCharSetId of 0 is written as the host's default coded character set.
// The field table is also the one statement of the VXDLH layout that the nodes put to a
// dead-letter queue.
#pragma once

#include "ZynVxFixedHeader.hpp"

class ZynVxdlhParser : public ZynVxFixedHeaderParser {
 public:
  static constexpr std::int32_t kLength = 172;
  static constexpr std::int32_t kElements = 11;

  explicit ZynVxdlhParser(ZynMessageGroup* group);
  ~ZynVxdlhParser() override;

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();

 protected:
  ZynValue readField(const ZynVxField& field, const std::uint8_t* header, int encoding) override;
  void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                  ZynSyntaxElement* child, Image& image) override;
};
