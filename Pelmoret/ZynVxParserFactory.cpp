#include "ZynVxParserFactory.hpp"

#include "ZynVxPropertyParser.hpp"
#include "ZynVxRootParser.hpp"
#include "ZynVxWihParser.hpp"
#include "ZynVxmdParser.hpp"

namespace {
struct Maker {
  ZynString (*className)();
  ZynParser* (*make)(ZynMessageGroup*);
};
template <class P>
ZynParser* make(ZynMessageGroup* group) {
  return new P(group);
}
ZynString upperRootName() {
  return ZynString(u"VXROOT");
}

const Maker kMakers[] = {
    {&ZynVxRootParser::className, &make<ZynVxRootParser>},
    {&upperRootName, &make<ZynVxRootParser>},
    {&ZynVxPropertyParser::className, &make<ZynVxPropertyParser>},
    {&ZynVxmdParser::className, &make<ZynVxmdParser>},
    {&ZynVxwihParser::className, &make<ZynVxwihParser>},
};
}  // namespace

ZynVxParserFactory::ZynVxParserFactory() = default;
ZynVxParserFactory::~ZynVxParserFactory() = default;

void ZynVxParserFactory::reportAllClasses(std::vector<ZynString>& classes, void*) {
  ZynTraceScope trace("ZynVxParserFactory::reportAllClasses");
  for (const Maker& maker : kMakers) classes.push_back(maker.className());
}

ZynParser* ZynVxParserFactory::createMessage(const ZynString& className, ZynMessageGroup* group) {
  ZynTraceScope trace("ZynVxParserFactory::createMessage", className);
  for (const Maker& maker : kMakers)
    if (maker.className() == className) return maker.make(group);
  return nullptr;
}

ZynParserFactory* woxGetVXParserFactory() {
  static ZynVxParserFactory factory;
  return &factory;
}
