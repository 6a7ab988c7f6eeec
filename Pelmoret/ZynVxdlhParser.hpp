// ZynVxdlhParser: the dead-letter header (172 bytes, version 1, struct id "DLH ", no
// StrucLength).
//
// On the fixed-header mechanism with its own difference: a PutApplName that does not fit its 28
// bytes is refused instead of cut. PutDate and PutTime are a date and a GMT time (the text when
// they make none), PutTime written from any other value as its text; the layout takes the rules
// of a WOX5912 that names the root element and a CodedCharSetId of 0 written as the host's
// default coded character set.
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
  void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                  ZynSyntaxElement* child, Image& image) override;
};
