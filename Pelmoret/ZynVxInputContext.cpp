// The input node's work item, its per-thread reader contexts and ordered dispatch.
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

[[noreturn]] void inconsistent(const char* function, const char* text, const char* insert) {
  zynThrow(
      ZYN_EXCEPTION(ZynFatalException, nullptr, function, ZynVxMessages::DispatchInconsistent, text)
      << insert);
}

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

// A count of work under way that others wait to see end.
class WorkCount {
 public:
  void begin() {
    std::lock_guard<std::mutex> lock(iMutex);
    ++iCount;
  }
  void end() {
    std::lock_guard<std::mutex> lock(iMutex);
    if (--iCount == 0) iNone.notify_all();
  }
  bool any() {
    std::lock_guard<std::mutex> lock(iMutex);
    return iCount != 0;
  }
  void waitForNone() {
    std::unique_lock<std::mutex> lock(iMutex);
    iNone.wait(lock, [this] { return iCount == 0; });
  }

 private:
  std::mutex iMutex;
  std::condition_variable iNone;
  int iCount = 0;
};

// Work on the dispatch list (a turn handed on, a place kept or given up) goes before the next
// get: a get holds the dispatch guard for up to its wait interval, and readers that get again
// at once would otherwise keep the guard from the reader that is to hand its key on.
class ListWork {
 public:
  ListWork() { count().begin(); }
  ~ListWork() { count().end(); }
  ListWork(const ListWork&) = delete;
  ListWork& operator=(const ListWork&) = delete;
  // Takes the guard for list work.
  static void lock(Guard& guard) {
    if (guard.held()) return;
    ListWork work;
    guard.lock();
  }
  static bool any() { return count().any(); }
  static void waitForNone() { count().waitForNone(); }

 private:
  static WorkCount& count() {
    static WorkCount c;
    return c;
  }
};

// Readers told to give their messages back when a kept place ended, until each has backed its
// message out: a get meanwhile would find the later messages of their key before theirs, which
// are still in their units of work. Counted under the dispatch guard, ended without it.
WorkCount& backOffs() {
  static WorkCount c;
  return c;
}

}  // namespace

void ZynVxInputNode::lockForGet(Guard& guard, bool urgent) {
  for (;;) {
    if (!guard.held()) {
      if (urgent) {
        ListWork::lock(guard);
      } else {
        ListWork::waitForNone();
        guard.lock();
      }
    }
    // None can begin while the guard is held; those under way need it to see their turn.
    if (!backOffs().any()) return;
    guard.unlock();
    backOffs().waitForNone();
  }
}

void ZynVxInputNode::backedOff() {
  backOffs().end();
}

void ZynVxInputNode::giveWayToListWork(Guard& guard) {
  if (!guard.held() || !ListWork::any()) return;
  guard.unlock();
  lockForGet(guard);
}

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

