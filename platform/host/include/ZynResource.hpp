// Resources: named objects of the host, some of whose attributes the host persists; and the log
// source that answers for an owner.
//
// Contract:
// - A resource has a name, by which the host finds it and which it answers as its log name.
// - ZynResource::List is an ordered list of name/value text pairs; addItem appends in call
//   order and duplicates are kept.
// - Attributes: a derived resource overrides setAttribute, getAttribute and reportAllAttributes,
//   handles its own names and passes every other name to its base. The base knows no names:
//   setAttribute throws a ZynConfigurationException WOX2211 "Invalid attribute value" with the
//   inserts name and value (through zynThrow); getAttribute answers the null string;
//   reportAllAttributes appends nothing. setAttribute answers the resource itself.
// - ZynPersistentResource adds the flag that says whether its attributes are persisted. The
//   store is one per process, in memory, keyed by resource name and attribute name; it outlives
//   resource objects (a new object of the same name finds what an earlier one stored), is
//   thread-safe, and is built on first use and never destroyed. A resource whose flag is false
//   neither stores nor loads anything.
// - persistAttribute(name, value) stores (replacing an earlier value); changeAttribute(name,
//   value) is how the host changes an attribute: setAttribute, then persistAttribute once it
//   has been accepted. persistedAttribute
//   answers the stored value, or the null string when there is none.
// - loadAllAttributesFromDatabase(list): for each attribute of the list, in order, that has a
//   stored value, calls the virtual setAttribute with it, so the derived resource validates it
//   (call it from the most derived constructor). A value refused with a ZynException of any
//   kind is skipped: an event-log warning item is written with the refusal's number and text
//   and the inserts resource name, attribute name, value and the refusal (nested); nothing is
//   thrown. Exceptions of other types pass through.
// - clearPersistentStore() empties the store; for tests.
// - reportResource(request, output, details, whole) is how the host asks a resource to report
//   on itself: the request is the element under the read cursor, the answer goes under the
//   write cursor's element. The base knows no entity by name and writes nothing for a request;
//   with whole true it writes the resource's own folder as the last child of the output's
//   element: a name element named after the resource holding every attribute of
//   reportAllAttributes (with values) as a name-value element with a character value, in list
//   order. details is the derived resource's to give a meaning. It answers the resource.
// - ZynParserFactoryResource is both a persistent resource and the factory interface of the
//   parser registry.
// - Threads: the persistent store is locked and may be used from any thread. Resource objects,
//   their lists and the log sources are not locked: each is used by one thread at a time (or
//   only read while no thread changes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynMessage.hpp"
#include "ZynParser.hpp"
#include "ZynString.hpp"

namespace ZynHostMessages {
constexpr std::uint32_t InvalidAttributeValue = zynMessageNumber(ZynSeverity::Error, 2211);
}  // namespace ZynHostMessages

class ZynNamedLogSource : public ZynLogSource {
 public:
  explicit ZynNamedLogSource(const ZynString& name) : iName(name) {}
  ZynString logName() const override { return iName; }
  const ZynString& name() const { return iName; }
  void setName(const ZynString& name) { iName = name; }

 private:
  ZynString iName;
};

// A log source that answers for an owner: its type, name and label are the owner's, or
// "Unknown" while it has none. A copy copies the owner.
class ZynOwnedLogSource : public ZynLogSource {
 public:
  ZynOwnedLogSource() = default;
  ZynOwnedLogSource(const ZynOwnedLogSource&) = default;
  ZynOwnedLogSource& operator=(const ZynOwnedLogSource&) = default;
  ~ZynOwnedLogSource() override = default;

  virtual void setOwner(const ZynNamedLogSource* owner) { iOwner = owner; }
  virtual const ZynNamedLogSource* owner() const { return iOwner; }

  ZynString logType() const override { return iOwner ? iOwner->logType() : ZynString(u"Unknown"); }
  ZynString logName() const override { return iOwner ? iOwner->logName() : ZynString(u"Unknown"); }
  ZynString logLabel() const override {
    return iOwner ? iOwner->logLabel() : ZynString(u"Unknown");
  }

 private:
  const ZynNamedLogSource* iOwner = nullptr;
};

class ZynResource : public ZynNamedLogSource {
 public:
  class List {
   public:
    struct Item {
      ZynString name;
      ZynString value;
    };
    using const_iterator = std::vector<Item>::const_iterator;

    List& addItem(const ZynString& name, const ZynString& value) {
      iItems.push_back(Item{name, value});
      return *this;
    }
    std::size_t size() const { return iItems.size(); }
    bool empty() const { return iItems.empty(); }
    const Item& operator[](std::size_t index) const { return iItems[index]; }
    const_iterator begin() const { return iItems.begin(); }
    const_iterator end() const { return iItems.end(); }
    void clear() { iItems.clear(); }

   private:
    std::vector<Item> iItems;
  };

  explicit ZynResource(const ZynString& name) : ZynNamedLogSource(name) {}
  ~ZynResource() override = default;

  virtual ZynResource& setAttribute(const ZynString& name, const ZynString& value);
  virtual ZynString getAttribute(const ZynString& name) const;
  // With withValues false the values appended are empty.
  virtual void reportAllAttributes(List& attributes, bool withValues) const;
  virtual ZynResource& reportResource(ZynMessage::ReadCursor& request,
                                      ZynMessage::WriteCursor& output, bool details, bool whole);
};

class ZynPersistentResource : public ZynResource {
 public:
  ZynPersistentResource(const ZynString& name, bool persistent)
      : ZynResource(name), iPersistent(persistent) {}
  bool isPersistent() const { return iPersistent; }

  void persistAttribute(const ZynString& name, const ZynString& value);
  // The host's change of an attribute: the virtual setAttribute validates and takes the value,
  // and only a value it accepts is persisted. A refusal passes to the caller.
  ZynResource& changeAttribute(const ZynString& name, const ZynString& value);
  ZynString persistedAttribute(const ZynString& name) const;
  void loadAllAttributesFromDatabase(const List& attributes);

  static void clearPersistentStore();

 private:
  bool iPersistent;
};

class ZynParserFactoryResource : public ZynPersistentResource, public ZynParserFactory {
 public:
  ZynParserFactoryResource(const ZynString& name, bool flag) : ZynPersistentResource(name, flag) {}
  ~ZynParserFactoryResource() override = default;
};

// Resources by name. resource(name) answers the resource registered under that name, or null
// when there is none; the caller casts it to the interface it expects. Registration is how
// the host (and a test) makes a resource known: under its name, replacing an earlier one of
// that name; the registry does not own it, and unregisterResource removes it only while it is
// the one registered. One per process, built on first use and never destroyed; thread-safe.
class ZynResourceManager {
 public:
  static ZynResourceManager& resourceManager();

  ZynResource* resource(const ZynString& name) const;
  void registerResource(ZynResource* resource);
  void unregisterResource(const ZynResource* resource);

  ZynResourceManager(const ZynResourceManager&) = delete;
  ZynResourceManager& operator=(const ZynResourceManager&) = delete;

 private:
  ZynResourceManager() = default;
};
