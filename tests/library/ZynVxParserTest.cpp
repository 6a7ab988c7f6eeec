/*
 * Tests what the ZynVxParser base does for its subclasses: it reads the class, encoding and code
 * page of the next parser from children of the root, and rewrites or detaches Format when the next
 * class changes. BareParser supplies an empty root, and each test adds the children it needs
 * before calling the base. The setter is tried in two forms, one that judges by the Format in the
 * tree and one that judges by a format text passed in. The last tests cover the class-name
 * comparison and the trace records.
 */
#include <gtest/gtest.h>

#include "LibrarySupport.hpp"
#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxParser.hpp"

namespace {

using Element = ZynSyntaxElement;
using Fields = ZynVxConstants::CommonVxFields;

// The smallest concrete parser on the base: a root with whatever children a test gives it.
class BareParser : public ZynVxParser {
 public:
  // The call to initialize belongs in this body: only here are iGroup and iName already built, and
  // only here does a virtual call reach the initializeInner below.
  BareParser() : ZynVxParser(&iGroup, sizeof(Element)) { initialize(); }
  void initializeInner() override {
    ZynVxParser::initializeInner();
    Element* root = createElement();
    root->parserSetType(Element::NameType);
    root->parserSetName(ZynString(u"VXMD"));
    setRootElement(root);
  }
  const ZynString& parserGroupName() const override { return iName; }
  const ZynString& parserDomainName() const override { return iName; }
  const ZynString& parserClass() const override { return iName; }
  // Appends, so the children stand in the order of the add calls.
  Element* add(const ZynConstText& name, const ZynValue& value) {
    Element* e = createElement();
    e->parserSetType(Element::NameValueType);
    e->parserSetName(name);
    e->setActualValue(value);
    rootElement()->parserAttachAsLastChild(e);
    return e;
  }
  using ZynVxParser::setNextParserClassName;

 private:
  ZynMessageGroup iGroup;
  ZynString iName{u"Bare"};
};

using KnownClasses = test::KnownClass;

// Gives null when the root has no name-value child called Format; the tests use that to tell a
// detached or never created Format from an empty one.
Element* formatOf(BareParser& p) {
  return p.rootElement()->firstChild(6, Element::NameValueType, ZynString(Fields::format));
}

struct NameCase {
  const char16_t* format;  // null: no Format element
  const char* expected;
};

TEST(ZynVxParser, NextParserClassNameIsTheFormatCutAtItsFirstBlank) {
  // The cut is at the first blank wherever it stands: a leading blank leaves an empty name, and
  // vxstr  x loses everything from index 5 on. Case is kept.
  const NameCase cases[] = {
      {u"VXSTR   ", "VXSTR"},
      {u"VXHRF2", "VXHRF2"},
      {u" VXSTR", ""},
      {u"vxstr  x", "vxstr"},
      {u"", ""},
      {nullptr, ""},
  };
  for (const NameCase& c : cases) {
    BareParser p;
    if (c.format) p.add(Fields::format, ZynValue(ZynString(c.format)));
    EXPECT_EQ(p.nextParserClassName().toUtf8(), c.expected);
  }
  BareParser invalid;
  // A null character value counts as no name, while a value of another kind is an error.
  invalid.add(Fields::format, ZynValue::null(ZynValue::Character));
  EXPECT_EQ(invalid.nextParserClassName().toUtf8(), "");
  BareParser wrongKind;
  wrongKind.add(Fields::format, ZynValue(5));
  EXPECT_THROW(wrongKind.nextParserClassName(), ZynTypeException);
}

TEST(ZynVxParser, NextParserEncodingAndCcsidReadTheirElements) {
  BareParser absent;
  EXPECT_EQ(absent.nextParserEncoding(), 0);
  EXPECT_EQ(absent.nextParserCodedCharSetId(), 0);

  BareParser p;
  p.add(Fields::encoding, ZynValue(273));
  // 0x1000001F4 is 4294967296 + 500; dropping the upper half leaves 0x1F4, which is 500.
  p.add(Fields::codedCharSetId, ZynValue(static_cast<long long>(0x1000001F4LL)));  // low 32 bits
  EXPECT_EQ(p.nextParserEncoding(), 273);
  EXPECT_EQ(p.nextParserCodedCharSetId(), 500);

  BareParser null;
  // A missing element reads as 0, but one that holds a null value throws.
  null.add(Fields::encoding, ZynValue::null(ZynValue::Integer));
  try {
    null.nextParserEncoding();
    FAIL();
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), 0xC0000919u);
  }
  BareParser text;
  text.add(Fields::codedCharSetId, ZynValue(ZynString(u"500")));
  EXPECT_THROW(text.nextParserCodedCharSetId(), ZynTypeException);
}

