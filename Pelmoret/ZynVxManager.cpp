/*
 * Keeps one queue manager connection per thread key and runs transaction calls and inquiries on
 * it. A request from a thread goes through callingThreadConnection to getQueueManager, which
 * answers from a map of live connections or connects now and files a failure in a second map. One
 * mutex guards both maps and the two cache limits, and it is not held while connecting. A key's
 * path ends in threadCleanupInner, which backs out, disconnects and deletes. Constructing a
 * manager publishes it in a static pointer, so the start parameters must be set first and no other
 * manager may be current.
 */
#include "ZynVxManager.hpp"

#include <mutex>
#include <vector>

#include "ZynConverter.hpp"
#include "ZynException.hpp"
#include "ZynLog.hpp"
#include "ZynParser.hpp"
#include "ZynVxCommon.hpp"
#include "ZynVxManagerInternal.hpp"
#include "ZynVxMessages.hpp"

using ZynVxManagerInternal::beginOptions;
using ZynVxManagerInternal::callDone;
using ZynVxManagerInternal::event;
using ZynVxManagerInternal::failed;
using ZynVxManagerInternal::kEmpty;
using ZynVxManagerInternal::objectDescriptor;
using ZynVxManagerInternal::toNameField;

// ---------------------------------------------------------------------------------------------
// ZynVxManager

namespace {

// Connections of other threads that a destroyed manager leaves behind: those threads may still
// hold them, so they are neither disconnected nor deleted, only kept reachable.
std::vector<ZynVxConnection*>& leftBehind() {
  // The vector is created with new and not deleted, so it can still take entries while iLoaded is
  // being destroyed with the other statics.
  static auto* connections = new std::vector<ZynVxConnection*>();
  return *connections;
}

// The flag belongs to the process and not to a manager, so a manager built later by Fresh does not
// register the callback a second time.
std::once_flag cleanupRegistration;

}  // namespace

ZynVxManager::ZynVxManager()
    : ZynPersistentResource(ZynString(u"ComKovVXConnectionManager"), true) {
  ZynTraceScope trace("ZynVxManager::ZynVxManager");
  // Thrown before the pointer is touched, so the manager already in place stays current. Fresh
  // clears the pointer beforehand to get past this check.
  if (iVxManager) {
    zynThrow(ZYN_EXCEPTION(ZynRecoverableException, this, "ZynVxManager::ZynVxManager",
                           ZynVxMessages::UnreachableSwitchDefault,
                           "Tried to create two vx managers")
             << "Attempt to create two VX manager instances");
  }
  iVxManager = this;
  const ZynStartParameters& parameters = ZynStartParameters::startParameters();
  iQueueManagerName = parameters.queueManagerName();
  if (iQueueManagerName.isNull()) iQueueManagerName = ZynString(kEmpty);
  iFastPath = parameters.fastPath();

  // In a constructor the virtual call runs this class's own version, so the list holds what the
  // base reports plus the two cache limit names, all without values. The members already hold
  // their defaults, 10 and 300, before the load.
  List attributes;
  reportAllAttributes(attributes, false);
  loadAllAttributesFromDatabase(attributes);

  // The trial connect: its one lasting effect is the parser defaults.
  const std::int32_t key = ZynOsQuery::getThreadId();
  // With report false, a failed connect here writes no event. The result is ignored because the
  // clean-up that follows removes whatever the call left under this key, a connection or a
  // failed-connect object.
  getQueueManager(key, false, iQueueManagerName);
  threadCleanupInner(key);

  // threadCleanup reaches whichever manager is current, so once per process is enough.
  std::call_once(cleanupRegistration, [] {
    ZynThreadManager::instance().registerForCleanup(&ZynVxManager::threadCleanup);
  });
}

