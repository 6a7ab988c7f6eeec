#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "ZynException.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"

namespace {

using Element = ZynSyntaxElement;

// A parser whose branch has `total` lazily made children; it counts every parse call.
class CountingParser : public ZynParser {
 public:
  explicit CountingParser(int total, int elementSize = sizeof(Element))
      : ZynParser(&iGroup, elementSize), iTotal(total) {}

  void initializeInner() override {
    ZynParser::initializeInner();
    Element* root = createElement();
    root->parserSetType(Element::NameType);
    root->parserSetName(ZynString(u"Root"));
    root->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
    setRootElement(root);
  }
  void parseFirstChild(Element* e) override {
    ++firstCalls;
    addOne(e);
  }
  void parseRightSibling(Element* e) override {
    ++rightCalls;
    addOne(e->parent());
  }
  void parseLastChild(Element* e) override {
    ++lastCalls;
    while (iMade < iTotal) addOne(e);
    e->setFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
  }
  const ZynString& parserGroupName() const override { return iName; }
  const ZynString& parserDomainName() const override { return iName; }
  const ZynString& parserClass() const override { return iName; }

  int firstCalls = 0, rightCalls = 0, lastCalls = 0;

 private:
  void addOne(Element* parent) {
    if (iMade == iTotal) {  // nothing left: end the asking
      parent->setFlags(Element::FirstChildParsed | Element::AllChildrenParsed);
      return;
    }
    Element* e = createElement();
    e->parserSetType(Element::NameValueType);
    parent->parserAttachAsLastChild(e);
    e->parserSetName(ZynString::fromAscii("F" + std::to_string(iMade)));
    e->setActualValue(static_cast<long long>(iMade));
    if (iMade == 0) parent->setFlags(Element::FirstChildParsed);
    if (++iMade == iTotal) parent->setFlags(Element::AllChildrenParsed);
  }

  ZynMessageGroup iGroup;
  ZynString iName{u"Counting"};
  int iTotal;
  int iMade = 0;
};

struct Refreshed : ::testing::Test {
  void SetUp() override {
    parser.initialize();
    static const std::uint8_t bytes[4] = {1, 2, 3, 4};
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), ZynBuffer(bytes, 4), 546,
                                        1208);
  }
  CountingParser parser{3};
};

TEST_F(Refreshed, EachAccessorAsksAtMostOnceAndAWalkEndsWhenNothingIsAdded) {
  Element* root = parser.rootElement();
  Element* first = root->firstChild();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(parser.firstCalls, 1);
  EXPECT_EQ(root->firstChild(), first);  // flag set: not asked again
  EXPECT_EQ(parser.firstCalls, 1);

  Element* second = first->nextSibling();
  EXPECT_EQ(parser.rightCalls, 1);
  Element* third = second->nextSibling();
  EXPECT_EQ(parser.rightCalls, 2);
  EXPECT_TRUE(root->hasFlags(Element::AllChildrenParsed));
  EXPECT_EQ(third->nextSibling(), nullptr);  // complete parent: never asked
  EXPECT_EQ(parser.rightCalls, 2);
  EXPECT_EQ(parser.lastCalls, 0);
  // Leaves come with both flags, so nobody asks about their children.
  EXPECT_EQ(first->firstChild(), nullptr);
  EXPECT_EQ(parser.firstCalls, 1);
}

TEST_F(Refreshed, LastChildCompletesTheBranchInOneCall) {
  Element* last = parser.rootElement()->lastChild();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->name(), ZynString(u"F2"));
  EXPECT_EQ(parser.lastCalls, 1);
  EXPECT_EQ(test::parseAll(parser.rootElement()), 4);
  EXPECT_EQ(parser.firstCalls + parser.rightCalls, 0);
}

TEST_F(Refreshed, SearchesDriveTheParseOnlyAsFarAsNeeded) {
  Element* root = parser.rootElement();
  Element* f1 = root->firstChild(Element::CompareType | Element::CompareName,
                                 Element::NameValueType, ZynString(u"F1"));
  ASSERT_NE(f1, nullptr);
  EXPECT_FALSE(root->hasFlags(Element::AllChildrenParsed));
  EXPECT_EQ(root->firstChild(6, Element::NameType, ZynString(u"F1")), nullptr);  // wrong type
  EXPECT_EQ(root->firstChild(4, 0, ZynString(u"absent")), nullptr);
  EXPECT_TRUE(root->hasFlags(Element::AllChildrenParsed));
  // Namespace compare: only the empty namespace matches elements without one.
  EXPECT_NE(root->firstChild(14, Element::NameValueType, ZynString(u""), ZynString(u"F0")),
            nullptr);
  EXPECT_EQ(root->firstChild(14, Element::NameValueType, ZynString(u"ns"), ZynString(u"F0")),
            nullptr);
  // A namespace set is found, and the null one set again is the null one.
  Element* f0 = root->firstChild(4, 0, ZynString(u"F0"));
  EXPECT_TRUE(f0->nameSpace().isNull());
  f0->setNamespace(ZynString(u"ns"));
  EXPECT_EQ(root->firstChild(14, Element::NameValueType, ZynString(u"ns"), ZynString(u"F0")), f0);
  f0->setNamespace(ZynString(u""));
  EXPECT_FALSE(f0->nameSpace().isNull());
  EXPECT_TRUE(f0->nameSpace().isEmpty());
  f0->setNamespace(f0->nameSpace());
  EXPECT_FALSE(f0->nameSpace().isNull());
  f0->setNamespace(ZynString());
  EXPECT_TRUE(f0->nameSpace().isNull());
}

