// ZynVxRootParser ("VxRoot"): the root parser of every message the library reads, the host's
// root parser bound to the property parser.
#pragma once

#include "ZynHostParsers.hpp"

class ZynVxRootParser : public ZynRootParser {
 public:
  explicit ZynVxRootParser(ZynMessageGroup* group);
  ~ZynVxRootParser() override;

  const ZynString& parserGroupName() const override;
  const ZynString& parserDomainName() const override;
  const ZynString& parserClass() const override;
  void renew() override;

  static ZynString className();
};
