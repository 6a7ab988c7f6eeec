// ZynVxPropertyParser: the host's property parser bound to the message-descriptor parser.
#pragma once

#include "ZynHostParsers.hpp"

class ZynVxPropertyParser : public ZynPropertyParser {
 public:
  explicit ZynVxPropertyParser(ZynMessageGroup* group);
  ~ZynVxPropertyParser() override;

  const ZynString& parserGroupName() const override;
  const ZynString& parserDomainName() const override;
  const ZynString& parserClass() const override;

  static ZynString className();
  static ZynString rootName();
};