TEST_F(Refreshed, ParsingAndActualValuesLeaveTheUnchangedMarkWhileSettersClearIt) {
  Element* root = parser.rootElement();
  test::parseAll(root);
  EXPECT_TRUE(parser.isUnchanged());
  root->firstChild()->setActualValue(static_cast<long long>(42));
  Element* extra = parser.createElement();
  root->parserAttachAsLastChild(extra);
  // The parser's own naming and typing, of a fresh element, one in the branch and the root.
  extra->parserSetType(Element::NameValueType);
  extra->parserSetName(ZynString(u"Extra"));
  root->firstChild()->parserSetName(ZynString(u"G0"), 5);
  root->firstChild()->parserSetName(ZynConstText{u"F0"});
  root->parserSetType(Element::NameType);
  root->parserSetName(ZynString(u"Root"));
  extra->setNameView(u"Extra", 5, 0);
  EXPECT_TRUE(parser.isUnchanged());

  struct Edit {
    const char* what;
    void (*apply)(Element* root);
  };
  const Edit edits[] = {
      {"setValue", [](Element* r) { r->firstChild()->setValue(ZynValue(7)); }},
      {"setValue by name",
       [](Element* r) {
         r->setValue(6, Element::NameValueType, ZynString(u"F1"), 0, ZynValue(8), false);
       }},
      {"setValue by path", [](Element* r) { r->setValue(ZynPath(u"F2"), ZynValue(9), false); }},
      // A rename or a retype alone, of an element of the branch and of the root, is a change.
      {"setName", [](Element* r) { r->firstChild()->setName(ZynString(u"R")); }},
      {"setName with a hash", [](Element* r) { r->firstChild()->setName(ZynString(u"R"), 7); }},
      {"setName of a constant", [](Element* r) { r->firstChild()->setName(ZynConstText{u"R"}); }},
      {"setName of the root", [](Element* r) { r->setName(ZynString(u"Other")); }},
      {"setType", [](Element* r) { r->firstChild()->setType(Element::NameType); }},
      {"setType of the root", [](Element* r) { r->setType(Element::NameValueType); }},
      {"setNamespace", [](Element* r) { r->firstChild()->setNamespace(ZynString(u"ns")); }},
      {"createLastChild", [](Element* r) { r->createLastChild(); }},
      {"detach", [](Element* r) { r->firstChild()->detach(); }},
      {"detachChildren", [](Element* r) { r->detachChildren(); }},
  };
  for (const Edit& edit : edits) {
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), parser.bitStream(), 546,
                                        1208);
    ASSERT_TRUE(parser.isUnchanged());
    edit.apply(root);
    EXPECT_FALSE(parser.isUnchanged()) << edit.what;
  }
}

// A caller's change marks the element it is made to as edited, and only that one; what the
// parser does to its elements marks none, and type() never shows the mark.
TEST(ZynSyntaxElement, ACallersChangeMarksTheElementItIsMadeToAsEdited) {
  struct Edit {
    const char* what;
    Element* (*apply)(Element* f1);  // the element the change is made to
  };
  // Each on F1, the second of three children, or on the child it makes.
  const Edit edits[] = {
      {"setValue",
       [](Element* f1) {
         f1->setValue(ZynValue(7));
         return f1;
       }},
      {"setValue by name",
       [](Element* f1) {
         return f1->parent()->setValue(6, Element::NameValueType, ZynString(u"F1"), 0, ZynValue(8),
                                       false);
       }},
      {"setValue by path",
       [](Element* f1) { return f1->parent()->setValue(ZynPath(u"F1"), ZynValue(-1), false); }},
      {"the same value set again",
       [](Element* f1) {
         f1->setValue(f1->value());
         return f1;
       }},
      {"setName",
       [](Element* f1) {
         f1->setName(ZynString(u"R"));
         return f1;
       }},
      {"setType",
       [](Element* f1) {
         f1->setType(Element::NameType);
         return f1;
       }},
      {"setNamespace",
       [](Element* f1) {
         f1->setNamespace(ZynString(u"ns"));
         return f1;
       }},
      {"createLastChild", [](Element* f1) { return f1->createLastChild(); }},
      {"detach",
       [](Element* f1) {
         f1->detach();
         return f1;
       }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    CountingParser parser(3);
    parser.initialize();
    static const std::uint8_t bytes[1] = {0};
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), ZynBuffer(bytes, 1), 546,
                                        1208);
    Element* root = parser.rootElement();
    test::parseAll(root);
    std::vector<Element*> all{root};
    for (Element* e = root->firstChild(); e; e = e->nextSibling()) all.push_back(e);
    Element* first = root->firstChild();
    first->setActualValue(ZynValue(5));
    first->parserSetName(ZynString(u"G0"));
    first->parserSetType(Element::NameValueType);
    first->clearFlags(Element::FlagMask);
    first->setFlags(Element::FlagMask);
    for (Element* e : all) EXPECT_FALSE(e->isEdited());

    Element* edited = edit.apply(first->nextSibling());
    ASSERT_NE(edited, nullptr);
    EXPECT_TRUE(edited->isEdited());
    EXPECT_EQ(edited->type() & Element::Edited, 0u);
    EXPECT_FALSE(first->isEdited());
    EXPECT_FALSE(root->firstChild(4, 0, ZynString(u"F2"))->isEdited());
  }
}

