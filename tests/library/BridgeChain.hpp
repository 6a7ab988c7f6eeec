// Whole messages that start with a bridge header: the host's root parser, under a class name of
// the tests' own, with its property branch bound to the first header's class; both bridge
// headers known to the registry while the chain lives.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "TestSupport.hpp"
#include "ZynHostParsers.hpp"
#include "ZynMessageGroup.hpp"
#include "ZynParser.hpp"
#include "ZynVxTbhParser.hpp"
#include "ZynVxkbhParser.hpp"

namespace test {

// The host's root and property parsers under a class name of the test's own.
template <class Host>
class Named : public Host {
 public:
  using Host::Host;
  const ZynString& parserGroupName() const override { return name(); }
  const ZynString& parserDomainName() const override { return name(); }
  const ZynString& parserClass() const override { return name(); }
  static const ZynString& name() {
    static const ZynString text(u"BridgeChain");
    return text;
  }
};

// Messages that start with a bridge header of the class given: its property branch is bound to
// it, and both bridge headers are known.
class BridgeChain : public ZynParserFactory {
 public:
  explicit BridgeChain(const ZynString& first) : iFirst(first) {
    ZynParserManager::parserManager().registerFactory(this);
  }
  ~BridgeChain() override { ZynParserManager::parserManager().unregisterFactory(this); }
  void reportAllClasses(std::vector<ZynString>& classes, void*) override {
    classes.push_back(ZynString(u"BridgeChainProperties"));
    classes.push_back(ZynVxkbhParser::className());
    classes.push_back(ZynVxtbhParser::className());
  }
  ZynParser* createMessage(const ZynString& name, ZynMessageGroup* group) override {
    if (name == ZynString(u"BridgeChainProperties"))
      return new Named<ZynPropertyParser>(group, iFirst);
    if (name == ZynVxkbhParser::className()) return new ZynVxkbhParser(group);
    if (name == ZynVxtbhParser::className()) return new ZynVxtbhParser(group);
    return nullptr;
  }

 private:
  ZynString iFirst;
};

struct Chain {
  Chain(const ZynString& first, std::vector<std::uint8_t> b, int encoding, int ccsid)
      : known(first),
        bytes(std::move(b)),
        root(&group, ZynString(u"BridgeChainProperties"), encoding, ccsid),
        encoding(encoding),
        ccsid(ccsid) {
    root.initialize();
    root.refreshElementsFromBitStream(
        nullptr, ZynMessageOptions(),
        ZynBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size())), encoding, ccsid);
  }
  std::vector<std::uint8_t> write() {
    ZynWriteBuffer out;
    root.refreshBitStreamFromElements(ZynMessageOptions(), out, root.rootElement(), encoding,
                                      ccsid);
    return test::bytesOf(out.view());
  }
  BridgeChain known;
  ZynMessageGroup group;
  std::vector<std::uint8_t> bytes;
  Named<ZynRootParser> root;
  int encoding, ccsid;
};

}  // namespace test
