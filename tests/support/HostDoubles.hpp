// Test doubles of host pieces: recording resources for the names the input node looks up, a
// scoped registration, an abend trap, a scoped reset of the database manager's record, and a
// node that records what reaches its "in" terminal, and a check of attribute tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZynAbend.hpp"
#include "ZynDataFlowNode.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynHostResources.hpp"
#include "ZynMessageAssembly.hpp"
#include "ZynResource.hpp"
#include "ZynThreads.hpp"

namespace test {

// Calls recorded from any thread.
template <class Call>
class CallRecord {
 public:
  void add(const Call& call) {
    std::lock_guard<std::mutex> lock(iMutex);
    iCalls.push_back(call);
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(iMutex);
    return iCalls;
  }

 private:
  mutable std::mutex iMutex;
  std::vector<Call> iCalls;
};

// One attribute value: what getAttribute answers after it, or (readBack null) the third insert
// of its refusal, a ZynConfigurationException WOX2211 with the inserts name, value, accepted.
// A refusal of another number, or with other inserts, gives its number, all its inserts and
// its text.
struct AttributeCase {
  const char16_t* name;
  const char16_t* value;
  const char16_t* readBack;
  const char* accepted;
  std::uint32_t number = 0;
  std::vector<std::string> inserts = {};
  const char* text = "Invalid attribute value";
};

// Sets each value in turn; checks the read-back, or the refusal and that nothing changed.
inline void expectAttributes(ZynResource& resource, const std::vector<AttributeCase>& cases) {
  for (const AttributeCase& c : cases) {
    const ZynString name(c.name);
    SCOPED_TRACE(name.toUtf8() + "=" + ZynString(c.value).toUtf8());
    const ZynString before = resource.getAttribute(name);
    if (c.readBack) {
      resource.setAttribute(name, ZynString(c.value));
      EXPECT_EQ(resource.getAttribute(name), ZynString(c.readBack));
      continue;
    }
    try {
      resource.setAttribute(name, ZynString(c.value));
      ADD_FAILURE() << "accepted";
    } catch (const ZynConfigurationException& refusal) {
      if (c.number) {
        EXPECT_EQ(refusal.number(), c.number);
        std::vector<std::string> inserts;
        for (const auto& insert : refusal.inserts()) inserts.push_back(insert.text);
        EXPECT_EQ(inserts, c.inserts);
        EXPECT_EQ(refusal.text(), c.text);
        EXPECT_EQ(resource.getAttribute(name), before);
        continue;
      }
      EXPECT_EQ(refusal.number(), ZynHostMessages::InvalidAttributeValue);
      ASSERT_EQ(refusal.inserts().size(), 3u);
      EXPECT_EQ(refusal.inserts()[0].text, name.toUtf8());
      EXPECT_EQ(refusal.inserts()[1].text, ZynString(c.value).toUtf8());
      EXPECT_EQ(refusal.inserts()[2].text, c.accepted);
    }
    EXPECT_EQ(resource.getAttribute(name), before);
  }
}

// Registers a resource with the resource manager for the life of the scope.
class ScopedResource {
 public:
  explicit ScopedResource(ZynResource& resource) : iResource(resource) {
    ZynResourceManager::resourceManager().registerResource(&iResource);
  }
  ~ScopedResource() { ZynResourceManager::resourceManager().unregisterResource(&iResource); }
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;

 private:
  ZynResource& iResource;
};

// "ComKovCciThreadManager" that records every notifyThreadState with the calling thread.
class RecordingCciThreadManager : public ZynCciThreadManager {
 public:
  struct Call {
    int first;
    int second;
    std::int32_t threadId;
  };
  void notifyThreadState(int first, int second) override {
    iCalls.add(Call{first, second, ZynOsQuery::getThreadId()});
  }
  std::vector<Call> calls() const { return iCalls.calls(); }