TEST_F(Refreshed, PathsFindCreateAndRefuse) {
  Element* root = parser.rootElement();
  EXPECT_EQ(root->value(ZynPath(u"F1")).integerValue(), 1);
  EXPECT_EQ(root->child(ZynPath(u"a.b")), nullptr);
  try {
    root->value(ZynPath(u"a.b"));
    FAIL() << "absent element read";
  } catch (const ZynRecoverableException& e) {
    EXPECT_EQ(e.number(), ZynHostMessages::ElementNotFound);
    EXPECT_EQ(e.inserts().at(0).text, "a.b");
  }
  Element* made = root->setValue(ZynPath(u"a.b"), ZynValue(ZynString(u"x")), true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parent()->name(), ZynString(u"a"));
  EXPECT_EQ(made->parent()->parent(), root);
  EXPECT_EQ(root->lastChildRaw(), made->parent());  // after the three parsed children
  EXPECT_EQ(root->value(ZynPath(u"a.b")).characterValue(), ZynString(u"x"));
  EXPECT_EQ(made->typeWithoutFlags(), Element::NameValueType);
}

TEST_F(Refreshed, SetValueByNameCreatesAtTheEndOrFindsTheIndexedOccurrence) {
  Element* root = parser.rootElement();
  EXPECT_EQ(root->setValue(6, Element::NameValueType, ZynString(u"New"), 0, ZynValue(1), false),
            nullptr);
  Element* created =
      root->setValue(6, Element::NameValueType, ZynString(u"New"), 0, ZynValue(5), true);
  EXPECT_EQ(root->lastChildRaw(), created);
  EXPECT_EQ(created->typeWithoutFlags(), Element::NameValueType);
  Element* second =
      root->setValue(6, Element::NameValueType, ZynString(u"New"), 1, ZynValue(6), true);
  EXPECT_NE(second, created);
  EXPECT_EQ(root->value(6, Element::NameValueType, ZynString(u"New"), 1).integerValue(), 6);
}

TEST(ZynSyntaxElement, SetTypeKeepsFlagsAndDetachKeepsTheElement) {
  CountingParser parser(0);
  parser.initialize();
  Element* root = parser.rootElement();
  root->setFlags(Element::FirstChildParsed);
  root->setType(Element::NameValueType);
  EXPECT_EQ(root->type(), Element::NameValueType | Element::FirstChildParsed);

  Element* a = parser.createElement();
  EXPECT_TRUE(a->hasFlags(Element::FirstChildParsed | Element::AllChildrenParsed));
  Element* b = parser.createElement();
  Element* c = parser.createElement();
  root->parserAttachAsLastChild(a);
  root->parserAttachAsLastChild(c);
  a->parserAttachAfter(b);
  EXPECT_EQ(a->nextSiblingRaw(), b);
  EXPECT_EQ(b->nextSiblingRaw(), c);
  b->detach();
  EXPECT_EQ(a->nextSiblingRaw(), c);
  EXPECT_EQ(c->previousSibling(), a);
  EXPECT_EQ(b->parent(), nullptr);
  c->detach();
  EXPECT_EQ(root->lastChildRaw(), a);
  EXPECT_EQ(parser.elementPool().size(), 4u);  // detached elements stay in the pool
}

// An element of the branch that its parser has not finished is parsed to its end before it comes
// away, through the lazy accessors; a branch's root comes away as it is; a parent left without
// children asks its parser for the rest again.
TEST(ZynSyntaxElement, DetachCompletesAnElementOfTheBranchAndItsParentAsksAgain) {
  const auto refreshed = [](CountingParser& parser) {
    parser.initialize();
    static const std::uint8_t bytes[4] = {1, 2, 3, 4};
    parser.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), ZynBuffer(bytes, 4), 546,
                                        1208);
  };
  CountingParser lazy(4);
  refreshed(lazy);
  Element* f0 = lazy.rootElement()->firstChild();
  f0->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);  // children to come
  f0->detach();
  std::vector<std::string> made;  // only the links made before it came away
  for (Element* c = f0->firstChildRaw(); c; c = c->nextSiblingRaw())
    made.push_back(c->name().toUtf8());
  EXPECT_EQ(made, (std::vector<std::string>{"F1", "F2", "F3"}));
  EXPECT_TRUE(f0->hasFlags(Element::AllChildrenParsed));
  EXPECT_EQ(lazy.lastCalls, 0);

  CountingParser parser(3);
  refreshed(parser);
  Element* root = parser.rootElement();
  root->firstChild()->detach();
  EXPECT_EQ(parser.firstCalls, 1);
  ASSERT_NE(root->firstChild(), nullptr);
  EXPECT_EQ(root->firstChildRaw()->name(), ZynString(u"F1"));
  EXPECT_EQ(parser.firstCalls, 2);

  CountingParser other(2);
  refreshed(other);
  root->parserAttachAsLastChild(other.rootElement());
  other.rootElement()->detach();
  EXPECT_EQ(other.firstCalls + other.rightCalls + other.lastCalls, 0);
  EXPECT_EQ(other.rootElement()->firstChildRaw(), nullptr);
}

