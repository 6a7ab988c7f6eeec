// ZynVxkbhParser: the transaction-manager bridge header (84 bytes, version 1, struct id "KBH ").
#pragma once

#include "ZynVxBridgeHeaderParser.hpp"

class ZynVxkbhParser : public ZynVxBridgeHeaderParser {
 public:
  static constexpr std::int32_t kLength = 84;
  static constexpr std::int32_t kElements = 14;

  explicit ZynVxkbhParser(ZynMessageGroup* group);
  ~ZynVxkbhParser() override;

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();
};