ZynVxManager::~ZynVxManager() {
  ZynTraceScope trace("ZynVxManager::~ZynVxManager");
  // The library is being unloaded: a host that has not ended its thread clean-ups yet must not
  // run one into this object or the statics going with it.
  if (this == &iLoaded) ZynThreadManager::instance().beginTeardown();
  // Runs before the guard below because threadCleanupInner locks iMutex itself. Whatever is still
  // in the maps afterwards belongs to other keys.
  threadCleanupInner(ZynOsQuery::getThreadId());
  ZynMutex::Guard guard(iMutex);
  for (const auto& entry : iConnections) leftBehind().push_back(entry.second);
  // release takes the object out of its unique_ptr. Without it, the clear below would delete an
  // object another thread may still point at.
  for (auto& entry : iFailedConnections) leftBehind().push_back(entry.second.release());
  iConnections.clear();
  iFailedConnections.clear();
}

ZynVxManager* ZynVxManager::vxManager() {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::vxManager");
  return iVxManager;
}

// Works in three steps: look the key up under the mutex, connect without it, then insert under it
// again. The unnamed last parameter is ignored; the connect uses iQueueManagerName, whatever name
// the caller passes.
ZynVxConnection* ZynVxManager::getQueueManager(int threadKey, bool report, ZynString) {
  ZynTraceScope trace("ZynVxManager::getQueueManager", threadKey, report);
  {
    ZynMutex::Guard guard(iMutex);
    const auto found = iConnections.find(threadKey);
    if (found != iConnections.end()) return found->second;
  }

  // Not under the mutex: connecting and inquiring may take a while.
  std::int32_t connectionHandle = -1;
  // These starting codes are what the failure path reports when neither connect call is made
  // because the name did not fit or could not be converted.
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = VXRC_Q_MGR_NAME_ERROR;
  char name[48];
  bool named = false;
  try {
    named = toNameField(name, iQueueManagerName);
  } catch (const ZynConversionException&) {
    // A name the local code page cannot hold names no queue manager: a failed connect like a
    // name too long, and never an exception out of the trial connect at load.
  }
  if (named) {
    // The binding option travels in the options structure, which only VXCONNX is given here, so
    // the fast path needs the other call.
    if (iFastPath) {
      VXCNO options{};
      std::memcpy(options.StrucId, VXCNO_STRUC_ID, 4);
      options.Version = VXCNO_VERSION_1;
      options.Options = VXCNO_FASTPATH_BINDING;
      VXCONNX(name, &options, &connectionHandle, &completionCode, &reasonCode);
    } else {
      VXCONN(name, &connectionHandle, &completionCode, &reasonCode);
    }
    if (ZynLog::isDebugTraceActive())
      ZynLog::debug("VXCONN()") << completionCode << reasonCode << connectionHandle;
  }

  if (failed(completionCode)) {
    if (ZynLog::isTraceActive())
      ZynLog::trace("Unable to connect to queue manager")
          << iQueueManagerName << completionCode << reasonCode;
    // 2271 is logged by the reader itself, at its own interval.
    if (report && reasonCode != 2271)
      event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
            ZynVxMessages::ConnectFailed, "Unable to connect to queue manager")
          << iQueueManagerName << completionCode << reasonCode;
    // Nothing goes into iConnections on this path, so the next request for the key misses the
    // lookup above and tries to connect again.
    return failedConnection(threadKey, completionCode, reasonCode);
  }

  // Done while the handle is still known only to this call. A problem in there is logged but does
  // not turn the connect into a failure.
  setParserDefaults(connectionHandle);

  if (ZynLog::isTraceActive())
    ZynLog::trace("Allocating new ZynVxConnection object for this thread") << threadKey;
  auto* connection = new ZynVxConnection(
      new ZynVxQmgrHandle(connectionHandle, iQueueManagerName, completionCode, reasonCode), this,
      iQueueManagerName, iFastPath);
  ZynVxConnection* winner = nullptr;
  {
    ZynMutex::Guard guard(iMutex);
    // emplace leaves an existing entry alone. If two calls for key 7 both miss the first lookup,
    // the one that inserts first keeps its connection; the other sees inserted.second as false and
    // takes the stored pointer as the winner.
    const auto inserted = iConnections.emplace(threadKey, connection);
    if (inserted.second) return connection;
    winner = inserted.first->second;
  }
  // Another thread connected this key meanwhile: the map's entry stands. Disconnect ours
  // unless the queue manager gave back a handle this thread already held (2002), which
  // belongs to another connection.
  if (reasonCode != VXRC_ALREADY_CONNECTED) connection->vxDisc(false);
  // Deleting a connection closes nothing, so the disconnect has to come first, and a handle shared
  // under 2002 survives this delete.
  delete connection;
  return winner;
}

