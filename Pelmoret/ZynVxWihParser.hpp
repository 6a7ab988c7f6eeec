// ZynVxwihParser: the work-information header (120 bytes, version 1, struct id "WIH ").
#pragma once

#include "ZynVxFixedHeader.hpp"

class ZynVxwihParser : public ZynVxFixedHeaderParser {
 public:
  static constexpr std::int32_t kLength = 120;

  explicit ZynVxwihParser(ZynMessageGroup* group);
  ~ZynVxwihParser() override;

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();
};
