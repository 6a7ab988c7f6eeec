// ZynVxmdeParser: the descriptor extension (72 bytes, version 2, struct id "MDE "), the five
// fields a version-2 descriptor ends with, as a header of its own.
//
// On the fixed-header mechanism with its own differences: the writer refuses any Version but 2,
// the default image has the native Encoding, MsgSeqNumber 1 and OriginalLength -1, OriginalLength
// is written as whatever integer its value gives, a CodedCharSetId of 0 is written as the host's
// default coded character set, the WOX5912 of the writer names the root element, and the struct
// id mismatch has its own wording.
#pragma once

#include "ZynVxFixedHeader.hpp"

class ZynVxmdeParser : public ZynVxFixedHeaderParser {
 public:
  static constexpr std::int32_t kLength = 72;
  static constexpr std::int32_t kElements = 10;
  static constexpr std::int32_t kVersion = 2;

  explicit ZynVxmdeParser(ZynMessageGroup* group);
  ~ZynVxmdeParser() override;

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();

 protected:
  void writeField(const ZynVxField& field, std::int32_t fieldIndex, const ZynValue& value,
                  ZynSyntaxElement* child, Image& image) override;
};
