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
