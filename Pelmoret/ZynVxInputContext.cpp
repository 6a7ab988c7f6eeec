// The input node's work item and its per-thread reader contexts.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "ZynConverter.hpp"
#include "ZynDatabaseManager.hpp"
#include "ZynException.hpp"
#include "ZynHostResources.hpp"
#include "ZynLog.hpp"
#include "ZynThreads.hpp"
#include "ZynVxInputNode.hpp"
#include "ZynVxMessages.hpp"
#include "ZynVxReaderState.hpp"

namespace {

using Guard = ZynSemaphoreBase::Semaphore;

// The last non-empty part of a label between '.' characters; the whole label without one.
std::string lastLabelPart(const std::string& label) {
  std::string last;
  std::size_t start = 0;
  while (start <= label.size()) {
    std::size_t end = label.find('.', start);
    if (end == std::string::npos) end = label.size();
    if (end > start) last = label.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace

int ZynVxInputNode::Parameters::run(ZynOsThread& thread) {
  // The pool never deletes an item: this one goes on every path out of run, exceptions
  // included, after the exit trace.
  std::unique_ptr<Parameters> self(this);
  ZynTraceScope trace("ZynVxInputNode::Thread::run");
  if (iNode) iNode->readQueue(thread);
  return 0;
}

ZynVxInputNode::Context::Context(const ZynNamedLogSource* owner)
    : ZynNamedLogSource(ZynString(u"Unknown")),
      iOwner(owner),
      iMessageGroup(this, &iMessageContext),
      iBuffer(this, 4096, sizeof(VXMD)),
      iSemaphore(ZynString(u"Thread context semaphore"), 1, 1) {}

ZynVxInputNode::Context::~Context() = default;

ZynMessage& ZynVxInputNode::Context::KeptTree::fresh() {
  if (iMessage && asBuilt()) return *iMessage;
  iMessage.reset();
  iMessage.emplace(iGroup);
  return *iMessage;
}

bool ZynVxInputNode::Context::KeptTree::asBuilt() const {
  return iMessage->isEmptyAsBuilt();
}

ZynNamedLogSource& ZynVxInputNode::Context::setOwner(const ZynNamedLogSource* owner) {
  iOwner = owner;
  return *this;
}

ZynString ZynVxInputNode::Context::logType() const {
  return iOwner ? iOwner->logType() : ZynString(u"Unknown");
}

ZynString ZynVxInputNode::Context::logName() const {
  return iOwner ? iOwner->logName() : ZynString(u"Unknown");
}

ZynString ZynVxInputNode::Context::logLabel() const {
  return iOwner ? iOwner->logLabel() : ZynString(u"Unknown");
}

ZynVxInputNode::ContextOwner::ContextOwner(Context* context, const ZynNamedLogSource* owner)
    : iContext(context) {
  iContext->setOwner(owner);
}

ZynVxInputNode::ContextOwner::~ContextOwner() {
  iContext->setOwner(nullptr);
}

// Built on first use, so that they are there for any static object that needs them at load.
ZynVxInputNode::ContextList& ZynVxInputNode::contextList() {
  static ContextList list;
  return list;
}

ZynSemaphore& ZynVxInputNode::contextListSemaphore() {
  static ZynSemaphore semaphore(ZynString(u"VX Context List semaphore"), 1, 1);
  return semaphore;
}

ZynSemaphore& ZynVxInputNode::dispatchListSemaphore() {
  static ZynSemaphore semaphore(ZynString(u"VX Dispatch List semaphore"), 1, 1);
  return semaphore;
}

bool ZynVxInputNode::waitForLeftSide(ZynAsymetricMutex::LeftMutex& left) const {
  for (;;) {
    const int result = left.lock(1000);
    if (iTerminating) return false;
    if (result != ZynAsymetricMutex::LeftMutex::TimedOut &&
        result != ZynAsymetricMutex::LeftMutex::Failed)
      return true;
  }
}

ZynVxInputNode::Context* ZynVxInputNode::readerContext(ZynOsThread& thread) {
  Guard guard(contextListSemaphore());
  ContextList& list = contextList();
  auto found = list.find(thread.id());
  if (found == list.end()) {
    guard.unlock();
    // A new thread's reader waits until the node lets readers in before it makes its Context.
    ZynAsymetricMutex::LeftMutex left(iReaderLock, ZynAsymetricMutex::LeftMutex::Unlocked, -1);
    if (!waitForLeftSide(left)) return nullptr;
    Context* context = new (std::nothrow) Context(this);
    if (!context)
      zynThrow(ZYN_EXCEPTION(ZynFatalException, this, "ZynVxInputNode::readQueue",
                             ZynVxMessages::ContextCreateFailed, "Failed to create context"));
    left.unlock();
    guard.lock();
    list.emplace(thread.id(), context);
    found = list.find(thread.id());
    if (found == list.end())
      zynThrow(ZYN_EXCEPTION(ZynFatalException, this, "ZynVxInputNode::readQueue",
                             ZynVxMessages::ContextInsertFailed, "Failed to insert context"));
    prepareDatabaseWork(thread);
  }
  return found->second;
}

// A new reader thread's database context and the database environment; under the context-list
// guard, once for the thread, like its Context.
void ZynVxInputNode::prepareDatabaseWork(ZynOsThread& thread) {
  if (auto* contexts = dynamic_cast<ZynRv8Manager*>(ZynResourceManager::resourceManager().resource(
          ZynString(ZynRv8Manager::iResourceName)))) {
    int has = 0;
    try {
      has = contexts->hasThreadContext(thread.id());
    } catch (const ZynRecoverableException&) {
      has = 0;  // taken as none
    }
    if (!has) {
      contexts->createThreadContext(thread.id());
      ZynLog::trace("Resource ComKovRV8Manager existed; context created");
    } else {
      ZynLog::trace("Resource ComKovRV8Manager existed; context NOT created");
    }
  }
  try {
    ZynDatabaseManager::databaseManager().establishEnvironment();
  } catch (const ZynDatabaseException&) {
    ZynLog::trace("Failed to establish ODBC environment in ZynVxInputNode::readQueue");
  }
}

void ZynVxInputNode::readSerializationToken() {
  const std::string name =
      "NESK_SERIALIZE_" +
      ZynConverter::unicodeToLocal(ZynStartParameters::startParameters().executionGroupLabel()) +
      "_" +
      lastLabelPart(ZynConverter::unicodeToLocal(dataFlowManager() ? dataFlowManager()->label()
                                                                   : ZynString(u""))) +
      "_" + ZynConverter::unicodeToLocal(label());
  ZynLog::trace("Looking for environment variable name ") << name;
  const char* value = std::getenv(name.c_str());
  if (!value) return;
  ZynLog::trace("Environment variable found and set to ") << value;
  try {
    setAttribute(iSerializationTokenName, ZynConverter::localToUnicode(value));
  } catch (const ZynConfigurationException&) {
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxInputNode::readQueue",
                           ZynVxMessages::InvalidAttributeValue, "Invalid attribute value")
             << "Serialization Token" << value
             << "Token must not start with 'VX' and the maximum size is 128 bytes");
  }
}

void ZynVxInputNode::threadCleanup(int) {
  const std::int32_t id = ZynOsQuery::getThreadId();
  Context* context = nullptr;
  {
    Guard guard(contextListSemaphore());
    auto found = contextList().find(id);
    if (found == contextList().end()) return;
    context = found->second;
  }
  // Whatever the thread still had in ordered dispatch goes first, so that nobody waits for a
  // thread that is gone, nor is woken through a Context that is.
  leaveDispatch(*context);
  {
    Guard guard(contextListSemaphore());
    contextList().erase(id);
  }
  delete context;
}
