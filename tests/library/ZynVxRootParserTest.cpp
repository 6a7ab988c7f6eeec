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

#include <cstring>
#include <mutex>

#include "ReaderSupport.hpp"
#include "ZynConverter.hpp"

namespace {

// The descriptor as an application of a queue manager of that coded character set writes it:
// every text field in that code page, the put application's name among them.
VXMD descriptorIn(int ccsid, const ZynString& putApplName) {
  VXMD md = vxtest::md();
  ZynConverterCPP* converter = ZynConverter::setCodepage(ccsid, 0);
  const auto convert = [&](auto& field, const ZynString* text) {
    const std::size_t width = sizeof field;
    const ZynString value = text ? *text : ZynString::fromAscii(std::string(field, width).c_str());
    std::string bytes = converter->fromUnicode(value);
    const std::string blank = converter->fromUnicode(ZynString(u" "));
    while (bytes.size() < width) bytes += blank;
    std::memcpy(field, bytes.data(), width);
  };
  convert(md.StrucId, nullptr);
  convert(md.Format, nullptr);
  convert(md.ReplyToQ, nullptr);
  convert(md.ReplyToQMgr, nullptr);
  convert(md.UserIdentifier, nullptr);
  convert(md.ApplIdentityData, nullptr);
  convert(md.PutApplName, &putApplName);
  convert(md.PutDate, nullptr);
  convert(md.PutTime, nullptr);
  convert(md.ApplOriginData, nullptr);
  return md;
}

std::string putApplNameOf(ZynSyntaxElement* root) {
  ZynSyntaxElement* md = root->firstChild(4, 0, ZynString(u"VXMD"));
  std::string name =
      md->firstChild(4, 0, ZynString(u"PutApplName"))->value().valueAsCharacter().toUtf8();
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// A root parser its group keeps is handed out for the next message as a new one would be: with
// the default coded character set of that moment, not the one it was made with.
TEST(ZynVxRootParser, AKeptRootParserTakesTheDefaultOfTheMomentItIsHandedOut) {
  test::LibraryParsers parsers;
  const ZynString zurich(u"Z\u00fcrich");
  for (const int ccsid : {819, 500}) {
    SCOPED_TRACE(ccsid);
    ZynMessageGroup group;
    const ZynParser* first = nullptr;
    {
      test::DefaultCcsid unset(0);  // no inquiry has answered yet
      const auto bytes = test::bytesOf(vxtest::md());
      ZynMessage m(&group, nullptr, ZynMessageOptions(),
                   ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                   ZynString(u"VxRoot"));
      m.refreshElementsFromBitStream();
      EXPECT_EQ(putApplNameOf(m.rootElement()), "");
      first = m.rootParser();
    }
    test::DefaultCcsid connected(ccsid);
    const auto bytes = test::bytesOf(descriptorIn(ccsid, zurich));
    ZynMessage m(&group, nullptr, ZynMessageOptions(),
                 ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                 ZynString(u"VxRoot"));
    m.refreshElementsFromBitStream();
    ASSERT_EQ(m.rootParser(), first);  // kept and renewed
    EXPECT_EQ(m.rootParser()->asRootParser()->initialCcsid(), ccsid);
    EXPECT_EQ(putApplNameOf(m.rootElement()), zurich.toUtf8());
    EXPECT_EQ(test::bytesOf(m.refreshBitStreamFromElements()), bytes);
  }
}

// A reader thread that read a message while no connect's inquiry had answered reads the
// messages after a later connect's answer in the queue manager's coded character set.
class KeptRootParserReaderTest : public readertest::ReaderTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(KeptRootParserReaderTest, ReadsTheMessagesAfterALaterInquiryInItsAnswer) {
  const int ccsid = GetParam();
  vx::admin::QueueManagerDefinition qm;
  qm.name = "QM1";
  qm.codedCharSetId = ccsid;
  qm.deadLetterQueueName = "QM1.DLQ";
  vxtest::freshQueueManager(qm, {{"IN"}, {"OUT"}, {"QM1.DLQ"}});
  ZynParser::iDefaultCcsid = 0;
  vx::admin::FaultRule inquiry;
  inquiry.call = "VXINQ";
  inquiry.selector = VXIA_CODED_CHAR_SET_ID;
  inquiry.reason = VXRC_SELECTOR_ERROR;
  vx::admin::addFault(inquiry);

  struct Seen {
    std::mutex mutex;
    std::vector<std::string> names;
  };
  const auto seen = std::make_shared<Seen>();
  node();
  iOut->setAction([seen](const ZynMessageAssembly& assembly) {
    std::string name;
    try {
      name = putApplNameOf(assembly.message().rootElement());
    } catch (const ZynException& e) {
      name = "failed " + std::to_string(e.number());
    }
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->names.push_back(name);
  });
  const auto seenCount = [seen] {
    std::lock_guard<std::mutex> lock(seen->mutex);
    return seen->names.size();
  };
  put("first");
  start();
  ASSERT_TRUE(pumping([&] { return seenCount() >= 1; }));
  EXPECT_EQ(ZynParser::iDefaultCcsid, 0);

  // Another thread's connect, whose inquiry answers.
  vx::admin::clearFaults();
  manager().getQueueManager(managertest::ManagerTest::threadKey(), false, ZynString(u"QM1"));
  ASSERT_EQ(ZynParser::iDefaultCcsid, ccsid);

  const ZynString zurich(u"Z\u00fcrich");
  put("second", descriptorIn(ccsid, zurich));
  ASSERT_TRUE(pumping([&] { return seenCount() >= 2; }));
  std::lock_guard<std::mutex> lock(seen->mutex);
  EXPECT_EQ(seen->names[1], zurich.toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Latin1AndEbcdic, KeptRootParserReaderTest, ::testing::Values(819, 500));

}  // namespace