// A rename or a retype of an element of the branch that its parser has not finished parses it to
// its end first, through the lazy accessors, as detach does; a fresh element and a branch's root
// are edited at once. A flow's rename or retype clears the unchanged mark, the parser's own does
// not.
TEST(ZynSyntaxElement, RenameAndRetypeCompleteAnElementOfTheBranchFirst) {
  struct Case {
    const char* what;
    void (*edit)(Element*);
    bool marks;  // a flow's edit, a change; or the parser's own
  };
  const Case cases[] = {
      {"setName", [](Element* e) { e->setName(ZynString(u"N")); }, true},
      {"setName with a hash", [](Element* e) { e->setName(ZynString(u"N"), 7); }, true},
      {"setName of a constant", [](Element* e) { e->setName(ZynConstText{u"N"}); }, true},
      {"setType", [](Element* e) { e->setType(Element::ValueType); }, true},
      {"parserSetName", [](Element* e) { e->parserSetName(ZynString(u"N")); }, false},
      {"parserSetName with a hash", [](Element* e) { e->parserSetName(ZynString(u"N"), 7); },
       false},
      {"parserSetName of a constant", [](Element* e) { e->parserSetName(ZynConstText{u"N"}); },
       false},
      {"parserSetType", [](Element* e) { e->parserSetType(Element::ValueType); }, false},
  };
  for (const Case& c : cases) {
    CountingParser lazy(4);
    lazy.initialize();
    static const std::uint8_t bytes[4] = {1, 2, 3, 4};
    lazy.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), ZynBuffer(bytes, 4), 546, 1208);
    Element* root = lazy.rootElement();
    c.edit(root);  // the root: as it is
    EXPECT_EQ(lazy.firstCalls + lazy.rightCalls + lazy.lastCalls, 0) << c.what;
    EXPECT_EQ(lazy.isUnchanged(), !c.marks) << c.what;
    Element* f0 = root->firstChild();
    c.edit(f0);  // a fresh element: as it is
    EXPECT_EQ(lazy.firstCalls, 1) << c.what;
    f0->clearFlags(Element::FirstChildParsed | Element::AllChildrenParsed);  // children to come
    lazy.refreshElementsFromBitStream(nullptr, ZynMessageOptions(), ZynBuffer(bytes, 4), 546, 1208);
    c.edit(f0);
    EXPECT_EQ(lazy.isUnchanged(), !c.marks) << c.what;
    std::vector<std::string> made;  // only the links made before the edit
    for (Element* e = f0->firstChildRaw(); e; e = e->nextSiblingRaw())
      made.push_back(e->name().toUtf8());
    EXPECT_EQ(made, (std::vector<std::string>{"F1", "F2", "F3"})) << c.what;
    EXPECT_TRUE(f0->hasFlags(Element::AllChildrenParsed)) << c.what;
    EXPECT_EQ(lazy.lastCalls, 0) << c.what;
  }
}

// An element class larger than the host's, built by the parser's callElementConstructor.
class WideElement : public Element {
 public:
  explicit WideElement(ZynParser* parser) : Element(parser) { ++alive; }
  ~WideElement() override { --alive; }
  static inline int alive = 0;
  char payload[64] = {};
};

class WideParser : public CountingParser {
 public:
  WideParser() : CountingParser(0, sizeof(WideElement)) {}
  Element* callElementConstructor(void* memory) override { return new (memory) WideElement(this); }
};

TEST(ZynSyntaxElementPool, BuildsElementsOfTheParsersSizeAndDestroysThemWithThePool) {
  {
    WideParser parser;
    EXPECT_EQ(parser.elementPool().elementSize(), sizeof(WideElement));
    Element* e = parser.createElement();
    EXPECT_NE(dynamic_cast<WideElement*>(e), nullptr);
    parser.createElement();
    EXPECT_EQ(WideElement::alive, 2);
  }
  EXPECT_EQ(WideElement::alive, 0);
  CountingParser small(0, 8);  // never smaller than the host's element
  EXPECT_EQ(small.elementPool().elementSize(), sizeof(Element));
}