 private:
  CallRecord<Call> iCalls;
};

// "ComKovRV8Manager" that keeps the set of threads with a context and records the calls in
// order ('c' create, 'h' has); hasThreadContext throws a recoverable exception when told to, or
// answers that every thread has one.
class RecordingRv8Manager : public ZynRv8Manager {
 public:
  struct Call {
    char operation;
    std::int32_t threadId;
  };
  void createThreadContext(std::int32_t threadId) override {
    iCalls.add(Call{'c', threadId});
    std::lock_guard<std::mutex> lock(iMutex);
    iContexts.insert(threadId);
  }
  int hasThreadContext(std::int32_t threadId) override {
    iCalls.add(Call{'h', threadId});
    std::lock_guard<std::mutex> lock(iMutex);
    if (iThrowOnHas)
      throw ZYN_EXCEPTION(ZynRecoverableException, this, "RecordingRv8Manager::hasThreadContext",
                          zynMessageNumber(ZynSeverity::Error, 2331), "No context");
    return iEveryThreadHasOne || iContexts.count(threadId) ? 1 : 0;
  }
  void setThrowOnHas(bool value) {
    std::lock_guard<std::mutex> lock(iMutex);
    iThrowOnHas = value;
  }
  void setEveryThreadHasOne(bool value) {
    std::lock_guard<std::mutex> lock(iMutex);
    iEveryThreadHasOne = value;
  }
  std::vector<Call> calls() const { return iCalls.calls(); }

 private:
  CallRecord<Call> iCalls;
  mutable std::mutex iMutex;
  std::set<std::int32_t> iContexts;
  bool iThrowOnHas = false;
  bool iEveryThreadHasOne = false;
};

// Thrown by the abend trap. Not a std::exception, so no handler of host or standard
// exceptions on the way takes it for an ordinary failure.
struct AbendUnwind {
  ZynAbendCall call;
};

// For its life, an abend records the call and unwinds with AbendUnwind instead of ending the
// process.
class AbendTrap {
 public:
  AbendTrap()
      : iPrevious(ZynAbend::setHandler([this](const ZynAbendCall& call) {
          iCalls.add(call);
          throw AbendUnwind{call};
        })) {}
  ~AbendTrap() { ZynAbend::setHandler(std::move(iPrevious)); }
  AbendTrap(const AbendTrap&) = delete;
  AbendTrap& operator=(const AbendTrap&) = delete;

  std::vector<ZynAbendCall> calls() const { return iCalls.calls(); }

 private:
  CallRecord<ZynAbendCall> iCalls;
  ZynAbend::Handler iPrevious;
};

// The database manager with an empty record and no actions, at both ends of the scope.
class ScopedDatabaseManager {
 public:
  ScopedDatabaseManager() { ZynDatabaseManager::databaseManager().reset(); }
  ~ScopedDatabaseManager() { ZynDatabaseManager::databaseManager().reset(); }
  ScopedDatabaseManager(const ScopedDatabaseManager&) = delete;
  ScopedDatabaseManager& operator=(const ScopedDatabaseManager&) = delete;
  ZynDatabaseManager* operator->() const { return &ZynDatabaseManager::databaseManager(); }
};

// A node with one input terminal, "in", that records every evaluate (the message it was given
// and the thread) and then runs its action, which may throw to play a failing flow.
class RecordingNode : public ZynDataFlowNode {
 public:
  struct Call {
    const ZynMessage* message;
    const ZynDataFlowTerminal* terminal;
    std::int32_t threadId;
  };
  using Action = std::function<void(const ZynMessageAssembly&)>;

  explicit RecordingNode(const ZynString& name = ZynString(u"RecordingNode"),
                         ZynDataFlowManager* manager = nullptr)
      : ZynDataFlowNode(name, manager), iIn(ZynString(u"in"), ZynDataFlowTerminal::Input) {
    iIn.setDataFlowNode(this);
  }

  ZynDataFlowNode& evaluate(const ZynMessageAssembly& assembly,
                            const ZynDataFlowTerminal* terminal) override {
    iCalls.add(Call{&assembly.message(), terminal, ZynOsQuery::getThreadId()});
    Action action;
    {
      std::lock_guard<std::mutex> lock(iMutex);
      action = iAction;
    }
    if (action) action(assembly);
    return *this;
  }

  ZynDataFlowTerminal& in() { return iIn; }
  void setAction(Action action) {
    std::lock_guard<std::mutex> lock(iMutex);
    iAction = std::move(action);
  }
  std::vector<Call> calls() const { return iCalls.calls(); }

 private:
  ZynDataFlowTerminal iIn;
  CallRecord<Call> iCalls;
  std::mutex iMutex;
  Action iAction;
};

}  // namespace test
