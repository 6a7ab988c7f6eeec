#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "TestSupport.hpp"
#include "ZynMessage.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynThreads.hpp"

namespace {

// A root parser that shows what it was refreshed with: the length and first byte of its bit
// stream, and whether it was given default properties.
class BytesParser : public ZynParser {
 public:
  explicit BytesParser(ZynMessageGroup* group) : ZynParser(group, sizeof(ZynSyntaxElement)) {}
  void initializeInner() override {
    ZynParser::initializeInner();
    ZynSyntaxElement* root = createElement();
    root->setType(ZynSyntaxElement::NameType);
    root->setName(ZynString(u"Bytes"));
    setRootElement(root);
  }
  int refreshElementsFromBitStream(const ZynDefaultProperties* defaults,
                                   const ZynMessageOptions& options, const ZynBuffer& buffer,
                                   int encoding, int ccsid) override {
    ZynParser::refreshElementsFromBitStream(defaults, options, buffer, encoding, ccsid);
    ++refreshes;
    add(u"length", static_cast<long long>(buffer.length()));
    add(u"first", buffer.length() ? static_cast<long long>(buffer[0]) : -1);
    add(u"defaults", defaults ? 1LL : 0LL);
    return static_cast<int>(buffer.length());
  }
  const ZynString& parserGroupName() const override { return name(); }
  const ZynString& parserDomainName() const override { return name(); }
  const ZynString& parserClass() const override { return name(); }

  static inline int refreshes = 0;

 private:
  void add(const char16_t* name, long long value) {
    ZynSyntaxElement* e = createElement();
    e->setType(ZynSyntaxElement::NameValueType);
    rootElement()->parserAttachAsLastChild(e);
    e->setName(ZynString(name));
    e->setActualValue(value);
  }
  static const ZynString& name() {
    static const ZynString* text = new ZynString(u"HostTestBytes");
    return *text;
  }
};

class BytesFactory : public ZynParserFactory {
 public:
  BytesFactory() { ZynParserManager::parserManager().registerFactory(this); }
  ~BytesFactory() override { ZynParserManager::parserManager().unregisterFactory(this); }
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(ZynString(u"HostTestBytes"));
  }
  ZynParser* createMessage(const ZynString&, ZynMessageGroup* group) override {
    return new BytesParser(group);
  }
};

class Context : public ZynMessageContext {
 public:
  explicit Context(std::int32_t thread)
      : ZynMessageContext(1, ZynString(u"T"), thread, false, false, false, ZynGmtTimeStamp()) {}
};

// finalize builds the tree once; setBitStream replaces the bytes with a copy the message keeps,
// and the next finalize builds the tree from that copy.
TEST(ZynMessage, FinalizeBuildsTheTreeOnceAndSetBitStreamGivesTheMessageItsOwnCopy) {
  BytesFactory factory;
  BytesParser::refreshes = 0;
  ZynMessageGroup group;
  const std::uint8_t first[3] = {7, 8, 9};
  ZynMessage message(&group, nullptr, ZynMessageOptions(), ZynBuffer(first, 3),
                     ZynString(u"HostTestBytes"));
  message.finalize();
  message.finalize();
  EXPECT_EQ(BytesParser::refreshes, 1);
  EXPECT_EQ(test::dumpTree(message.rootElement()),
            "Bytes [01000000]\n"
            "  length [03000000] INTEGER=3\n"
            "  first [03000000] INTEGER=7\n"
            "  defaults [03000000] INTEGER=0\n");

  ZynDefaultProperties defaults;
  {
    std::vector<std::uint8_t> second = {42, 43};
    message.setBitStream(&defaults, ZynMessageOptions(), ZynBuffer(second.data(), 2),
                         ZynString(u"HostTestBytes"));
    second.assign(2, 0);  // the message read a copy
  }
  EXPECT_EQ(message.rootElement(), nullptr);
  message.finalize();
  EXPECT_EQ(BytesParser::refreshes, 2);
  EXPECT_EQ(test::dumpTree(message.rootElement()),
            "Bytes [01000000]\n"
            "  length [03000000] INTEGER=2\n"
            "  first [03000000] INTEGER=42\n"
            "  defaults [03000000] INTEGER=1\n");
}

TEST(ZynMessage, ThreadNumberIsTheContextsOrTheCallingThreads) {
  Context context(4711);
  ZynMessageGroup withContext(nullptr, &context);
  EXPECT_EQ(ZynMessage(&withContext).threadNumber(), 4711);

  ZynMessageGroup without;
  ZynMessage message(&without);
  EXPECT_EQ(message.threadNumber(), ZynOsQuery::getThreadId());
  std::int32_t other = 0;
  std::thread([&] { other = message.threadNumber(); }).join();
  EXPECT_NE(other, ZynOsQuery::getThreadId());
}

}  // namespace