// A pool holds one element exactly when its size is one, and none exactly when it is none: in
// its first chunk or after a clear, and not when a second chunk holds the one more past a full
// first.
TEST(ZynSyntaxElementPool, HoldsOneOrNoneExactlyWhenItsSizeIsOneOrNone) {
  constexpr int kChunk = static_cast<int>(ZynSyntaxElementPool::kChunkElements);
  const struct {
    const char* what;
    int before;  // made, then cleared (none: -1)
    int made;
    bool one;
  } cases[] = {
      {"none", -1, 0, false},
      {"one", -1, 1, true},
      {"two", -1, 2, false},
      {"a full chunk", -1, kChunk, false},
      {"one past a full chunk", -1, kChunk + 1, false},
      {"two past a full chunk", -1, kChunk + 2, false},
      {"none after a clear", 3, 0, false},
      {"one after a clear", kChunk + 5, 1, true},
      {"one past a full chunk after a clear", 2 * kChunk + 5, kChunk + 1, false},
      {"one past a full chunk after a clear of one chunk", 5, kChunk + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int size : {static_cast<int>(sizeof(Element)), static_cast<int>(sizeof(WideElement))}) {
      CountingParser parser(0, size);
      ZynSyntaxElementPool& pool = parser.elementPool();
      if (c.before >= 0) {
        for (int i = 0; i < c.before; ++i) parser.createElement();
        pool.clear();
      }
      Element* first = nullptr;
      for (int i = 0; i < c.made; ++i) {
        Element* e = parser.createElement();
        if (!first) first = e;
      }
      EXPECT_EQ(pool.size() == 1, c.one);
      EXPECT_EQ(pool.holdsOne(), c.one);
      EXPECT_EQ(pool.empty(), c.made == 0);
      EXPECT_EQ(pool.size(), static_cast<std::size_t>(c.made));
      EXPECT_EQ(pool.only(), c.one ? first : nullptr);
    }
  }
}

// An element class that declares it destroys only the host's members, but counts its ends and
// where they were: they show which elements a clear as this class destroys, and how often.
class CountedElement final : public Element {
 public:
  static constexpr bool kDestroysOnlyHostMembers = true;
  explicit CountedElement(ZynParser* parser) : Element(parser) {}
  ~CountedElement() override {
    ++ended;
    if (endedAt.size() < endedAt.capacity()) endedAt.push_back(this);  // never allocates
  }
  using Element::setStoredValue;
  static inline int ended = 0;
  static inline std::vector<const Element*> endedAt;  // given its room by the test
};

class CountedParser : public CountingParser {
 public:
  CountedParser() : CountingParser(0, sizeof(CountedElement)) {}
  Element* callElementConstructor(void* memory) override {
    return new (memory) CountedElement(this);
  }
};

// A clear as the element class ends the element that came to hold a text, bytes, a name with a
// body or a namespace, and no other; an element of another parser in the pool makes it end them
// all.
TEST(ZynSyntaxElementPool, AClearAsTheClassEndsOnlyTheElementsThatHoldSomething) {
  constexpr int kChunk = static_cast<int>(ZynSyntaxElementPool::kChunkElements);
  constexpr int kMade = 2 * kChunk + 10;  // two whole chunks and ten in the third
  static const char16_t kView[] = u"abc";
  static const std::uint8_t kBytes[] = {1, 2};
  const struct {
    const char* what;
    int at;  // the element changed
    void (*change)(CountedElement&);
    int ended;
  } cases[] = {
      {"nothing", 70, [](CountedElement&) {}, 0},
      {"a text value", 70, [](CountedElement& e) { e.setActualValue(ZynString(u"x")); }, 1},
      {"a text value in the last chunk", 130,
       [](CountedElement& e) { e.setActualValue(ZynString(u"x")); }, 1},
      {"bytes", 70, [](CountedElement& e) { e.setValue(ZynValue(ZynByteArray(kBytes, 2))); }, 1},
      {"a host's text value", 70,
       [](CountedElement& e) { e.parserSetActualValue(ZynValue(ZynString(u"x"))); }, 1},
      {"a text value built in the element", 70,
       [](CountedElement& e) { e.parserBuildValue([] { return ZynValue(ZynString(u"x")); }); }, 1},
      {"a stored text value", 70,
       [](CountedElement& e) { e.setStoredValue(ZynValue(ZynString(u"x"))); }, 1},
      {"a stored text value, given the pool", 70,
       [](CountedElement& e) {
         e.setStoredValue(ZynValue(ZynString(u"x")), e.parser()->elementPool());
       },
       1},
      {"a name of its own", 70, [](CountedElement& e) { e.setName(ZynString(u"Name")); }, 1},
      {"a namespace", 70, [](CountedElement& e) { e.setNamespace(ZynString(u"ns")); }, 1},
      {"a name view", 70, [](CountedElement& e) { e.setNameView(kView, 3, 0); }, 0},
      {"a constant's name", 70, [](CountedElement& e) { e.setName(ZynConstText(u"Name")); }, 0},
      {"an integer value", 70, [](CountedElement& e) { e.setActualValue(5LL); }, 0},
  };
  CountedParser parser;
  ZynSyntaxElementPool& pool = parser.elementPool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CountedElement*> made;
    for (int i = 0; i < kMade; ++i) made.push_back(pool.createAs<CountedElement>(&parser));
    c.change(*made[static_cast<std::size_t>(c.at)]);
    CountedElement::ended = 0;
    pool.clearAs<CountedElement>();
    EXPECT_EQ(CountedElement::ended, c.ended);
    EXPECT_EQ(pool.size(), 0u);
  }
  // Another parser's element: none can be told.
  CountedParser other;
  for (int i = 0; i < kMade; ++i) pool.createAs<CountedElement>(i == 3 ? &other : &parser);
  CountedElement::ended = 0;
  pool.clearAs<CountedElement>();
  EXPECT_EQ(CountedElement::ended, kMade);
  // The plain clear ends every element.
  for (int i = 0; i < kMade; ++i) pool.createAs<CountedElement>(&parser);
  CountedElement::ended = 0;
  pool.clear();
  EXPECT_EQ(CountedElement::ended, kMade);
}

