// What the parsers built on the host parser alone (the version 1 rules-and-formatting header and
// the command format) share: how their branch starts and how a property is read below it.
#pragma once

#include "ZynException.hpp"
#include "ZynParser.hpp"
#include "ZynSyntaxElement.hpp"

// A new Name element of the parser, named name, made the parser's root element.
inline ZynSyntaxElement* zynVxCreateRoot(ZynParser& parser, const ZynConstText& name) {
  ZynSyntaxElement* root = parser.createElement();
  root->parserSetType(ZynSyntaxElement::NameType);
  root->parserSetName(name);
  parser.setRootElement(root);
  return root;
}

// The value at the path below root, copied into target: Done, or FieldAbsent when the host
// cannot give it (no root, no element there, a lazy parse that fails on the way).
inline ZynParser::PropertyStatus zynVxPathProperty(ZynSyntaxElement* root, const ZynPath& path,
                                                   ZynSyntaxElement* target) {
  try {
    if (!root) return ZynParser::FieldAbsent;
    target->setActualValue(root->value(path));
  } catch (const ZynRecoverableException&) {
    return ZynParser::FieldAbsent;
  }
  return ZynParser::Done;
}
