/*
 * Gives the property parser its identity: the three accessors answer with one shared class name,
 * while the constructor passes the base a different name, that of the VxmdParser constants.
 */
#include "ZynVxPropertyParser.hpp"

#include "ZynVxConstants.hpp"

namespace {
using C = ZynVxConstants::VxPropertyParser;
// The accessors return references, so the string must outlive each call; the local static is built
// once, on first use.
const ZynString& propertyClassName() {
  static const ZynString name(C::parserClassName);
  return name;
}
}  // namespace

ZynVxPropertyParser::ZynVxPropertyParser(ZynMessageGroup* group)
    : ZynPropertyParser(group, ZynString(ZynVxConstants::VxmdParser::parserClassName)) {
  ZynTraceScope trace("ZynVxPropertyParser::ZynVxPropertyParser", static_cast<const void*>(group));
}

ZynVxPropertyParser::~ZynVxPropertyParser() = default;

const ZynString& ZynVxPropertyParser::parserGroupName() const {
  return propertyClassName();
}
const ZynString& ZynVxPropertyParser::parserDomainName() const {
  return propertyClassName();
}
const ZynString& ZynVxPropertyParser::parserClass() const {
  return propertyClassName();
}

ZynString ZynVxPropertyParser::className() {
  return ZynString(C::parserClassName);
}
ZynString ZynVxPropertyParser::rootName() {
  return ZynString(C::rootElementName);
}