ZynVxInputNode::DispatchList& ZynVxInputNode::dispatchList() {
  static DispatchList list;
  return list;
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

bool ZynVxInputNode::dispatchKey(const VXMD& md, ZynString& key) const {
  if (iOrderMode == OrderByUserId) {
    key = ZynConverter::localToUnicode(
        md.UserIdentifier,
        static_cast<std::int32_t>(strnlen(md.UserIdentifier, sizeof md.UserIdentifier)));
    return true;
  }
  if (iOrderMode != OrderByCorrelId) return false;
  bool any = false;
  for (std::size_t i = 0; i < sizeof md.CorrelId; ++i)
    any = any || (md.CorrelId[i] & iCorrelIdMask[i]) != 0;
  // The mask only selects the messages that take part; the key is the whole CorrelId.
  if (any) key = convertBinaryToHexString(md.CorrelId, sizeof md.CorrelId);
  return any;
}

ZynVxInputNode::Context& ZynVxInputNode::contextOfThread(const ZynOsThread* thread,
                                                         const char* function) {
  Guard guard(contextListSemaphore());
  const ContextList& list = contextList();
  auto found = list.find(thread->id());
  if (found == list.end())
    inconsistent(function, "Internal thread context could not be found",
                 "Thread context could not be located");
  return *found->second;
}

ZynVxInputNode::Context& ZynVxInputNode::frontContext(const DispatchQueue& queue,
                                                      const char* function) {
  return contextOfThread(queue.front(), function);
}

ZynVxInputNode::KeptPlaces& ZynVxInputNode::keptPlaces() {
  static KeptPlaces places;
  return places;
}

std::atomic<int>& ZynVxInputNode::waitingReaders() {
  static std::atomic<int> count{0};
  return count;
}

bool ZynVxInputNode::contended() {
  return waitingReaders() > 0 || !keptPlaces().empty();
}

namespace {

// Takes the front entry off a key's queue and wakes the next reader, or forgets the key when
// none is left; under the dispatch-list semaphore.
template <class List, class Places, class Wake>
void popFront(List& list, typename List::iterator entry, const Places& places, Wake wakeFront) {
  auto* queue = entry->second;
  queue->pop_front();
  if (!queue->empty()) {
    // A place kept ahead of the new front holds it back: it waits on.
    if (places.count(entry->first) == 0) wakeFront(*queue);
    return;
  }
  list.erase(entry);
  delete queue;
}

}  // namespace

void ZynVxInputNode::leaveQueue(DispatchList::iterator entry, Context& context,
                                const char* function) {
  context.iQueued = false;
  context.iQueuedThread = nullptr;
  popFront(dispatchList(), entry, keptPlaces(), [function](const DispatchQueue& queue) {
    wake(frontContext(queue, function), Context::Go);
  });
}

void ZynVxInputNode::holdKey(Context& context, const ZynString& key,
                             const MessageErrorList& message) const {
  context.iHeld.push_back(
      Context::Held{key, {message}, context.iQueuedQueue, this, context.iQueuedThread});
  // Its entry stays at the front; it no longer waits or runs under it.
  context.iQueued = false;
  context.iQueuedThread = nullptr;
}

void ZynVxInputNode::releaseHeld(Context& context) {
  static const char* const kFunction = "ZynVxInputNode::dispatchThread";
  DispatchList& list = dispatchList();
  for (const Context::Held& held : context.iHeld) {
    auto found = list.find(held.key);
    if (found == list.end() || found->second->front() != held.thread) continue;
    popFront(list, found, keptPlaces(),
             [](const DispatchQueue& queue) { wake(frontContext(queue, kFunction), Context::Go); });
  }
  context.iHeld.clear();
}

void ZynVxInputNode::heldToPlaces(Context& context) {
  DispatchList& list = dispatchList();
  for (const Context::Held& held : context.iHeld) {
    auto found = list.find(held.key);
    if (found == list.end() || found->second->front() != held.thread) continue;
    held.node->keepFrontPlace(found, context, held.messages, held.queue);
  }
  context.iHeld.clear();
}

ZynVxInputNode::Context::Held* ZynVxInputNode::heldKey(Context& context, const ZynString& key) {
  for (Context::Held& held : context.iHeld)
    if (held.key == key) return &held;
  return nullptr;
}

void ZynVxInputNode::eraseKeptPlace(KeptPlaces::iterator place) {
  if (Context* holder = place->second.holder) --holder->iKeptCount;
  keptPlaces().erase(place);
}

void ZynVxInputNode::endPlacesOf(Context& context, bool backOff) {
  if (context.iKeptCount == 0) return;
  KeptPlaces& places = keptPlaces();
  for (auto place = places.begin(); place != places.end();) {
    if (place->second.holder != &context) {
      ++place;
      continue;
    }
    const ZynString key = place->first;
    endKeptPlace(place, backOff);
    place = places.upper_bound(key);
  }
}

void ZynVxInputNode::leaveQueueEntry(Context& context) {
  if (!context.iQueued) return;
  DispatchList& list = dispatchList();
  auto found = list.find(context.iQueuedKey);
  if (found != list.end()) {
    DispatchQueue& queue = *found->second;
    if (!queue.empty() && queue.front() == context.iQueuedThread) {
      leaveQueue(found, context, "ZynVxInputNode::leaveDispatch");
      return;
    }
    for (auto entry = queue.begin(); entry != queue.end(); ++entry)
      if (*entry == context.iQueuedThread) {
        queue.erase(entry);
        break;
      }
  }
  context.iQueued = false;
  context.iQueuedThread = nullptr;
}

void ZynVxInputNode::wake(Context& context, int turn) {
  context.iTurn = turn;
  context.iSemaphore.release();
}

void ZynVxInputNode::endKeptPlace(KeptPlaces::iterator place, bool backOff) {
  static const char* const kFunction = "ZynVxInputNode::waitForDispatch";
  const ZynString key = place->first;
  const ZynString queueName = place->second.queue;
  eraseKeptPlace(place);
  auto found = dispatchList().find(key);
  if (found == dispatchList().end()) return;
  DispatchQueue& queue = *found->second;
  // The readers behind it whose messages came from its queue and can go back to it leave the
  // queue; the front of the others goes on.
  if (backOff)
    for (auto entry = queue.begin(); entry != queue.end();) {
      Context& waiter = contextOfThread(*entry, kFunction);
      // One already given its turn is not waiting any more: it has its message in hand.
      if (!waiter.iMayBackOff || waiter.iQueuedQueue != queueName ||
          waiter.iTurn != Context::Waiting) {
        ++entry;
        continue;
      }
      entry = queue.erase(entry);
      waiter.iQueued = false;
      waiter.iQueuedThread = nullptr;
      backOffs().begin();
      wake(waiter, Context::BackOff);
    }
  if (queue.empty()) {
    delete found->second;
    dispatchList().erase(found);
    return;
  }
  wake(frontContext(queue, kFunction), Context::Go);
}

void ZynVxInputNode::dropKeptPlace(Context& context) {
  endPlacesOf(context, true);
  leaveQueueEntry(context);
}

void ZynVxInputNode::keptMessageGone(Context& context) {
  endPlacesOf(context, false);
}

bool ZynVxInputNode::waitForDispatch(Context& context, const ZynString& key, ZynOsThread& thread,
                                     Guard& guard, const DispatchTurn* turn) {
  // How long a reader behind another waits before it looks again at what it waits for.
  static constexpr std::int32_t kLookAgainMs = 100;
  ZynTraceScope trace("ZynVxInputNode::waitForDispatch", key);
  guard.lock();
  DispatchList& list = dispatchList();
  KeptPlaces& places = keptPlaces();
  auto kept = places.find(key);
  // Which of the place's messages it is, if any.
  std::size_t keptIndex = kept == places.end() ? 0 : kept->second.messages.size();
  if (turn && turn->md && kept != places.end())
    for (std::size_t i = 0; i < kept->second.messages.size(); ++i)
      if (kept->second.messages[i].sameMessage(*turn->md)) {
        keptIndex = i;
        break;
      }
  const bool keptMessage = kept != places.end() && keptIndex < kept->second.messages.size();
  // A reader that moves on to another message no longer comes for the ones it kept places
  // for: the places end, and the readers behind them that can give their messages back do so.
  if (context.iKeptCount > 0 && !(keptMessage && kept->second.holder == &context))
    dropKeptPlace(context);
  // A key its unit of work holds already is its own: nobody waits behind it, or the reader
  // would have committed before its get.
  if (heldKey(context, key)) {
    guard.unlock();
    return true;
  }
  leaveQueueEntry(context);  // an entry left from an earlier turn
  kept = places.find(key);
  auto found = list.find(key);
  if (found == list.end()) found = list.emplace(key, new DispatchQueue).first;
  bool tookPlace = false, runsAtOnce = false;
  if (kept != places.end() && keptMessage) {
    // A message the place was kept for, got again by whichever reader: the place is this
    // reader's turn, right after the reader that got an earlier one, if that one still runs.
    // It holds the later ones of the key back until theirs come again too.
    DispatchQueue& waiting = *found->second;
    const bool behindTaker =
        kept->second.taker && !waiting.empty() && waiting.front() == kept->second.taker;
    std::vector<MessageErrorList>& messages = kept->second.messages;
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(keptIndex) + 1);
    if (messages.empty())
      eraseKeptPlace(kept);
    else
      kept->second.taker = &thread;
    if (behindTaker)
      waiting.insert(waiting.begin() + 1, &thread);
    else
      waiting.push_front(&thread);
    tookPlace = true;
    runsAtOnce = !behindTaker;
  } else {
    found->second->push_back(&thread);
  }
  context.iQueued = true;
  context.iQueuedKey = key;
  context.iQueuedThread = &thread;
  context.iQueuedQueue = turn ? turn->queue : ZynString(u"");
  context.iMayBackOff = turn && turn->mayBackOff;
  context.iQueuedForMessage = turn && turn->md;
  if (context.iQueuedForMessage) context.iQueuedMd = *turn->md;
  // One that runs at once is no waiter that a place's end could send back.
  context.iTurn = runsAtOnce ? Context::Go : Context::Waiting;
  // Taken while the guard is held, so a release by the reader ahead is not lost.
  context.iSemaphore.acquire();
  bool counted = false;
  for (;;) {
    if (context.iTurn == Context::BackOff) break;
    found = list.find(key);
    kept = places.find(key);
    if ((kept == places.end() || tookPlace) &&
        &frontContext(*found->second, "ZynVxInputNode::waitForDispatch") == &context)
      break;
    // Counted under the guard, so that the next reader's get sees it.
    if (!counted) {
      ++waitingReaders();
      counted = true;
    }
    // A place kept for a node that no longer lets its readers in serves nobody until the node
    // runs again: the kept message is got again first then, the readers behind the place
    // meanwhile give theirs back or go on.
    if (kept != places.end() && !kept->second.node->admitsReaders()) {
      endKeptPlace(kept, true);
      continue;
    }
    guard.unlock();
    // Woken with its turn decided, it goes on without the guard, which a reader processing a
    // message without a key may hold for long; otherwise it looks again under the guard.
    context.iSemaphore.acquire(kLookAgainMs);
    if (context.iTurn != Context::Waiting) break;
    ListWork::lock(guard);
  }
  if (counted) --waitingReaders();
  const bool go = context.iTurn != Context::BackOff;
  context.iSemaphore.release();
  guard.unlock();
  return go;
}