ZynVxConnection* ZynVxManager::callingThreadConnection(bool report) {
  return getQueueManager(ZynOsQuery::getThreadId(), report, iQueueManagerName);
}

ZynVxConnection* ZynVxManager::failedConnection(int threadKey, std::int32_t completionCode,
                                                std::int32_t reasonCode) {
  ZynMutex::Guard guard(iMutex);
  // For a new key the index operator creates an empty slot, which the first failure fills. Later
  // failures only change the codes inside the same object, so pointers handed out earlier stay
  // valid.
  std::unique_ptr<ZynVxConnection>& slot = iFailedConnections[threadKey];
  if (slot)
    slot->setFailedConnect(completionCode, reasonCode);
  else
    slot.reset(new ZynVxConnection(new ZynVxQmgrHandle(completionCode, reasonCode), this));
  return slot.get();
}

void ZynVxManager::setParserDefaults(std::int32_t connectionHandle) {
  // compare_exchange_strong stores only if the target still equals this value, and otherwise
  // overwrites this variable with what it found. If the encoding is already 546, it comes back as
  // 546, which is why it is set to 0 again before its second use.
  std::int32_t none = 0;
  ZynParser::iDefaultEncoding.compare_exchange_strong(none, kZynVxNativeEncoding);
  // Once a character set is stored, later connects skip the open, inquire and close. Two threads
  // may both get past this test; the exchange below then keeps the first value that is not 0.
  if (ZynParser::iDefaultCcsid.load() != 0) return;

  VXOD od = objectDescriptor(VXOT_Q_MGR);
  std::int32_t objectHandle = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXOPEN(connectionHandle, &od, VXOO_INQUIRE, &objectHandle, &completionCode, &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXOPEN()") << completionCode << reasonCode << objectHandle;
  if (failed(completionCode)) {
    event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
          ZynVxMessages::QueueManagerOpenFailed, "VXOPEN() failed on queue manager")
        << completionCode << reasonCode << iQueueManagerName;
    // The character set stays 0, so a later connect repeats the attempt.
    return;
  }
  const std::int32_t selector = VXIA_CODED_CHAR_SET_ID;
  std::int32_t ccsid = 0;
  VXINQ(connectionHandle, objectHandle, 1, &selector, 1, &ccsid, 0, nullptr, &completionCode,
        &reasonCode);
  if (ZynLog::isDebugTraceActive()) ZynLog::debug("VXINQ()") << completionCode << reasonCode;
  // Stored whatever the outcome: a failed inquiry leaves 0, so the next connect asks again.
  none = 0;
  ZynParser::iDefaultCcsid.compare_exchange_strong(none, ccsid);
  if (completionCode != VXCC_OK)
    event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
          ZynVxMessages::InquireFailed, "VXINQ() failed")
        << ZynString(kEmpty) << completionCode << reasonCode;
  // Reached after a failed inquiry too, so that the object handle is given back. It overwrites
  // both codes, so the inquiry has to be reported before it.
  VXCLOSE(connectionHandle, &objectHandle, VXCO_NONE, &completionCode, &reasonCode);
  if (completionCode != VXCC_OK)
    event(ZynLogKind::EventError, this, "ZynVxManager::getQueueManager",
          ZynVxMessages::QueueManagerCloseFailed, "VXCLOSE() failed for queue manager object")
        << completionCode << reasonCode;
}

