#include "ZynVxRootParser.hpp"

#include <cstdint>

#include "ZynVxCommon.hpp"
#include "ZynVxConstants.hpp"

namespace {
const ZynString& rootClassName() {
  static const ZynString name(u"VxRoot");
  return name;
}
}  // namespace

ZynVxRootParser::ZynVxRootParser(ZynMessageGroup* group)
    : ZynRootParser(group, ZynString(ZynVxConstants::VxPropertyParser::parserClassName),
                    kZynVxNativeEncoding, ZynParser::iDefaultCcsid.load()) {
  ZynTraceScope trace("ZynVxRootParser::ZynVxRootParser",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(group)));
}

ZynVxRootParser::~ZynVxRootParser() = default;

// A kept root parser is handed out as a new one would be: with the default coded character set
// of this moment, which a connect may have set since it was made.
void ZynVxRootParser::renew() {
  setInitialCoding(kZynVxNativeEncoding, ZynParser::iDefaultCcsid.load());
  ZynRootParser::renew();
}

const ZynString& ZynVxRootParser::parserGroupName() const {
  return rootClassName();
}
const ZynString& ZynVxRootParser::parserDomainName() const {
  return rootClassName();
}
const ZynString& ZynVxRootParser::parserClass() const {
  return rootClassName();
}

ZynString ZynVxRootParser::className() {
  return rootClassName();
}