void ZynVxInputNode::dispatchThread(Context& context, const ZynString& key, bool mustBePresent) {
  static const char* const kFunction = "ZynVxInputNode::dispatchThread";
  ZynTraceScope trace(kFunction, key, mustBePresent);
  Guard guard(dispatchListSemaphore(), false);
  ListWork::lock(guard);
  DispatchList& list = dispatchList();
  auto found = list.find(key);
  if (found == list.end()) {
    if (!mustBePresent) return;
    inconsistent(kFunction, "Could not find user in process queue",
                 "Unable to find user in dispatch list");
  }
  // An exception path may call for a key under which the reader never queued: nothing is its.
  if (!mustBePresent && !(context.iQueued && context.iQueuedKey == key)) return;
  if (&frontContext(*found->second, kFunction) != &context)
    inconsistent(kFunction, "Executing thread was not marked as the active thread",
                 "Currently executing thread not marked as active");
  leaveQueue(found, context, kFunction);
}

void ZynVxInputNode::keepPlace(Reader& reader) {
  Context::Held* held = reader.keyed ? heldKey(reader.context, reader.key) : nullptr;
  if (held) {
    // Its key held already: the message goes back with the earlier ones of its key, after them.
    if (reader.currentInUnit) held->messages.push_back(reader.unitMessages.back());
  } else if (reader.keyed) {
    if (!reader.transactional) {
      dispatchThread(reader.context, reader.key, false);
    } else {
      // Under the pass's own guard: no path takes the semaphore twice.
      std::optional<Guard> own;
      Guard& guard =
          reader.dispatch ? *reader.dispatch : own.emplace(dispatchListSemaphore(), false);
      const bool held = guard.held();
      ListWork::lock(guard);
      keepPlace(reader.context, reader.key, reader.descriptor(), iQueueName);
      if (!held) guard.unlock();
    }
  }
  // The message in hand failed; the others of the unit of work went back with it.
  unitEnded(reader, false, reader.gotMessage);
}

