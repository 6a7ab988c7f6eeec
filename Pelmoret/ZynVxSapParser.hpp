// ZynVxSapParser: the SAP link header (108 bytes, version 1, struct id "SAPH").
//
// On the fixed-header mechanism with its own differences: every character field is written
// blank-padded, a CodedCharSetId of 0 is written as the host's default coded character set, the
// parse failure carries no bit stream and the write failure names the root element. The header
// carries a password: it stays an element and is written back, but its value never reaches a
// message insert or a trace item.
#pragma once

#include "ZynVxFixedHeader.hpp"

class ZynVxSapParser : public ZynVxFixedHeaderParser {
 public:
  static constexpr std::int32_t kLength = 108;

  explicit ZynVxSapParser(ZynMessageGroup* group);
  ~ZynVxSapParser() override;

  static ZynString className();
  static ZynString rootName();
  static const ZynVxHeaderLayout& headerLayout();
  // What a message insert shows in place of a password.
  static ZynString maskedPassword();

 protected:
  [[noreturn]] void throwParseFailure(const ZynVxField& field,
                                      const ZynRecoverableException& caught) override;
  [[noreturn]] void throwWriteFailure(ZynSyntaxElement* child, const ZynValue& value,
                                      const ZynRecoverableException& caught) override;
};
