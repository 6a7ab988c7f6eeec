// The RFH2 parser's element: its lazy values (entities decoded once, when read), a tag's value
// from its texts, change marking, its log string, and the folder text its value and name keep.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "Rfh2Support.hpp"

namespace {

using namespace rfh2test;

// A parsed folder's elements, by path below the root.
struct Folder {
  explicit Folder(const std::u16string& text) { p.refresh(Rfh2Image().folder(text).bytes()); }
  ZynVxrfh2SyntaxElement* at(std::initializer_list<const char16_t*> path) {
    Element* e = p.root();
    for (const char16_t* name : path) e = tagNamed(e, name);
    return static_cast<ZynVxrfh2SyntaxElement*>(e);
  }
  ZynVxrfh2SyntaxElement* child(std::initializer_list<const char16_t*> path, int index) {
    Element* c = at(path)->firstChild();
    while (index-- > 0) c = c->nextSibling();
    return static_cast<ZynVxrfh2SyntaxElement*>(c);
  }
  Rfh2 p;
};

TEST(Rfh2Element, DecodesEntitiesOnceAndOnlyWhenRead) {
  Folder f(u"<a v='x&amp;&lt;y'>&quot;q&apos;&gt;</a>");
  ZynVxrfh2SyntaxElement* attribute = f.child({u"a"}, 0);
  ZynVxrfh2SyntaxElement* text = f.child({u"a"}, 1);
  EXPECT_EQ(attribute->valueState(), ZynVxrfh2SyntaxElement::Raw);
  EXPECT_EQ(text->valueState(), ZynVxrfh2SyntaxElement::Raw);
  EXPECT_EQ(attribute->value().characterValue(), ZynString(u"x&<y"));
  EXPECT_EQ(attribute->valueState(), ZynVxrfh2SyntaxElement::Computed);
  EXPECT_EQ(text->valueState(), ZynVxrfh2SyntaxElement::Raw);
  EXPECT_EQ(text->actualValue().characterValue(), ZynString(u"\"q'>"));
}

TEST(Rfh2Element, RefusesAnyOtherEntityOnEveryRead) {
  for (const char16_t* folder : {u"<a>&#65;</a>", u"<a>a & b</a>", u"<a>&amp</a>", u"<a v='&'/>"}) {
    Folder f(folder);
    ZynVxrfh2SyntaxElement* e = f.child({u"a"}, 0);
    for (int read = 0; read < 2; ++read) {
      try {
        e->value();
        ADD_FAILURE() << ZynString(folder).toUtf8();
      } catch (const ZynParserException& x) {
        EXPECT_EQ(x.number(), M::UnrecognisedEntity);
        ASSERT_EQ(x.inserts().size(), 1u);
        EXPECT_EQ(x.inserts()[0].text, "VXRFH2");
      }
      EXPECT_EQ(e->valueState(), ZynVxrfh2SyntaxElement::Raw);
    }
  }
}

TEST(Rfh2Element, ATagsValueComesFromItsTexts) {
  struct Case {
    const char16_t* folder;
    ZynValue::Kind kind;
    const char16_t* value;
    bool simple;
  };
  const Case cases[] = {
      {u"<a>one</a>", ZynValue::Character, u"one", true},
      {u"<a>one<b>inner</b>two</a>", ZynValue::Character, u"onetwo", false},
      {u"<a x='1' y='2'/>", ZynValue::Character, u"", false},
      {u"<a></a>", ZynValue::None, u"", true},
      {u"<a x='1'>t</a>", ZynValue::Character, u"t", true},
  };
  for (const Case& c : cases) {
    Folder f(c.folder);
    ZynValue value = f.at({u"a"})->value();
    EXPECT_EQ(value.kind(), c.kind) << ZynString(c.folder).toUtf8();
    if (c.kind == ZynValue::Character) {
      EXPECT_EQ(value.characterValue(), ZynString(c.value)) << ZynString(c.folder).toUtf8();
    }
    Folder g(c.folder);
    bool simple = !c.simple;
    value = g.at({u"a"})->simpleValue(simple);
    EXPECT_EQ(simple, c.simple) << ZynString(c.folder).toUtf8();
    if (c.kind == ZynValue::Character) {
      EXPECT_EQ(value.characterValue(), ZynString(c.value)) << ZynString(c.folder).toUtf8();
    }
  }
}

TEST(Rfh2Element, SimpleValueLeavesOutChildrenWithTheHostFlag) {
  Folder f(u"<a>x<b>y</b>z</a>");
  ZynVxrfh2SyntaxElement* a = f.at({u"a"});
  Element* b = f.child({u"a"}, 1);
  b->setType(b->typeWithoutFlags() | ZynVxrfh2SyntaxElement::IgnoredBySimpleValue);
  bool simple = false;
  EXPECT_EQ(a->simpleValue(simple).characterValue(), ZynString(u"xz"));
  EXPECT_TRUE(simple);
  f.child({u"a"}, 2)->setType(Element::ValueType | ZynVxrfh2SyntaxElement::IgnoredBySimpleValue);
  EXPECT_EQ(a->simpleValue(simple).characterValue(), ZynString(u"x"));
  EXPECT_TRUE(simple);
}

TEST(Rfh2Element, SettingATagsValueSetsItsOneText) {
  {
    Folder f(u"<a>one<b/>two</a>");
    f.at({u"a"})->setValue(ZynString(u"new"));
    EXPECT_EQ(folders(f.p.root(), true), "<a>'new'<b></></>");
  }
  {
    Folder f(u"<a x='1'/>");
    f.at({u"a"})->setValue(42);
    EXPECT_EQ(folders(f.p.root(), true), "<a>@x=\"1\"'42'</>");
    EXPECT_EQ(f.child({u"a"}, 1)->typeWithoutFlags(), Element::ValueType);
    EXPECT_EQ(f.child({u"a"}, 1)->value().kind(), ZynValue::Integer);
  }
}

// Reading never clears the unchanged mark; setting any folder element does, so the header is no
// longer copied as it was read, and it marks the parser of the element above the header's root
// changed too (in a message, the branch that holds the header); the actual-value setters do not.
TEST(Rfh2Element, OnlySettingAValueMarksTheHeaderChanged) {
  const Bytes header = Rfh2Image().folder(u"<a x='1'>t<b>u</b></a>").bytes();
  const auto fresh = [&](Rfh2& p, Rfh2& above) {
    above.refresh(header);
    above.root()->lastChild();
    above.root()->parserAttachAsLastChild(p.root());
    EXPECT_TRUE(above.parser.isUnchanged());
    p.refresh(header);
    test::dumpTree(p.root());  // every value read, tags' computed values included
    bool simple = false;
    static_cast<ZynVxrfh2SyntaxElement*>(tagNamed(p.root(), u"a"))->simpleValue(simple);
    EXPECT_TRUE(p.parser.isUnchanged());
    EXPECT_EQ(p.write(), header);
  };
  const std::function<void(Element*)> setters[] = {
      [](Element* a) { a->firstChild()->setValue(ZynString(u"2")); },
      [](Element* a) { a->firstChild()->nextSibling()->setValue(ZynString(u"t2")); },
      [](Element* a) { a->setValue(ZynString(u"t3")); },
      [](Element* a) { tagNamed(a, u"b")->firstChild()->setValue(7LL); },
  };
  for (const auto& set : setters) {
    Rfh2 p;
    Rfh2 above;
    fresh(p, above);
    const std::string changed = folders(p.root(), true);
    set(tagNamed(p.root(), u"a"));
    EXPECT_FALSE(p.parser.isUnchanged());
    EXPECT_FALSE(above.parser.isUnchanged());
    const Bytes rebuilt = p.write();
    EXPECT_NE(rebuilt, header);
    EXPECT_EQ(parsed(rebuilt, true), folders(p.root(), true));
    EXPECT_NE(parsed(rebuilt, true), changed);
  }
  Rfh2 p;
  Rfh2 above;
  fresh(p, above);
  Element* a = tagNamed(p.root(), u"a");
  a->firstChild()->setActualValue(ZynValue(ZynString(u"9")));
  a->firstChild()->nextSibling()->setActualValue(5LL);
  EXPECT_TRUE(p.parser.isUnchanged());
  EXPECT_TRUE(above.parser.isUnchanged());
  EXPECT_EQ(p.write(), header);
}

TEST(Rfh2Element, ARawBytesElementTakesOnlyAValidByteString) {
  Folder f(u"<a>t</a>");
  ZynVxrfh2SyntaxElement* t = f.child({u"a"}, 0);
  // Made a raw-bytes element the parser's own way, so that the mark shows what the value setters
  // do: a flow's retype is a change of its own.
  t->parserSetType(Element::RawBytesType);
  ASSERT_TRUE(f.p.parser.isUnchanged());
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_THROW(t->setValue(ZynString(u"x")), ZynTypeException);
  EXPECT_THROW(t->setValue(ZynValue::null(ZynValue::ByteArray)), ZynRecoverableException);
  EXPECT_TRUE(f.p.parser.isUnchanged());
  EXPECT_EQ(t->valueState(), ZynVxrfh2SyntaxElement::Raw);
  t->setValue(ZynValue(ZynByteArray(bytes, 2)));
  EXPECT_EQ(t->value().byteArrayLength(), 2);
  EXPECT_FALSE(f.p.parser.isUnchanged());
}

TEST(Rfh2Element, ShowsItsStateInTheLog) {
  Folder f(u"<a>t</a><b x='v'/>");
  ZynVxrfh2SyntaxElement* x = f.child({u"b"}, 0);
  const std::string log = x->asLogString().toUtf8();
  EXPECT_EQ(log.substr(0, 1024), std::string(1024, '\0'));
  EXPECT_EQ(log.substr(1024),
            "ZynRfh2SyntaxElement state follows...iFolderDataIndex='0' iValueStart='14' "
            "iValueState='1' Base class state follows...v... end of base class state...... end "
            "of ZynXmlSyntaxElement state");
}

// A value keeps the text it was read from, whatever the parser reads afterwards.
TEST(Rfh2Element, DecodesFromItsOwnFolderTextAfterAResetOrARefresh) {
  Rfh2 p;
  p.refresh(Rfh2Image().folder(u"<a>first</a>").folder(u"<b>second</b>").bytes());
  test::parseAll(p.root());
  Element* second = tagNamed(p.root(), u"b")->firstChild();
  EXPECT_EQ(static_cast<ZynVxrfh2SyntaxElement*>(second)->folderDataIndex(), 1);
  Element* first = tagNamed(p.root(), u"a")->firstChild();
  p.parser.reset(false);
  p.refresh(Rfh2Image().folder(u"<c>other text here</c>").bytes());
  test::parseAll(p.root());
  EXPECT_EQ(first->value().characterValue(), ZynString(u"first"));
  EXPECT_EQ(second->value().characterValue(), ZynString(u"second"));
  // After a reset a parse step reads nothing of a bit stream that may be gone.
  Rfh2 q;
  q.refresh(Rfh2Image().folder(u"<a>1</a>").bytes());
  q.root()->firstChild();
  q.parser.reset(false);
  EXPECT_THROW(q.parser.parseLastChild(q.root()), ZynParserException);
}

// Names are views of the folder text and a value without entities shares it; a copy of the
// subtree into another parser's tree owns what it holds, so it outlives the header's texts.
TEST(Rfh2Element, NamesViewTheFolderTextAndCopiesOutliveIt) {
  ZynMessageGroup group;
  ZynVxrfh2Parser target(&group);
  target.initialize();
  Element* copy = target.createElement();
  {
    Folder f(u"<order id='7'><item>Box</item><note>a &amp; b</note></order>");
    ZynVxrfh2SyntaxElement* order = f.at({u"order"});
    EXPECT_TRUE(order->name().isBorrowed());
    const ZynString* text = f.p.parser.keptFolderText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(order->name().data(), text->data() + 1);
    const ZynValue box = f.child({u"order", u"item"}, 0)->value();
    EXPECT_EQ(box.characterValue().data(), text->data() + 20);  // shared, not copied
    order->copyTo(*copy);
  }  // the header's parser, its elements and its texts are gone
  EXPECT_EQ(copy->name(), ZynString(u"order"));
  EXPECT_FALSE(copy->name().isBorrowed());
  std::string out;
  markup(copy, false, out);
  EXPECT_EQ(out, "<order>@id=\"7\"<item>'Box'</><note>'a & b'</></>");
}

}  // namespace
