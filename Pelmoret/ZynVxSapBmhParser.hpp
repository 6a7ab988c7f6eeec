// ZynVxSapBmhParser: the SAP BMH header (80 bytes, version 1, struct id "BMH ", no
// StrucLength).
//
// All on the fixed-header mechanism: PutDate and PutTime become a date and a time without a zone
// when their digits make one (their text otherwise) and are written back as digits, PutTime from
// any other value as its text; the layout takes the rules of a CodedCharSetId of 0 written as
// the host's default coded character set and a write failure that names the root element.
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
};