void ZynVxInputNode::finishTurn(Reader& reader, bool mustBePresent) {
  if (!reader.keyed) return;
  Context& context = reader.context;
  // A key held already stays held; a message got under syncpoint joins its messages.
  if (Context::Held* held = heldKey(context, reader.key)) {
    if (reader.currentInUnit) held->messages.push_back(reader.unitMessages.back());
    return;
  }
  if (reader.currentInUnit)
    holdKey(context, reader.key, reader.unitMessages.back());
  else
    dispatchThread(context, reader.key, mustBePresent);
}

void ZynVxInputNode::unitEnded(Reader& reader, bool committed, bool currentFailed) {
  std::vector<MessageErrorList>& messages = reader.unitMessages;
  if (committed) {
    forgetGiveBacks(messages);
  } else {
    const std::size_t failed =
        currentFailed && reader.currentInUnit ? messages.size() - 1 : messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (i != failed) recordGiveBack(messages[i]);
  }
  messages.clear();
  reader.currentInUnit = false;
  Context& context = reader.context;
  if (!context.holdsKeys()) return;
  std::optional<Guard> own;
  Guard& guard = reader.dispatch ? *reader.dispatch : own.emplace(dispatchListSemaphore(), false);
  const bool held = guard.held();
  ListWork::lock(guard);
  if (committed)
    releaseHeld(context);
  else
    heldToPlaces(context);
  if (!held) guard.unlock();
}

