/*
 * Tests the parser factory returned by woxGetVXParserFactory through the class names and constants
 * it reports, the parsers it creates and what the parser registry answers about them. The tests
 * share that one factory object and set nothing on it; each brings its own vectors and message
 * group where it needs them. The names collected by reportAllClasses drive the creation test, so a
 * class added to the list is tried there as well, while the near misses and the constants are
 * pinned by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "LibrarySupport.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxParserFactory.hpp"
#include "ZynVxRootParser.hpp"

namespace {

namespace K = ZynVxConstants;

// The cast is unchecked, so it holds only while woxGetVXParserFactory returns a
// ZynVxParserFactory.
ZynVxParserFactory& factory() {
  return *static_cast<ZynVxParserFactory*>(woxGetVXParserFactory());
}

TEST(ZynVxParserFactory, IsOneStaticResource) {
  EXPECT_EQ(woxGetVXParserFactory(), woxGetVXParserFactory());
  EXPECT_EQ(factory().name(), ZynString(u"ComKovVXParserFactory"));
  EXPECT_FALSE(factory().isPersistent());
}

TEST(ZynVxParserFactory, ReportsItsFifteenClassesInItsOwnOrderAndAppends) {
  std::vector<ZynString> classes;
  factory().reportAllClasses(classes, nullptr);
  const std::vector<ZynString> expected = {
      ZynString(u"VxRoot"),
      ZynString(u"VXROOT"),
      ZynString(K::VxPropertyParser::parserClassName),
      ZynString(K::VxmdParser::parserClassName),
      ZynString(K::VxmdeParser::parserClassName),
      ZynString(K::VxdlhParser::parserClassName),
      ZynString(K::VxkbhParser::parserClassName),
      ZynString(K::VxrmhParser::parserClassName),
      ZynString(K::VxrfhParser::parserClassName),
      ZynString(K::Vxrfh2Parser::parserClassName),
      ZynString(K::VxpcfParser::parserClassName),
      ZynString(K::VxtbhParser::parserClassName),
      ZynString(K::VxwihParser::parserClassName),
      ZynString(K::VxSapParser::parserClassName),
      ZynString(K::VxSapBmhParser::parserClassName),
  };
  EXPECT_EQ(classes, expected);
  // The vector still holds the first 15 names, so a call that cleared it would leave 15 and one
  // that appends leaves 30, with index 15 starting the second copy.
  factory().reportAllClasses(classes, nullptr);
  ASSERT_EQ(classes.size(), 30u);
  EXPECT_EQ(classes[15], expected[0]);
  // All different, none the root's name in another case.
  EXPECT_EQ(std::set<ZynString>(expected.begin(), expected.end()).size(), expected.size());
}

// Every class the factory reports and makes: a new object of that class on each call.
TEST(ZynVxParserFactory, MakesANewParserOfExactlyTheClassNamed) {
  std::vector<ZynString> classes;
  factory().reportAllClasses(classes, nullptr);
  ZynMessageGroup group;
  int made = 0;
  for (const ZynString& name : classes) {
    std::unique_ptr<ZynParser> first(factory().createMessage(name, &group));
    if (!first) continue;  // a class whose parser is not built yet
    ++made;
    // The first parser is still alive here, so equal addresses could only mean the same object
    // handed out twice, not memory used again.
    std::unique_ptr<ZynParser> second(factory().createMessage(name, &group));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->messageGroup(), &group);
    const ZynString expectedClass = name == ZynString(u"VXROOT") ? ZynString(u"VxRoot") : name;
    EXPECT_EQ(first->parserClass(), expectedClass);
  }
  // The loop passes over names that give null, so this floor keeps the test from succeeding with
  // nothing made.
  EXPECT_GE(made, 5);
  EXPECT_NE(
      dynamic_cast<ZynVxRootParser*>(
          std::unique_ptr<ZynParser>(factory().createMessage(ZynString(u"VXROOT"), &group)).get()),
      nullptr);
}

TEST(ZynVxParserFactory, ComparesWholeNamesExactly) {
  ZynMessageGroup group;
  // Wrong case, a trailing blank, an empty name and a shortened name: each must give null, which a
  // prefix or case-blind comparison would not.
  for (const char16_t* name : {u"vxroot", u"VxRoot ", u"", u"VXHWI", u"VXHWIH ", u"vxhwih"})
    EXPECT_EQ(factory().createMessage(ZynString(name), &group), nullptr)
        << ZynString(name).toUtf8();
}

TEST(ZynVxParserFactory, ReportsItsOwnConstantsFirst) {
  std::vector<ConstantEntry> constants;
  factory().reportAllConstants(constants, nullptr);
  // An ASSERT, because the checks below index up to 23 and would read past a shorter vector.
  ASSERT_GE(constants.size(), 24u);
  EXPECT_EQ(constants[0].scope(), ZynString(K::VxmdParser::rootElementName));
  EXPECT_EQ(constants[0].name(), ZynString(u"ParserClassName"));
  EXPECT_EQ(constants[0].value().characterValue(), ZynString(K::VxmdParser::parserClassName));
  EXPECT_EQ(constants[13].name(), ZynString(u"Field"));
  EXPECT_EQ(constants[13].value().integerValue(), 0x03000000);
  EXPECT_EQ(constants[15].value().integerValue(), 0x03000001);
  EXPECT_EQ(constants[23].scope(), ZynString(K::DistributionList::entry2));
  EXPECT_EQ(constants[23].name(), ZynString(K::DistributionList::asQdef));
  EXPECT_EQ(constants[23].value().characterValue(), ZynString(K::DistributionList::asQdef));
  // No row for the root parser; one per other class.
  std::size_t classRows = 0;
  for (const ConstantEntry& c : constants) {
    if (c.name() == ZynString(u"ParserClassName")) ++classRows;
    EXPECT_NE(c.value().valueAsCharacter(), ZynString(u"VxRoot"));
  }
  // The 15 reported class names less VxRoot and VXROOT leave 13 rows.
  EXPECT_EQ(classRows, 13u);
  const std::size_t once = constants.size();
  factory().reportAllConstants(constants, nullptr);
  EXPECT_EQ(constants.size(), 2 * once);  // appended again, not de-duplicated
}

TEST(ZynVxParserFactory, TheRegistryLearnsClassesAndConstantsFromIt) {
  test::LibraryParsers parsers;
  ZynParserManager& registry = ZynParserManager::parserManager();
  EXPECT_TRUE(registry.queryClass(ZynString(K::VxwihParser::parserClassName)));
  EXPECT_FALSE(registry.queryClass(ZynString(u"vxhwih")));
  const ZynValue value =
      registry.constant(ZynString(K::VxwihParser::rootElementName), ZynString(u"ParserClassName"));
  EXPECT_EQ(value.characterValue(), ZynString(K::VxwihParser::parserClassName));
  // An unknown constant comes back as an invalid value, not as an exception.
  EXPECT_FALSE(registry.constant(ZynString(u""), ZynString(u"NoSuchConstant")).isValid());
}

}  // namespace
