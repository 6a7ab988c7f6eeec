// Resources: named objects of the host, some of whose attributes the host persists.
//
// Contract (so far): a resource has a name, by which the host finds it and which it answers as
// its log name. ZynPersistentResource adds the flag that says whether its attributes are
// persisted. ZynParserFactoryResource is both a persistent resource and the factory interface of
// the parser registry.
#pragma once

#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynString.hpp"

class ZynNamedLogSource : public ZynLogSource {
 public:
  explicit ZynNamedLogSource(const ZynString& name) : iName(name) {}
  ZynString logName() const override { return iName; }
  const ZynString& name() const { return iName; }
  void setName(const ZynString& name) { iName = name; }

 private:
  ZynString iName;
};

class ZynResource : public ZynNamedLogSource {
 public:
  explicit ZynResource(const ZynString& name) : ZynNamedLogSource(name) {}
  ~ZynResource() override = default;
};

class ZynPersistentResource : public ZynResource {
 public:
  ZynPersistentResource(const ZynString& name, bool persistent)
      : ZynResource(name), iPersistent(persistent) {}
  bool isPersistent() const { return iPersistent; }

 private:
  bool iPersistent;
};

class ZynParserFactoryResource : public ZynPersistentResource, public ZynParserFactory {
 public:
  ZynParserFactoryResource(const ZynString& name, bool flag) : ZynPersistentResource(name, flag) {}
  ~ZynParserFactoryResource() override = default;
};
