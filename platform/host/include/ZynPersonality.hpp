// ZynPersonality: the host product's names as texts.
//
// Contract: texts safe to read from any thread and from static objects at load. Together they
// are longer than 28 characters, so a caller that cuts their concatenation to a fixed field (the
// dead-letter header's put-application name) really cuts it. A test may name another product
// for a scope (Named), to see how the names travel: made before the threads that read them start
// and ended after they have stopped.
#pragma once

#include "ZynString.hpp"

class ZynPersonality {
 public:
  static ZynString productLongNoSpaceName();
  static ZynString productShortVersion();

  class Named {
   public:
    Named(const ZynString& longNoSpaceName, const ZynString& shortVersion);
    ~Named();
    Named(const Named&) = delete;
    Named& operator=(const Named&) = delete;

   private:
    ZynString iLongNoSpaceName;
    ZynString iShortVersion;
  };
};