struct SetCase {
  const char* what;
  const char16_t* format;  // null: no Format element
  const char16_t* className;
  // When true, the class name passed in is not written: X appears in none of the results.
  bool flag;
  const char16_t* expected;  // Format afterwards; null: no Format element in the tree
};

TEST(ZynVxParser, SetNextParserClassNameOnTheTree) {
  KnownClasses known;
  const SetCase cases[] = {
      {"same class in another case", u"vxstr   ", u"VXSTR", false, u"vxstr   "},
      {"another class", u"vxstr   ", u"VXHRF2", false, u"VXHRF2"},
      {"no Format yet", nullptr, u"VXHRF2", false, u"VXHRF2"},
      {"known class detached", u"vxstr   ", u"X", true, nullptr},
      {"unknown class stays", u"OTHER   ", u"X", true, u"OTHER   "},
      {"created empty Format stays", nullptr, u"X", true, u""},
  };
  for (const SetCase& c : cases) {
    BareParser p;
    if (c.format) p.add(Fields::format, ZynValue(ZynString(c.format)));
    // A sibling placed before the call, so a Format created by it can be seen to land last.
    p.add(Fields::encoding, ZynValue(546));
    p.setNextParserClassName(ZynString(c.className), p.rootElement(), c.flag);
    Element* format = formatOf(p);
    if (!c.expected) {
      EXPECT_EQ(format, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(format, nullptr) << c.what;
    EXPECT_EQ(format->value().characterValue(), ZynString(c.expected)) << c.what;
    if (!c.format) {
      EXPECT_EQ(p.rootElement()->lastChildRaw(), format) << c.what;
    }
  }
  BareParser wrongKind;
  wrongKind.add(Fields::format, ZynValue(7));
  EXPECT_THROW(wrongKind.setNextParserClassName(ZynString(u"X"), wrongKind.rootElement(), false),
               ZynTypeException);
}

TEST(ZynVxParser, SetNextParserClassNameOnTheFormatText) {
  KnownClasses known;
  {  // same class: nothing is made
    BareParser p;
    p.setNextParserClassName(ZynString(u"VXSTR"), p.rootElement(), false, ZynString(u"vxstr   "));
    EXPECT_EQ(formatOf(p), nullptr);
  }
  {  // another class: the root's Format is set, created when missing
    BareParser p;
    p.setNextParserClassName(ZynString(u"VXHRF2"), p.rootElement(), false, ZynString(u"VXSTR   "));
    ASSERT_NE(formatOf(p), nullptr);
    EXPECT_EQ(formatOf(p)->value().characterValue(), ZynString(u"VXHRF2"));
  }
  {  // flag true and a known class: the element's Format is detached, none is created
    BareParser p;
    p.add(Fields::format, ZynValue(ZynString(u"VXSTR   ")));
    p.setNextParserClassName(ZynString(u"X"), p.rootElement(), true, ZynString(u"VXSTR   "));
    EXPECT_EQ(formatOf(p), nullptr);
    BareParser q;
    // Unlike the tree form, which leaves an empty Format behind, this form adds no child at all.
    q.setNextParserClassName(ZynString(u"X"), q.rootElement(), true, ZynString(u"VXSTR   "));
    EXPECT_EQ(q.rootElement()->firstChildRaw(), nullptr);
  }
}

TEST(ZynVxParser, ClassNamesCompareCutAndUpperCased) {
  EXPECT_TRUE(zynVxSameClass(ZynString(u"vxstr   "), ZynString(u"VXSTR")));
  // The accented letters show that upper-casing goes beyond ASCII.
  EXPECT_TRUE(zynVxSameClass(ZynString(u"\u00e9t\u00e9"), ZynString(u"\u00c9T\u00c9")));
  EXPECT_FALSE(zynVxSameClass(ZynString(u"VXSTR2"), ZynString(u"VXSTR")));
  // The leading blank cuts the first name down to nothing, so it equals the empty name.
  EXPECT_TRUE(zynVxSameClass(ZynString(u" A"), ZynString(u"")));
}

TEST(ZynVxParser, TracesItsOperations) {
  // Set before the parser is built, since the constructor's own Entry record is counted below.
  test::ScopedLogLevel level(3);
  BareParser p;
  p.add(Fields::format, ZynValue(ZynString(u"VXSTR   ")));
  p.nextParserClassName();
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxParser::ZynVxParser"), 1u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "ZynVxParser::nextParserClassName"), 1u);
  for (const auto& r : ZynLog::records())
    if (r.kind == ZynLogKind::Exit && r.label == "ZynVxParser::nextParserClassName") {
      EXPECT_EQ(r.insertText(0), "VXSTR");
    }
}

}  // namespace