void ZynVxManager::threadCleanup(int threadKey) {
  ZynTraceScope trace("ZynVxManager::threadCleanup", threadKey);
  // The atomic pointer is read once into a local, so the null test and the call see the same
  // manager. With none in place the call does nothing.
  if (ZynVxManager* manager = iVxManager) manager->threadCleanupInner(threadKey);
}

// The mutex is held through the backout, the disconnect and the delete, so lookups for other keys
// wait until they are done. A second call for the same key finds no entry and returns early.
void ZynVxManager::threadCleanupInner(int threadKey) {
  ZynTraceScope trace("ZynVxManager::threadCleanupInner", threadKey);
  ZynMutex::Guard guard(iMutex);
  // The thread is ending: nothing holds its failed-connect object any more.
  iFailedConnections.erase(threadKey);
  const auto found = iConnections.find(threadKey);
  if (found == iConnections.end()) return;
  ZynVxConnection* connection = found->second;

  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  // Needs the handle, so it comes before the disconnect. A failed backout is passed to callDone,
  // but its result is not tested and the disconnect follows regardless.
  VXBACK(*connection, &completionCode, &reasonCode);
  callDone(this,
           {"ZynVxManager::threadCleanupInner", "VXBACK()", ZynLogKind::EventError,
            ZynVxMessages::BackoutFailed, "Error on transaction rollback"},
           true, iQueueManagerName, completionCode, reasonCode);
  // VXDISC takes the handle by address, so it gets a local copy and the connection's own value is
  // not changed.
  std::int32_t handle = *connection;
  VXDISC(&handle, &completionCode, &reasonCode);
  callDone(this,
           {"ZynVxManager::threadCleanupInner", "VXDISC()", ZynLogKind::EventWarning,
            ZynVxMessages::DisconnectFailed, "Error disconnecting from queue manager"},
           true, iQueueManagerName, completionCode, reasonCode);

  if (ZynLog::isTraceActive())
    ZynLog::trace("De-allocating ZynVxConnection object for this thread") << threadKey;
  // The map holds plain pointers, so erasing the entry would not free the object. The iterator
  // stays good across the delete because the map itself is not touched until the erase.
  delete connection;
  iConnections.erase(found);
}

void ZynVxManager::reportAllAttributes(List& attributes, bool withValues) const {
  ZynTraceScope trace("ZynVxManager::reportAllAttributes", withValues);
  ZynResource::reportAllAttributes(attributes, withValues);
  for (const ZynConstText* name : {&iQueueCacheMaxSizeName, &iQueueCacheTimeoutName}) {
    const ZynString text(*name);
    // getAttribute locks iMutex separately for each value, so the two limits are not read as one
    // snapshot.
    attributes.addItem(text, withValues ? getAttribute(text) : ZynString(kEmpty));
  }
}

ZynResource& ZynVxManager::setAttribute(const ZynString& name, const ZynString& value) {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::setAttribute", name, value);
  // Decides both the lower limit and the member to be set. A name that is neither of the two goes
  // to the base class.
  const bool maxSize = name == ZynString(iQueueCacheMaxSizeName);
  if (!maxSize && name != ZynString(iQueueCacheTimeoutName))
    return ZynResource::setAttribute(name, value);
  const std::int32_t number = zynWcsToInt(value);
  // The size must be at least 10 and the timeout at least 1: a value of 9 is refused as a size but
  // accepted as a timeout. The check precedes the assignment, so a refused value leaves the old
  // one in force.
  const std::int32_t lowest = maxSize ? 10 : 1;
  if (number < lowest) {
    zynThrow(ZYN_EXCEPTION(ZynConfigurationException, this, "ZynVxManager::setAttribute",
                           ZynHostMessages::InvalidAttributeValue, "Invalid attribute value")
             << name << value << (maxSize ? "n >= 10" : "n >= 1"));
  }
  // Pairs with the locks in the two getters. The conditional expression below yields the member
  // itself, so the assignment goes to the one chosen.
  ZynMutex::Guard guard(iMutex);
  (maxSize ? iQueueCacheMaxSize : iQueueCacheTimeout) = number;
  return *this;
}

