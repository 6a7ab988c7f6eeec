/*
 * Holds the product's name and version for the process and lets a Named object replace both for as
 * long as it lives.
 */
#include "ZynPersonality.hpp"

namespace {

struct Names {
  ZynString longNoSpaceName{ZynConstText(u"ZynFlowEngineStandInHost")};
  ZynString shortVersion{ZynConstText(u"V1.0.0")};
};

Names& names() {
  static Names current;
  return current;
}

}  // namespace

ZynString ZynPersonality::productLongNoSpaceName() {
  return names().longNoSpaceName;
}

ZynString ZynPersonality::productShortVersion() {
  return names().shortVersion;
}

// The initialisers save the current names before the body overwrites them. Nested objects must be
// destroyed in reverse order.
ZynPersonality::Named::Named(const ZynString& longNoSpaceName, const ZynString& shortVersion)
    : iLongNoSpaceName(names().longNoSpaceName), iShortVersion(names().shortVersion) {
  names().longNoSpaceName = longNoSpaceName;
  names().shortVersion = shortVersion;
}

ZynPersonality::Named::~Named() {
  names().longNoSpaceName = iLongNoSpaceName;
  names().shortVersion = iShortVersion;
}
