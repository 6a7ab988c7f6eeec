// ZynVxParserFactory: the one object through which the host learns the library's parsers: their
// class names, the named constants for flow expressions, and a new parser for a class name.
#pragma once

#include <vector>

#include "ZynResource.hpp"

class ZynVxParserFactory : public ZynParserFactoryResource {
 public:
  ZynVxParserFactory();
  ~ZynVxParserFactory() override;

  // Appends the 15 class names, in the report's own order.
  void reportAllClasses(std::vector<ZynString>& classes, void* unused) override;
  // Appends the factory's own 24 constants, then the 1,487 of the seven tables below.
  void reportAllConstants(std::vector<ConstantEntry>& constants, void* unused) override;
  // A new parser of the class on the group, or null; names are compared whole and exactly.
  ZynParser* createMessage(const ZynString& className, ZynMessageGroup* group) override;

  // The named-constant tables, in the order reportAllConstants calls them; each appends its
  // fixed rows to the end of the list and reads nothing else (the second argument is unused).
  void addOptionAndDescriptorConstants(std::vector<ConstantEntry>& constants, void* unused);
  void addFormatAndObjectConstants(std::vector<ConstantEntry>& constants, void* unused);
  void addAttributeSelectorConstants(std::vector<ConstantEntry>& constants, void* unused);
  void addReasonCodeConstants(std::vector<ConstantEntry>& constants, void* unused);
  void addCommandConstants(std::vector<ConstantEntry>& constants, void* unused);
  void addCommandParameterConstants(std::vector<ConstantEntry>& constants, void* unused);
  void addPublishAndSapLinkConstants(std::vector<ConstantEntry>& constants, void* unused);
};

// The library's factory, the same object on every call.
extern "C" ZynParserFactoryResource* woxGetVXParserFactory();
