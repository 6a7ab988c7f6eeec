// ZynPersonality: the host product's names as texts.
//
// Contract: constant texts, safe to read from any thread and from static objects at load.
// Together they are longer than 28 characters, so a caller that cuts their concatenation to a
// fixed field (the dead-letter header's put-application name) really cuts it.
#pragma once

#include "ZynString.hpp"

class ZynPersonality {
 public:
  static ZynString productLongNoSpaceName() { return ZynString(kLongNoSpaceName); }
  static ZynString productShortVersion() { return ZynString(kShortVersion); }

 private:
  static constexpr ZynConstText kLongNoSpaceName{u"ZynFlowEngineStandInHost"};
  static constexpr ZynConstText kShortVersion{u"V1.0.0"};
};