// A clear as the element class ends exactly the elements that noted holding something since the
// last clear, each once however often it noted, so that what they held is released; past the
// number the pool lists, it ends every element of each chunk where one noted, the listed ones'
// included, until the next clear; an element of another parser makes it end each element once.
TEST(ZynSyntaxElementPool, AClearAsTheClassEndsEachNotedElementOnceOrTheirChunksPastTheList) {
  constexpr int kChunk = static_cast<int>(ZynSyntaxElementPool::kChunkElements);
  constexpr int kListed = static_cast<int>(ZynSyntaxElementPool::kNotedElements);
  constexpr int kMade = 2 * kChunk + 10;  // two whole chunks and ten in the third
  static_assert(kListed + 1 < kChunk, "one chunk's elements overflow the list");
  using Hold = void (*)(CountedElement&, const ZynString&);
  const Hold text = [](CountedElement& e, const ZynString& t) { e.setActualValue(t); };
  const Hold name = [](CountedElement& e, const ZynString& t) { e.setName(t); };
  const Hold nameSpace = [](CountedElement& e, const ZynString& t) { e.setNamespace(t); };
  const Hold stored = [](CountedElement& e, const ZynString& t) {
    e.setStoredValue(ZynValue(t), e.parser()->elementPool());
  };
  const Hold everything = [](CountedElement& e, const ZynString& t) {
    e.setName(t);
    e.setNamespace(t);
    e.setActualValue(t);
    e.setValue(ZynValue(t));
    e.parserSetActualValue(ZynValue(t));
    e.setStoredValue(ZynValue(t));
    e.setStoredValue(ZynValue(t), e.parser()->elementPool());
  };
  const auto series = [](int from, int count, int step) {
    std::vector<int> at;
    for (int i = 0; i < count; ++i) at.push_back(from + i * step);
    return at;
  };
  const auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto chunks = [kMade](std::vector<int> numbers) {  // every element of those chunks, from 0
    std::vector<int> at;
    for (int chunk : numbers)
      for (int i = chunk * kChunk; i < std::min(kMade, (chunk + 1) * kChunk); ++i) at.push_back(i);
    return at;
  };
  const struct {
    const char* what;
    std::vector<int> noted;  // in the order they note, an element again where it notes again
    Hold hold;
    int otherAt;  // the element made with another parser, or -1
    std::vector<int> ended;
  } cases[] = {
      {"one text among many", {70}, text, -1, {70}},
      {"a name with a body", {70}, name, -1, {70}},
      {"a namespace", {70}, nameSpace, -1, {70}},
      {"a stored value, given the pool", {130}, stored, -1, {130}},
      {"one element noting again and again", {70, 70, 70}, everything, -1, {70}},
      {"elements of two chunks", {5, 70, 5, 70}, text, -1, {5, 70}},
      {"as many as the list holds", series(3, kListed, 17), everything, -1, series(3, kListed, 17)},
      {"as many as the list holds, again", join(series(3, kListed, 17), series(3, kListed, 17)),
       text, -1, series(3, kListed, 17)},
      {"one more than the list holds", join(series(0, kListed, 1), {130}), text, -1,
       chunks({0, 2})},
      {"past the list, noting again and more", join(series(0, kListed + 1, 1), {3, 70, 3}),
       everything, -1, chunks({0, 1})},
      {"past the list in one chunk", series(kChunk, kListed + 1, 1), text, -1, chunks({1})},
      {"one text, the next tree", {70}, text, -1, {70}},
      {"another parser's element among them", {5, 70}, text, 100, chunks({0, 1, 2})},
      {"nothing noted", {}, text, -1, {}},
  };
  CountedParser parser;
  CountedParser other;
  ZynSyntaxElementPool& pool = parser.elementPool();
  CountedElement::endedAt.reserve(2 * kMade);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CountedElement*> made;
    for (int i = 0; i < kMade; ++i)
      made.push_back(pool.createAs<CountedElement>(i == c.otherAt ? &other : &parser));
    // A text per element, whose body the test holds beside the element's copies.
    std::map<int, ZynString> held;
    for (int at : c.noted) {
      auto text = held.try_emplace(at, ZynString::fromAscii("text " + std::to_string(at))).first;
      c.hold(*made[static_cast<std::size_t>(at)], text->second);
    }
    const auto refill = [](ZynString& t) { return t.refillBody([](std::u16string&) {}); };
    for (auto& [at, t] : held) EXPECT_FALSE(refill(t)) << at;  // shared with the element
    CountedElement::ended = 0;
    CountedElement::endedAt.clear();
    pool.clearAs<CountedElement>();
    std::vector<int> ended;
    for (const Element* e : CountedElement::endedAt)
      ended.push_back(static_cast<int>(std::find(made.begin(), made.end(), e) - made.begin()));
    std::sort(ended.begin(), ended.end());
    std::vector<int> expected = c.ended;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ended, expected);  // each once
    EXPECT_EQ(CountedElement::ended, static_cast<int>(expected.size()));
    for (auto& [at, t] : held) EXPECT_TRUE(refill(t)) << at;  // the element's copies are gone
    EXPECT_EQ(pool.size(), 0u);
  }
  std::vector<const Element*>().swap(CountedElement::endedAt);
}