ZynString ZynVxManager::getAttribute(const ZynString& name) const {
  ZynTraceScope trace(ZynLog::DebugTraceLevel, "ZynVxManager::getAttribute", name);
  if (name == ZynString(iQueueCacheMaxSizeName)) return zynIntToWcs(queueCacheMaxSize());
  if (name == ZynString(iQueueCacheTimeoutName)) return zynIntToWcs(queueCacheTimeout());
  return ZynResource::getAttribute(name);
}

std::int32_t ZynVxManager::queueCacheMaxSize() const {
  ZynMutex::Guard guard(iMutex);
  return iQueueCacheMaxSize;
}

std::int32_t ZynVxManager::queueCacheTimeout() const {
  ZynMutex::Guard guard(iMutex);
  return iQueueCacheTimeout;
}

// Counts live connections only; keys that have just a failed-connect object are not included.
std::size_t ZynVxManager::connectionCount() const {
  ZynMutex::Guard guard(iMutex);
  return iConnections.size();
}

bool ZynVxManager::commitCurrentTransaction() {
  ZynTraceScope trace("ZynVxManager::commitCurrentTransaction");
  // Connects now if the thread has no connection yet. The pointer is never null, but after a
  // failed connect its handle is -1; the call below is still made with it, and the codes it gives
  // decide the result.
  ZynVxConnection* connection = callingThreadConnection(false);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXCMIT(*connection, &completionCode, &reasonCode);
  const bool done =
      callDone(this,
               {"ZynVxManager::commitCurrentTransaction", "VXCMIT()", ZynLogKind::EventError,
                ZynVxMessages::CommitFailed, "Unable to issue VXCMIT for QueueManager"},
               true, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

bool ZynVxManager::beginCoordinatedTransaction() {
  ZynTraceScope trace("ZynVxManager::beginCoordinatedTransaction");
  // As in the commit, report is false, so a failed connect writes no event of its own and only the
  // outcome of VXBEGIN is handed to callDone.
  ZynVxConnection* connection = callingThreadConnection(false);
  VXBO bo = beginOptions();
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBEGIN(*connection, &bo, &completionCode, &reasonCode);
  const bool done = callDone(
      this,
      {"ZynVxManager::beginCoordinatedTransaction", "VXBEGIN()", ZynLogKind::EventError,
       ZynVxMessages::BeginFailed, "Unable to start coordinated transaction; VXBEGIN failed"},
      true, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

// Backs out the thread's work but keeps its connection in the map for further use, unlike
// threadCleanupInner.
bool ZynVxManager::rollbackCurrentTransaction() {
  ZynTraceScope trace("ZynVxManager::rollbackCurrentTransaction");
  ZynVxConnection* connection = callingThreadConnection(false);
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXBACK(*connection, &completionCode, &reasonCode);
  const bool done =
      callDone(this,
               {"ZynVxManager::rollbackCurrentTransaction", "VXBACK()", ZynLogKind::EventError,
                ZynVxMessages::BackoutFailed, "Unable to issue VXBACK for QueueManager"},
               true, iQueueManagerName, completionCode, reasonCode);
  trace.setResult(done);
  return done;
}

std::int32_t ZynVxManager::vxConnNative(bool report) {
  ZynTraceScope trace("ZynVxManager::vxConnNative", report);
  const std::int32_t handle = callingThreadConnection(report)->getQMH();
  // The trace records only whether there is a connection, while the caller gets the handle itself,
  // -1 when there is none.
  trace.setResult(handle != -1);
  return handle;
}

// The pointer is not null even when the connect failed, so a caller has to test the handle for -1
// to learn whether it is connected.
ZynVxConnection* ZynVxManager::vxConnInternal(bool report) {
  ZynTraceScope trace("ZynVxManager::vxConnInternal", report);
  ZynVxConnection* connection = callingThreadConnection(report);
  trace.setResult(static_cast<std::int32_t>(*connection) != -1);
  return connection;
}

bool ZynVxManager::vxConn(bool report) {
  ZynTraceScope trace("ZynVxManager::vxConn", report);
  const bool connected = static_cast<std::int32_t>(callingThreadConnection(report)->getQMH()) != -1;
  trace.setResult(connected);
  return connected;
}

bool ZynVxManager::queueCreation(std::int32_t connectionHandle, std::int32_t objectHandle,
                                 ZynString& creationTime) {
  ZynTraceScope trace("ZynVxManager::queueCreation", connectionHandle, objectHandle);
  const std::int32_t selectors[2] = {VXCA_CREATION_DATE, VXCA_CREATION_TIME};
  // Both attributes come back in this one buffer, 20 characters in all. It has no room for a
  // terminator, so the conversion below is given the length explicitly; that 20 must stay equal to
  // the array size.
  char characters[20] = {};
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXINQ(connectionHandle, objectHandle, 2, selectors, 0, nullptr, sizeof characters, characters,
        &completionCode, &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << connectionHandle << objectHandle;
  // Any other completion code counts as a failure, and the caller's text is then left as it was.
  const bool found = completionCode == VXCC_OK;
  if (found) {
    creationTime = ZynConverter::createLocalConverter()->toUnicode(
        reinterpret_cast<const std::uint8_t*>(characters), 20, false, u'\0');
    if (ZynLog::isTraceActive()) ZynLog::trace("Temp dynamic queue creation time") << creationTime;
  }
  trace.setResult(found);
  return found;
}

std::int32_t ZynVxManager::queueType(ZynVxQmgrHandle queueManager, std::int32_t objectHandle) {
  const std::int32_t connectionHandle = queueManager;
  ZynTraceScope trace("ZynVxManager::queueType", connectionHandle, objectHandle);
  const std::int32_t selector = VXIA_Q_TYPE;
  // Returned without a look at the completion code, so the -1 set here is the answer when the
  // inquiry writes no type.
  std::int32_t type = -1;
  std::int32_t completionCode = VXCC_FAILED;
  std::int32_t reasonCode = 0;
  VXINQ(connectionHandle, objectHandle, 1, &selector, 1, &type, 0, nullptr, &completionCode,
        &reasonCode);
  if (ZynLog::isDebugTraceActive())
    ZynLog::debug("VXINQ()") << completionCode << reasonCode << connectionHandle << objectHandle;
  trace.setResult(type);
  return type;
}

// The member initializer saves the current manager before the body clears the pointer, which the
// ZynVxManager constructor requires to be null.
ZynVxManager::Fresh::Fresh() : iEarlier(iVxManager), iManager(nullptr) {
  iVxManager = nullptr;
  try {
    iManager = new ZynVxManager();
  } catch (...) {
    // The constructor publishes itself before its later steps. If one of those throws, the pointer
    // would be left on an object that no longer exists, so the earlier manager is put back before
    // the exception goes on.
    iVxManager = iEarlier;
    throw;
  }
}

ZynVxManager::Fresh::~Fresh() {
  // Put the earlier one back first, so no clean-up reaches the one being destroyed.
  iVxManager = iEarlier;
  // The destructor cleans up the calling thread's connection through the object itself and not
  // through iVxManager, so it works although the pointer already names the earlier manager.
  delete iManager;
}

// The library's one manager, built at load after the start parameters have been set.
ZynVxManager ZynVxManager::iLoaded;
