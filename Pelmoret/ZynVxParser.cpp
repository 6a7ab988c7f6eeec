/*
 * Links a parsed header to the parser of whatever follows it, through fields stored as children of
 * the root element. The next parser's class name is kept in the Format child, while encoding and
 * character set are read from integer children. One setter finds Format in the tree and the other
 * is handed its text, but both compare names cut at the first blank and without regard to case.
 * The getters only read, and they fall back to an empty name or 0 when the field is absent.
 */
#include "ZynVxParser.hpp"

#include <unicode/uchar.h>

#include "ZynVxConstants.hpp"

using Element = ZynSyntaxElement;
using Fields = ZynVxConstants::CommonVxFields;

namespace {
constexpr int kTypeNamespaceAndName = 14;
constexpr int kTypeAndName = 6;

// Returns null when there is no Format child in the empty namespace, so callers have to test the
// result.
Element* formatChild(Element* element) {
  static const ZynString empty(u"");
  return element->firstChild(kTypeNamespaceAndName, Element::NameValueType, empty, empty.hash(),
                             Fields::format, Fields::format.hash);
}
}  // namespace

// Drops blank padding by keeping what stands before the first blank: "ABC   " gives "ABC", and
// text that starts with a blank gives an empty string.
ZynString zynVxCutAtBlank(const ZynString& text) {
  const std::int32_t blank = text.find(u' ');
  return blank < 0 ? text : text.substring(0, blank);
}

// Maps one UTF-16 unit to one unit, so the length never changes and a character whose capital form
// needs two letters is not expanded.
ZynString zynVxUpperCase(const ZynString& text) {
  std::u16string upper(text.view());
  for (char16_t& unit : upper) unit = static_cast<char16_t>(u_toupper(unit));
  return ZynString(upper);
}

// Treats "abc  " and "ABC" as the same class. Lengths are compared after the cut, so padding does
// not matter and the loop can index both strings.
bool zynVxSameClass(const ZynString& a, const ZynString& b) {
  const ZynString x = zynVxCutAtBlank(a);
  const ZynString y = zynVxCutAtBlank(b);
  if (x.length() != y.length()) return false;
  for (std::int32_t i = 0; i < x.length(); ++i)
    if (u_toupper(x[i]) != u_toupper(y[i])) return false;
  return true;
}

ZynVxParser::ZynVxParser(ZynMessageGroup* group, int elementSize) : ZynParser(group, elementSize) {
  ZynTraceScope trace("ZynVxParser::ZynVxParser", static_cast<const void*>(group), elementSize);
}

ZynVxParser::~ZynVxParser() = default;

// With flag false, stores the class name in Format, creating the child if needed. With flag true,
// removes Format when its text names a class the parser manager knows.
void ZynVxParser::setNextParserClassName(const ZynString& className, Element* element, bool flag) {
  ZynTraceScope trace("ZynVxParser::setNextParserClassName", className,
                      static_cast<const void*>(element), flag);
  Element* format = formatChild(element);
  if (!format) {
    format = element->createLastChild();
    format->setType(Element::NameValueType);
    format->setName(Fields::format);
    format->setActualValue(ZynString(u""));
  }
  const ZynValue value = format->value();
  ZynString text(u"");
  if (value.isValid()) {
    value.checkType(ZynValue::Character);
    text = value.characterValue();
  }
  const ZynString cut = zynVxUpperCase(zynVxCutAtBlank(text));
  if (!flag) {
    // An equal name is left alone, so the existing spelling and padding of Format survive.
    if (!zynVxSameClass(cut, className)) format->setValue(ZynValue(className));
  } else if (ZynParserManager::parserManager().queryClass(cut)) {
    format->detach();
  }
}

void ZynVxParser::setNextParserClassName(const ZynString& className, Element* element, bool flag,
                                         const ZynString& formatText) {
  ZynTraceScope trace("ZynVxParser::setNextParserClassName", className,
                      static_cast<const void*>(element), flag);
  const ZynString cut = zynVxUpperCase(zynVxCutAtBlank(formatText));
  if (!flag) {
    // The text to compare comes from the caller, so the tree is touched only when the names
    // differ; with no root element nothing is stored.
    if (!zynVxSameClass(cut, className) && rootElement())
      rootElement()->setValue(kTypeAndName, Element::NameValueType, Fields::format, 0,
                              ZynValue(className), true);
  } else if (ZynParserManager::parserManager().queryClass(cut)) {
    if (Element* format = element->firstChild(kTypeAndName, Element::NameValueType, Fields::format))
      format->detach();
  }
}

ZynString ZynVxParser::nextParserClassName() {
  ZynTraceScope trace("ZynVxParser::nextParserClassName");
  ZynString result(u"");
  if (Element* format = rootElement() ? formatChild(rootElement()) : nullptr) {
    const ZynValue value = format->value();
    if (value.isValid()) {
      value.checkType(ZynValue::Character);
      // Only the padding is cut; the case stays as stored, unlike in the setters, which convert to
      // upper case before the lookup.
      result = zynVxCutAtBlank(value.characterValue());
    }
  }
  trace.setResult(result);
  return result;
}

// Returns 0 if the root or the child is missing, so a caller cannot tell an absent field from one
// that holds 0.
int ZynVxParser::integerChild(const ZynConstText& name) {
  static const ZynString empty(u"");
  Element* root = rootElement();
  Element* child = root ? root->firstChild(kTypeNamespaceAndName, Element::NameValueType, empty,
                                           empty.hash(), name, name.hash)
                        : nullptr;
  if (!child) return 0;
  const ZynValue value = child->value();
  value.checkValid();
  value.checkType(ZynValue::Integer);
  // Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integerValue()));
}

int ZynVxParser::nextParserEncoding() {
  ZynTraceScope trace("ZynVxParser::nextParserEncoding");
  const int result = integerChild(Fields::encoding);
  trace.setResult(result);
  return result;
}

int ZynVxParser::nextParserCodedCharSetId() {
  ZynTraceScope trace("ZynVxParser::nextParserCodedCharSetId");
  const int result = integerChild(Fields::codedCharSetId);
  trace.setResult(result);
  return result;
}
