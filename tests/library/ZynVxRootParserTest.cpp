#include <gtest/gtest.h>

#include "LibrarySupport.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynVxConstants.hpp"
#include "ZynVxPropertyParser.hpp"
#include "ZynVxRootParser.hpp"
#include "ZynVxWihParser.hpp"
#include "ZynVxmdParser.hpp"

namespace {

TEST(ZynVxRootParser, TakesTheDefaultCcsidOfTheMomentItIsBuilt) {
  ZynMessageGroup group;
  {
    test::DefaultCcsid initial(0);  // no connection has set it yet
    ZynVxRootParser root(&group);
    EXPECT_EQ(root.initialCcsid(), 0);
    EXPECT_EQ(root.initialEncoding(), 546);
  }
  test::DefaultCcsid connected(500);
  ZynVxRootParser root(&group);
  EXPECT_EQ(root.initialCcsid(), 500);
  EXPECT_EQ(root.propertyParserClassName(),
            ZynString(ZynVxConstants::VxPropertyParser::parserClassName));
}

TEST(ZynVxRootParser, NamingSlotsAndNames) {
  ZynMessageGroup group;
  ZynVxRootParser root(&group);
  ZynVxPropertyParser properties(&group);
  for (const ZynString* name :
       {&root.parserGroupName(), &root.parserDomainName(), &root.parserClass()})
    EXPECT_EQ(*name, ZynString(u"VxRoot"));
  for (const ZynString* name :
       {&properties.parserGroupName(), &properties.parserDomainName(), &properties.parserClass()})
    EXPECT_EQ(*name, ZynString(ZynVxConstants::VxPropertyParser::parserClassName));
  EXPECT_EQ(properties.boundParserClassName(), ZynVxmdParser::className());

  // Every class and root name differs from the others and from the root parser's.
  const std::vector<ZynString> names = {
      ZynVxRootParser::className(),    ZynString(u"VXROOT"),       ZynVxPropertyParser::className(),
      ZynVxPropertyParser::rootName(), ZynVxmdParser::className(), ZynVxmdParser::rootName(),
      ZynVxwihParser::className(),     ZynVxwihParser::rootName(),
  };
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
}

TEST(ZynVxRootParser, TracesItsConstruction) {
  test::ScopedLogLevel level(3);
  ZynMessageGroup group;
  ZynVxRootParser root(&group);
  ZynVxPropertyParser properties(&group);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxRootParser::ZynVxRootParser"), 1u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Exit, "ZynVxRootParser::ZynVxRootParser"), 1u);
  EXPECT_EQ(ZynLog::count(ZynLogKind::Entry, "ZynVxPropertyParser::ZynVxPropertyParser"), 1u);
}

}  // namespace

#include <functional>

#include "TestSupport.hpp"
#include "ZynMessage.hpp"

namespace {

// A refresh starts a new tree, whatever was done to the tree the root parser was made with: the
// root element is "Root" with no value and its branches only.
TEST(ZynVxRootParser, ARefreshStartsANewTreeWhateverWasDoneBefore) {
  test::LibraryParsers parsers;
  const auto bytes = test::bytesOf(test::descriptor("VXSTR   "));
  struct Case {
    const char* what;
    std::function<void(ZynSyntaxElement*)> change;
  };
  const Case cases[] = {
      {"nothing", [](ZynSyntaxElement*) {}},
      {"a value", [](ZynSyntaxElement* r) { r->setValue(ZynValue(1)); }},
      {"an actual value", [](ZynSyntaxElement* r) { r->setActualValue(ZynValue(1)); }},
      {"a name", [](ZynSyntaxElement* r) { r->setName(ZynString(u"Other")); }},
      {"the same name in other text", [](ZynSyntaxElement* r) { r->setName(ZynString(u"Root")); }},
      {"a namespace", [](ZynSyntaxElement* r) { r->setNamespace(ZynString(u"ns")); }},
      {"a type", [](ZynSyntaxElement* r) { r->setType(ZynSyntaxElement::NameValueType); }},
      {"a child", [](ZynSyntaxElement* r) { r->createLastChild()->setName(ZynString(u"x")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynMessageGroup group;
    std::unique_ptr<ZynParser> root =
        ZynParserManager::parserManager().createParser(ZynString(u"VxRoot"), &group);
    ASSERT_NE(root, nullptr);
    c.change(root->rootElement());
    root->refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 546, 1208);
    ZynSyntaxElement* tree = root->rootElement();
    EXPECT_EQ(tree->name(), ZynString(u"Root"));
    EXPECT_TRUE(tree->nameSpace().isEmpty());
    EXPECT_EQ(tree->typeWithoutFlags(), ZynSyntaxElement::NameType);
    EXPECT_FALSE(tree->value().isValid());
    EXPECT_EQ(test::childNames(tree), (std::vector<std::string>{"Properties", "VXMD"}));
  }
}

// A message refreshed again starts a new tree too, whatever was read or done to its tree since
// its first refresh; only the first refresh of a root parser just made may take it as it is.
TEST(ZynVxRootParser, AMessageRefreshedAgainStartsANewTree) {
  test::LibraryParsers parsers;
  const auto bytes = test::bytesOf(test::descriptor("VXSTR   "));
  const ZynBuffer buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  struct Case {
    const char* what;
    std::function<void(ZynSyntaxElement*)> change;
  };
  const Case cases[] = {
      {"read only", [](ZynSyntaxElement*) {}},
      {"a value", [](ZynSyntaxElement* r) { r->setValue(ZynValue(1)); }},
      {"a child", [](ZynSyntaxElement* r) { r->createLastChild()->setName(ZynString(u"x")); }},
      {"a branch gone", [](ZynSyntaxElement* r) { r->lastChild()->detach(); }},
  };
  ZynMessageGroup group;  // one for all: every message after the first renews the kept parser
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynMessage message(&group, nullptr, ZynMessageOptions(), buffer, ZynString(u"VxRoot"));
    message.refreshElementsFromBitStream();
    ASSERT_EQ(test::childNames(message.rootElement()),
              (std::vector<std::string>{"Properties", "VXMD"}));
    c.change(message.rootElement());
    message.refreshElementsFromBitStream();
    ZynSyntaxElement* tree = message.rootElement();
    EXPECT_FALSE(tree->value().isValid());
    EXPECT_EQ(test::childNames(tree), (std::vector<std::string>{"Properties", "VXMD"}));
    EXPECT_EQ(test::bytesOf(message.refreshBitStreamFromElements()), bytes);
  }
}

}  // namespace
