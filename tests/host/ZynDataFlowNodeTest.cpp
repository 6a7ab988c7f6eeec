/*
 * Checks the attributes, life cycle and exception reporting that a node gets from its base
 * classes. Validation settings are packed into the words of the message options, while the message
 * defaults are kept as values in their own list. For exceptions the tests go both ways: a nested
 * exception is turned into an ExceptionList tree, and that tree is then read back into log
 * records. The order of the inserts and the nesting have to survive the first step, and the
 * numbers and severities both.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "HostDoubles.hpp"
#include "TestSupport.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"

namespace {

class ZynDataFlowNodeTest : public ::testing::Test {
 protected:
  ZynDefaultPropertiesNode node{ZynString(u"Node1"), nullptr};
};

TEST_F(ZynDataFlowNodeTest, AttributesTheBasesOwn) {
  // The names are matched with their case, so Content is refused where content is accepted. The
  // last column of a refused row lists the accepted names. An empty messageSet is accepted and
  // reads back as empty.
  const std::vector<test::AttributeCase> cases = {
      {u"validateMaster", u"content", u"content", nullptr},
      {u"validateMaster", u"contentAndValue", u"contentAndValue", nullptr},
      {u"validateMaster", u"inherit", u"inherit", nullptr},
      {u"validateMaster", u"Content", nullptr, "none, content, value, contentAndValue, inherit"},
      {u"validateTiming", u"deferred", u"deferred", nullptr},
      {u"validateTiming", u"complete", u"complete", nullptr},
      {u"validateTiming", u"later", nullptr, "immediate, deferred, complete"},
      {u"messageDomain", u"VXRFH2", u"VXRFH2", nullptr},
      {u"messageSet", u"", u"", nullptr},
      {u"messageType", u"m_Order", u"m_Order", nullptr},
      {u"messageFormat", u"XML1", u"XML1", nullptr},
  };
  test::ScopedLogLevel level(0);
  test::expectAttributes(node, cases);
  // A name none of them owns goes on to ZynResource, which refuses it.
  EXPECT_THROW(node.setAttribute(ZynString(u"queueName"), ZynString(u"Q")),
               ZynConfigurationException);
  // Reading an unknown name gives a null string, whereas setting one throws.
  EXPECT_TRUE(node.getAttribute(ZynString(u"queueName")).isNull());
}

TEST_F(ZynDataFlowNodeTest, DefaultsAndWhereTheSettingsAreKept) {
  EXPECT_EQ(node.getAttribute(ZynMessageOptionsNode::iValidateMasterName), ZynString(u"none"));
  EXPECT_EQ(node.getAttribute(ZynMessageOptionsNode::iValidateTimingName), ZynString(u"immediate"));
  // A message default that was never set reads as null, not as empty text; the validation settings
  // have real defaults instead.
  EXPECT_TRUE(node.getAttribute(ZynString(u"messageDomain")).isNull());

  node.setAttribute(ZynString(u"validateMaster"), ZynString(u"inherit"));
  node.setAttribute(ZynString(u"validateTiming"), ZynString(u"complete"));
  // inherit is 4 in bits 12 to 15 of the second word; the timing sits above it.
  EXPECT_EQ((node.messageOptions().iWords[1] >> 12) & 0xF, 4u);
  // complete is 2, counting immediate as 0. Together the two fields hold 0x24000: 4 shifted by 12
  // and 2 shifted by 16.
  EXPECT_EQ((node.messageOptions().iWords[1] >> 16) & 0xF, 2u);
  ZynMessageOptions copied = node.messageOptions();  // as a reader takes them
  EXPECT_EQ(copied.iWords[1], node.messageOptions().iWords[1]);
  // The options report a bad name by returning false rather than by throwing, and they keep the
  // value they had.
  EXPECT_FALSE(node.messageOptions().setValidateMaster(ZynString(u"bogus")));
  EXPECT_EQ(node.messageOptions().validateMaster(), ZynString(u"inherit"));

  node.setAttribute(ZynString(u"messageFormat"), ZynString(u"Text"));
  // The values are held in the order domain, set, type, format, so index 3 is the format.
  EXPECT_EQ(node.defaultProperties()->iValues[3].characterValue(), ZynString(u"Text"));
}

TEST_F(ZynDataFlowNodeTest, ReportsTheBaseNamesFirst) {
  node.setAttribute(ZynString(u"messageSet"), ZynString(u"SET1"));
  ZynResource::List withValues;
  node.reportAllAttributes(withValues, true);
  std::vector<std::string> names;
  for (const auto& item : withValues) names.push_back(item.name.toUtf8());
  // The order matters here: the indexes below rely on it, with validateMaster at 0 and messageSet
  // at 3.
  EXPECT_EQ(names, (std::vector<std::string>{"validateMaster", "validateTiming", "messageDomain",
                                             "messageSet", "messageType", "messageFormat"}));
  EXPECT_EQ(withValues[0].value, ZynString(u"none"));
  EXPECT_EQ(withValues[3].value, ZynString(u"SET1"));
  ZynResource::List withoutValues;
  node.reportAllAttributes(withoutValues, false);
  ASSERT_EQ(withoutValues.size(), 6u);
  // Even messageSet, which was set to SET1 above, comes without its value when values are not
  // asked for.
  for (const auto& item : withoutValues) EXPECT_TRUE(item.value.isEmpty());
}

TEST_F(ZynDataFlowNodeTest, BaseLifeCycleLabelAndManager) {
  EXPECT_EQ(node.label(), ZynString(u"Node1"));
  // Until a label is set the node's name stands in for it. Setting one changes the label and the
  // log label but leaves the name alone.
  node.setLabel(ZynString(u"VXInput"));
  EXPECT_EQ(node.label(), ZynString(u"VXInput"));
  EXPECT_EQ(node.logLabel(), ZynString(u"VXInput"));
  EXPECT_EQ(node.name(), ZynString(u"Node1"));
  EXPECT_EQ(node.dataFlowManager(), nullptr);
  EXPECT_TRUE(node.isStarted());
  EXPECT_EQ(&node.stop(true), &node);
  EXPECT_FALSE(node.isStarted());
  // A lock and unlock pair does not restart a stopped node; that takes the start() below.
  node.lockForUpdate(true).unlockForUpdate();
  EXPECT_FALSE(node.isStarted());
  node.start();
  EXPECT_TRUE(node.isStarted());
}

class Source : public ZynLogSource {
 public:
  ZynString logName() const override { return ZynString(u"Output1"); }
};

// An exception with a text insert, a number, a nested parser exception (itself with a
// standard exception) and a trailing text, as a catch path gets them.
ZynRecoverableException nestedException(const ZynLogSource& source) {
  ZynParserException inner(nullptr, "parser.cpp", 77, "Parser::parse", ZynLog::iDefaultLogSource,
                           zynMessageNumber(ZynSeverity::Warning, 5902),
                           "Exception whilst parsing");
  // Inserts of different kinds share one sequence. The standard exception becomes an insert that
  // holds its what() text.
  inner << ZynString(u"Format") << std::runtime_error("bad length");
  ZynRecoverableException outer(&source, "node.cpp", 12, "Node::evaluate",
                                ZynLog::iDefaultLogSource,
                                zynMessageNumber(ZynSeverity::Error, 2230), "Put failed");
  // The text after the nested exception is there to show that a nested item keeps its place among
  // the inserts instead of moving to the end.
  outer << ZynString(u"Q1") << 2053 << inner << ZynString(u"after");
  return outer;
}

TEST_F(ZynDataFlowNodeTest, ExceptionListTreeNestsTheNestedItemsInInsertOrder) {
  Source source;
  ZynMessageGroup group;
  ZynMessage list(&group);
  node.createExceptionList(nestedException(source), list);
  // Each exception becomes a folder under ExceptionList, and a nested one sits inside its parent,
  // here between the insert 2053 and the insert "after". Number holds the bare message number,
  // with the severity in a field of its own: 3 for the error, 2 for the warning. The Type of an
  // insert is 1 for text, 2 for an integer and 5 for a standard exception, and Text is characters
  // in each case. The inner exception was built without a source, so its Source is empty.
  EXPECT_EQ(test::dumpTree(list.rootElement()), R"(Root [01000000]
  ExceptionList [01000000]
    RecoverableException [01000000]
      File [03000000] CHARACTER=node.cpp
      Line [03000000] INTEGER=12
      Function [03000000] CHARACTER=Node::evaluate
      Source [03000000] CHARACTER=Output1
      Catalog [03000000] CHARACTER=WOXMessages
      Number [03000000] INTEGER=2230
      Severity [03000000] INTEGER=3
      Text [03000000] CHARACTER=Put failed
      Insert [01000000]
        Type [03000000] INTEGER=1
        Text [03000000] CHARACTER=Q1
      Insert [01000000]
        Type [03000000] INTEGER=2
        Text [03000000] CHARACTER=2053
      ParserException [01000000]
        File [03000000] CHARACTER=parser.cpp
        Line [03000000] INTEGER=77
        Function [03000000] CHARACTER=Parser::parse
        Source [03000000] CHARACTER=
        Catalog [03000000] CHARACTER=WOXMessages
        Number [03000000] INTEGER=5902
        Severity [03000000] INTEGER=2
        Text [03000000] CHARACTER=Exception whilst parsing
        Insert [01000000]
          Type [03000000] INTEGER=1
          Text [03000000] CHARACTER=Format
        Insert [01000000]
          Type [03000000] INTEGER=5
          Text [03000000] CHARACTER=bad length
      Insert [01000000]
        Type [03000000] INTEGER=1
        Text [03000000] CHARACTER=after
)");
}

TEST_F(ZynDataFlowNodeTest, ExceptionListAtACursorAndLoggedBack) {
  Source source;
  ZynMessageGroup group;
  ZynMessage list(&group);
  ZynSyntaxElement& cursor = *list.rootElement();
  // This overload takes an element rather than a message and hangs the list beneath it.
  node.createExceptionList(nestedException(source), cursor);
  ASSERT_NE(cursor.firstChild(), nullptr);
  EXPECT_EQ(cursor.firstChild()->name(), ZynString(u"ExceptionList"));

  test::ScopedLogLevel level(0);
  node.logExceptionList(list);
  const std::vector<ZynLogRecord> logged = ZynLog::records();
  // One record for each exception in the tree, the outer one first.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].kind, ZynLogKind::EventError);
  EXPECT_EQ(logged[0].number, zynMessageNumber(ZynSeverity::Error, 2230));
  EXPECT_EQ(logged[0].text, "Put failed");
  EXPECT_EQ(logged[0].file, "node.cpp");
  EXPECT_EQ(logged[0].line, 12);
  // The record names the node that logs, not the Output1 kept in the tree as the source of the
  // exception.
  EXPECT_EQ(logged[0].source, "Node1");
  // The nested exception is not counted as an insert, so "after" is the third one although it
  // follows the nested folder in the tree.
  ASSERT_EQ(logged[0].inserts.size(), 3u);
  EXPECT_EQ(logged[0].insertText(0), "Q1");
  EXPECT_EQ(logged[0].insertText(1), "2053");
  EXPECT_EQ(logged[0].insertText(2), "after");
  EXPECT_EQ(logged[1].kind, ZynLogKind::EventWarning);
  // The number and severity are joined again: 0x170E is 5902, and the warning's 2 sits in the top
  // two bits.
  EXPECT_EQ(logged[1].number, 0x8000170Eu);
  EXPECT_EQ(logged[1].insertText(1), "bad length");

  ZynMessage empty(&group);
  // Removes the two records from above, so that an empty log proves that a message without an
  // ExceptionList adds none.
  ZynLog::clear();
  node.logExceptionList(empty);
  EXPECT_TRUE(ZynLog::records().empty());
}

}  // namespace
