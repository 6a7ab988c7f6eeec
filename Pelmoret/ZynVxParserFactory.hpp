// ZynVxParserFactory: makes every parser of the library by class name for the host.
#pragma once

#include <vector>

#include "ZynParser.hpp"

class ZynVxParserFactory : public ZynParserFactory {
 public:
  ZynVxParserFactory();
  ~ZynVxParserFactory() override;

  void reportAllClasses(std::vector<ZynString>& classes, void* unused) override;
  // A new parser of the class on the group; the class name is compared exactly.
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override;
};

// The library's one factory.
extern "C" ZynParserFactory* woxGetVXParserFactory();
