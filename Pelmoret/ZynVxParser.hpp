// ZynVxParser: the base of the parsers that answer the next-parser questions from the Format,
// Encoding and CodedCharSetId elements at the top of their own branch.
#pragma once

#include "ZynParser.hpp"
#include "ZynString.hpp"

// The text up to, not including, its first blank.
ZynString zynVxCutAtBlank(const ZynString& text);
// Each unit upper-cased with ICU.
ZynString zynVxUpperCase(const ZynString& text);
// Two texts name the same class when, cut at their first blanks and upper-cased, they are equal.
bool zynVxSameClass(const ZynString& a, const ZynString& b);

class ZynVxParser : public ZynParser {
 public:
  ZynVxParser(ZynMessageGroup* group, int elementSize);
  ~ZynVxParser() override;

  void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element,
                              bool flag) override;
  ZynString nextParserClassName() override;
  int nextParserEncoding() override;
  int nextParserCodedCharSetId() override;

 protected:
  // The same decision made on the header's Format text, for a subclass whose elements have not
  // been parsed yet.
  void setNextParserClassName(const ZynString& className, ZynSyntaxElement* element, bool flag,
                              const ZynString& formatText);

 private:
  int integerChild(const ZynConstText& name);
};