// A maker's elements are the pool's as createAs makes them, made one after the other over
// chunks: counted, in the memory the next element then follows, noted in the pool when they
// come to hold something (another parser's making the clear end them all), and those made
// as last children linked as parserAttachAsLastChild links them; the same with a maker told the
// pool's parser.
TEST(ZynSyntaxElementPool, AMakersElementsAreThePoolsOwnAsCreateAsMakesThem) {
  constexpr int kChunk = static_cast<int>(ZynSyntaxElementPool::kChunkElements);
  constexpr int kMade = 2 * kChunk + 10;
  const struct {
    const char* what;
    bool asChildren;
    int textAt;   // the element given a text value, or -1
    int otherAt;  // the element made with another parser, or -1
    int ended;
  } cases[] = {
      {"nothing held", false, -1, -1, 0},
      {"a text in the second chunk", false, kChunk + 3, -1, 1},
      {"a text in the last chunk", true, 2 * kChunk + 1, -1, 1},
      {"another parser's element", true, -1, 5, kMade + 2},
  };
  CountedParser parser;
  CountedParser other;
  ZynSyntaxElementPool& pool = parser.elementPool();
  for (const bool told : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(told ? "told the pool's parser" : "not told");
      Element* parent = pool.createAs<CountedElement>(&parser);
      std::vector<Element*> made;
      {
        using Maker = ZynSyntaxElementPool::MakerAs<CountedElement>;
        Maker maker = told ? Maker(pool, &parser) : Maker(pool);
        for (int i = 0; i < kMade; ++i) {
          ZynParser* const owner = i == c.otherAt ? &other : &parser;
          made.push_back(c.asChildren ? maker.makeLastChild(parent, owner) : maker.make(owner));
          EXPECT_EQ(pool.size(), static_cast<std::size_t>(i) + 2);
        }
      }
      if (c.textAt >= 0) made[static_cast<std::size_t>(c.textAt)]->setActualValue(ZynString(u"x"));
      // The pool goes on after the maker's last element.
      Element* next = pool.createAs<CountedElement>(&parser);
      const auto at = [](const Element* e) { return reinterpret_cast<const unsigned char*>(e); };
      EXPECT_EQ(at(next) - at(made.back()), at(made[1]) - at(made[0]));
      if (c.asChildren) {
        EXPECT_EQ(parent->firstChildRaw(), made.front());
        EXPECT_EQ(parent->lastChildRaw(), made.back());
        for (std::size_t i = 0; i < made.size(); ++i) {
          EXPECT_EQ(made[i]->parent(), parent);
          EXPECT_EQ(made[i]->previousSibling(), i ? made[i - 1] : nullptr);
          EXPECT_EQ(made[i]->nextSiblingRaw(), i + 1 < made.size() ? made[i + 1] : nullptr);
        }
      } else {
        EXPECT_EQ(parent->firstChildRaw(), nullptr);
        EXPECT_EQ(made[3]->parent(), nullptr);
      }
      CountedElement::ended = 0;
      pool.clearAs<CountedElement>();
      EXPECT_EQ(CountedElement::ended, c.ended);
      EXPECT_EQ(pool.size(), 0u);
    }
}

// A final element class whose parser builds nothing else, so its pool destroys them as it.
class FinalElement final : public Element {
 public:
  explicit FinalElement(ZynParser* parser) : Element(parser) { ++alive; }
  ~FinalElement() override { --alive; }
  static inline int alive = 0;
};

class FinalParser : public CountingParser {
 public:
  FinalParser() : CountingParser(0, sizeof(FinalElement)) {
    elementPool().destroysAs<FinalElement>();
  }
  Element* callElementConstructor(void* memory) final { return new (memory) FinalElement(this); }
};

// A pool told its elements' final class destroys each once, at a clear and at its end, and a
// clear keeps the memory for the next elements as the plain clear does.
TEST(ZynSyntaxElementPool, APoolDestroyingAsTheFinalClassDestroysEachOnceAndKeepsItsMemory) {
  {
    FinalParser parser;
    ZynSyntaxElementPool& pool = parser.elementPool();
    Element* first = pool.createAs<FinalElement>(&parser);
    parser.createElement();
    pool.createAs<FinalElement>(&parser);
    EXPECT_EQ(FinalElement::alive, 3);
    pool.clear();
    EXPECT_EQ(FinalElement::alive, 0);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(parser.createElement(), first);  // where the first one went
    parser.createElement();
    EXPECT_EQ(FinalElement::alive, 2);
  }
  EXPECT_EQ(FinalElement::alive, 0);
}

