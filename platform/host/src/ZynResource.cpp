/*
 * Keeps named resources findable through a registry and lets the persistent ones store attribute
 * values in a map that lives in memory for the life of the process. A changed attribute goes
 * through setAttribute first and then into the store, from which loadAllAttributesFromDatabase
 * applies it again to a resource of the same name. The store and the registry each have their own
 * mutex, held only while their map is used.
 */
#include "ZynResource.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace {

class PersistentStore {
 public:
  static PersistentStore& instance() {
    // Leaked: resources built or destroyed by statics may use it at load and at teardown.
    static PersistentStore* store = new PersistentStore();
    return *store;
  }

  void put(const ZynString& resource, const ZynString& name, const ZynString& value) {
    std::lock_guard<std::mutex> lock(iMutex);
    // Keyed by resource and attribute name together, so two resources can store the same attribute
    // apart. A later value replaces the earlier one.
    iValues[Key(resource, name)] = value;
  }

  // False when nothing is stored.
  bool get(const ZynString& resource, const ZynString& name, ZynString& value) const {
    std::lock_guard<std::mutex> lock(iMutex);
    auto found = iValues.find(Key(resource, name));
    if (found == iValues.end()) return false;
    value = found->second;
    return true;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(iMutex);
    iValues.clear();
  }

 private:
  using Key = std::pair<ZynString, ZynString>;
  mutable std::mutex iMutex;
  std::map<Key, ZynString> iValues;
};

// The resources registered by name.
struct Registry {
  std::mutex mutex;
  std::map<ZynString, ZynResource*> resources;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed, as the manager
  return *instance;
}

}  // namespace

// This base version accepts no attribute: every call ends in the exception, which carries the name
// and the value refused.
ZynResource& ZynResource::setAttribute(const ZynString& name, const ZynString& value) {
  ZynConfigurationException exception =
      ZYN_EXCEPTION(ZynConfigurationException, this, "ZynResource::setAttribute",
                    ZynHostMessages::InvalidAttributeValue, "Invalid attribute value");
  exception << name << value;
  zynThrow(exception);
}

ZynString ZynResource::getAttribute(const ZynString&) const {
  return ZynString();
}

void ZynResource::reportAllAttributes(List&, bool) const {}

ZynResource& ZynResource::reportResource(ZynMessage::ReadCursor&, ZynMessage::WriteCursor& output,
                                         bool, bool whole) {
  // Only a request for the whole resource writes anything.
  if (!whole) return *this;
  List attributes;
  reportAllAttributes(attributes, true);
  // The moves are made on a second cursor, not on output itself. The attributes become children of
  // the folder named after the resource.
  ZynMessage::WriteCursor folder(output);
  folder.moveToNewLastChild(ZynSyntaxElement::NameType, name());
  for (const List::Item& item : attributes) folder.createLastChild(item.name, ZynValue(item.value));
  return *this;
}

void ZynPersistentResource::persistAttribute(const ZynString& name, const ZynString& value) {
  if (!iPersistent) return;
  PersistentStore::instance().put(this->name(), name, value);
}

// The order matters: setAttribute throws on a value it refuses, so such a value does not reach the
// store.
ZynResource& ZynPersistentResource::changeAttribute(const ZynString& name, const ZynString& value) {
  setAttribute(name, value);
  persistAttribute(name, value);
  return *this;
}

ZynString ZynPersistentResource::persistedAttribute(const ZynString& name) const {
  ZynString value;
  // Nothing stored leaves value as it was built, so the caller gets a default string, the same
  // answer as for a resource that is not persistent.
  if (iPersistent) PersistentStore::instance().get(this->name(), name, value);
  return value;
}

// The list supplies only the names to look up; the values in it are not used. An attribute with
// nothing stored is skipped and keeps its present value.
void ZynPersistentResource::loadAllAttributesFromDatabase(const List& attributes) {
  if (!iPersistent) return;
  for (const List::Item& attribute : attributes) {
    ZynString value;
    if (!PersistentStore::instance().get(this->name(), attribute.name, value)) continue;
    try {
      setAttribute(attribute.name, value);
    } catch (const ZynException& refusal) {
      // A refused stored value must not stop the resource from being built.
      ZynLog::event(ZynLogKind::EventWarning, this, __FILE__, __LINE__,
                    "ZynPersistentResource::loadAllAttributesFromDatabase", refusal.number(),
                    refusal.text().c_str())
          << this->name() << attribute.name << value << refusal;
    }
  }
}

void ZynPersistentResource::clearPersistentStore() {
  PersistentStore::instance().clear();
}

ZynResourceManager& ZynResourceManager::resourceManager() {
  // Leaked: resources may be looked up and unregistered by statics at teardown.
  static ZynResourceManager* manager = new ZynResourceManager();
  return *manager;
}

// The mutex covers the lookup, not the resource returned: whoever owns it must keep it alive while
// the pointer is in use.
ZynResource* ZynResourceManager::resource(const ZynString& name) const {
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto found = registry().resources.find(name);
  return found == registry().resources.end() ? nullptr : found->second;
}

void ZynResourceManager::registerResource(ZynResource* resource) {
  if (resource == nullptr) return;
  std::lock_guard<std::mutex> lock(registry().mutex);
  // The registry holds a plain pointer and does not own it. A second resource of the same name
  // takes over the entry.
  registry().resources[resource->name()] = resource;
}

// The entry goes only if it still points to this resource. If A and then B register under one
// name, unregistering A leaves B in place. The entry is found by name, so the name must be the one
// used to register.
void ZynResourceManager::unregisterResource(const ZynResource* resource) {
  if (resource == nullptr) return;
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto found = registry().resources.find(resource->name());
  if (found != registry().resources.end() && found->second == resource)
    registry().resources.erase(found);
}