void ZynVxInputNode::keepPlace(Context& context, const ZynString& key, const VXMD& md,
                               const ZynString& queue) const {
  DispatchList& list = dispatchList();
  auto found = list.find(key);
  const bool front = context.iQueued && context.iQueuedKey == key && found != list.end() &&
                     found->second->front() == context.iQueuedThread;
  if (!front) {
    leaveQueueEntry(context);
    return;
  }
  context.iQueued = false;
  context.iQueuedThread = nullptr;
  keepFrontPlace(found, context, {MessageErrorList(&md, 0)}, queue);
}

void ZynVxInputNode::keepFrontPlace(DispatchList::iterator found, Context& context,
                                    const std::vector<MessageErrorList>& messages,
                                    const ZynString& queue) const {
  DispatchQueue& waiting = *found->second;
  const ZynString key = found->first;
  waiting.pop_front();
  KeptPlaces& places = keptPlaces();
  auto place = places.find(key);
  if (place != places.end()) {
    // It had taken the place for an earlier message, whose later ones still hold it: its own
    // come first again. The place is its now.
    std::vector<MessageErrorList>& kept = place->second.messages;
    kept.insert(kept.begin(), messages.begin(), messages.end());
    if (place->second.holder != &context) {
      if (Context* holder = place->second.holder) --holder->iKeptCount;
      place->second.holder = &context;
      ++context.iKeptCount;
    }
  } else {
    std::vector<MessageErrorList> later(messages);
    // A reader may have got the first message again between the back-out and now, and wait
    // behind this entry: the turn is its at once, and the place holds the later ones.
    for (auto entry = waiting.begin(); entry != waiting.end(); ++entry) {
      Context& waiter = contextOfThread(*entry, "ZynVxInputNode::keepPlace");
      if (!waiter.iQueuedForMessage || !later.front().sameMessage(waiter.iQueuedMd)) continue;
      ZynOsThread* thread = *entry;
      waiting.erase(entry);
      waiting.push_front(thread);
      wake(waiter, Context::Go);
      later.erase(later.begin());
      break;
    }
    if (!later.empty()) {
      const ZynOsThread* taker = later.size() < messages.size() ? waiting.front() : nullptr;
      places.emplace(key, KeptPlace{std::move(later), queue, this, &context, taker});
      ++context.iKeptCount;
    }
  }
  if (waiting.empty()) {
    delete found->second;
    dispatchList().erase(found);
  }
}

bool ZynVxInputNode::takeTurn(Reader& reader) {
  Context& context = reader.context;
  reader.keyed = dispatchKey(reader.descriptor(), reader.key);
  if (!reader.keyed) {
    // Processed under the guard that the get took: a place kept is given up under it too.
    dropKeptPlace(context);
    return true;
  }
  const DispatchTurn turn{&reader.descriptor(), iQueueName, reader.transactional};
  if (waitForDispatch(context, reader.key, reader.thread, *reader.dispatch, &turn)) return true;
  // Its message goes back behind the one the place was kept for; the next get waits for that.
  struct Ended {
    ~Ended() { backedOff(); }
  } ended;
  reader.keyed = false;
  backOutUnitOfWork(reader.qmh(), reader.inUnitOfWork);
  reader.pending = 0;
  reader.proxy.notifyMsgStats(this, ZynDataFlowGatherer::BackedOut);
  // It gave its message back, and the unit's other messages went with it: none failed.
  unitEnded(reader, false, false);
  return false;
}

void ZynVxInputNode::leaveDispatch(Context& context, Guard& guard) {
  if (!context.iQueued && context.iKeptCount == 0) return;
  const bool held = guard.held();
  ListWork::lock(guard);
  dropKeptPlace(context);
  if (!held) guard.unlock();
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
  // A place the thread kept in a dispatch queue goes first, so that no reader behind it waits
  // for a thread that is gone, nor finds its entry without a Context.
  if (context->iQueued || context->iKeptCount > 0) {
    Guard dispatch(dispatchListSemaphore(), false);
    ListWork::lock(dispatch);
    dropKeptPlace(*context);
  }
  {
    Guard guard(contextListSemaphore());
    contextList().erase(id);
  }
  delete context;
}