// A value built in the element is the one made; one whose making throws leaves the empty value,
// whatever the element held before.
TEST(ZynSyntaxElement, AValueBuiltInTheElementIsTheOneMadeOrNoneWhenTheMakingThrows) {
  CountingParser parser(0);
  struct Case {
    const char* what;
    ZynValue before;
  };
  const Case cases[] = {
      {"over the empty value", ZynValue()},
      {"over a text", ZynValue(ZynString(u"before"))},
      {"over an integer", ZynValue(7)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Element* e = parser.createElement();
    e->setActualValue(k.before);
    e->parserBuildValue([] { return ZynValue(ZynString(u"made")); });
    EXPECT_EQ(e->value(), ZynValue(ZynString(u"made")));
    EXPECT_THROW(e->parserBuildValue([]() -> ZynValue { throw std::runtime_error("no value"); }),
                 std::runtime_error);
    EXPECT_EQ(e->value().kind(), ZynValue::None);
    EXPECT_FALSE(e->value().isValid());
  }
}

}  // namespace

namespace {

// A copy takes the whole lazily parsed subtree with its values into the target's own
// elements, over what the target held; the source is left as it was.
TEST_F(Refreshed, CopyToReplacesTheTargetWithTheWholeSubtree) {
  ZynMessageGroup group;
  ZynMessage copy(&group);
  ZynMessage::WriteCursor cursor(copy);
  cursor.createLastChild(Element::NameValueType, ZynString(u"Old"), ZynValue(1));
  parser.rootElement()->copyTo(*copy.rootElement());
  EXPECT_EQ(test::dumpTree(copy.rootElement()), test::dumpTree(parser.rootElement()));
  EXPECT_EQ(test::childNames(copy.rootElement()), (std::vector<std::string>{"F0", "F1", "F2"}));
  EXPECT_EQ(copy.rootElement()->firstChild()->parser(), copy.rootParser());
  // Changing the copy leaves the source alone.
  copy.rootElement()->firstChild()->setValue(ZynValue(99));
  EXPECT_EQ(parser.rootElement()->firstChild()->value().integerValue(), 0);
  EXPECT_TRUE(parser.isUnchanged());
}

// Cursor moves that find nothing answer false and stay; a write cursor adds under its element
// and moves only into a child it made for that.
TEST(ZynMessageCursor, MovesStayWhereNothingIsAndWritesAddUnderTheCursor) {
  ZynMessageGroup group;
  ZynMessage message(&group);
  ZynMessage::WriteCursor write(message);
  write.createLastChild(Element::NameType, ZynString(u"A"));
  write.moveToNewLastChild(Element::NameType, ZynString(u"B"));
  write.createLastChild(Element::NameValueType, ZynString(u"C"), ZynValue(3));
  EXPECT_EQ(write.name(), ZynString(u"B"));
  ZynMessage::ReadCursor read(message);
  EXPECT_FALSE(read.moveToChild(ZynPath(u"B.X")));
  EXPECT_EQ(read.element(), message.rootElement());
  EXPECT_TRUE(read.moveToChild(ZynPath(u"B.C")));
  EXPECT_EQ(read.value().integerValue(), 3);
  EXPECT_FALSE(read.moveToFirstChild());
  EXPECT_FALSE(read.moveToNextSibling());
  EXPECT_TRUE(read.moveToParent());
  EXPECT_TRUE(read.isName(ZynString(u"B")));
  write.detachChildren();
  EXPECT_FALSE(read.moveToFirstChild());
  EXPECT_TRUE(read.moveToParent() && read.moveToFirstChild() && read.isName(ZynString(u"A")));
}

// The type tests read the name and value bits; a cursor on no element answers the null name.
// The short forms of createLastChild choose the element's type from what they are given.
TEST(ZynMessageCursor, TypeTestsNullNameAndTheShortCreateForms) {
  ZynMessageGroup group;
  ZynMessage message(&group);
  ZynMessage::WriteCursor write(message);
  write.createLastChild(ZynValue(ZynString(u"v")));
  write.createLastChild(ZynString(u"i"), std::int32_t{-1});
  write.createLastChild(ZynString(u"l"), std::int64_t{1} << 40);
  write.createLastChild(ZynString(u"d"), ZynValue(0.5));
  EXPECT_EQ(test::dumpTree(message.rootElement()),
            "Root [01000000]\n"
            "   [02000000] CHARACTER=v\n"
            "  i [03000000] INTEGER=-1\n"
            "  l [03000000] INTEGER=1099511627776\n"
            "  d [03000000] FLOAT=0.5\n");

  struct Case {
    std::uint32_t type;
    bool name, value;
  };
  for (const Case c : {Case{Element::NameType, true, false}, Case{Element::ValueType, false, true},
                       Case{Element::NameValueType, true, true}, Case{0, false, false}}) {
    SCOPED_TRACE(c.type);
    ZynMessage::ReadCursor read(write.createLastChild(c.type, ZynString(u"x")));
    EXPECT_EQ(read.isName(), c.name);
    EXPECT_EQ(read.isValue(), c.value);
  }

  ZynMessage::ReadCursor nowhere(static_cast<Element*>(nullptr));
  EXPECT_TRUE(nowhere.name().isNull());
  EXPECT_FALSE(nowhere.isName());
  EXPECT_FALSE(nowhere.isValue());
  EXPECT_FALSE(nowhere.isName(ZynString(u"")));
}

}  // namespace
